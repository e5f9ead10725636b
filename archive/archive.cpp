// The lab archive's facade: the archived fields, transfers and the store's size. The parts
// are beside it: location.cpp (the address), store.h (the connection), schema.cpp (where a
// store stands, its migration), sql_sqlite.cpp and sql_postgresql.cpp (each engine's tables
// and import statements), import.cpp, search.cpp, history.cpp.

#include "archive/store.h"

#include "data/measurement.h"

#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

namespace t7::archive {

// Built once, on the first call, in the measurement table's field order; every later call returns
// the same list.
const QStringList& archivedFields()
{
    // The row number N belongs to a place in a file, not to the observation.
    static const QStringList fields = [] {
        QStringList names;
        for (const dbf::FieldSpec& field : measurementFields())
            if (field.name != QLatin1String("N"))
                names << field.name;
        return names;
    }();
    return fields;
}

const QStringList& identityFields()
{
    return recordKeyFields();
}

// A transfer without a key gets a fresh UUID and so is always inserted; with a known key the
// insert does nothing and returns no row, and the existing id is looked up instead, so a transfer
// sent twice gives back the same id.
qint64 Archive::storeTransfer(const Transfer& transfer, const QString& queueFor)
{
    const Connection& db = *m_db;
    const QString key =
        transfer.key.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : transfer.key;
    return db.transaction([&] {
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO transfer (received_at, host, port, device_type, version, "
                           "record_count, image, transfer_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON "
                           "CONFLICT (transfer_key) DO NOTHING RETURNING id"));
        insert.addBindValue(stamp(transfer.receivedAt));
        // The host is this machine's name at storing time, not part of the transfer.
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(text(transfer.port));
        insert.addBindValue(text(transfer.deviceType));
        insert.addBindValue(text(transfer.version));
        insert.addBindValue(transfer.recordCount);
        insert.addBindValue(transfer.image);
        insert.addBindValue(key);
        db.run(insert);
        qint64 id = 0;
        if (insert.next()) {
            id = insert.value(0).toLongLong();
        } else { // sent before
            // Frees the insert's result before the lookup runs on the same connection.
            insert.finish();
            QSqlQuery known =
                db.prepare(QStringLiteral("SELECT id FROM transfer WHERE transfer_key = ?"));
            known.addBindValue(key);
            db.run(known);
            if (!known.next())
                db.fail(known.lastError());
            id = known.value(0).toLongLong();
        }
        if (!queueFor.isEmpty()) {
            // The queue is kept only in a SQLite archive; on a server the call throws, naming the
            // archive.
            if (db.postgres())
                throw Error(QStringLiteral("Очередь передач ведется только в своем архиве на "
                                           "этом компьютере, не в %1")
                                .arg(m_location.display));
            QSqlQuery queue = db.prepare(
                QStringLiteral("INSERT INTO pending_transfer (target, transfer_id) VALUES (?, ?)"));
            queue.addBindValue(queueFor);
            queue.addBindValue(id);
            db.run(queue);
        }
        return id;
    });
}

std::vector<TransferInfo> Archive::transfers()
{
    const Connection& db = *m_db;
    // Ties in receipt time are ordered by id; length(image) gives the byte count without fetching
    // the images.
    QSqlQuery select =
        db.exec(QStringLiteral("SELECT id, received_at, host, port, device_type, record_count, "
                               "length(image) FROM transfer ORDER BY received_at, id"));
    std::vector<TransferInfo> list;
    while (select.next()) {
        TransferInfo info;
        info.id = select.value(0).toLongLong();
        info.receivedAt = fromStamp(select.value(1));
        info.host = select.value(2).toString();
        info.port = select.value(3).toString();
        info.deviceType = select.value(4).toString();
        info.recordCount = select.value(5).toInt();
        info.bytes = select.value(6).toLongLong();
        list.push_back(info);
    }
    return list;
}

Stats Archive::stats()
{
    const Connection& db = *m_db;
    Stats stats;
    // Gives 0 when the query returns no row; the table names come only from the literals below.
    const auto count = [&db](const char* table) {
        QSqlQuery query =
            db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        return query.next() ? query.value(0).toLongLong() : 0;
    };
    stats.observations = count("observation");
    stats.files = count("data_file");
    stats.transfers = count("transfer");
    // On PostgreSQL the size is the whole database's; on SQLite it is the file plus its -wal file,
    // a file that is not there counting 0.
    if (db.postgres()) {
        QSqlQuery size = db.exec(QStringLiteral("SELECT pg_database_size(current_database())"));
        if (size.next())
            stats.bytes = size.value(0).toLongLong();
    } else {
        stats.bytes = QFileInfo(m_location.file).size() +
                      QFileInfo(m_location.file + QStringLiteral("-wal")).size();
    }
    // True for either index kind, FullText or Trigram.
    stats.commentIndex = m_commentIndex != CommentIndex::None;
    return stats;
}

} // namespace t7::archive
