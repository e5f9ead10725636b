// series: a data file's series (the rows of one N) with their figures, the readings an
// outlier rule left out and why, and each series' verdict against a required value.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include "common/error.h"
#include "data/series.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace t7::cli {

namespace {

// Chosen by --csv or --json. Asking for both is refused, and asking for neither gives the table.
enum class Form { Table, Csv, Json };

// What the command was asked, read from its options.
struct Request
{
    // The reading column. Any value given with --column must be one of readingFields().
    QString column = QStringLiteral("T_2");
    // Either a built-in rule parsed from --rule or a lab rule read from the archive. In both cases
    // --minimum overrides its minimum afterwards.
    OutlierRule rule;
    // Filled from --leave-out; rows are record numbers as the grid shows them.
    std::vector<ManualLeftOut> manual;
    std::optional<double> required;
    bool fromMedian = false;
    // Set together with fit: whenever a curve is found, fit is evaluate(curve). printTable
    // dereferences fit whenever curve is set.
    std::optional<Calibration> curve;
    std::optional<CalibrationFit> fit;
    Form form = Form::Table;
};

// What the verdict column says: the series' note, else the result against what is required
// (with a curve or a required value), else nothing.
QString verdictText(const Verdict& verdict)
{
    // Columns stay empty unless the series has a note or something was asked of it (a curve or a
    // required value). A series nobody asked about gets no verdict words.
    if (!verdict.series.note.isEmpty() || verdict.curve || verdict.required)
        return verdict.words();
    return {};
}

// Writes a heading, an optional curve line and the column heads. Then each series gets a row,
// followed by indented lines for its left-out readings, skipped non-numbers and warnings. A group
// summary closes the table.
void printTable(const QString& path, const std::vector<Verdict>& all, const Request& request)
{
    // The default locale makes the decimal separator follow the system's, unlike the CSV and JSON
    // forms.
    const QLocale locale;
    const auto figure = [&locale](double value, int digits) {
        return locale.toString(value, 'f', digits);
    };
    out(QStringLiteral("%1: показание %2, %3").arg(path, request.column, request.rule.words()));
    if (request.curve)
        out(QStringLiteral("зависимость «%1», версия %2: R = %3 по %4")
                .arg(request.curve->name)
                .arg(request.curve->version)
                .arg(request.fit->fit.line
                         ? QStringLiteral("%1 + %2·H")
                               .arg(locale.toString(request.fit->fit.line->a0, 'f', 4),
                                    locale.toString(request.fit->fit.line->a1, 'f', 4))
                         : QStringLiteral("—"),
                     request.fromMedian ? QStringLiteral("медиане") : QStringLiteral("среднему")));
    // A positive field width right-aligns, so "N" is padded to five characters. Each row uses the
    // same widths so the columns line up.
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
    for (const Verdict& verdict : all) {
        const Series& series = verdict.series;
        const stats::Sample& s = series.accepted;
        // A series with no accepted reading gets blank figure cells, not zeros.
        const bool any = s.n > 0;
        // Readings as precise as they were written; what is worked out from them two
        // digits more.
        const int given = readingDecimals(series.readings);
        // For example, readings written with 1 decimal give min, max and range to 1 place and
        // mean, s and median to 3. With 3 decimals the worked figures get 4, not 5, because of the
        // cap.
        const int worked = std::min(given + 2, 4);
        // s needs at least two readings. V is always shown to 2 decimals, and only when variation
        // exists and n > 1.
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
                .arg(verdictText(verdict)));
        // o.index indexes records and readings in parallel. The reading is printed with 15
        // significant digits so it appears as it was written.
        for (const Series::Out& o : series.leftOut)
            out(QStringLiteral("      строка %1: %2 — %3")
                    .arg(series.records[o.index])
                    .arg(locale.toString(series.readings[o.index], 'g', 15),
                         leftOutWords(o, request.rule)));
        if (series.nonNumbers > 0)
            out(QStringLiteral("      не числа пропущены: %1").arg(series.nonNumbers));
        for (const QString& warning : verdict.warnings)
            out(QStringLiteral("      внимание: %1").arg(warning));
    }
    // The summary line is printed only when groupWords has something to say.
    if (const QString group = groupWords(all); !group.isEmpty())
        out(group);
}

