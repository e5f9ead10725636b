/*
 * Moves laboratory details and protocol fields to and from JSON, then judges the chosen series and
 * checks whether a protocol can be issued. Lab details are read leniently: nothing only for bad
 * JSON, and missing keys become empty or take the defaults. Protocol fields are read strictly and
 * throw t7::Error naming the field. judgeSeries turns the fields and a file's series into
 * verdicts. protocolProblems checks a ProtocolContent (lab, fields, curve, fit, verdicts) for gaps
 * and contradictions and returns them as messages. protocolNumber and fillTemplate fill the lab's
 * number form and header or footer text.
 */
#include "data/protocol.h"

#include "common/error.h"
#include "data/number_text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace t7 {

namespace {

QString dayText(QDate day)
{
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

QJsonValue dayJson(QDate day)
{
    // An invalid day is written as JSON null. dayOf turns null back into an invalid day, because
    // its empty text matches neither form.
    return day.isValid() ? QJsonValue(day.toString(Qt::ISODate)) : QJsonValue();
}

// A day as ISO writes it or as the data files do (DD.MM.YYYY); an invalid day for none.
QDate dayOf(const QJsonValue& value)
{
    const QString text = value.toString().trimmed();
    const QDate iso = QDate::fromString(text, Qt::ISODate);
    return iso.isValid() ? iso : QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
}

} // namespace

const Instrument* LabDetails::instrument(const QString& serial) const
{
    // A linear search where the first match wins. The pointer points into the vector and is valid
    // only while it is not changed.
    for (const Instrument& each : instruments)
        if (each.serial == serial)
            return &each;
    return nullptr;
}

const Person* LabDetails::person(const QString& name) const
{
    for (const Person& each : people)
        if (each.name == name)
            return &each;
    return nullptr;
}

QByteArray toJson(const LabDetails& lab)
{
    QJsonArray instruments;
    for (const Instrument& each : lab.instruments)
        instruments.append(QJsonObject{{QStringLiteral("type"), each.type},
                                       {QStringLiteral("serial"), each.serial},
                                       {QStringLiteral("certificate"), each.certificate},
                                       {QStringLiteral("valid_until"), dayJson(each.validUntil)}});
    QJsonArray people;
    for (const Person& each : lab.people)
        people.append(QJsonObject{{QStringLiteral("name"), each.name},
                                  {QStringLiteral("position"), each.position},
                                  {QStringLiteral("may_authorise"), each.mayAuthorise}});
    const QJsonObject object{{QStringLiteral("name"), lab.name},
                             {QStringLiteral("address"), lab.address},
                             {QStringLiteral("phone"), lab.phone},
                             {QStringLiteral("accreditation"), lab.accreditation},
                             {QStringLiteral("register"), lab.registerNumber},
                             {QStringLiteral("logo"), QString::fromLatin1(lab.logo.toBase64())},
                             {QStringLiteral("instruments"), instruments},
                             {QStringLiteral("people"), people},
                             {QStringLiteral("number_prefix"), lab.numberPrefix},
                             {QStringLiteral("number_form"), lab.numberForm},
                             {QStringLiteral("header"), lab.header},
                             {QStringLiteral("footer"), lab.footer}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<LabDetails> labDetailsFromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Only malformed JSON or a non-object gives nothing; a key that is missing or of the wrong
    // type reads as empty or false.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    LabDetails lab;
    lab.name = object.value(QStringLiteral("name")).toString();
    lab.address = object.value(QStringLiteral("address")).toString();
    lab.phone = object.value(QStringLiteral("phone")).toString();
    lab.accreditation = object.value(QStringLiteral("accreditation")).toString();
    lab.registerNumber = object.value(QStringLiteral("register")).toString();
    lab.logo = QByteArray::fromBase64(object.value(QStringLiteral("logo")).toString().toLatin1());
    for (const QJsonValue& value : object.value(QStringLiteral("instruments")).toArray()) {
        const QJsonObject each = value.toObject();
        lab.instruments.push_back({each.value(QStringLiteral("type")).toString(),
                                   each.value(QStringLiteral("serial")).toString(),
                                   each.value(QStringLiteral("certificate")).toString(),
                                   dayOf(each.value(QStringLiteral("valid_until")))});
    }
    for (const QJsonValue& value : object.value(QStringLiteral("people")).toArray()) {
        const QJsonObject each = value.toObject();
        lab.people.push_back({each.value(QStringLiteral("name")).toString(),
                              each.value(QStringLiteral("position")).toString(),
                              each.value(QStringLiteral("may_authorise")).toBool()});
    }
    // A default-constructed LabDetails gives the fallbacks: toString(default) returns them when
    // the key is absent or not a string.
    const LabDetails defaults;
    lab.numberPrefix =
        object.value(QStringLiteral("number_prefix")).toString(defaults.numberPrefix);
    lab.numberForm = object.value(QStringLiteral("number_form")).toString(defaults.numberForm);
    // "{n" matches both {n} and {nnn}. A form with neither falls back to the default so that
    // numbers stay distinct.
    if (!lab.numberForm.contains(QLatin1String("{n")))
        lab.numberForm = defaults.numberForm;
    lab.header = object.value(QStringLiteral("header")).toString(defaults.header);
    lab.footer = object.value(QStringLiteral("footer")).toString(defaults.footer);
    return lab;
}

QByteArray toJson(const ProtocolFields& fields)
{
    QJsonArray series;
    for (int number : fields.series)
        series.append(number);
    QJsonArray leftOut;
    for (const ManualLeftOut& out : fields.leftOut)
        leftOut.append(QJsonObject{{QStringLiteral("row"), qint64(out.record)},
                                   {QStringLiteral("reason"), out.reason}});
    const QJsonObject object{
        {QStringLiteral("customer"), fields.customer},
        {QStringLiteral("object"), fields.object},
        {QStringLiteral("place"), fields.place},
        {QStringLiteral("items"), fields.items},
        {QStringLiteral("standard"), fields.standard},
        {QStringLiteral("conditions"), fields.conditions},
        {QStringLiteral("tested_from"), dayJson(fields.testedFrom)},
        {QStringLiteral("tested_to"), dayJson(fields.testedTo)},
        {QStringLiteral("issued_on"), dayJson(fields.issuedOn)},
        {QStringLiteral("required"), fields.required ? QJsonValue(*fields.required) : QJsonValue()},
        {QStringLiteral("performer"), fields.performer},
        {QStringLiteral("authoriser"), fields.authoriser},
        {QStringLiteral("instrument"), fields.instrument},
        {QStringLiteral("file"), fields.file},
        {QStringLiteral("column"), fields.column},
        {QStringLiteral("rule"), fields.rule},
        {QStringLiteral("curve"), fields.curve},
        {QStringLiteral("curve_version"), fields.curveVersion},
        {QStringLiteral("median"), fields.fromMedian},
        {QStringLiteral("series"), series},
        {QStringLiteral("leave_out"), leftOut},
        {QStringLiteral("replaces"), fields.replaces}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

ProtocolFields protocolFieldsFromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The message carries the parser's reason, or says that an object is needed when the JSON
    // parsed but is not one.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Поля протокола не прочитать: %1")
                        .arg(error.error != QJsonParseError::NoError
                                 ? error.errorString()
                                 : QStringLiteral("нужен объект JSON")));
    const QJsonObject object = document.object();
    // A missing or null key gives `otherwise`, a string is trimmed, and any other type throws.
    const auto textOf = [&object](const char* key, const QString& otherwise = QString()) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull() && !value.isString())
            throw Error(QStringLiteral("Поле протокола %1: нужен текст").arg(QLatin1String(key)));
        return value.isString() ? value.toString().trimmed() : otherwise;
    };
    // An empty text gives an invalid day without error. A non-empty text that is neither ISO nor
    // DD.MM.YYYY throws.
    const auto dayNamed = [&textOf](const char* key) {
        const QString text = textOf(key);
        const QDate day = dayOf(text);
        if (!text.isEmpty() && !day.isValid())
            throw Error(QStringLiteral("Поле протокола %1: нужна дата ДД.ММ.ГГГГ или ГГГГ-ММ-ДД, "
                                       "а не «%2»")
                            .arg(QLatin1String(key), text));
        return day;
    };
    ProtocolFields fields;
    fields.customer = textOf("customer");
    fields.object = textOf("object");
    fields.place = textOf("place");
    fields.items = textOf("items");
    fields.standard = textOf("standard");
    fields.conditions = textOf("conditions");
    fields.testedFrom = dayNamed("tested_from");
    fields.testedTo = dayNamed("tested_to");
    fields.issuedOn = dayNamed("issued_on");
    const QJsonValue required = object.value(QStringLiteral("required"));
    // A JSON number is taken as it is. A string is tried with a comma, then with a point, so
    // "12,5" and "12.5" both give 12.5. A blank string, null or absence leaves it unset, and any
    // other type throws.
    if (required.isDouble()) {
        fields.required = required.toDouble();
    } else if (required.isString() && !required.toString().trimmed().isEmpty()) {
        const QString text = required.toString().trimmed();
        fields.required = parseDecimal(text, u',');
        if (!fields.required)
            fields.required = parseDecimal(text, u'.');
        if (!fields.required)
            throw Error(
                QStringLiteral("Поле протокола required: нужно число, а не «%1»").arg(text));
    } else if (!required.isUndefined() && !required.isNull() && !required.isString()) {
        throw Error(QStringLiteral("Поле протокола required: нужно число"));
    }
    fields.performer = textOf("performer");
    fields.authoriser = textOf("authoriser");
    fields.instrument = textOf("instrument");
    fields.file = textOf("file");
    // Absent means the ProtocolFields default. The result must be one of readingFields(), or it
    // throws with the allowed names.
    fields.column = textOf("column", fields.column);
    if (!readingFields().contains(fields.column))
        throw Error(QStringLiteral("Поле протокола column: одно из %1")
                        .arg(readingFields().join(QStringLiteral(", "))));
    fields.rule = textOf("rule", fields.rule);
    fields.curve = textOf("curve");
    fields.curveVersion = object.value(QStringLiteral("curve_version")).toInt(0);
    fields.fromMedian = object.value(QStringLiteral("median")).toBool(false);
    for (const QJsonValue& value : object.value(QStringLiteral("series")).toArray()) {
        // Each entry must be a whole number: 3.5 or "3" throws.
        if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
            throw Error(QStringLiteral("Поле протокола series: нужны номера серий"));
        fields.series.push_back(value.toInt());
    }
    for (const QJsonValue& value : object.value(QStringLiteral("leave_out")).toArray()) {
        const QJsonObject out = value.toObject();
        // A missing or non-positive row reads as 0 or less, and it throws like a blank reason.
        const int row = out.value(QStringLiteral("row")).toInt(0);
        const QString reason = out.value(QStringLiteral("reason")).toString().trimmed();
        if (row <= 0 || reason.isEmpty())
            throw Error(QStringLiteral("Поле протокола leave_out: нужны строка (row) и причина "
                                       "(reason)"));
        fields.leftOut.push_back({quint32(row), reason});
    }
    fields.replaces = textOf("replaces");
    return fields;
}

