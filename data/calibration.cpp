/*
 * Checks a calibration curve against the lab's limits, puts its fitted line into words, warns
 * about readings the curve does not cover, and moves curves to and from JSON and pairs in from
 * CSV. evaluate splits the pairs into H and R vectors for stats::fitCurve and collects every
 * reason the result fails. lineWords and warningsFor work on that CalibrationFit as evaluate
 * returned it. Figures shown to the operator go through the default QLocale, while JSON keeps
 * plain numbers.
 */
#include "data/calibration.h"

#include "common/error.h"
#include "data/number_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace t7 {

namespace {

// Tries a decimal comma first, then a point, so both "12,5" and "12.5" read as 12.5.
std::optional<double> decimalOf(QStringView text)
{
    if (const std::optional<double> value = parseDecimal(text, u','))
        return value;
    return parseDecimal(text, u'.');
}

QString numberText(double value)
{
    // Six significant digits in the general form, so a limit of 0.15 shows as "0,15" under a
    // locale with a decimal comma.
    return QLocale().toString(value, 'g', 6);
}

} // namespace

CalibrationFit evaluate(const Calibration& curve)
{
    CalibrationFit result;
    std::vector<double> h, r;
    for (const Calibration::Pair& pair : curve.pairs) {
        h.push_back(pair.h);
        r.push_back(pair.r);
    }
    result.fit = stats::fitCurve(h, r);
    const std::optional<stats::LineFit>& line = result.fit.line;
    // The pairs the line stands on: those left out do not count.
    const size_t counted = line ? line->n : curve.pairs.size();
    // counted is cast to int to compare with minimumPairs, which is signed.
    if (int(counted) < curve.minimumPairs)
        result.why << QStringLiteral("пар в расчете %1, нужно не менее %2")
                          .arg(counted)
                          .arg(curve.minimumPairs);
    // Without a line only the count reason and this one can appear, because the correlation and
    // deviation checks need a fitted line.
    if (!line) {
        result.why << QStringLiteral("по этим парам прямую не построить (нужно три пары с "
                                     "разными показаниями)");
    } else {
        if (line->correlation < curve.minCorrelation)
            result.why << QStringLiteral("r = %1 меньше %2")
                              .arg(QLocale().toString(line->correlation, 'f', 4),
                                   numberText(curve.minCorrelation));
        // The residual deviation relative to the mean reference value. A zero mean gives infinity,
        // so the curve fails instead of dividing by zero. Example: S_T 0.6411 over R̄ 28.4 gives
        // about 0.0226.
        const double relative =
            line->meanR != 0 ? line->residualDeviation / std::fabs(line->meanR) : INFINITY;
        // Written as a negated <= so that a NaN ratio also fails the check.
        if (!(relative <= curve.maxRelativeDeviation))
            result.why << QStringLiteral("S_T / R̄ = %1 больше %2")
                              .arg(QLocale().toString(relative, 'f', 4),
                                   numberText(curve.maxRelativeDeviation));
    }
    // The curve is usable exactly when no reason was collected, so each failing check above must
    // add to why.
    result.usable = result.why.isEmpty();
    return result;
}

QString lineWords(const Calibration& curve, const CalibrationFit& fit)
{
    const std::optional<stats::LineFit>& line = fit.fit.line;
    if (!line)
        return {};
    const QLocale locale;
    // The seven figures are strings and fill %1 to %7 in one call. The two counts are numbers and
    // fill %8 and %9 afterwards.
    return QStringLiteral("R = %1 + %2·H; S_T = %3; r = %4; S_T / R̄ = %5; H от %6 до %7; пар в "
                          "расчете %8 из %9")
        .arg(locale.toString(line->a0, 'f', 4), locale.toString(line->a1, 'f', 4),
             locale.toString(line->residualDeviation, 'f', 4),
             locale.toString(line->correlation, 'f', 4),
             locale.toString(line->residualDeviation / std::fabs(line->meanR), 'f', 4),
             locale.toString(line->lowestH), locale.toString(line->highestH))
        .arg(line->n)
        .arg(curve.pairs.size());
}

QStringList warningsFor(const Calibration& curve, const CalibrationFit& fit, double reading,
                        QDate today)
{
    QStringList warnings;
    // Only a fitted line has a range of H; without one this warning is skipped and only the
    // usability warning below speaks.
    if (fit.fit.line && (reading < fit.fit.line->lowestH || reading > fit.fit.line->highestH))
        warnings << QStringLiteral("показание %1 вне диапазона зависимости «%2» (%3…%4)")
                        .arg(numberText(reading), curve.name, numberText(fit.fit.line->lowestH),
                             numberText(fit.fit.line->highestH));
    // An invalid validUntil means no expiry. A reading on the expiry day itself passes, since only
    // a later today warns.
    if (curve.validUntil.isValid() && today > curve.validUntil)
        warnings << QStringLiteral("срок действия зависимости «%1» истек %2")
                        .arg(curve.name, curve.validUntil.toString(QStringLiteral("dd.MM.yyyy")));
    // The reasons from evaluate follow the curve's name, joined with "; ".
    if (!fit.usable)
        warnings << QStringLiteral("зависимость «%1» непригодна: %2")
                        .arg(curve.name, fit.why.join(QStringLiteral("; ")));
    return warnings;
}

