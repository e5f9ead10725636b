#pragma once

#include "data/calibration.h"
#include "data/series.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace t7 {

// A measuring instrument of the lab and its verification (поверка).
struct Instrument
{
    QString type;
    QString serial;
    QString certificate; // the verification certificate
    QDate validUntil;
};

// Somebody who performs tests or authorises protocols.
struct Person
{
    QString name;
    QString position;
    bool mayAuthorise = false;
};

// What a lab says of itself on every protocol, kept once for every PC of the lab.
struct LabDetails
{
    int version = 0; // 0: not kept yet
    QString name;
    QString address;
    QString phone;
    QString accreditation;  // the accreditation certificate
    QString registerNumber; // in the register of accredited bodies
    QByteArray logo;        // PNG or JPEG bytes; none: no logo
    std::vector<Instrument> instruments;
    std::vector<Person> people;
    // Protocol numbers: the prefix and the form of a number, with {prefix}, {n} (the year's
    // counter), {nnn} (the counter with three digits at least) and {year}.
    QString numberPrefix = QStringLiteral("ИЛ");
    QString numberForm = QStringLiteral("{prefix}-{nnn}/{year}");
    // The texts above the first page's title and at the foot of every page, with the named
    // fields {lab}, {address}, {phone}, {accreditation}, {register}, {number}, {page} and
    // {pages}.
    QString header = QStringLiteral("{lab}\n{address}, тел. {phone}\nАттестат аккредитации "
                                    "{accreditation}, {register}");
    QString footer = QStringLiteral("Протокол № {number}. Стр. {page} из {pages}");

    const Instrument* instrument(const QString& serial) const;
    const Person* person(const QString& name) const;
};

QByteArray toJson(const LabDetails& lab);
// Nothing from a text that is no lab's details.
std::optional<LabDetails> labDetailsFromJson(const QByteArray& json);

// What the operator gives for one protocol; the program finds the rest.
struct ProtocolFields
{
    QString customer;
    QString object;     // what was tested (a structure, its part)
    QString place;      // where it was tested
    QString items;      // the items tested: sections, samples
    QString standard;   // the method: ГОСТ 22690-2015
    QString conditions; // ambient: "t = +18 °C, φ = 60 %"
    QDate testedFrom;
    QDate testedTo; // none: the same day
    QDate issuedOn;
    std::optional<double> required; // the value each series must reach
    QString performer;              // names of the lab's people
    QString authoriser;
    QString instrument; // its serial number
    // The readings: the data file, its column, the rule, the curve, the series (none: all).
    QString file;
    QString column = QStringLiteral("T_2");
    QString rule = QStringLiteral("grubbs");
    QString curve;
    int curveVersion = 0; // 0: the newest
    bool fromMedian = false;
    std::vector<int> series;
    std::vector<ManualLeftOut> leftOut;
    QString replaces; // the number of the protocol this one replaces

    QDate lastDay() const { return testedTo.isValid() ? testedTo : testedFrom; }
};

QByteArray toJson(const ProtocolFields& fields);
// Reads the fields as `teskar7-cli protocol --fields` and the archive take them; throws
// t7::Error naming what is wrong.
ProtocolFields protocolFieldsFromJson(const QByteArray& json);

// Everything a protocol says, found: the lab, the fields, the curve and the verdicts on the
// chosen series (judged on the last day of testing).
struct ProtocolContent
{
    LabDetails lab;
    ProtocolFields fields;
    OutlierRule rule;
    std::optional<Calibration> curve;
    std::optional<CalibrationFit> fit;
    std::vector<Verdict> verdicts;
    QString number; // empty in a draft not issued
    bool draft = false;
};

// Judges the chosen series of those read from the fields' data file, on the last day of
// testing. Throws t7::Error when a chosen series is not among them.
std::vector<Verdict> judgeSeries(const ProtocolFields& fields, std::vector<Series> all,
                                 const OutlierRule& rule, const Calibration* curve,
                                 const CalibrationFit* fit);

// What stops a protocol from being issued, each in words; empty when nothing does.
QStringList protocolProblems(const ProtocolContent& content);

// A protocol's number in the lab's form: numberText(lab, 7, 2026) gives "ИЛ-007/2026".
QString protocolNumber(const LabDetails& lab, int counter, int year);

// A text of the lab's header or footer with its named fields filled.
QString fillTemplate(const QString& text, const LabDetails& lab, const QString& number, int page,
                     int pages);

} // namespace t7