std::vector<Verdict> judgeSeries(const ProtocolFields& fields, std::vector<Series> all,
                                 const OutlierRule& rule, const Calibration* curve,
                                 const CalibrationFit* fit)
{
    std::vector<Series> chosen;
    // No series listed means all of them, in the file's order. Otherwise they follow the listed
    // order, and a number listed twice is judged twice because each match is copied.
    if (fields.series.empty()) {
        chosen = std::move(all);
    } else {
        for (int number : fields.series) {
            const auto found = std::find_if(
                all.begin(), all.end(), [number](const Series& s) { return s.number == number; });
            if (found == all.end())
                throw Error(QStringLiteral("В файле %1 нет серии %2").arg(fields.file).arg(number));
            chosen.push_back(*found);
        }
    }
    // Every verdict gets the file's absolute path, not the text as stored.
    const QString absolute = QFileInfo(fields.file).absoluteFilePath();
    std::vector<Verdict> verdicts;
    for (Series& series : chosen) {
        // Rows left out by hand are applied while judging each series. Its verdict then uses the
        // rule, the curve and fit, the required value and the last day of testing.
        judge(series, rule, fields.leftOut);
        verdicts.push_back(verdictOf(absolute, fields.column, series, rule, curve, fit,
                                     fields.required, fields.fromMedian, fields.lastDay()));
    }
    return verdicts;
}