QJsonValue numberOrNull(bool has, double value)
{
    // JSON cannot hold NaN or infinity, so an absent or non-finite figure becomes null.
    return has && std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

QJsonObject seriesJson(const Verdict& verdict, const Request& request)
{
    const Series& series = verdict.series;
    const stats::Sample& s = series.accepted;
    QJsonArray leftOut;
    // Each entry carries either a reason, with null statistic and limit, or a statistic and limit,
    // with a null reason.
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
        {QStringLiteral("rule_version"), request.rule.version},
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
    if (verdict.curve) {
        object.insert(QStringLiteral("curve"), verdict.curve->name);
        object.insert(QStringLiteral("curve_version"), verdict.curve->version);
    }
    // The result key appears only when a curve or required value was asked for. It is null when no
    // result was worked out.
    if (verdict.curve || verdict.required)
        object.insert(QStringLiteral("result"),
                      numberOrNull(verdict.result.has_value(), verdict.result.value_or(0)));
    // pass appears only with a required value, and is null when pass() cannot decide.
    if (verdict.required) {
        object.insert(QStringLiteral("required"), *verdict.required);
        const std::optional<bool> pass = verdict.pass();
        object.insert(QStringLiteral("pass"), pass ? QJsonValue(*pass) : QJsonValue());
    }
    object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(verdict.warnings));
    return object;
}

QString csvText(QString text)
{
    // A field holding a comma, quote or line break is quoted and its quotes doubled: he said "x"
    // becomes "he said ""x""". Only the note needs this; the other cells are numbers or flags.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    return text;
}

void printCsv(const std::vector<Verdict>& all, const Request& request)
{
    // The figures at full precision with a decimal point, for other programs.
    const auto number = [](bool has, double value) {
        // QString::number ignores the locale, so the decimal point is always a dot.
        return has ? QString::number(value, 'g', 15) : QString();
    };
    out(QStringLiteral("series,n,left_out,mean,sd,cv,median,min,max,range,judged,rejected,"
                       "result,pass,note"));
    for (const Verdict& verdict : all) {
        const Series& series = verdict.series;
        const stats::Sample& s = series.accepted;
        // The result column stays empty unless a curve or required value was given, even if a
        // verdict carries a result.
        const bool asked = request.curve || request.required;
        const std::optional<bool> pass = verdict.pass();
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
            asked && verdict.result ? QString::number(*verdict.result, 'g', 15) : QString(),
            pass ? (*pass ? QStringLiteral("1") : QStringLiteral("0")) : QString(),
            csvText(series.note)};
        out(cells.join(QLatin1Char(',')));
    }
}

