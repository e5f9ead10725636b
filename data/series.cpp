/*
 * Reads one column of a measurement table into series grouped by the row number N, judges each
 * series under an outlier rule, turns a judged series into a verdict, and writes rules and
 * verdicts to compact JSON and back. Data flows readSeries, then judge, then verdictOf, with
 * groupWords summing up several verdicts. judge first removes the operator's manual exclusions and
 * only then applies Grubbs or the percent rule to what stayed. The accepted sample of a series is
 * never stored in JSON: verdictFromJson rebuilds it from the readings minus the left-out indices,
 * just as judge builds it.
 */
#include "data/series.h"

#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/measurement_fields.h"
#include "data/number_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace t7 {

namespace {

// Accepts zero as well as positive values, so callers that need a strictly positive number check
// that themselves, as the alpha check below does.
std::optional<double> positiveNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// A reading as the files hold it: a decimal comma (the operator's) or point (a script's).
std::optional<double> readingOf(QByteArrayView bytes)
{
    // The comma form is tried first; the point form is tried only when that fails.
    if (const std::optional<double> value = parseDecimal(bytes, ','))
        return value;
    return parseDecimal(bytes, '.');
}

} // namespace

// Accepted forms are "none", "grubbs", "grubbs:α" with 0 < α < 1, and "percent:P:S" or
// "percent-mean:P:S" with S at most 100; anything else gives nothing. For example, "percent:10:50"
// gives a Percent rule measured from the median, with percent 10, rejectShare 50 and minimum 1.
// name keeps the whole text as given.
std::optional<OutlierRule> OutlierRule::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    OutlierRule rule;
    rule.name = text;
    // split always returns at least one part, so front() is valid even for empty text, whose empty
    // kind then matches nothing.
    const QString kind = parts.front();
    if (kind == QLatin1String("none") && parts.size() == 1)
        return rule;
    if (kind == QLatin1String("grubbs") && parts.size() <= 2) {
        rule.kind = Kind::Grubbs;
        if (parts.size() == 2) {
            const std::optional<double> alpha = positiveNumber(parts[1]);
            // Both ends are excluded, so "grubbs:0" and "grubbs:1" fail; without the second part,
            // alpha keeps the struct's default.
            if (!alpha || *alpha <= 0 || *alpha >= 1)
                return std::nullopt;
            rule.alpha = *alpha;
        }
        return rule;
    }
    if ((kind == QLatin1String("percent") || kind == QLatin1String("percent-mean")) &&
        parts.size() == 3) {
        rule.kind = Kind::Percent;
        // "percent" measures deviation from the median and "percent-mean" from the mean.
        rule.fromMedian = kind == QLatin1String("percent");
        const std::optional<double> percent = positiveNumber(parts[1]);
        const std::optional<double> share = positiveNumber(parts[2]);
        if (!percent || !share || *share > 100)
            return std::nullopt;
        rule.percent = *percent;
        rule.rejectShare = *share;
        // With minimum 1 the percent rule judges even a one-reading series; Grubbs and none keep
        // the struct's default minimum.
        rule.minimum = 1;
        return rule;
    }
    return std::nullopt;
}

// Only the text before the first colon is checked, so "grubbs:abc" looks built-in although parse
// rejects it, and an empty text counts as built-in too.
bool OutlierRule::looksBuiltIn(const QString& text)
{
    const QString kind = text.section(QLatin1Char(':'), 0, 0);
    return kind.isEmpty() || kind == QLatin1String("none") || kind == QLatin1String("grubbs") ||
           kind == QLatin1String("percent") || kind == QLatin1String("percent-mean");
}

QString OutlierRule::words() const
{
    const QLocale locale;
    switch (kind) {
    case Kind::None:
        return QStringLiteral("без отбраковки");
    case Kind::Grubbs:
        return QStringLiteral("критерий Граббса, α = %1").arg(locale.toString(alpha, 'g', 6));
    case Kind::Percent:
        return QStringLiteral("отклонение от %1 более %2 %, серия отклоняется при доле более %3 %")
            .arg(fromMedian ? QStringLiteral("медианы") : QStringLiteral("среднего"),
                 locale.toString(percent, 'g', 6), locale.toString(rejectShare, 'g', 6));
    }
    return {};
}