QStringList protocolProblems(const ProtocolContent& content)
{
    const LabDetails& lab = content.lab;
    const ProtocolFields& fields = content.fields;
    QStringList problems;
    // Gives the names of the checks whose flag is set, in the order given, so each message lists
    // its gaps in a fixed order.
    const auto missing = [](std::initializer_list<std::pair<bool, const char*>> checks) {
        QStringList names;
        for (const auto& [empty, name] : checks)
            if (empty)
                names << QString::fromUtf8(name);
        return names;
    };
    if (const QStringList names = missing({{lab.name.isEmpty(), "наименование"},
                                           {lab.address.isEmpty(), "адрес"},
                                           {lab.accreditation.isEmpty(), "аттестат аккредитации"}});
        !names.isEmpty())
        problems << QStringLiteral("в реквизитах лаборатории не заполнено: %1")
                        .arg(names.join(QStringLiteral(", ")));
    if (const QStringList names = missing({{fields.customer.isEmpty(), "заказчик"},
                                           {fields.object.isEmpty(), "объект"},
                                           {fields.place.isEmpty(), "место испытаний"},
                                           {fields.items.isEmpty(), "образцы (участки)"},
                                           {fields.standard.isEmpty(), "метод (стандарт)"},
                                           {fields.conditions.isEmpty(), "условия"},
                                           {!fields.testedFrom.isValid(), "дата испытаний"},
                                           {!fields.issuedOn.isValid(), "дата выпуска"},
                                           {!fields.required, "требуемое значение"},
                                           {fields.instrument.isEmpty(), "прибор"},
                                           {fields.performer.isEmpty(), "исполнитель"},
                                           {fields.authoriser.isEmpty(), "утверждает"}});
        !names.isEmpty())
        problems << QStringLiteral("не заполнено: %1").arg(names.join(QStringLiteral(", ")));
    const QDate last = fields.lastDay();
    // Compared only when both days are set; a missing day is already reported above.
    if (fields.testedTo.isValid() && fields.testedFrom.isValid() &&
        fields.testedTo < fields.testedFrom)
        problems << QStringLiteral("испытания кончились %1, раньше, чем начались (%2)")
                        .arg(dayText(fields.testedTo), dayText(fields.testedFrom));
    if (fields.issuedOn.isValid() && last.isValid() && fields.issuedOn < last)
        problems << QStringLiteral("дата выпуска %1 раньше последнего дня испытаний %2")
                        .arg(dayText(fields.issuedOn), dayText(last));
    // At most one instrument problem is reported: unknown serial, then no validity date, then
    // validity ending before the last day of testing.
    if (!fields.instrument.isEmpty()) {
        const Instrument* instrument = lab.instrument(fields.instrument);
        if (!instrument)
            problems << QStringLiteral("прибора № %1 нет в реквизитах лаборатории")
                            .arg(fields.instrument);
        else if (!instrument->validUntil.isValid())
            problems << QStringLiteral("у прибора %1 № %2 не указан срок действия поверки")
                            .arg(instrument->type, instrument->serial);
        else if (last.isValid() && instrument->validUntil < last)
            problems << QStringLiteral("поверка прибора %1 № %2 (свидетельство %3) действительна "
                                       "до %4, испытания %5")
                            .arg(instrument->type, instrument->serial, instrument->certificate,
                                 dayText(instrument->validUntil), dayText(last));
    }
    if (!fields.performer.isEmpty() && !lab.person(fields.performer))
        problems << QStringLiteral("исполнителя %1 нет среди сотрудников лаборатории")
                        .arg(fields.performer);
    // An unknown authoriser and one who may not authorise are reported differently; a known one
    // with the right passes.
    if (!fields.authoriser.isEmpty()) {
        const Person* person = lab.person(fields.authoriser);
        if (!person)
            problems << QStringLiteral("утверждающего %1 нет среди сотрудников лаборатории")
                            .arg(fields.authoriser);
        else if (!person->mayAuthorise)
            problems << QStringLiteral("%1 не утверждает протоколы").arg(fields.authoriser);
    }
    if (content.curve) {
        const Calibration& curve = *content.curve;
        // An unset validity date on the curve is not reported, unlike the instrument's.
        if (curve.validUntil.isValid() && last.isValid() && curve.validUntil < last)
            problems << QStringLiteral("срок действия зависимости «%1» истек %2, испытания %3")
                            .arg(curve.name, dayText(curve.validUntil), dayText(last));
        // The fit's own reasons are joined with "; " into the message.
        if (content.fit && !content.fit->usable)
            problems << QStringLiteral("зависимость «%1» непригодна: %2")
                            .arg(curve.name, content.fit->why.join(QStringLiteral("; ")));
        // Checked only when both the curve and the protocol name an instrument.
        if (!curve.serial.isEmpty() && !fields.instrument.isEmpty() &&
            curve.serial != fields.instrument)
            problems << QStringLiteral("зависимость «%1» построена для прибора № %2, испытания "
                                       "прибором № %3")
                            .arg(curve.name, curve.serial, fields.instrument);
        if (curve.column != fields.column)
            problems << QStringLiteral("зависимость «%1» построена по %2, серии читаются по %3")
                            .arg(curve.name, curve.column, fields.column);
    }
    if (content.verdicts.empty())
        problems << QStringLiteral("в протоколе нет ни одной серии");
    for (const Verdict& verdict : content.verdicts) {
        const Series& series = verdict.series;
        // A series that was not judged or was rejected reports its note, and nothing more is
        // checked for it.
        if (!series.judged || series.rejected) {
            problems << QStringLiteral("серия %1: %2").arg(series.number).arg(series.note);
            continue;
        }
        if (!verdict.result) {
            problems << QStringLiteral("серия %1: %2").arg(series.number).arg(verdict.words());
            continue;
        }
        // The range check needs a fitted line; without a fit or line it is skipped.
        const std::optional<stats::LineFit>& line =
            content.fit ? content.fit->fit.line : std::optional<stats::LineFit>();
        if (content.curve && line) {
            // H is the accepted median or mean, as the verdict was computed, and it is flagged
            // outside lowestH…highestH. H is shown with two decimals and the bounds with six
            // significant digits.
            const double h = verdict.fromMedian ? series.accepted.median : series.accepted.mean;
            if (h < line->lowestH || h > line->highestH)
                problems << QStringLiteral("серия %1: H = %2 вне диапазона зависимости «%3» "
                                           "(%4…%5)")
                                .arg(series.number)
                                .arg(QLocale().toString(h, 'f', 2), content.curve->name,
                                     QLocale().toString(line->lowestH, 'g', 6),
                                     QLocale().toString(line->highestH, 'g', 6));
        }
    }
    return problems;
}

