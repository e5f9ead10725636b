// Importing a data file's rows: read on a thread of their own, stored in batches, all of
// them or none.

#include "archive/engine_sql.h"
#include "archive/sqlite_statement.h"
#include "archive/store.h"

#include "data/dbf/table.h"
#include "data/measurement.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSysInfo>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace t7::archive {

namespace {

// "09.03.2012" and "10:11:21" as the store's timestamp "2012-03-09 10:11:21"; nothing when
// they are no real date and time. Read by hand: it runs for every row of an import.
std::optional<QString> takenAt(QStringView date, QStringView time)
{
    date = date.trimmed();
    time = time.trimmed();
    if (date.size() != 10 || time.size() != 8 || date[2] != u'.' || date[5] != u'.' ||
        time[2] != u':' || time[5] != u':')
        return std::nullopt;
    bool ok = true;
    const auto digits = [&ok](QStringView text) {
        int value = 0;
        for (const QChar c : text) {
            if (c < u'0' || c > u'9')
                ok = false;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    };
    const int day = digits(date.mid(0, 2));
    const int month = digits(date.mid(3, 2));
    const int year = digits(date.mid(6, 4));
    const int hour = digits(time.mid(0, 2));
    const int minute = digits(time.mid(3, 2));
    const int second = digits(time.mid(6, 2));
    if (!ok || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    QString stamp = date.mid(6, 4).toString();
    stamp += u'-';
    stamp += date.mid(3, 2);
    stamp += u'-';
    stamp += date.mid(0, 2);
    stamp += u' ';
    stamp += time;
    return stamp;
}

// A PostgreSQL array literal written by hand, {"a","b",NULL,1.5}: an import sends a batch of
// rows as one array a column (Qt's driver sends every bound value as a literal of its own),
// which the server reads in two thirds of the time the same rows take as JSON.
class PgArray
{
public:
    void text(QStringView value)
    {
        separate();
        m_text += u'"';
        for (const QChar c : value) {
            if (c == u'\0')
                continue; // kept by no engine alike
            if (c == u'"' || c == u'\\')
                m_text += u'\\';
            m_text += c;
        }
        m_text += u'"';
    }
    void number(std::optional<double> value)
    {
        if (!value)
            return null();
        separate();
        // The shortest digits that read back as the same double.
        char digits[32];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, *value);
        m_text += QLatin1StringView(digits, written.ptr - digits);
    }
    void integer(qint64 value)
    {
        separate();
        m_text += QString::number(value);
    }
    void null()
    {
        separate();
        m_text += u"NULL";
    }
    bool isEmpty() const { return m_text.size() <= 1; }
    QString take() { return std::exchange(m_text, QStringLiteral("{")) + u'}'; }

private:
    void separate()
    {
        if (!isEmpty())
            m_text += u',';
    }
    QString m_text = QStringLiteral("{");
};

} // namespace

namespace {

// One row of a data file on its way into the archive.
struct Incoming
{
    QString identity;
    QVariant taken;
    QStringList texts; // archivedFields() order
    QString commentKey;
    int record = 0;
    QString rowNumber;
};

// A batch of rows, on PostgreSQL also with their values a column each, as the insert takes
// them: identity, time, each text and its number, the comment's key.
struct IncomingBatch
{
    std::vector<Incoming> rows;
    std::vector<PgArray> columns;
    qint64 cleaned = 0; // rows whose texts held zero bytes
};

// Batches of rows read on a thread of their own while the caller stores the ones before, so
// that decoding the file and the store's work overlap. At most two batches wait.
class RowPipe
{
public:
    using Batch = IncomingBatch;
    // `read` runs on the reading thread, handing each batch to put().
    explicit RowPipe(std::function<void(RowPipe&)> read)
        : m_thread([this, read = std::move(read)] {
              try {
                  read(*this);
              } catch (const Stopped&) {
              } catch (...) {
                  const std::lock_guard<std::mutex> lock(m_mutex);
                  m_error = std::current_exception();
              }
              const std::lock_guard<std::mutex> lock(m_mutex);
              m_done = true;
              m_changed.notify_all();
          })
    {}
    // Stops the reader where the caller gave up, and waits for it.
    ~RowPipe()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;

