#pragma once

// What the lab archive's parts share: the connection to either engine, the store's texts
// and times, and the names of the columns. Not for use outside archive/.

#include "archive/archive.h"
#include "archive/own_file.h"
#include "common/error.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <optional>
#include <type_traits>

namespace t7::archive {

inline constexpr const char* kTimestamp = "yyyy-MM-dd HH:mm:ss";
// The PostgreSQL schema that holds a lab archive's tables.
inline constexpr const char* kPgSchema = "teskar7";

// The columns of a field's text and of the number it reads as.
QString column(const QString& field);
QString valueColumn(const QString& field);
// The value of a stored text, as the data file's texts are numbers: with a comma, or with a
// point as a hand may have typed it.
std::optional<double> numberOf(const QString& text);
// A comment as searches compare it: in small letters, and "ё" as "е", as Russian is
// usually written.
QString commentKeyOf(const QString& comment);
// A text as the store takes it: an empty text is a text, not a missing value, and a zero
// character is left out (PostgreSQL keeps none).
QString text(const QString& value);
QString stamp(const QDateTime& when);
QDateTime fromStamp(const QVariant& value);
// An instrument record's identity from its date, time, T_1 and T_2: each text with its
// backslashes and bars escaped, joined by bars, so that no two records share one.
QString identityOf(const QStringList& parts);
// The names of `count` placeholders: ":v0", ":v1", …, bound by name (bound by position, Qt
// first makes each value's name with QString::arg: a seventh of an import into SQLite).
QStringList placeholderNames(qsizetype count);
// A server's failure in the operator's words, by its SQLSTATE where it gave one, the
// server's own text after them on one line.
QString serverFailure(const QSqlError& error, bool connecting = false);

// The user this program runs as, as the system knows it: $USER is anybody's to set.
QString systemUserName();
// Who added a row a server stamps: the role the server saw, and beside it in brackets the
// user the PC named where that differs.
QString stampedUser(const QVariant& user, const QVariant& claimed);

// One open connection and the statements of one engine.
class Archive::Connection
{
public:
    explicit Connection(const Location& location) : m_location(location)
    {
        static QAtomicInteger<int> counter;
        m_name = QStringLiteral("teskar7-archive-%1").arg(counter.fetchAndAddRelaxed(1));
        const bool postgres = location.engine == Location::Engine::PostgreSQL;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(
                postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_name);
            if (!db.isValid()) {
#ifdef Q_OS_WIN
                // The Windows program is built without a PostgreSQL client: a lab's shared
                // archive is reached from the Linux program.
                if (postgres)
                    throw Error(QStringLiteral("Архив %1: архив лаборатории на сервере PostgreSQL "
                                               "доступен в программе для Linux; здесь — только "
                                               "свой архив (файл SQLite)")
                                    .arg(location.display));
                const QString package = QStringLiteral("qsqlite.dll в plugins\\sqldrivers");
#else
                const QString package = postgres ? QStringLiteral("пакет libqt6sql6-psql")
                                                 : QStringLiteral("пакет libqt6sql6-sqlite");
#endif
                throw Error(QStringLiteral("Архив %1: нет драйвера %2 (%3)")
                                .arg(location.display,
                                     postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                     package));
            }
            if (postgres) {
                db.setHostName(location.host);
                if (location.port > 0)
                    db.setPort(location.port);
                db.setDatabaseName(location.database);
                db.setUserName(location.user);
                db.setConnectOptions(location.options);
            } else {
                m_kind = prepareOwnFile(location.display, location.file);
                db.setDatabaseName(location.file);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            }
        }
        if (!database().open()) {
            const QSqlError error = database().lastError();
            const QString why =
                postgres ? serverFailure(error, true) : sqliteFailure(error, location.file);
            close();
            throw Error(QStringLiteral("Архив %1 недоступен: %2").arg(location.display, why));
        }
        try {
            settle(postgres);
        } catch (...) {
            close();
            throw;
        }
    }

