#pragma once

#include "data/calibration.h"
#include "data/statistics.h"

#include <QDateTime>

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace t7 {

namespace dbf {
class Table;
}

// How a lab leaves outliers out of a series: a named profile with a version, so that a
// result can say which rule judged it.
struct OutlierRule
{
    enum class Kind { None, Grubbs, Percent };
    QString name = QStringLiteral("none");
    int version = 1;
    Kind kind = Kind::None;
    double alpha = 0.05;    // Grubbs: significance, two-sided
    double percent = 0;     // Percent: the furthest a reading may stand from the centre, %
    double rejectShare = 0; // Percent: more readings than this share (%) out rejects the series
    bool fromMedian = true; // Percent: the centre is the median, or else the mean
    size_t minimum = 3;     // a series with fewer readings is marked, not judged

    // "none", "grubbs", "grubbs:ALPHA", "percent:P:Q" (from the median) or
    // "percent-mean:P:Q"; nothing for anything else. The name is the text given.
    static std::optional<OutlierRule> parse(const QString& text);
    // Whether a text is written as one of the program's own rules (rightly or not): any other
    // name is a lab's rule.
    static bool looksBuiltIn(const QString& text);
    // The rule in words: "критерий Граббса, α = 0,05".
    QString words() const;
};

// As the archive keeps a rule, and back; nothing from a text that is no rule.
QByteArray toJson(const OutlierRule& rule);
std::optional<OutlierRule> outlierRuleFromJson(const QByteArray& json);

// A reading the operator left out by hand, and why.
struct ManualLeftOut
{
    quint32 record = 0; // 1-based
    QString reason;
};

// One series: the rows of one value of N, their readings of the chosen column, and what
// the rule made of them.
struct Series
{
    int number = 0;               // N
    std::vector<quint32> records; // 1-based, in file order, of the readings below
    std::vector<double> readings;
    size_t nonNumbers = 0; // rows whose text is no number: skipped, counted
    struct Out
    {
        size_t index = 0; // into records and readings
        double statistic = 0;
        double limit = 0;
        QString reason; // the operator's, for a reading left out by hand
    };
    std::vector<Out> leftOut;
    stats::Sample accepted; // of the readings that stayed
    bool judged = false;    // false: too few readings for the rule (marked, not judged)
    bool rejected = false;  // the percentage rule rejected the series as a whole
    // Grubbs: the largest G that stayed and its limit.
    std::optional<stats::LeftOut> largestKept;
    QString note; // what the reader should know: why not judged, why rejected
};

// The fields that hold the instrument's numbers: any of them may be a series' reading.
const QStringList& readingFields();

// Reads the series of the data file at `path`: rows by N in ascending order of N, each with
// the readings of `column` (a text that is no number counted and skipped). Throws t7::Error
// when the file does not read or has no such column.
std::vector<Series> readSeries(const QString& path, const QString& column);
// The same from a table open already (as the window holds its file, which on Windows no
// second handle may read while it is locked).
std::vector<Series> readSeries(const dbf::Table& table, const QString& column);

// Why a reading is out, in words: "вручную: скол", "по критерию Граббса: G = 2,743 > G крит.
// = 2,290", "по отклонению: 26,80 % > 5 %".
QString leftOutWords(const Series::Out& out, const OutlierRule& rule);

// The most digits after the point any of the readings has (up to four): figures worked out
// from them are shown with two more.
int readingDecimals(const std::vector<double>& readings);

// Applies the rule to a series read, after the readings the operator left out by hand.
void judge(Series& series, const OutlierRule& rule, const std::vector<ManualLeftOut>& manual = {});

// A series' verdict and everything it was made from, so that it can be shown again exactly:
// the series as judged, the rule, the curve (its name, version and line), the required value.
struct Verdict
{
    QString path;   // the data file
    QString column; // the reading
    Series series;
    OutlierRule rule;
    bool fromMedian = false; // the result from the accepted median, else the mean
    std::optional<Calibration> curve;
    std::optional<double> required;
    // The value the verdict stands on: the curve applied to the accepted mean (or median),
    // or that mean itself without a curve; none when the series gave none.
    std::optional<double> result;
    QStringList warnings;
    QDateTime at;

    std::optional<bool> pass() const
    {
        if (!result || !required)
            return std::nullopt;
        return *result >= *required;
    }
    // "R = 31,2 МПа ≥ Rтреб = 30 МПа: соответствует", or why there is none.
    QString words() const;
};
// The verdict of a judged series; the curve (with its fit) applies when given.
Verdict verdictOf(const QString& path, const QString& column, const Series& series,
                  const OutlierRule& rule, const Calibration* curve, const CalibrationFit* fit,
                  std::optional<double> required, bool fromMedian, QDate today);
// The results of several series taken together, as for a structure or a test region: "По 3
// сериям: среднее 30,057, s 1,2, V 4,1 %; соответствуют 2 из 3". Only where the verdicts came
// through a curve or against a required value and two or more gave a result; else nothing.
QString groupWords(const std::vector<Verdict>& verdicts);
// As the archive keeps it, and back.
QByteArray toJson(const Verdict& verdict);
std::optional<Verdict> verdictFromJson(const QByteArray& json);

} // namespace t7