    // On the reading thread; ends the reading once the caller has stopped.
    void put(Batch&& batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_waiting.size() < 2; });
        if (m_stopped)
            throw Stopped();
        m_waiting.push_back(std::move(batch));
        m_changed.notify_all();
    }
    // The next batch; nothing once the file is read. Throws what the reading threw.
    std::optional<Batch> take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done || !m_waiting.empty(); });
        if (!m_waiting.empty()) {
            Batch batch = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_changed.notify_all();
            return batch;
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return std::nullopt;
    }

private:
    struct Stopped
    {};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_waiting;
    bool m_done = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts once the rest is made
};

// A statement's values bound in order through placeholder names made once (":v0", ":v1", …).
// Bound by position, Qt first makes each value's name with QString::arg: a seventh of an
// import into SQLite.
class Binds
{
public:
    Binds(QSqlQuery& query, const QStringList& names) : m_query(query), m_names(names) {}
    Binds& operator<<(const QVariant& value)
    {
        m_query.bindValue(m_names[m_next++], value);
        return *this;
    }
    // Each text, then the number it reads as (or none).
    void texts(const QStringList& texts)
    {
        for (const QString& value : texts) {
            const std::optional<double> number = numberOf(value);
            *this << text(value)
                  << (number ? QVariant(*number) : QVariant(QMetaType::fromType<double>()));
        }
    }

private:
    QSqlQuery& m_query;
    const QStringList& m_names;
    qsizetype m_next = 0;
};

// The same values bound in order straight into a SQLite statement.
class DirectBinds
{
public:
    explicit DirectBinds(SqliteStatement& statement) : m_statement(statement) {}
    DirectBinds& operator<<(const QString& value)
    {
        m_statement.text(value);
        return *this;
    }
    DirectBinds& operator<<(qint64 value)
    {
        m_statement.integer(value);
        return *this;
    }
    // A time or none.
    DirectBinds& operator<<(const QVariant& value)
    {
        if (value.isNull())
            m_statement.null();
        else
            m_statement.text(value.toString());
        return *this;
    }
    void texts(const QStringList& texts)
    {
        for (const QString& value : texts) {
            m_statement.text(text(value));
            if (const std::optional<double> number = numberOf(value))
                m_statement.number(*number);
            else
                m_statement.null();
        }
    }

private:
    SqliteStatement& m_statement;
};

// Reads a data file's rows into batches on the pipe's thread: each row's texts, identity,
// time, comment key and number, and on PostgreSQL the batch's columns as well.
void readRows(const QString& path, bool postgres, qsizetype batchRows, RowPipe& out)
{
    const QStringList& fields = archivedFields();
    dbf::Table table;
    std::vector<int> index;
    int identity[4] = {};
    int numberField = -1;
    int commentField = -1;
    int record = 0;
    RowPipe::Batch batch;
    table.scan(
        path, measurementRequirements(),
        [&] {
            for (const QString& field : fields)
                index.push_back(table.fieldIndex(field));
            for (int i = 0; i < 4; ++i)
                identity[i] = table.fieldIndex(identityFields()[i]);
            numberField = table.fieldIndex(u"N");
            commentField = table.fieldIndex(u"COMMENT");
        },
        [&](const char* data) {
            Incoming row;
            row.record = ++record;
            bool zeros = false;
            // A cell's text without the zero bytes a damaged row may hold.
            const auto cell = [&](int field) {
                QString value = table.decode(table.cellBytes(data, field));
                if (value.contains(QChar(0))) {
                    zeros = true;
                    value.remove(QChar(0));
                }
                return value;
            };
            for (int field : index)
                row.texts << cell(field);
            QStringList key;
            for (int field : identity)
                key << cell(field);
            row.identity = identityOf(key);
            const std::optional<QString> taken = takenAt(key[0], key[1]);
            row.taken = taken ? QVariant(*taken) : QVariant(QMetaType::fromType<QString>());
            row.commentKey = commentKeyOf(cell(commentField));
            row.rowNumber = cell(numberField);
            batch.cleaned += zeros ? 1 : 0;
            if (postgres) {
                // Identity, time, each text and its number, the comment's key.
                batch.columns.resize(size_t(2 * fields.size() + 3));
                auto column = batch.columns.begin();
                (column++)->text(row.identity);
                if (taken)
                    (column++)->text(*taken);
                else
                    (column++)->null();
                for (const QString& value : row.texts) {
                    (column++)->text(value);
                    (column++)->number(numberOf(value));
                }
                column->text(row.commentKey);
            }
            batch.rows.push_back(std::move(row));
            if (qsizetype(batch.rows.size()) >= batchRows)
                out.put(std::exchange(batch, {}));
        });
    if (!batch.rows.empty())
        out.put(std::move(batch));
}

