#pragma once

#include "data/statistics.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace t7 {

// A lab's calibration curve (градуировочная зависимость): pairs of the instrument's reading H
// and a reference value R found another way (cores, pull-off), the line fitted to them, and
// what the lab asks of it before it is used.
struct Calibration
{
    QString name;
    int version = 0; // 0: not kept yet; the archive numbers the versions of a name
    QString unit = QStringLiteral("МПа");
    QString method;                         // how R was found
    QString serial;                         // the instrument's
    QString column = QStringLiteral("T_2"); // the reading H is
    QDate madeOn;
    QDate validUntil; // none: no expiry
    double minCorrelation = 0.7;
    double maxRelativeDeviation = 0.15; // S_T / R̄
    int minimumPairs = 3;
    struct Pair
    {
        double h = 0;
        double r = 0;
    };
    std::vector<Pair> pairs;
};

// A curve as its pairs make it: the fit with the pairs left out, and whether the lab may use it.
struct CalibrationFit
{
    stats::CurveFit fit;
    bool usable = false;
    QStringList why; // why not usable, in words; empty when usable
};
CalibrationFit evaluate(const Calibration& curve);

// The line and its figures in words: "R = -4,1984 + 1,1418·H; S_T = 0,6411; r = 0,9953;
// S_T / R̄ = 0,0226; H от 20,1 до 37; пар в расчете 11 из 12"; empty when there is no line.
QString lineWords(const Calibration& curve, const CalibrationFit& fit);

// What the operator must be told when the curve turns a reading into a value on `today`: a
// reading outside the range of H it was made on, a curve past its expiry.
QStringList warningsFor(const Calibration& curve, const CalibrationFit& fit, double reading,
                        QDate today);

// As the archive keeps a curve (everything but its name and version), and back; nothing from
// a text that is no curve.
QByteArray toJson(const Calibration& curve);
std::optional<Calibration> calibrationFromJson(const QByteArray& json);

// Pairs from CSV text as a spreadsheet writes it: H then R on each line, separated by ";", a
// tab or ",", with a decimal comma or point; a first line that is no pair of numbers is a
// header. Throws t7::Error naming the line that is neither.
std::vector<Calibration::Pair> readPairs(const QByteArray& csv);

} // namespace t7