    ~Connection()
    {
        close();
    }

    // The session's settings: quiet notices on a server; foreign keys and a larger cache on
    // a file. Nothing here writes to the store.
    void settle(bool postgres) const
    {
        if (postgres) {
            exec(QStringLiteral("SET client_min_messages TO WARNING"));
            // The archive's tables live in a schema of their own, which the lab's role may
            // not create in; whatever anybody puts in "public" is never looked up.
            exec(QStringLiteral("SET search_path TO %1").arg(QLatin1String(kPgSchema)));
        } else {
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            exec(QStringLiteral("PRAGMA cache_size=-65536")); // 64 MiB
        }
    }

    // A file that is ours, made ready to write: WAL (kept by the file once set), and every
    // commit on the disk before it returns, since the change history cannot be made again
    // from the data files. When two programs switch it at once, one waits for the other;
    // any other failure is told at once.
    void makeWritable() const
    {
        if (postgres())
            return;
        for (int attempt = 0;; ++attempt) {
            QSqlQuery wal(database());
            if (wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                break;
            if (attempt >= 600 || !sqliteBusy(wal.lastError()))
                fail(wal.lastError());
            QThread::msleep(50);
        }
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
    }

    FileKind fileKind() const
    {
        return m_kind;
    }

    bool postgres() const
    {
        return m_location.engine == Location::Engine::PostgreSQL;
    }
    QSqlDatabase database() const
    {
        return QSqlDatabase::database(m_name, false);
    }

    [[noreturn]] void fail(const QSqlError& error) const
    {
        throw Error(QStringLiteral("Архив %1: %2")
                        .arg(m_location.display, postgres()
                                                     ? serverFailure(error)
                                                     : sqliteFailure(error, m_location.file)));
    }

    QSqlQuery prepare(const QString& sql) const
    {
        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            fail(query.lastError());
        return query;
    }

    void run(QSqlQuery& query) const
    {
        if (!query.exec())
            fail(query.lastError());
    }

    QSqlQuery exec(const QString& sql) const
    {
        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.exec(sql))
            fail(query.lastError());
        return query;
    }

    // After a large import, PostgreSQL's planner learns of the new rows at once rather than
    // when the server gets round to it: until then it misjudges how common a comment's word
    // is, and a page of a common one reads all of the trigram index first. Only the tables'
    // owner may; for a lab's role the server does it within a minute. Whatever fails here,
    // the import stands.
    void analyseAfter(qint64 added) const noexcept
    {
        if (added <= 0)
            return;
        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT reltuples, pg_has_role(relowner, 'USAGE') FROM "
                                       "pg_class WHERE oid = 'observation'::regclass")) ||
            !query.next())
            return;
        const double rows = query.value(0).toDouble();
        if (!query.value(1).toBool() || (rows > 0 && double(added) < rows / 10))
            return;
        query.finish();
        query.exec(QStringLiteral("ANALYZE observation (taken, comment_key)"));
    }

    // A write transaction; SQLite takes the write lock at once, so that two writers wait for
    // each other instead of failing half-way.
    void begin() const
    {
        if (postgres()) {
            if (!database().transaction())
                fail(database().lastError());
        } else {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
        }
    }
    void commit() const
    {
        if (postgres()) {
            if (!database().commit())
                fail(database().lastError());
        } else {
            exec(QStringLiteral("COMMIT"));
        }
    }
    void rollback() const noexcept
    {
        if (postgres()) {
            database().rollback();
        } else {
            QSqlQuery query(database());
            query.exec(QStringLiteral("ROLLBACK"));
        }
    }

    // Runs `work` in a write transaction: all of it, or nothing.
    template <typename Work> auto transaction(Work&& work) const
    {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void close()
    {
        if (QSqlDatabase::contains(m_name)) {
            database().close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }

    Location m_location;
    QString m_name;
    FileKind m_kind = FileKind::New;
};

} // namespace t7::archive