// Where one import stores: the file's row, when it runs, and what it is counted by.
struct ImportRun
{
    qint64 fileId = 0;
    bool newFile = false; // made by this import: none of its rows were seen before
    QString now;          // the import's time as the archive keeps it
    QString seenAt;       // to the millisecond, for the sightings
    QString archiveName;  // for messages
};

// Stores the batches of one data file's rows in the open transaction: the new observations,
// the changed ones, and where each was seen.
class BatchStore
{
public:
    BatchStore(const Archive::Connection& db, const ImportSql& sql, const QStringList& names,
               ImportRun run)
        : m_db(db), m_sql(sql), m_run(std::move(run)), m_find(db.prepare(sql.find)),
          m_direct(!postgres() && SqliteStatement::available(db.database())),
          m_fullInsert(m_direct ? QSqlQuery() : inserting(sql.batchRows)),
          m_fullSeen(m_direct ? QSqlQuery() : seeing(sql.batchRows))
    {
        if (m_direct) {
            m_directInsert = directly(m_sql.insertObservations(sql.batchRows));
            m_directSeen = directly(m_sql.insertSightings(sql.batchRows, !m_run.newFile));
        }
        QStringList updates;
        const QStringList& placeholders = sql.placeholders;
        for (qsizetype i = 0; i < names.size(); ++i)
            updates << names[i] + QStringLiteral(" = ") + placeholders[i];
        m_update = db.prepare(
            QStringLiteral("UPDATE observation SET %1, comment_key = %2, changed_at = %3 WHERE "
                           "id = %4")
                .arg(updates.join(QStringLiteral(", ")), placeholders[names.size()],
                     placeholders[names.size() + 1], placeholders[names.size() + 2]));
    }

    void store(IncomingBatch& incoming, ImportResult& result)
    {
        result.cleaned += incoming.cleaned;
        m_known.clear();
        QStringList identities;
        QSet<QString> once;
        for (const Incoming& row : incoming.rows)
            if (!once.contains(row.identity)) {
                once.insert(row.identity);
                identities << row.identity;
            }
        lookUp(identities);
        // The new ones, each once.
        std::vector<const Incoming*> fresh;
        for (const Incoming& row : incoming.rows)
            if (!m_known.contains(row.identity) && once.remove(row.identity))
                fresh.push_back(&row);
        QHash<QString, qint64> added = insert(incoming, fresh);
        see(incoming.rows, added, result);
    }

private:
    bool postgres() const { return m_sql.arrays; }
    QSqlQuery inserting(qsizetype rows) const
    {
        return m_db.prepare(m_sql.insertObservations(rows));
    }
    QSqlQuery seeing(qsizetype rows) const
    {
        return m_db.prepare(m_sql.insertSightings(rows, !m_run.newFile));
    }
    std::unique_ptr<SqliteStatement> directly(const QString& sql) const
    {
        auto statement = std::make_unique<SqliteStatement>(m_db.database(), sql);
        if (statement->failed())
            m_db.fail(statement->error());
        return statement;
    }
    // As statement() below, straight into SQLite.
    SqliteStatement& directStatement(std::unique_ptr<SqliteStatement>& full,
                                     std::unique_ptr<SqliteStatement>& partial, qsizetype rows,
                                     bool sightings)
    {
        if (rows == m_sql.batchRows)
            return *full;
        partial = directly(sightings ? m_sql.insertSightings(rows, !m_run.newFile)
                                     : m_sql.insertObservations(rows));
        return *partial;
    }
    void run(SqliteStatement& statement) const
    {
        if (!statement.run())
            m_db.fail(statement.error());
    }

