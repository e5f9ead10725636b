// curve: the lab's calibration curves in the archive: import pairs as a new version, show a
// curve with its fit and the pairs it left out, list them all.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include "common/error.h"
#include "data/calibration.h"
#include "data/series.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <set>

namespace t7::cli {

namespace {

QString dayText(QDate day)
{
    // An unset date shows as a dash.
    return day.isValid() ? day.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("—");
}

QJsonObject curveJson(const Calibration& curve, const CalibrationFit& fit, bool withPairs)
{
    // Starts from the curve's own JSON, then adds the name and version, drops the pairs for list,
    // and adds the verdict and the fit.
    QJsonObject object = QJsonDocument::fromJson(toJson(curve)).object();
    object.insert(QStringLiteral("name"), curve.name);
    object.insert(QStringLiteral("version"), curve.version);
    if (!withPairs)
        object.remove(QStringLiteral("pairs"));
    object.insert(QStringLiteral("usable"), fit.usable);
    object.insert(QStringLiteral("why"), QJsonArray::fromStringList(fit.why));
    // The "fit" object appears only when a line could be fitted.
    if (const std::optional<stats::LineFit>& line = fit.fit.line)
        object.insert(QStringLiteral("fit"),
                      QJsonObject{{QStringLiteral("a0"), line->a0},
                                  {QStringLiteral("a1"), line->a1},
                                  {QStringLiteral("s_t"), line->residualDeviation},
                                  {QStringLiteral("r"), line->correlation},
                                  {QStringLiteral("mean_r"), line->meanR},
                                  {QStringLiteral("pairs"), qint64(line->n)},
                                  {QStringLiteral("h_from"), line->lowestH},
                                  {QStringLiteral("h_to"), line->highestH}});
    QJsonArray leftOut;
    for (const stats::LeftOut& out : fit.fit.leftOut)
        leftOut << QJsonObject{{QStringLiteral("pair"), qint64(out.index + 1)},
                               {QStringLiteral("ratio"), out.statistic}};
    object.insert(QStringLiteral("left_out"), leftOut);
    return object;
}

// The curve, its line, and each pair with its residual; a pair left out is marked with why.
void printCurve(const Calibration& curve, const CalibrationFit& fit)
{
    const QLocale locale;
    out(QStringLiteral("«%1», версия %2 от %3: R, %4 по показанию %5")
            .arg(curve.name)
            .arg(curve.version)
            .arg(dayText(curve.madeOn), curve.unit, curve.column));
    out(QStringLiteral("метод: %1; прибор: %2; действует до: %3")
            .arg(curve.method.isEmpty() ? QStringLiteral("—") : curve.method,
                 curve.serial.isEmpty() ? QStringLiteral("—") : curve.serial,
                 dayText(curve.validUntil)));
    if (const QString line = lineWords(curve, fit); !line.isEmpty())
        out(line);
    // A usable curve shows the thresholds it met; an unusable one shows every reason, joined with
    // "; ".
    out(fit.usable ? QStringLiteral("пригодна (r ≥ %1, S_T / R̄ ≤ %2)")
                         .arg(locale.toString(curve.minCorrelation),
                              locale.toString(curve.maxRelativeDeviation))
                   : QStringLiteral("непригодна: %1").arg(fit.why.join(QStringLiteral("; "))));
    std::set<size_t> out;
    for (const stats::LeftOut& o : fit.fit.leftOut)
        out.insert(o.index);
    for (size_t i = 0; i < curve.pairs.size(); ++i) {
        const Calibration::Pair& pair = curve.pairs[i];
        // The pair number is right-aligned in 4 characters, and H and R in 8 each.
        QString line = QStringLiteral("%1  H %2  R %3")
                           .arg(i + 1, 4)
                           .arg(locale.toString(pair.h), 8)
                           .arg(locale.toString(pair.r), 8);
        // Each left-out entry for this pair appends its ratio, with two decimals, and the limit it
        // exceeded.
        for (const stats::LeftOut& o : fit.fit.leftOut)
            if (o.index == i)
                line += QStringLiteral("  исключена: |R − R̂| / S_T = %1 > %2")
                            .arg(locale.toString(o.statistic, 'f', 2), locale.toString(o.limit));
        // Qualified because the local set named out hides the function out in this scope.
        t7::cli::out(line);
    }
}

// What an import is told of the curve besides its pairs.
struct ImportOptions
{
    // The options are members so that curveCommand registers the same objects that importCurve
    // later asks the parser about.
    const QCommandLineOption unit{QStringLiteral("unit"),
                                  QStringLiteral("import: the unit of R (МПа unless given)."),
                                  QStringLiteral("UNIT")};
    const QCommandLineOption method{QStringLiteral("method"),
                                    QStringLiteral("import: how R was found (cores, pull-off)."),
                                    QStringLiteral("TEXT")};
    const QCommandLineOption serial{QStringLiteral("serial"),
                                    QStringLiteral("import: the instrument's serial number."),
                                    QStringLiteral("TEXT")};
    const QCommandLineOption column{QStringLiteral("column"),
                                    QStringLiteral("import: the reading H is (T_2 unless given)."),
                                    QStringLiteral("FIELD")};
    const QCommandLineOption validUntil{
        QStringLiteral("valid-until"),
        QStringLiteral("import: the last day the curve may be used."), QStringLiteral("DATE")};
    const QCommandLineOption minR{
        QStringLiteral("min-r"),
        QStringLiteral("import: the least correlation r (0.7 unless given)."), QStringLiteral("R")};
    const QCommandLineOption maxRelative{
        QStringLiteral("max-relative"),
        QStringLiteral("import: the largest S_T / mean R (0.15 unless given)."),
        QStringLiteral("V")};
    const QCommandLineOption minimum{QStringLiteral("minimum"),
                                     QStringLiteral("import: the fewest pairs (3 unless given)."),
                                     QStringLiteral("COUNT")};
};

int importCurve(const QCommandLineParser& parser, const QStringList& given,
                const ImportOptions& options)
{
    // Exactly "import", the name and the file of pairs.
    if (given.size() != 3)
        return wrongUse(QStringLiteral("usage: teskar7-cli curve import NAME PAIRS.csv"));
    QFile file(given[2]);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Файл %1 не открыть: %2").arg(given[2], file.errorString()));
    Calibration curve;
    curve.name = given[1].trimmed();
    try {
        // readPairs throws Error on content it cannot read; the message is prefixed with the file
        // name.
        curve.pairs = readPairs(file.readAll());
    } catch (const Error& e) {
        return fail(QStringLiteral("%1: %2").arg(given[2], e.text()));
    }
    // The unit replaces Calibration's default only when given, while method and serial are always
    // assigned and stay empty when absent.
    if (parser.isSet(options.unit))
        curve.unit = parser.value(options.unit);
    curve.method = parser.value(options.method);
    curve.serial = parser.value(options.serial);
    if (parser.isSet(options.column)) {
        curve.column = parser.value(options.column);
        // The reading must be one of readingFields(); otherwise the message lists the allowed
        // fields.
        if (!readingFields().contains(curve.column))
            return wrongUse(QStringLiteral("--column: показание берется из одного из полей %1")
                                .arg(readingFields().join(QStringLiteral(", "))));
    }
    if (parser.isSet(options.validUntil)) {
        // ISO dates are tried first, then ДД.ММ.ГГГГ; the option is refused if neither format
        // parses.
        curve.validUntil = QDate::fromString(parser.value(options.validUntil), Qt::ISODate);
        if (!curve.validUntil.isValid())
            curve.validUntil =
                QDate::fromString(parser.value(options.validUntil), QStringLiteral("dd.MM.yyyy"));
        if (!curve.validUntil.isValid())
            return wrongUse(QStringLiteral("--valid-until: нужна дата, ДД.ММ.ГГГГ или ГГГГ-ММ-ДД"));
    }
    // An absent option keeps the default and passes. A comma is taken as the decimal point, so
    // "0,85" gives 0.85. NaN, infinity and negative values fail.
    const auto number = [&parser](const QCommandLineOption& option, double& into) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        into =
            QString(parser.value(option)).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok && std::isfinite(into) && into >= 0;
    };
    // --minimum goes through a double and is truncated, so "3.9" gives 3.
    double pairs = curve.minimumPairs;
    // The checks run left to right and stop at the first failure; a correlation above 1, such as
    // 1.2, is refused as well.
    if (!number(options.minR, curve.minCorrelation) || curve.minCorrelation > 1 ||
        !number(options.maxRelative, curve.maxRelativeDeviation) || !number(options.minimum, pairs))
        return wrongUse(QStringLiteral("--min-r, --max-relative и --minimum: нужны числа "
                                       "(r не больше 1)"));
    curve.minimumPairs = int(pairs);
    archive::Archive store(chosenArchive(parser));
    // storeCurve returns the version it assigned; the curve is then read back so that what is
    // printed is what the archive holds.
    curve.version = store.storeCurve(curve);
    const std::optional<Calibration> kept = store.curve(curve.name, curve.version);
    printCurve(*kept, evaluate(*kept));
    return 0;
}

} // namespace

int curveCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const ImportOptions options;
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("show: that version, not the newest."),
                                     QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("show, list: JSON, an object a line."));
    parser.addOptions({archiveOption(), options.unit, options.method, options.serial,
                       options.column, options.validUntil, options.minR, options.maxRelative,
                       options.minimum, version, json});
    const QString usage = QStringLiteral(
        "curve import NAME PAIRS.csv [--unit U] [--method TEXT] [--serial TEXT] [--column F] "
        "[--valid-until DATE] [--min-r R] [--max-relative V] [--minimum COUNT] | show NAME "
        "[--version N] [--json] | list [--json]; each with [--archive URI]");
    // A count of -1 requires at least one positional argument, so given.first() below always has
    // an action.
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The lab's calibration curves in the archive: R = a0 + a1·H from pairs "
                           "of a reading and a reference value, each import a new version."),
            usage, -1))
        return *stop;
    const QStringList given = parser.positionalArguments();
    const QString action = given.first();
    // Errors thrown while opening or querying the archive become a failed command with their text.
    try {
        if (action == QLatin1String("import"))
            return importCurve(parser, given, options);
        if (action == QLatin1String("show") && given.size() == 2) {
            // 0 when --version is absent; the message below then reports the curve as missing, not
            // a version of it.
            int wanted = 0;
            if (parser.isSet(version)) {
                bool ok = false;
                wanted = parser.value(version).toInt(&ok);
                if (!ok || wanted < 1)
                    return wrongUse(QStringLiteral("--version: нужен номер версии, 1 и больше"));
            }
            archive::Archive store(chosenArchive(parser));
            const std::optional<Calibration> curve = store.curve(given[1], wanted);
            if (!curve)
                return fail(wanted > 0
                                ? QStringLiteral("В архиве нет версии %1 зависимости «%2»")
                                      .arg(wanted)
                                      .arg(given[1])
                                : QStringLiteral("В архиве нет зависимости «%1»").arg(given[1]));
            const CalibrationFit fit = evaluate(*curve);
            if (parser.isSet(json))
                outJson(curveJson(*curve, fit, true));
            else
                printCurve(*curve, fit);
            return 0;
        }
        if (action == QLatin1String("list") && given.size() == 1) {
            archive::Archive store(chosenArchive(parser));
            // With --json each curve is one line without its pairs; otherwise it is one summary
            // line with its verdict.
            for (const Calibration& curve : store.curves()) {
                const CalibrationFit fit = evaluate(curve);
                if (parser.isSet(json))
                    outJson(curveJson(curve, fit, false));
                else
                    out(QStringLiteral("%1  версия %2  от %3  пар %4  до %5  %6")
                            .arg(curve.name)
                            .arg(curve.version)
                            .arg(dayText(curve.madeOn))
                            .arg(curve.pairs.size())
                            .arg(dayText(curve.validUntil), fit.usable
                                                                ? QStringLiteral("пригодна")
                                                                : QStringLiteral("непригодна")));
            }
            return 0;
        }
    } catch (const Error& e) {
        return fail(e.text());
    }
    // An unknown action, or a known one with the wrong number of arguments, ends here with the
    // usage and exit code 2.
    return wrongUse(QStringLiteral("usage: teskar7-cli %1").arg(usage));
}

} // namespace t7::cli