QString protocolNumber(const LabDetails& lab, int counter, int year)
{
    // A form without the counter would give every protocol the same number.
    QString number =
        lab.numberForm.contains(QLatin1String("{n")) ? lab.numberForm : LabDetails().numberForm;
    // Counter 7 gives "007" for {nnn} and "7" for {n}. The width is a minimum, so 1234 stays
    // "1234".
    number.replace(QLatin1String("{prefix}"), lab.numberPrefix)
        .replace(QLatin1String("{nnn}"), QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0')))
        .replace(QLatin1String("{n}"), QString::number(counter))
        .replace(QLatin1String("{year}"), QString::number(year));
    return number;
}

QString fillTemplate(const QString& text, const LabDetails& lab, const QString& number, int page,
                     int pages)
{
    // The placeholders a header or footer line may hold, and their values.
    const std::pair<const char*, QString> fields[] = {{"{lab}", lab.name},
                                                      {"{address}", lab.address},
                                                      {"{phone}", lab.phone},
                                                      {"{accreditation}", lab.accreditation},
                                                      {"{register}", lab.registerNumber},
                                                      {"{number}", number},
                                                      {"{page}", QString::number(page)},
                                                      {"{pages}", QString::number(pages)}};
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A line whose every field the lab left empty goes, and what an empty field leaves
        // at a line's end (", тел. ") with it.
        bool named = false, given = false;
        for (const auto& [name, value] : fields)
            if (line.contains(QLatin1String(name))) {
                named = true;
                given = given || !value.isEmpty();
                line.replace(QLatin1String(name), value);
            }
        // Lines without any placeholder are always kept.
        if (named && !given)
            continue;
        // Runs on every kept line. "{address}, тел. {phone}" with an empty phone becomes "addr,
        // тел. " and then "addr". Trailing commas, colons and semicolons of fixed text go too.
        static const QRegularExpression dangling(QStringLiteral("[\\s,;:]*(тел\\.)?[\\s,;:]*$"));
        line.remove(dangling);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace t7
