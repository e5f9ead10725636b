// The lab's details and the test protocols it issued: numbered in the archive, kept with
// their PDFs and everything they were made from, never changed.

#include "archive/store.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace t7::archive {

namespace {

// The lab's details are one document: its versions go under this name.
const QString kLab = QStringLiteral("lab");

} // namespace

// Every save goes under the one name kLab in lab_details, so labDetails later finds the newest of
// them by version; the int is whatever storeVersioned reports.
int Archive::storeLabDetails(const LabDetails& lab)
{
    return storeVersioned("lab_details", kLab, toJson(lab));
}

std::optional<LabDetails> Archive::labDetails()
{
    const Connection& db = *m_db;
    // Only the row with the highest version is read; older versions stay in the table untouched.
    QSqlQuery select = db.prepare(QStringLiteral(
        "SELECT version, body FROM lab_details WHERE name = ? ORDER BY version DESC LIMIT 1"));
    select.addBindValue(kLab);
    db.run(select);
    // No row at all means the details were never saved; gatherProtocol then falls back to a
    // default LabDetails.
    if (!select.next())
        return std::nullopt;
    std::optional<LabDetails> lab = labDetailsFromJson(select.value(1).toString().toUtf8());
    // A stored body that fails to parse throws with its version instead of returning nullopt, so
    // "never saved" and "damaged" stay apart.
    if (!lab)
        throw Error(QStringLiteral("Архив %1: реквизиты лаборатории версии %2 повреждены")
                        .arg(m_location.display)
                        .arg(select.value(0).toInt()));
    // The version comes from the row, not from the JSON body.
    lab->version = select.value(0).toInt();
    return lab;
}