// The readings left out by hand: ROW:REASON, the row a record number as the grid shows it.
bool readManual(const QStringList& given, std::vector<ManualLeftOut>& manual)
{
    // "8:скол" gives row 8 with reason "скол". "8", "8:", "0:x" and "x:y" are all refused. The
    // first bad entry fails the whole list.
    for (const QString& text : given) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const uint row = text.left(colon).toUInt(&ok);
        // With no colon, left(-1) is the whole text, which might parse as a number; colon < 0
        // catches that case.
        if (!ok || row == 0 || colon < 0 || text.mid(colon + 1).trimmed().isEmpty())
            return false;
        manual.push_back({row, text.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

// Every option is checked before the data file is touched. The archive is opened only if needed.
// All series are judged and their verdicts recorded before anything is printed, so an error leaves
// no partial output.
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
                       "rejected when more than Q % of it goes), percent-mean:P:Q, or the name "
                       "of a rule the lab keeps in the archive (teskar7-cli rule)."),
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
    const QCommandLineOption curve(
        QStringLiteral("curve"),
        QStringLiteral("Turns each series' accepted mean into R through the archive's "
                       "calibration curve NAME (its newest version, or VERSION)."),
        QStringLiteral("NAME[:VERSION]"));
    const QCommandLineOption median(QStringLiteral("median"),
                                    QStringLiteral("The result from the accepted median, not "
                                                   "the mean."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Keeps each series' verdict in the archive with everything it was made "
                       "from."));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Comma-separated values."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object a series, a line each."));
    parser.addOptions({column, rule, minimum, leaveOut, required, curve, median, record,
                       archiveOption(), csv, json});
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The series of a data file (the rows of one N): their figures, the "
                           "readings an outlier rule left out and why, and their verdicts."),
            QStringLiteral("series FILE.db [--column FIELD] [--rule NAME] [--minimum COUNT] "
                           "[--leave-out ROW:REASON]... [--curve NAME[:VERSION]] [--median] "
                           "[--required VALUE] [--record] [--archive URI] [--csv|--json]"),
            1))
        return *stop;
    Request request;
    if (parser.isSet(column)) {
        request.column = parser.value(column);
        if (!readingFields().contains(request.column))
            return wrongUse(QStringLiteral("--column: показание берется из одного из полей %1")
                                .arg(readingFields().join(QStringLiteral(", "))));
    }
    // The program's own rules are written out; any other name is the lab's, in the archive.
    QString labRule;
    if (parser.isSet(rule)) {
        const QString given = parser.value(rule);
        // Resolution order: first a built-in rule spelled out. Next, a built-in name with bad
        // parameters is refused. Anything else is taken as a lab rule name, looked up in the
        // archive later.
        if (const std::optional<OutlierRule> parsed = OutlierRule::parse(given))
            request.rule = *parsed;
        else if (OutlierRule::looksBuiltIn(given))
            return wrongUse(QStringLiteral("Нет такого правила отбраковки: %1").arg(given));
        else
            labRule = given;
    }
    // Kept apart because a lab rule read later replaces request.rule, minimum included; --minimum
    // is applied again after that.
    std::optional<size_t> fewest;
    if (parser.isSet(minimum)) {
        bool ok = false;
        const uint count = parser.value(minimum).toUInt(&ok);
        if (!ok || count == 0)
            return wrongUse(QStringLiteral("--minimum: нужно целое число больше нуля"));
        fewest = count;
        request.rule.minimum = count;
    }
    if (!readManual(parser.values(leaveOut), request.manual))
        return wrongUse(QStringLiteral("--leave-out: нужно СТРОКА:ПРИЧИНА, например 8:скол"));
    if (parser.isSet(required)) {
        bool ok = false;
        const double value = QString(parser.value(required))
                                 .replace(QLatin1Char(','), QLatin1Char('.'))
                                 .toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return wrongUse(QStringLiteral("--required: нужно число"));
        request.required = value;
    }
    if (parser.isSet(csv) && parser.isSet(json))
        return wrongUse(QStringLiteral("--json and --csv are two ways to print: one of them"));
    request.form = parser.isSet(csv) ? Form::Csv : parser.isSet(json) ? Form::Json : Form::Table;

    request.fromMedian = parser.isSet(median);
    const QString path = parser.positionalArguments().at(0);
    // A non-zero code means the data file cannot be used, and that code is returned before any
    // reading.
    if (const int missing = missingDataFile(path))
        return missing;
    std::vector<Series> all;
    try {
        all = readSeries(path, request.column);
    } catch (const Error& e) {
        // Errors while reading the file are reported as a damaged database, unlike archive errors,
        // which are reported as they are.
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    std::vector<Verdict> verdicts;
    try {
        std::optional<archive::Archive> store;
        // The archive is opened only for a curve, --record or a lab rule. Each use of store below
        // sits under one of these same conditions.
        if (parser.isSet(curve) || parser.isSet(record) || !labRule.isEmpty())
            store.emplace(chosenArchive(parser));
        if (!labRule.isEmpty()) {
            const std::optional<OutlierRule> kept = store->rule(labRule);
            if (!kept)
                return fail(QStringLiteral("Нет такого правила отбраковки ни у программы, ни в "
                                           "архиве: %1")
                                .arg(labRule));
            request.rule = *kept;
            if (fewest)
                request.rule.minimum = *fewest;
        }
        if (parser.isSet(curve)) {
            const QString given = parser.value(curve);
            // The last colon splits off the version: "hardness:3" is version 3 of "hardness". If
            // the text after the colon is not a number, or the colon is at the very start, the
            // whole text is the name. Version 0 asks for the newest.
            const qsizetype colon = given.lastIndexOf(QLatin1Char(':'));
            bool numbered = false;
            const int version = colon > 0 ? given.mid(colon + 1).toInt(&numbered) : 0;
            const QString name = numbered ? given.left(colon) : given;
            request.curve = store->curve(name, numbered ? version : 0);
            if (!request.curve)
                return fail(QStringLiteral("В архиве нет зависимости «%1»").arg(given));
            request.fit = evaluate(*request.curve);
            // A curve built on another column is allowed; the mismatch is only reported on
            // standard error.
            if (request.curve->column != request.column)
                say(QStringLiteral("внимание: зависимость «%1» построена по %2, серии читаются "
                                   "по %3")
                        .arg(name, request.curve->column, request.column));
        }
        // Verdicts carry the absolute path, so recorded ones name the file whatever the working
        // directory was.
        const QString absolute = QFileInfo(path).absoluteFilePath();
        for (Series& series : all) {
            // judge fills in the series, including what was left out and what was accepted, before
            // verdictOf reads it. Each verdict is dated today.
            judge(series, request.rule, request.manual);
            verdicts.push_back(verdictOf(absolute, request.column, series, request.rule,
                                         request.curve ? &*request.curve : nullptr,
                                         request.fit ? &*request.fit : nullptr, request.required,
                                         request.fromMedian, QDate::currentDate()));
        }
        // Verdicts are stored only after every series has been judged. An archive error here ends
        // the command before anything is printed.
        if (parser.isSet(record))
            for (const Verdict& verdict : verdicts)
                store->recordVerdict(verdict);
    } catch (const Error& e) {
        return fail(e.text());
    }
    switch (request.form) {
    case Form::Table:
        printTable(path, verdicts, request);
        break;
    case Form::Csv:
        printCsv(verdicts, request);
        break;
    case Form::Json:
        for (const Verdict& verdict : verdicts)
            outJson(seriesJson(verdict, request));
        break;
    }
    return 0;
}

} // namespace t7::cli
