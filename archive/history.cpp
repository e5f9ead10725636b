// The change history of data files, and the queue of changes waiting in a user's own file.

#include "archive/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlRecord>
#include <QSysInfo>
#include <QUuid>

namespace t7::archive {

// The fresh UUID key identifies this change wherever it is delivered, so that recordChange stores
// it only once.
ChangeRecord changeRecord(const FileChange& change)
{
    ChangeRecord record;
    record.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.user = systemUserName();
    record.host = QSysInfo::machineHostName();
    record.change = change;
    return record;
}

// Each field travels as a three-element array of field, before and after; the identity travels as
// the list of key parts, and the record travels as an integer.
QByteArray toJson(const ChangeRecord& record)
{
    const FileChange& change = record.change;
    QJsonArray rows;
    for (const RowChange& row : change.rows) {
        QJsonArray fields;
        for (const FieldChange& field : row.fields)
            fields << QJsonArray{field.field, field.before, field.after};
        rows << QJsonObject{{QStringLiteral("record"), qint64(row.record)},
                            {QStringLiteral("number"), row.number},
                            {QStringLiteral("fields"), fields},
                            {QStringLiteral("identity"), QJsonArray::fromStringList(row.key)}};
    }
    const QJsonObject object{{QStringLiteral("key"), record.key},
                             {QStringLiteral("user"), record.user},
                             {QStringLiteral("host"), record.host},
                             {QStringLiteral("kind"), kindName(change.kind)},
                             {QStringLiteral("path"), change.path},
                             {QStringLiteral("at"), change.at.toString(Qt::ISODateWithMs)},
                             {QStringLiteral("what"), change.what},
                             {QStringLiteral("reason"), change.reason},
                             {QStringLiteral("rows"), rows}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Yields nothing when the kind is unknown or the key is empty, so take() and deliver() pass over
// such a line. Any other field that is missing becomes an empty string.
std::optional<ChangeRecord> changeRecordFromJson(const QByteArray& json)
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const std::optional<FileChange::Kind> kind = kindOf(object.value(u"kind").toString());
    const QString key = object.value(u"key").toString();
    if (!kind || key.isEmpty())
        return std::nullopt;
    ChangeRecord record;
    record.key = key;
    record.user = object.value(u"user").toString();
    record.host = object.value(u"host").toString();
    FileChange& change = record.change;
    change.kind = *kind;
    change.path = object.value(u"path").toString();
    change.at = QDateTime::fromString(object.value(u"at").toString(), Qt::ISODateWithMs);
    change.what = object.value(u"what").toString();
    change.reason = object.value(u"reason").toString();
    for (const QJsonValue& value : object.value(u"rows").toArray()) {
        const QJsonObject row = value.toObject();
        RowChange rowChange;
        // The record number is cut to 32 bits, matching RowChange::record.
        rowChange.record = quint32(row.value(u"record").toInteger());
        rowChange.number = row.value(u"number").toString();
        for (const QJsonValue& part : row.value(u"identity").toArray())
            rowChange.key << part.toString();
        for (const QJsonValue& field : row.value(u"fields").toArray()) {
            const QJsonArray parts = field.toArray();
            rowChange.fields.push_back(
                {parts.at(0).toString(), parts.at(1).toString(), parts.at(2).toString()});
        }
        change.rows.push_back(std::move(rowChange));
    }
    return record;
}

// The head and all its field rows go in one transaction. When the change_key already exists, ON
// CONFLICT returns no row and the function returns before any row is inserted, so a change
// delivered twice is kept once.
void Archive::recordChange(const ChangeRecord& record)
{
    const Connection& db = *m_db;
    const FileChange& change = record.change;
    db.transaction([&] {
        QSqlQuery head = db.prepare(QStringLiteral(
            "INSERT INTO file_change (change_key, at, user_name, host, path, kind, what, reason) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (change_key) DO NOTHING RETURNING id"));
        head.addBindValue(record.key);
        // A change without a valid time is stamped with the moment it is stored.
        head.addBindValue(stamp(change.at.isValid() ? change.at : QDateTime::currentDateTime()));
        head.addBindValue(text(record.user));
        head.addBindValue(text(record.host));
        head.addBindValue(text(change.path));
        head.addBindValue(kindName(change.kind));
        head.addBindValue(text(change.what));
        head.addBindValue(text(change.reason));
        db.run(head);
        if (!head.next())
            return; // delivered before
        const qint64 id = head.value(0).toLongLong();
        // The RETURNING result is released before the same connection runs the row inserts.
        head.finish();
        QSqlQuery row = db.prepare(
            QStringLiteral("INSERT INTO file_change_row (change_id, seq, record, row_number, "
                           "field, old_text, new_text, identity) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        // seq counts every field row of the change, starting at 1, so that changes() can restore
        // their order with ORDER BY r.seq.
        int seq = 0;
        for (const RowChange& rowChange : change.rows) {
            QStringList key;
            for (const QString& part : rowChange.key)
                key << text(part);
            // The identity is stored only when the key has exactly as many parts as
            // identityFields(); otherwise it is a null string, and historyOf() cannot find that
            // row.
            const QVariant identity = key.size() == identityFields().size()
                                          ? QVariant(identityOf(key))
                                          : QVariant(QMetaType::fromType<QString>());
            for (const FieldChange& field : rowChange.fields) {
                row.addBindValue(id);
                row.addBindValue(++seq);
                row.addBindValue(qint64(rowChange.record));
                row.addBindValue(text(rowChange.number));
                row.addBindValue(text(field.field));
                row.addBindValue(text(field.before));
                row.addBindValue(text(field.after));
                row.addBindValue(identity);
                db.run(row);
            }
        }
    });
}

// An empty row number means every change of the file.
std::vector<ChangeRecord> Archive::history(const QString& path, const QString& rowNumber)
{
    if (rowNumber.isEmpty())
        return changes(QStringLiteral("c.path = ?"), {path});
    return changes(QStringLiteral("c.path = ? AND r.row_number = ?"), {path, rowNumber});
}

std::vector<ChangeRecord> Archive::historyOf(const QString& identity)
{
    return changes(QStringLiteral("r.identity = ?"), {identity});
}

// `where` is spliced into the SQL text, and `values` are bound to its placeholders in order. The
// LEFT JOIN gives one result row per field row, or a single row with null row columns for a change
// without rows. Since results come ordered by c.id, consecutive rows with the same key fold into
// one ChangeRecord.
std::vector<ChangeRecord> Archive::changes(const QString& where, const QVariantList& values)
{
    const Connection& db = *m_db;
    QSqlQuery select = db.prepare(
        QStringLiteral("SELECT c.change_key, c.at, c.user_name, c.host, c.path, c.kind, c.what, "
                       "c.reason, r.record, r.row_number, r.field, r.old_text, r.new_text, "
                       "c.claimed_user, r.identity FROM file_change c LEFT JOIN file_change_row r "
                       "ON r.change_id = c.id WHERE %1 ORDER BY c.id, r.seq")
            .arg(where));
    for (const QVariant& value : values)
        select.addBindValue(value);
    db.run(select);
    std::vector<ChangeRecord> changes;
    while (select.next()) {
        if (changes.empty() || changes.back().key != select.value(0).toString()) {
            ChangeRecord record;
            record.key = select.value(0).toString();
            record.change.at = fromStamp(select.value(1));
            // On a server, the role it stamped; the user the program named beside it.
            record.user = stampedUser(select.value(2), select.value(13));
            record.host = select.value(3).toString();
            record.change.path = select.value(4).toString();
            // A kind this program does not know reads as Edit.
            record.change.kind =
                kindOf(select.value(5).toString()).value_or(FileChange::Kind::Edit);
            record.change.what = select.value(6).toString();
            record.change.reason = select.value(7).toString();
            changes.push_back(std::move(record));
        }
        if (select.isNull(8))
            continue; // a change without rows
        std::vector<RowChange>& rows = changes.back().change.rows;
        const quint32 record = quint32(select.value(8).toLongLong());
        const QString number = select.value(9).toString();
        // Consecutive fields with the same record and row number join one RowChange; a new pair
        // starts another.
        if (rows.empty() || rows.back().record != record || rows.back().number != number)
            rows.push_back({record, number, {}, {}});
        rows.back().fields.push_back({select.value(10).toString(), select.value(11).toString(),
                                      select.value(12).toString()});
    }
    // An error that ended the loop early is raised instead of returning a partial list.
    if (select.lastError().isValid())
        db.fail(select.lastError());
    return changes;
}

// The queue exists only in a SQLite own file; on PostgreSQL this throws, naming the location.
void Archive::enqueue(const QString& target, const ChangeRecord& record)
{
    const Connection& db = *m_db;
    if (db.postgres())
        throw Error(QStringLiteral("Очередь изменений ведется только в своем архиве на этом "
                                   "компьютере, не в %1")
                        .arg(m_location.display));
    QSqlQuery insert =
        db.prepare(QStringLiteral("INSERT INTO pending_change (target, body) VALUES (?, ?)"));
    insert.addBindValue(target);
    insert.addBindValue(QString::fromUtf8(toJson(record)));
    db.run(insert);
}

// The count covers both the change queue and the transfer queue for the target; it is 0 on
// PostgreSQL, which holds no queue.
qint64 Archive::waiting(const QString& target)
{
    const Connection& db = *m_db;
    if (db.postgres())
        return 0;
    QSqlQuery count = db.prepare(
        QStringLiteral("SELECT (SELECT count(*) FROM pending_change WHERE target = ?) + (SELECT "
                       "count(*) FROM pending_transfer WHERE target = ?)"));
    count.addBindValue(target);
    count.addBindValue(target);
    db.run(count);
    return count.next() ? count.value(0).toLongLong() : 0;
}

// Changes are sent first and then transfers, each queue in seq order. The returned count covers
// the changes only, because the transfer drain's count is not added.
qint64 Archive::deliver(const QString& target, Archive& to)
{
    if (m_db->postgres())
        return 0;
    const qint64 sent =
        drain(QStringLiteral("pending_change"),
              QStringLiteral(
                  "SELECT seq, body FROM pending_change WHERE target = ? ORDER BY seq LIMIT 1"),
              target, [&to](const QSqlRecord& next) {
                  // A body that does not parse sends nothing, yet drain still deletes it and
                  // counts it.
                  if (const std::optional<ChangeRecord> record =
                          changeRecordFromJson(next.value(1).toString().toUtf8()))
                      to.recordChange(*record);
              });
    drain(QStringLiteral("pending_transfer"),
          QStringLiteral("SELECT p.seq, t.received_at, t.port, t.device_type, t.version, "
                         "t.record_count, t.image, t.transfer_key FROM pending_transfer p JOIN "
                         "transfer t ON t.id = p.transfer_id WHERE p.target = ? ORDER BY p.seq "
                         "LIMIT 1"),
          target, [&to](const QSqlRecord& next) {
              Transfer transfer;
              transfer.receivedAt = fromStamp(next.value(1));
              transfer.port = next.value(2).toString();
              transfer.deviceType = next.value(3).toString();
              transfer.version = next.value(4).toString();
              transfer.recordCount = next.value(5).toInt();
              transfer.image = next.value(6).toByteArray();
              transfer.key = next.value(7).toString();
              to.storeTransfer(transfer);
          });
    return sent;
}

// Each pass reads only the oldest entry (LIMIT 1), sends it and deletes it by seq, until the
// select finds none. If send throws, the entry stays queued, the exception leaves the loop, and
// that entry and the ones after it wait for the next delivery.
qint64 Archive::drain(const QString& queue, const QString& select, const QString& target,
                      const std::function<void(const QSqlRecord&)>& send)
{
    const Connection& db = *m_db;
    QSqlQuery next = db.prepare(select);
    QSqlQuery done = db.prepare(QStringLiteral("DELETE FROM %1 WHERE seq = ?").arg(queue));
    qint64 sent = 0;
    for (;;) {
        next.addBindValue(target);
        db.run(next);
        if (!next.next())
            return sent;
        const qint64 seq = next.value(0).toLongLong();
        const QSqlRecord entry = next.record();
        // The select's result is closed before send and the delete use the connection.
        next.finish();
        // The target has it before it leaves the queue: a failure in between sends it again,
        // and the target keeps it once by its key.
        send(entry);
        done.addBindValue(seq);
        db.run(done);
        ++sent;
    }
}

} // namespace t7::archive