// Built once on the first call: every measurement field except N and the fields holding words,
// dates and times.
const QStringList& readingFields()
{
    static const QStringList names = [] {
        // N numbers the series; these hold words, days and times.
        constexpr std::string_view kNoReadings[] = {"N", "MODE", "DATE", "TIME", "COMMENT", "ST"};
        QStringList list;
        for (const MeasurementField& field : kMeasurementFields)
            if (std::find(std::begin(kNoReadings), std::end(kNoReadings), field.name) ==
                std::end(kNoReadings))
                list << QString::fromLatin1(field.name);
        return list;
    }();
    return names;
}

std::vector<Series> readSeries(const QString& path, const QString& column)
{
    dbf::Table table;
    table.open(path, measurementRequirements(), true);
    return readSeries(table, column);
}

// Rows are grouped by their integer N, and std::map returns the series in ascending N. Deleted
// rows and rows without an integer N are skipped. A cell that is not a number only raises
// nonNumbers. For example, rows (N 2, 30), (N 1, 25) and (N 2, empty) give series 1 with [25] and
// series 2 with [30] and one non-number.
std::vector<Series> readSeries(const dbf::Table& table, const QString& column)
{
    const int field = table.fieldIndex(column);
    if (field < 0)
        throw Error(QStringLiteral("В файле нет поля «%1»").arg(column));
    const int numberField = table.fieldIndex(u"N");
    std::map<int, Series> byNumber;
    const auto count = quint32(table.recordCount());
    for (quint32 record = 0; record < count; ++record) {
        if (table.deletedAt(record))
            continue;
        const std::optional<int> number = table.integerOf(record, numberField);
        if (!number)
            continue; // a row of no series
        Series& series = byNumber[*number];
        series.number = *number;
        if (const std::optional<double> value = readingOf(table.rawOf(record, field))) {
            // Records are stored 1-based, and judge matches ManualLeftOut.record against these
            // same numbers.
            series.records.push_back(record + 1);
            series.readings.push_back(*value);
        } else {
            ++series.nonNumbers;
        }
    }
    std::vector<Series> all;
    all.reserve(byNumber.size());
    for (auto& [number, series] : byNumber)
        all.push_back(std::move(series));
    return all;
}

// A non-null reason, even an empty one, marks a manual exclusion, because verdictFromJson restores
// rule exclusions with a null reason. Otherwise the statistic and limit are shown: Grubbs values
// with three decimals, percent deviation with two.
QString leftOutWords(const Series::Out& out, const OutlierRule& rule)
{
    const QLocale locale;
    if (!out.reason.isNull())
        return QStringLiteral("вручную: %1").arg(out.reason);
    if (rule.kind == OutlierRule::Kind::Grubbs)
        return QStringLiteral("по критерию Граббса: G = %1 > G крит. = %2")
            .arg(locale.toString(out.statistic, 'f', 3), locale.toString(out.limit, 'f', 3));
    return QStringLiteral("по отклонению: %1 % > %2 %")
        .arg(locale.toString(out.statistic, 'f', 2), locale.toString(out.limit, 'g', 6));
}

// Finds the fewest decimals, at most 4, at which every reading times 10^d lies within 1e-6 of an
// integer; because the count only grows, it ends at the largest need of any reading. For example,
// {25, 31.5, 28.25} stays at 0 for 25, rises to 1 for 31.5 and to 2 for 28.25, giving 2.
int readingDecimals(const std::vector<double>& readings)
{
    int decimals = 0;
    for (const double value : readings)
        while (decimals < 4 && std::fabs(value * std::pow(10.0, decimals) -
                                         std::round(value * std::pow(10.0, decimals))) > 1e-6)
            ++decimals;
    return decimals;
}