IssuedProtocol Archive::issueProtocol(const LabDetails& lab, QDate issuedOn,
                                      const QString& replaces, const QByteArray& inputs,
                                      const std::function<QByteArray(const QString&)>& make)
{
    // An invalid date throws before any transaction is opened or any counter moved.
    if (!issuedOn.isValid())
        throw Error(QStringLiteral("Протокол не выпущен: не указана дата выпуска"));
    const Connection& db = *m_db;
    // The counter bump, the checks, the call to make and the insert share one transaction, so a
    // throw from any of them, make included, leaves no protocol and no used number behind.
    return db.transaction([&] {
        // The counter moves first: that write holds every other issuer of the lab back until
        // this protocol is kept or given up, and a number given up goes back with it.
        const int year = issuedOn.year();
        QString number;
        int counter = 0;
        // The upsert returns the new last_number: the first protocol of a prefix and year inserts
        // 1, the next turns it into 2; the loop repeats while the number built from it already
        // exists.
        for (;;) {
            QSqlQuery next = db.prepare(QStringLiteral(
                "INSERT INTO protocol_counter (prefix, year, last_number) VALUES (?, ?, 1) ON "
                "CONFLICT (prefix, year) DO UPDATE SET last_number = protocol_counter.last_number "
                "+ 1 RETURNING last_number"));
            next.addBindValue(text(lab.numberPrefix));
            next.addBindValue(year);
            db.run(next);
            // A missing RETURNING row leaves the counter at 0.
            counter = next.next() ? next.value(0).toInt() : 0;
            // The statement is finished so its result set is released before the next query on the
            // connection.
            next.finish();
            number = protocolNumber(lab, counter, year);
            // A number the lab's form gave before (the form changed, or has no year) is
            // passed over.
            QSqlQuery taken = db.prepare(QStringLiteral("SELECT 1 FROM protocol WHERE number = ?"));
            taken.addBindValue(number);
            db.run(taken);
            if (!taken.next())
                break;
        }
        // The protocol to replace must exist and must not already have a successor; the self-join
        // finds any protocol whose replaces names it, and the LEFT JOIN yields NULL when there is
        // none.
        if (!replaces.isEmpty()) {
            QSqlQuery old = db.prepare(
                QStringLiteral("SELECT r.number FROM protocol p LEFT JOIN protocol r ON r.replaces "
                               "= p.number WHERE p.number = ?"));
            old.addBindValue(replaces);
            db.run(old);
            if (!old.next())
                throw Error(
                    QStringLiteral("Протокола № %1 в архиве нет: заменить нечего").arg(replaces));
            if (!old.isNull(0))
                throw Error(QStringLiteral("Протокол № %1 уже заменен протоколом № %2")
                                .arg(replaces, old.value(0).toString()));
        }
        IssuedProtocol issued;
        issued.number = number;
        issued.at = QDateTime::currentDateTime();
        issued.user = systemUserName();
        issued.host = QSysInfo::machineHostName();
        issued.replaces = replaces;
        issued.inputs = inputs;
        // make receives the final number, so the PDF shows the number that is stored with it.
        issued.pdf = make(number);
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO protocol (number, year, counter, at, user_name, host, "
                           "replaces, inputs, pdf) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(number);
        insert.addBindValue(year);
        insert.addBindValue(counter);
        insert.addBindValue(stamp(issued.at));
        insert.addBindValue(text(issued.user));
        insert.addBindValue(text(issued.host));
        // An empty replaces is bound as a NULL string, so the row matches no protocol in the
        // replacement joins.
        insert.addBindValue(replaces.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                               : QVariant(replaces));
        insert.addBindValue(QString::fromUtf8(inputs));
        insert.addBindValue(issued.pdf);
        db.run(insert);
        return issued;
    });
}

// where is pasted into the SQL text and number is bound only when it is not null, so where must
// hold exactly one placeholder then; without withPdf the PDF column reads NULL and pdf stays
// empty. Rows come in insert order, and replacedBy is empty when no later protocol replaces this
// one.
std::vector<IssuedProtocol> Archive::protocolsWhere(const QString& where, const QString& number,
                                                    bool withPdf)
{
    const Connection& db = *m_db;
    QSqlQuery select = db.prepare(
        QStringLiteral("SELECT p.number, p.at, p.user_name, p.claimed_user, p.host, p.replaces, "
                       "r.number, %1 FROM protocol p LEFT JOIN protocol r ON r.replaces = "
                       "p.number %2 ORDER BY p.id")
            .arg(withPdf ? QStringLiteral("p.inputs, p.pdf") : QStringLiteral("p.inputs, NULL"),
                 where));
    if (!number.isNull())
        select.addBindValue(number);
    db.run(select);
    std::vector<IssuedProtocol> all;
    while (select.next()) {
        IssuedProtocol protocol;
        protocol.number = select.value(0).toString();
        protocol.at = fromStamp(select.value(1));
        // Both the stored user name and the claimed user are handed to stampedUser to form the
        // shown user.
        protocol.user = stampedUser(select.value(2), select.value(3));
        protocol.host = select.value(4).toString();
        protocol.replaces = select.value(5).toString();
        protocol.replacedBy = select.value(6).toString();
        protocol.inputs = select.value(7).toString().toUtf8();
        protocol.pdf = select.value(8).toByteArray();
        all.push_back(std::move(protocol));
    }
    return all;
}

std::vector<IssuedProtocol> Archive::protocols()
{
    // Lists every protocol without reading the PDF blobs.
    return protocolsWhere(QString(), QString(), false);
}

std::optional<IssuedProtocol> Archive::protocol(const QString& number)
{
    // The lookup reads the PDF too; issueProtocol never stores a number twice, so at most the
    // first row is used.
    std::vector<IssuedProtocol> found =
        protocolsWhere(QStringLiteral("WHERE p.number = ?"), number, true);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

ProtocolContent gatherProtocol(Archive& archive, const ProtocolFields& fields,
                               std::vector<Series> series)
{
    ProtocolContent content;
    content.fields = fields;
    // A missing lab record gives default details rather than an error.
    content.lab = archive.labDetails().value_or(LabDetails());
    // A rule is resolved in order: a built-in that parses, then an error for a name that only
    // looks built-in, which is never looked up in the archive, then a rule kept in the archive.
    if (const std::optional<OutlierRule> parsed = OutlierRule::parse(fields.rule))
        content.rule = *parsed;
    else if (OutlierRule::looksBuiltIn(fields.rule))
        throw Error(QStringLiteral("Нет такого правила отбраковки: %1").arg(fields.rule));
    else if (std::optional<OutlierRule> kept = archive.rule(fields.rule))
        content.rule = std::move(*kept);
    else
        throw Error(QStringLiteral("Нет такого правила отбраковки ни у программы, ни в архиве: %1")
                        .arg(fields.rule));
    // An empty curve name means no curve, and judgeSeries then gets null pointers for both curve
    // and fit.
    if (!fields.curve.isEmpty()) {
        content.curve = archive.curve(fields.curve, fields.curveVersion);
        if (!content.curve)
            throw Error(QStringLiteral("В архиве нет зависимости «%1»").arg(fields.curve));
        content.fit = evaluate(*content.curve);
    }
    content.verdicts = judgeSeries(fields, std::move(series), content.rule,
                                   content.curve ? &*content.curve : nullptr,
                                   content.fit ? &*content.fit : nullptr);
    return content;
}

// Produces the compact JSON that issueProtocol stores as a protocol's inputs.
QByteArray protocolInputs(const ProtocolContent& content)
{
    // Each part's own toJson output is parsed back into an object so it nests as JSON, not as an
    // escaped string.
    const auto object = [](const QByteArray& json) {
        return QJsonDocument::fromJson(json).object();
    };
    QJsonArray verdicts;
    for (const Verdict& verdict : content.verdicts)
        verdicts.append(object(toJson(verdict)));
    QJsonObject inputs{{QStringLiteral("fields"), object(toJson(content.fields))},
                       {QStringLiteral("lab_version"), content.lab.version},
                       {QStringLiteral("lab"), object(toJson(content.lab))},
                       {QStringLiteral("rule"), object(toJson(content.rule))},
                       {QStringLiteral("verdicts"), verdicts}};
    if (content.curve) {
        // The curve's name and version are added to its object explicitly, recording which stored
        // curve the verdicts used.
        QJsonObject curve = object(toJson(*content.curve));
        curve.insert(QStringLiteral("name"), content.curve->name);
        curve.insert(QStringLiteral("version"), content.curve->version);
        inputs.insert(QStringLiteral("curve"), curve);
    }
    return QJsonDocument(inputs).toJson(QJsonDocument::Compact);
}

} // namespace t7::archive