    // One statement serves every full batch; a shorter one (the last) gets its own.
    QSqlQuery& statement(QSqlQuery& full, QSqlQuery& partial, qsizetype rows, bool sightings)
    {
        if (postgres() || rows == m_sql.batchRows)
            return full;
        partial = sightings ? seeing(rows) : inserting(rows);
        return partial;
    }

    // Those the archive has are looked up by one list of identities a batch.
    void lookUp(const QStringList& identities)
    {
        if (identities.isEmpty())
            return;
        if (postgres()) {
            PgArray list;
            for (const QString& identity : identities)
                list.text(identity);
            m_find.addBindValue(list.take());
        } else {
            m_find.addBindValue(
                QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(identities))
                                      .toJson(QJsonDocument::Compact)));
        }
        m_db.run(m_find);
        const qsizetype fields = archivedFields().size();
        while (m_find.next()) {
            Known entry{m_find.value(0).toLongLong(), {}};
            for (qsizetype i = 0; i < fields; ++i)
                entry.texts << m_find.value(int(2 + 2 * i)).toString();
            m_known.insert(m_find.value(1).toString(), entry);
        }
        m_find.finish();
    }

    // Stores the new observations; the ids the archive gave them by identity.
    QHash<QString, qint64> insert(IncomingBatch& incoming,
                                  const std::vector<const Incoming*>& fresh)
    {
        QHash<QString, qint64> added;
        if (fresh.empty())
            return added;
        if (m_direct) {
            std::unique_ptr<SqliteStatement> partial;
            SqliteStatement& insert =
                directStatement(m_directInsert, partial, qsizetype(fresh.size()), false);
            DirectBinds bind(insert);
            for (const Incoming* row : fresh)
                bindObservation(bind, *row);
            run(insert);
            while (insert.next())
                added.insert(insert.textAt(1), insert.integerAt(0));
            if (insert.failed())
                m_db.fail(insert.error());
            lookUpMissing(fresh, added);
            return added;
        }
        QSqlQuery partial;
        QSqlQuery& insert = statement(m_fullInsert, partial, qsizetype(fresh.size()), false);
        if (postgres()) {
            insert.addBindValue(m_run.now);
            for (PgArray& column : incoming.columns)
                insert.addBindValue(column.take());
        } else {
            Binds bind(insert, m_sql.placeholders);
            for (const Incoming* row : fresh)
                bindObservation(bind, *row);
        }
        m_db.run(insert);
        while (insert.next())
            added.insert(insert.value(1).toString(), insert.value(0).toLongLong());
        insert.finish();
        lookUpMissing(fresh, added);
        return added;
    }

    template <typename Bind> void bindObservation(Bind& bind, const Incoming& row) const
    {
        bind << row.identity << row.taken;
        bind.texts(row.texts);
        bind << text(row.commentKey) << m_run.now;
    }

    // Another import may have stored some of them in the meantime.
    void lookUpMissing(const std::vector<const Incoming*>& fresh,
                       const QHash<QString, qint64>& added)
    {
        QStringList missing;
        for (const Incoming* row : fresh)
            if (!added.contains(row->identity))
                missing << row->identity;
        lookUp(missing);
    }

    // Counts each row as added, known or changed (storing the change), and stores where each
    // was seen.
    void see(const std::vector<Incoming>& rows, QHash<QString, qint64>& added, ImportResult& result)
    {
        QSqlQuery partialSeen;
        std::unique_ptr<SqliteStatement> partialDirect;
        QSqlQuery& seen = m_direct
                              ? partialSeen
                              : statement(m_fullSeen, partialSeen, qsizetype(rows.size()), true);
        SqliteStatement* direct =
            m_direct ? &directStatement(m_directSeen, partialDirect, qsizetype(rows.size()), true)
                     : nullptr;
        Binds bindSeen(seen, m_sql.placeholders);
        PgArray seenIds;
        PgArray seenRecords;
        PgArray seenNumbers;
        for (const Incoming& row : rows) {
            qint64 id = 0;
            if (const auto hit = added.find(row.identity); hit != added.end()) {
                // A file may hold the same record twice: the second is then known.
                id = hit.value();
                ++result.added;
                m_known.insert(row.identity, Known{hit.value(), row.texts});
                added.erase(hit);
            } else {
                const auto was = m_known.find(row.identity);
                if (was == m_known.end())
                    throw Error(QStringLiteral("Архив %1: наблюдение %2 не найдено")
                                    .arg(m_run.archiveName, row.identity));
                id = was->id;
                if (was->texts == row.texts) {
                    ++result.known;
                } else {
                    Binds bind(m_update, m_sql.placeholders);
                    bind.texts(row.texts);
                    bind << text(row.commentKey) << m_run.now << was->id;
                    m_db.run(m_update);
                    was->texts = row.texts;
                    ++result.changed;
                }
            }
            if (postgres()) {
                seenIds.integer(id);
                seenRecords.integer(row.record);
                seenNumbers.text(row.rowNumber);
            } else if (direct) {
                DirectBinds(*direct) << id << m_run.fileId << qint64(row.record)
                                     << text(row.rowNumber) << m_run.seenAt;
            } else {
                bindSeen << id << m_run.fileId << row.record << text(row.rowNumber) << m_run.seenAt;
            }
        }
        if (postgres()) {
            seen.addBindValue(m_run.fileId);
            seen.addBindValue(m_run.seenAt);
            for (PgArray* column : {&seenIds, &seenRecords, &seenNumbers})
                seen.addBindValue(column->take());
        }
        if (direct)
            run(*direct);
        else
            m_db.run(seen);
    }

    struct Known
    {
        qint64 id;
        QStringList texts;
    };
    const Archive::Connection& m_db;
    const ImportSql& m_sql;
    const ImportRun m_run;
    QSqlQuery m_find;
    const bool m_direct; // SQLite bound through its own functions
    QSqlQuery m_fullInsert;
    QSqlQuery m_fullSeen;
    std::unique_ptr<SqliteStatement> m_directInsert;
    std::unique_ptr<SqliteStatement> m_directSeen;
    QSqlQuery m_update;
    QHash<QString, Known> m_known; // the batch's observations the archive has
};

} // namespace