void judge(Series& series, const OutlierRule& rule, const std::vector<ManualLeftOut>& manual)
{
    // Everything judge sets is reset first, so a series can be judged again under another rule or
    // other manual exclusions.
    series.leftOut.clear();
    series.largestKept.reset();
    series.rejected = false;
    series.note.clear();
    // What the operator left out goes first; the rule judges what stayed.
    std::vector<size_t> kept;
    for (size_t i = 0; i < series.records.size(); ++i) {
        // Manual exclusions match by record number, so entries for rows of other series simply
        // find no match here.
        const auto byHand = std::find_if(manual.begin(), manual.end(), [&](const ManualLeftOut& m) {
            return m.record == series.records[i];
        });
        if (byHand != manual.end())
            series.leftOut.push_back({i, 0, 0, byHand->reason});
        else
            kept.push_back(i);
    }
    std::vector<double> values;
    for (const size_t i : kept)
        values.push_back(series.readings[i]);

    // Kind None always judges, even an empty series; the other kinds need at least rule.minimum
    // readings left after the manual exclusions.
    series.judged = rule.kind == OutlierRule::Kind::None || values.size() >= rule.minimum;
    if (!series.judged) {
        series.note = QStringLiteral("показаний меньше %1: серия не оценивается").arg(rule.minimum);
    } else if (rule.kind == OutlierRule::Kind::Grubbs) {
        const stats::GrubbsRun run = stats::grubbs(values, rule.alpha);
        // When Grubbs is not applicable the series is marked unjudged with a note, but the run's
        // left-out readings and largestKept are still copied.
        if (!run.applicable) {
            series.judged = false;
            series.note = QStringLiteral("критерий Граббса неприменим при n < 3");
        }
        for (const stats::LeftOut& out : run.leftOut)
            series.leftOut.push_back({kept[out.index], out.statistic, out.limit, {}});
        series.largestKept = run.largestKept;
    } else if (rule.kind == OutlierRule::Kind::Percent) {
        const stats::PercentRun run =
            stats::percentRule(values, rule.percent, rule.rejectShare, rule.fromMedian);
        for (const stats::LeftOut& out : run.leftOut)
            series.leftOut.push_back({kept[out.index], out.statistic, out.limit, {}});
        // A rejected series keeps its left-out readings and accepted sample, but verdictOf gives
        // it no result.
        if (run.rejected) {
            series.rejected = true;
            series.note =
                QStringLiteral("отбраковано %1 из %2 показаний (более %3 %): серия отклонена")
                    .arg(run.leftOut.size())
                    .arg(values.size())
                    .arg(QLocale().toString(rule.rejectShare, 'g', 6));
        }
    }
    // accepted is built even for unjudged or rejected series, from every reading that neither the
    // operator nor the rule left out.
    std::set<size_t> out;
    for (const Series::Out& o : series.leftOut)
        out.insert(o.index);
    std::vector<double> accepted;
    for (size_t i = 0; i < series.readings.size(); ++i)
        if (!out.count(i))
            accepted.push_back(series.readings[i]);
    series.accepted = stats::sampleOf(std::move(accepted));
}

namespace {

// Percent is always stored as "percent"; whether it is measured from the median travels in the
// separate from_median field.
QString ruleKindName(OutlierRule::Kind kind)
{
    switch (kind) {
    case OutlierRule::Kind::Grubbs:
        return QStringLiteral("grubbs");
    case OutlierRule::Kind::Percent:
        return QStringLiteral("percent");
    case OutlierRule::Kind::None:
        break;
    }
    return QStringLiteral("none");
}

QJsonObject ruleJson(const OutlierRule& rule)
{
    return {{QStringLiteral("name"), rule.name},
            {QStringLiteral("version"), rule.version},
            {QStringLiteral("kind"), ruleKindName(rule.kind)},
            {QStringLiteral("alpha"), rule.alpha},
            {QStringLiteral("percent"), rule.percent},
            {QStringLiteral("reject_share"), rule.rejectShare},
            {QStringLiteral("from_median"), rule.fromMedian},
            {QStringLiteral("minimum"), qint64(rule.minimum)}};
}

// Missing fields get defaults: version 1, alpha 0.05, fromMedian true, minimum 3; any kind other
// than "grubbs" or "percent" becomes None.
OutlierRule ruleFromJson(const QJsonObject& object)
{
    OutlierRule rule;
    rule.name = object.value(u"name").toString();
    rule.version = object.value(u"version").toInt(1);
    const QString kind = object.value(u"kind").toString();
    rule.kind = kind == QLatin1String("grubbs")    ? OutlierRule::Kind::Grubbs
                : kind == QLatin1String("percent") ? OutlierRule::Kind::Percent
                                                   : OutlierRule::Kind::None;
    rule.alpha = object.value(u"alpha").toDouble(0.05);
    rule.percent = object.value(u"percent").toDouble();
    rule.rejectShare = object.value(u"reject_share").toDouble();
    rule.fromMedian = object.value(u"from_median").toBool(true);
    rule.minimum = size_t(object.value(u"minimum").toInteger(3));
    return rule;
}

QJsonValue optionalNumber(std::optional<double> value)
{
    // An absent value is written as JSON null, and numberFromJson reads back only a JSON number,
    // so null or any other type returns as absent.
    return value ? QJsonValue(*value) : QJsonValue();
}

std::optional<double> numberFromJson(const QJsonValue& value)
{
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

} // namespace

QByteArray toJson(const OutlierRule& rule)
{
    return QJsonDocument(ruleJson(rule)).toJson(QJsonDocument::Compact);
}

// Only a JSON object with a string "kind" is taken as a rule; every other field falls back to
// ruleFromJson's defaults.
std::optional<OutlierRule> outlierRuleFromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(u"kind").isString())
        return std::nullopt;
    return ruleFromJson(document.object());
}

