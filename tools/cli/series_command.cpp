// series: a data file's series (the rows of one N) with their figures, the readings an
// outlier rule left out and why, and each series' verdict against a required value.

#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "data/measurement_fields.h"
#include "data/series.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace t7::cli {

namespace {

enum class Form { Table, Csv, Json };

// What the command was asked, read from its options.
struct Request
{
    QString column = QStringLiteral("T_2");
    OutlierRule rule;
    std::vector<ManualLeftOut> manual;
    std::optional<double> required;
    Form form = Form::Table;
};

// A series' result for the verdict: its accepted mean, when it has one to give.
std::optional<double> resultOf(const Series& series)
{
    if (!series.judged || series.rejected || series.accepted.n == 0)
        return std::nullopt;
    return series.accepted.mean;
}

QString verdictOf(const Series& series, const Request& request)
{
    if (!series.note.isEmpty())
        return series.note;
    const std::optional<double> result = resultOf(series);
    if (!request.required || !result)
        return {};
    const QLocale locale;
    return *result >= *request.required
               ? QStringLiteral("соответствует: %1 ≥ %2")
                     .arg(locale.toString(*result, 'f', 3), locale.toString(*request.required))
               : QStringLiteral("не соответствует: %1 < %2")
                     .arg(locale.toString(*result, 'f', 3), locale.toString(*request.required));
}

// Why a reading was left out, in words.
QString reasonOf(const Series::Out& out, const OutlierRule& rule)
{
    const QLocale locale;
    if (!out.reason.isNull())
        return QStringLiteral("вручную: %1").arg(out.reason);
    if (rule.kind == OutlierRule::Kind::Grubbs)
        return QStringLiteral("G = %1 > G крит. = %2")
            .arg(locale.toString(out.statistic, 'f', 3), locale.toString(out.limit, 'f', 3));
    return QStringLiteral("отклонение %1 % > %2 %")
        .arg(locale.toString(out.statistic, 'f', 2), locale.toString(out.limit, 'g', 6));
}

// The most digits after the point any of the readings has (up to four).
int decimalsOf(const std::vector<double>& readings)
{
    int decimals = 0;
    for (const double value : readings)
        while (decimals < 4 && std::fabs(value * std::pow(10.0, decimals) -
                                         std::round(value * std::pow(10.0, decimals))) > 1e-6)
            ++decimals;
    return decimals;
}

void printTable(const QString& path, const std::vector<Series>& all, const Request& request)
{
    const QLocale locale;
    const auto figure = [&locale](double value, int digits) {
        return locale.toString(value, 'f', digits);
    };
    out(QStringLiteral("%1: показание %2, %3").arg(path, request.column, request.rule.words()));
    out(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10  %11")
            .arg(QStringLiteral("N"), 5)
            .arg(QStringLiteral("n"), 5)
            .arg(QStringLiteral("выбыло"), 6)
            .arg(QStringLiteral("среднее"), 10)
            .arg(QStringLiteral("s"), 9)
            .arg(QStringLiteral("V, %"), 7)
            .arg(QStringLiteral("медиана"), 10)
            .arg(QStringLiteral("мин."), 10)
            .arg(QStringLiteral("макс."), 10)
            .arg(QStringLiteral("W"), 9)
            .arg(QStringLiteral("вывод")));
    for (const Series& series : all) {
        const stats::Sample& s = series.accepted;
        const bool any = s.n > 0;
        // Readings as precise as they were written; what is worked out from them two
        // digits more.
        const int given = decimalsOf(series.readings);
        const int worked = std::min(given + 2, 4);
        out(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10  %11")
                .arg(series.number, 5)
                .arg(s.n, 5)
                .arg(series.leftOut.size(), 6)
                .arg(any ? figure(s.mean, worked) : QString(), 10)
                .arg(s.n > 1 ? figure(s.deviation, worked) : QString(), 9)
                .arg(s.variation && s.n > 1 ? figure(*s.variation, 2) : QString(), 7)
                .arg(any ? figure(s.median, worked) : QString(), 10)
                .arg(any ? figure(s.lowest, given) : QString(), 10)
                .arg(any ? figure(s.highest, given) : QString(), 10)
                .arg(any ? figure(s.range(), given) : QString(), 9)
                .arg(verdictOf(series, request)));
        for (const Series::Out& o : series.leftOut)
            out(QStringLiteral("      строка %1: %2 — %3")
                    .arg(series.records[o.index])
                    .arg(locale.toString(series.readings[o.index], 'g', 15),
                         reasonOf(o, request.rule)));
        if (series.nonNumbers > 0)
            out(QStringLiteral("      не числа пропущены: %1").arg(series.nonNumbers));
    }
}

QJsonValue numberOrNull(bool has, double value)
{
    return has && std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

QJsonObject seriesJson(const Series& series, const Request& request)
{
    const stats::Sample& s = series.accepted;
    QJsonArray leftOut;
    for (const Series::Out& o : series.leftOut)
        leftOut.append(QJsonObject{
            {QStringLiteral("row"), qint64(series.records[o.index])},
            {QStringLiteral("value"), series.readings[o.index]},
            {QStringLiteral("statistic"), numberOrNull(o.reason.isNull(), o.statistic)},
            {QStringLiteral("limit"), numberOrNull(o.reason.isNull(), o.limit)},
            {QStringLiteral("reason"), o.reason.isNull() ? QJsonValue() : QJsonValue(o.reason)}});
    QJsonObject object{
        {QStringLiteral("series"), series.number},
        {QStringLiteral("column"), request.column},
        {QStringLiteral("rule"), request.rule.name},
        {QStringLiteral("readings"), qint64(series.readings.size())},
        {QStringLiteral("non_numbers"), qint64(series.nonNumbers)},
        {QStringLiteral("n"), qint64(s.n)},
        {QStringLiteral("left_out"), leftOut},
        {QStringLiteral("mean"), numberOrNull(s.n > 0, s.mean)},
        {QStringLiteral("sd"), numberOrNull(s.n > 1, s.deviation)},
        {QStringLiteral("cv"), numberOrNull(s.n > 1 && s.variation, s.variation.value_or(0))},
        {QStringLiteral("median"), numberOrNull(s.n > 0, s.median)},
        {QStringLiteral("min"), numberOrNull(s.n > 0, s.lowest)},
        {QStringLiteral("max"), numberOrNull(s.n > 0, s.highest)},
        {QStringLiteral("range"), numberOrNull(s.n > 0, s.range())},
        {QStringLiteral("judged"), series.judged},
        {QStringLiteral("rejected"), series.rejected},
        {QStringLiteral("note"), series.note.isEmpty() ? QJsonValue() : QJsonValue(series.note)}};
    if (request.required) {
        const std::optional<double> result = resultOf(series);
        object.insert(QStringLiteral("required"), *request.required);
        object.insert(QStringLiteral("result"),
                      numberOrNull(result.has_value(), result.value_or(0)));
        object.insert(QStringLiteral("pass"),
                      result ? QJsonValue(*result >= *request.required) : QJsonValue());
    }
    return object;
}

QString csvText(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    return text;
}

void printCsv(const std::vector<Series>& all, const Request& request)
{
    // The figures at full precision with a decimal point, for other programs.
    const auto number = [](bool has, double value) {
        return has ? QString::number(value, 'g', 15) : QString();
    };
    out(QStringLiteral("series,n,left_out,mean,sd,cv,median,min,max,range,judged,rejected,"
                       "result,pass,note"));
    for (const Series& series : all) {
        const stats::Sample& s = series.accepted;
        const std::optional<double> result = request.required ? resultOf(series) : std::nullopt;
        const QStringList cells = {
            QString::number(series.number),
            QString::number(s.n),
            QString::number(series.leftOut.size()),
            number(s.n > 0, s.mean),
            number(s.n > 1, s.deviation),
            number(s.n > 1 && s.variation, s.variation.value_or(0)),
            number(s.n > 0, s.median),
            number(s.n > 0, s.lowest),
            number(s.n > 0, s.highest),
            number(s.n > 0, s.range()),
            series.judged ? QStringLiteral("1") : QStringLiteral("0"),
            series.rejected ? QStringLiteral("1") : QStringLiteral("0"),
            number(result.has_value(), result.value_or(0)),
            result ? (*result >= *request.required ? QStringLiteral("1") : QStringLiteral("0"))
                   : QString(),
            csvText(series.note)};
        out(cells.join(QLatin1Char(',')));
    }
}

// The columns that hold an instrument's numbers: any of them may be the series' reading.
const QStringList& readingColumns()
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

// The readings left out by hand: ROW:REASON, the row a record number as the grid shows it.
bool readManual(const QStringList& given, std::vector<ManualLeftOut>& manual)
{
    for (const QString& text : given) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const uint row = text.left(colon).toUInt(&ok);
        if (!ok || row == 0 || colon < 0 || text.mid(colon + 1).trimmed().isEmpty())
            return false;
        manual.push_back({row, text.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

int seriesCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption column(QStringLiteral("column"),
                                    QStringLiteral("The column read as the instrument's reading "
                                                   "(T_2, the impact duration, unless given)."),
                                    QStringLiteral("FIELD"));
    const QCommandLineOption rule(
        QStringLiteral("rule"),
        QStringLiteral("The outlier rule: none (as given), grubbs[:ALPHA] (α 0.05 unless "
                       "given), percent:P:Q (further than P % from the median; the series is "
                       "rejected when more than Q % of it goes) or percent-mean:P:Q."),
        QStringLiteral("NAME"));
    const QCommandLineOption minimum(
        QStringLiteral("minimum"),
        QStringLiteral("A series with fewer readings is marked, not judged (3 for Grubbs, 1 "
                       "otherwise, unless given)."),
        QStringLiteral("COUNT"));
    const QCommandLineOption leaveOut(
        QStringLiteral("leave-out"),
        QStringLiteral("Leaves the reading of row ROW out by hand, for REASON; repeatable."),
        QStringLiteral("ROW:REASON"));
    const QCommandLineOption required(
        QStringLiteral("required"),
        QStringLiteral("The value each series' accepted mean must reach."),
        QStringLiteral("VALUE"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Comma-separated values."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object a series, a line each."));
    parser.addOptions({column, rule, minimum, leaveOut, required, csv, json});
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The series of a data file (the rows of one N): their figures, the "
                           "readings an outlier rule left out and why, and their verdicts."),
            QStringLiteral("series FILE.db [--column FIELD] [--rule NAME] [--minimum COUNT] "
                           "[--leave-out ROW:REASON]... [--required VALUE] [--csv|--json]"),
            1))
        return *stop;
    const auto wrong = [](const QString& why) {
        fail(why);
        return 2;
    };
    Request request;
    if (parser.isSet(column)) {
        request.column = parser.value(column);
        if (!readingColumns().contains(request.column))
            return wrong(QStringLiteral("--column: показание берется из одного из полей %1")
                             .arg(readingColumns().join(QStringLiteral(", "))));
    }
    if (parser.isSet(rule)) {
        const std::optional<OutlierRule> parsed = OutlierRule::parse(parser.value(rule));
        if (!parsed)
            return wrong(
                QStringLiteral("Нет такого правила отбраковки: %1").arg(parser.value(rule)));
        request.rule = *parsed;
    }
    if (parser.isSet(minimum)) {
        bool ok = false;
        const uint count = parser.value(minimum).toUInt(&ok);
        if (!ok || count == 0)
            return wrong(QStringLiteral("--minimum: нужно целое число больше нуля"));
        request.rule.minimum = count;
    }
    if (!readManual(parser.values(leaveOut), request.manual))
        return wrong(QStringLiteral("--leave-out: нужно СТРОКА:ПРИЧИНА, например 8:скол"));
    if (parser.isSet(required)) {
        bool ok = false;
        const double value = QString(parser.value(required))
                                 .replace(QLatin1Char(','), QLatin1Char('.'))
                                 .toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return wrong(QStringLiteral("--required: нужно число"));
        request.required = value;
    }
    if (parser.isSet(csv) && parser.isSet(json))
        return wrong(QStringLiteral("--json and --csv are two ways to print: one of them"));
    request.form = parser.isSet(csv) ? Form::Csv : parser.isSet(json) ? Form::Json : Form::Table;

    const QString path = parser.positionalArguments().at(0);
    if (const int missing = missingDataFile(path))
        return missing;
    std::vector<Series> all;
    try {
        all = readSeries(path, request.column);
    } catch (const Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    for (Series& series : all)
        judge(series, request.rule, request.manual);
    switch (request.form) {
    case Form::Table:
        printTable(path, all, request);
        break;
    case Form::Csv:
        printCsv(all, request);
        break;
    case Form::Json:
        for (const Series& series : all)
            out(QString::fromUtf8(
                QJsonDocument(seriesJson(series, request)).toJson(QJsonDocument::Compact)));
        break;
    }
    return 0;
}

} // namespace t7::cli