ImportResult Archive::importFile(const QString& path)
{
    // Rows go in batches: one statement to fetch those the archive has, one for the new
    // observations, one for where they were seen.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QDateTime started = QDateTime::currentDateTime();
    ImportRun run;
    run.now = stamp(started);
    // When this import saw the file's rows, to the millisecond: the sightings of the file it
    // did not renew are of rows that are no longer where they were.
    run.seenAt = started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    run.archiveName = m_location.display;
    const Connection& db = *m_db;

    QStringList names;
    for (const QString& field : archivedFields())
        names << column(field) << valueColumn(field);
    const ImportSql sql = db.postgres() ? postgresImportSql(names) : sqliteImportSql(names);
    const ImportResult imported = db.transaction([&] {
        QSqlQuery file = db.prepare(sql.fileRow);
        file.addBindValue(text(QSysInfo::machineHostName()));
        file.addBindValue(absolute);
        file.addBindValue(QFileInfo(path).size());
        file.addBindValue(run.now);
        file.addBindValue(run.now);
        db.run(file);
        if (!file.next())
            db.fail(file.lastError());
        run.fileId = file.value(0).toLongLong();
        run.newFile = file.value(1).toBool();
        file.finish();

        ImportResult result;
        BatchStore batches(db, sql, names, run);
        // The file is read and its rows made ready on a thread of their own.
        RowPipe pipe([&](RowPipe& out) { readRows(path, sql.arrays, sql.batchRows, out); });
        while (std::optional<RowPipe::Batch> batch = pipe.take())
            batches.store(*batch, result);
        // Where the file's rows were before a deletion or a pack moved them.
        if (!run.newFile) {
            QSqlQuery stale = db.prepare(sql.forgetStale);
            stale.addBindValue(run.fileId);
            stale.addBindValue(run.seenAt);
            db.run(stale);
        }
        return result;
    });
    if (db.postgres())
        db.analyseAfter(imported.added);
    return imported;
}

} // namespace t7::archive