QString Verdict::words() const
{
    const QLocale locale;
    // The series note, set for unjudged and rejected series, takes precedence over any result.
    if (!series.note.isEmpty())
        return series.note;
    if (!result)
        return curve && series.accepted.n > 0
                   ? QStringLiteral("нет результата: по зависимости «%1» прямую не построить")
                         .arg(curve->name)
                   : QStringLiteral("нет результата: не осталось показаний");
    // R is shown with three decimals, followed by the curve's unit when there is a curve; with a
    // required value, pass() decides between the two closing phrases.
    const QString unit = curve ? QLatin1Char(' ') + curve->unit : QString();
    const QString value = QStringLiteral("R = %1%2").arg(locale.toString(*result, 'f', 3), unit);
    if (!required)
        return value;
    const QString limit = QStringLiteral("Rтреб = %1%2").arg(locale.toString(*required), unit);
    return *pass() ? QStringLiteral("%1 ≥ %2: соответствует").arg(value, limit)
                   : QStringLiteral("%1 < %2: не соответствует").arg(value, limit);
}

// Copies the series, rule and settings into the verdict and stamps it with the current time. A
// result is produced only for a judged, not rejected series with at least one accepted reading.
// The basis is the accepted median or mean: with a fitted line the result is the line at the
// basis, with warnings checked against today; with a curve but no line only a warning is added;
// with no curve the basis itself is the result, so a mean of 30.2 gives 30.2.
Verdict verdictOf(const QString& path, const QString& column, const Series& series,
                  const OutlierRule& rule, const Calibration* curve, const CalibrationFit* fit,
                  std::optional<double> required, bool fromMedian, QDate today)
{
    Verdict verdict;
    verdict.path = path;
    verdict.column = column;
    verdict.series = series;
    verdict.rule = rule;
    verdict.fromMedian = fromMedian;
    verdict.required = required;
    verdict.at = QDateTime::currentDateTime();
    if (curve)
        verdict.curve = *curve;
    if (!series.judged || series.rejected || series.accepted.n == 0)
        return verdict;
    const double basis = fromMedian ? series.accepted.median : series.accepted.mean;
    if (curve && fit && fit->fit.line) {
        verdict.result = fit->fit.line->at(basis);
        verdict.warnings = warningsFor(*curve, *fit, basis, today);
    } else if (curve) {
        verdict.warnings
            << QStringLiteral("по зависимости «%1» прямую не построить").arg(curve->name);
    } else {
        verdict.result = basis;
    }
    return verdict;
}

// Only verdicts that have a result and either a curve or a required value are counted, and fewer
// than two such verdicts give an empty text. The pass count is added only when one of them has a
// required value; for example, three counted verdicts with two passing end with "соответствуют 2
// из 3".
QString groupWords(const std::vector<Verdict>& verdicts)
{
    std::vector<double> results;
    int passed = 0;
    bool required = false;
    for (const Verdict& verdict : verdicts)
        if (verdict.result && (verdict.curve || verdict.required)) {
            results.push_back(*verdict.result);
            // A verdict whose pass() has no value counts as not passing.
            passed += verdict.pass().value_or(false) ? 1 : 0;
            required = required || verdict.required.has_value();
        }
    if (results.size() < 2)
        return {};
    const QLocale locale;
    const stats::Sample group = stats::sampleOf(results);
    QString words =
        QStringLiteral("По %1 сериям: среднее %2, s %3, V %4 %")
            .arg(results.size())
            .arg(locale.toString(group.mean, 'f', 3), locale.toString(group.deviation, 'f', 3),
                 group.variation ? locale.toString(*group.variation, 'f', 2) : QStringLiteral("—"));
    if (required)
        words += QStringLiteral("; соответствуют %1 из %2").arg(passed).arg(results.size());
    return words;
}