QByteArray toJson(const Calibration& curve)
{
    // Each pair becomes a two-element array [h, r], which calibrationFromJson demands back in
    // exactly that form.
    QJsonArray pairs;
    for (const Calibration::Pair& pair : curve.pairs)
        pairs << QJsonArray{pair.h, pair.r};
    // name and version are not written. A missing expiry is written as null, which reads back as
    // an invalid date, that is, no expiry.
    const QJsonObject object{
        {QStringLiteral("unit"), curve.unit},
        {QStringLiteral("method"), curve.method},
        {QStringLiteral("serial"), curve.serial},
        {QStringLiteral("column"), curve.column},
        {QStringLiteral("made_on"), curve.madeOn.toString(Qt::ISODate)},
        {QStringLiteral("valid_until"), curve.validUntil.isValid()
                                            ? QJsonValue(curve.validUntil.toString(Qt::ISODate))
                                            : QJsonValue()},
        {QStringLiteral("min_correlation"), curve.minCorrelation},
        {QStringLiteral("max_relative_deviation"), curve.maxRelativeDeviation},
        {QStringLiteral("minimum_pairs"), curve.minimumPairs},
        {QStringLiteral("pairs"), pairs}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Calibration> calibrationFromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Calibration curve;
    curve.unit = object.value(u"unit").toString();
    curve.method = object.value(u"method").toString();
    curve.serial = object.value(u"serial").toString();
    // Keys that are absent take the same defaults the struct has, so JSON without them still
    // loads.
    curve.column = object.value(u"column").toString(QStringLiteral("T_2"));
    curve.madeOn = QDate::fromString(object.value(u"made_on").toString(), Qt::ISODate);
    curve.validUntil = QDate::fromString(object.value(u"valid_until").toString(), Qt::ISODate);
    curve.minCorrelation = object.value(u"min_correlation").toDouble(0.7);
    curve.maxRelativeDeviation = object.value(u"max_relative_deviation").toDouble(0.15);
    curve.minimumPairs = object.value(u"minimum_pairs").toInt(3);
    // A missing "pairs" key gives an empty array, so a curve with no pairs is accepted. A single
    // malformed pair rejects the whole text.
    for (const QJsonValue& value : object.value(u"pairs").toArray()) {
        const QJsonArray pair = value.toArray();
        // Each element must be exactly two JSON numbers; a string such as "12,5" is refused, not
        // parsed.
        if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
            return std::nullopt;
        curve.pairs.push_back({pair[0].toDouble(), pair[1].toDouble()});
    }
    return curve;
}

std::vector<Calibration::Pair> readPairs(const QByteArray& csv)
{
    std::vector<Calibration::Pair> pairs;
    // Every UTF-8 byte order mark is removed and lines split on line feeds. A carriage return left
    // at a line's end goes with trimmed below.
    const QStringList lines = QString::fromUtf8(csv).remove(QChar(0xFEFF)).split(QLatin1Char('\n'));
    // Line numbers in the message count from one, and a long line is cut to 60 characters.
    const auto notAPair = [](qsizetype index, const QString& line) {
        return Error(QStringLiteral("строка %1: нужны два числа, показание и значение: «%2»")
                         .arg(index + 1)
                         .arg(line.left(60)));
    };
    // A first line that is no pair is a header, when pairs follow it.
    std::optional<qsizetype> header;
    // Example: lines "H;R", "20,1;18,7" and "37;38,2" give a header at index 0 and two pairs. A
    // second non-pair line before any pair, or any non-pair after a pair, throws.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // ";" or a tab where a spreadsheet with decimal commas puts them, else ",".
        const QChar separator = line.contains(QLatin1Char(';'))    ? QLatin1Char(';')
                                : line.contains(QLatin1Char('\t')) ? QLatin1Char('\t')
                                                                   : QLatin1Char(',');
        // Exactly two cells are needed: "20,1,18,7" has no ";" or tab, so it splits on commas into
        // four cells and is no pair.
        const QStringList cells = line.split(separator);
        const std::optional<double> h = cells.size() == 2 ? decimalOf(cells[0]) : std::nullopt;
        const std::optional<double> r = cells.size() == 2 ? decimalOf(cells[1]) : std::nullopt;
        // An infinite or NaN value is treated as if the cell held no number.
        if (h && r && std::isfinite(*h) && std::isfinite(*r))
            pairs.push_back({*h, *r});
        else if (pairs.empty() && !header)
            header = i;
        else
            throw notAPair(i, line);
    }
    // A text with only a header line and no pairs reports that line, since it is the one that
    // failed.
    if (pairs.empty() && header)
        throw notAPair(*header, lines[*header].trimmed());
    // Empty text or blank lines only give an empty vector without an error.
    return pairs;
}

} // namespace t7