// Records and readings are written as parallel arrays, and rule exclusions get a null reason so
// that manual ones stay distinguishable after reading back. The accepted sample is left out
// because verdictFromJson recomputes it.
QByteArray toJson(const Verdict& verdict)
{
    const Series& series = verdict.series;
    QJsonArray records, readings, leftOut;
    for (size_t i = 0; i < series.records.size(); ++i) {
        records << qint64(series.records[i]);
        readings << series.readings[i];
    }
    for (const Series::Out& out : series.leftOut)
        leftOut << QJsonObject{{QStringLiteral("index"), qint64(out.index)},
                               {QStringLiteral("statistic"), out.statistic},
                               {QStringLiteral("limit"), out.limit},
                               {QStringLiteral("reason"),
                                out.reason.isNull() ? QJsonValue() : QJsonValue(out.reason)}};
    QJsonObject object{{QStringLiteral("path"), verdict.path},
                       {QStringLiteral("column"), verdict.column},
                       {QStringLiteral("at"), verdict.at.toString(Qt::ISODate)},
                       {QStringLiteral("series"), series.number},
                       {QStringLiteral("records"), records},
                       {QStringLiteral("readings"), readings},
                       {QStringLiteral("non_numbers"), qint64(series.nonNumbers)},
                       {QStringLiteral("left_out"), leftOut},
                       {QStringLiteral("judged"), series.judged},
                       {QStringLiteral("rejected"), series.rejected},
                       {QStringLiteral("note"), series.note},
                       {QStringLiteral("rule"), ruleJson(verdict.rule)},
                       {QStringLiteral("from_median"), verdict.fromMedian},
                       {QStringLiteral("required"), optionalNumber(verdict.required)},
                       {QStringLiteral("result"), optionalNumber(verdict.result)},
                       {QStringLiteral("warnings"), QJsonArray::fromStringList(verdict.warnings)}};
    if (verdict.curve) {
        // The curve's own JSON is embedded, with name and version set explicitly here;
        // verdictFromJson restores them from this object after calibrationFromJson.
        QJsonObject curve = QJsonDocument::fromJson(toJson(*verdict.curve)).object();
        curve.insert(QStringLiteral("name"), verdict.curve->name);
        curve.insert(QStringLiteral("version"), verdict.curve->version);
        object.insert(QStringLiteral("curve"), curve);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gives nothing when the text is not an object, when records and readings differ in length, when a
// left-out index lies outside the readings, or when an embedded curve cannot be read. Other
// missing fields fall back to zero, empty or false values.
std::optional<Verdict> verdictFromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Verdict verdict;
    verdict.path = object.value(u"path").toString();
    verdict.column = object.value(u"column").toString();
    verdict.at = QDateTime::fromString(object.value(u"at").toString(), Qt::ISODate);
    Series& series = verdict.series;
    series.number = object.value(u"series").toInt();
    const QJsonArray records = object.value(u"records").toArray();
    const QJsonArray readings = object.value(u"readings").toArray();
    if (records.size() != readings.size())
        return std::nullopt;
    for (qsizetype i = 0; i < records.size(); ++i) {
        series.records.push_back(quint32(records[i].toInteger()));
        series.readings.push_back(readings[i].toDouble());
    }
    series.nonNumbers = size_t(object.value(u"non_numbers").toInteger());
    std::set<size_t> out;
    for (const QJsonValue& value : object.value(u"left_out").toArray()) {
        const QJsonObject o = value.toObject();
        const auto index = size_t(o.value(u"index").toInteger());
        if (index >= series.readings.size())
            return std::nullopt;
        out.insert(index);
        series.leftOut.push_back(
            {index, o.value(u"statistic").toDouble(), o.value(u"limit").toDouble(),
             o.value(u"reason").isString() ? o.value(u"reason").toString() : QString()});
    }
    std::vector<double> accepted;
    for (size_t i = 0; i < series.readings.size(); ++i)
        if (!out.count(i))
            accepted.push_back(series.readings[i]);
    // Rebuilt just as judge builds it: all readings minus the left-out indices.
    series.accepted = stats::sampleOf(std::move(accepted));
    series.judged = object.value(u"judged").toBool();
    series.rejected = object.value(u"rejected").toBool();
    series.note = object.value(u"note").toString();
    verdict.rule = ruleFromJson(object.value(u"rule").toObject());
    verdict.fromMedian = object.value(u"from_median").toBool();
    verdict.required = numberFromJson(object.value(u"required"));
    verdict.result = numberFromJson(object.value(u"result"));
    for (const QJsonValue& warning : object.value(u"warnings").toArray())
        verdict.warnings << warning.toString();
    if (object.value(u"curve").isObject()) {
        const QJsonObject curveObject = object.value(u"curve").toObject();
        std::optional<Calibration> curve =
            calibrationFromJson(QJsonDocument(curveObject).toJson(QJsonDocument::Compact));
        if (!curve)
            return std::nullopt;
        curve->name = curveObject.value(u"name").toString();
        curve->version = curveObject.value(u"version").toInt();
        verdict.curve = std::move(curve);
    }
    return verdict;
}

} // namespace t7
