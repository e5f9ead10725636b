#include "archive/archive.h"

#include "archive/own_file.h"

#include "common/error.h"
#include "common/settings.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/number_text.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace t7::archive {

namespace {

const char* const kTimestamp = "yyyy-MM-dd HH:mm:ss";

// The PostgreSQL schema that holds a lab archive's tables.
const char* const kPgSchema = "teskar7";
// The tables and functions an archive before version 5 kept in "public".
const char* const kPgTables[] = {"schema_info", "transfer",    "data_file",      "observation",
                                 "sighting",    "file_change", "file_change_row"};

QString column(const QString& field)
{
    return QStringLiteral("f_") + field.toLower();
}

QString valueColumn(const QString& field)
{
    return QStringLiteral("v_") + field.toLower();
}

// The value of a stored text, as the data file's texts are numbers: with a comma, or with a
// point as a hand may have typed it.
std::optional<double> numberOf(const QString& text)
{
    if (const std::optional<double> value = parseDecimal(text, QLatin1Char(',')))
        return value;
    return parseDecimal(text, QLatin1Char('.'));
}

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

// A comment as searches compare it: in small letters, and "ё" as "е", as Russian is
// usually written.
QString commentKeyOf(const QString& comment)
{
    return comment.toLower().replace(u'ё', u'е');
}

// A text as the store takes it: an empty text is a text, not a missing value, and a zero
// character is left out (PostgreSQL keeps none).
QString text(const QString& value)
{
    if (value.isNull())
        return QStringLiteral("");
    if (value.contains(QChar(0)))
        return QString(value).remove(QChar(0));
    return value;
}

QString stamp(const QDateTime& when)
{
    return when.toString(QLatin1String(kTimestamp));
}

QDateTime fromStamp(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    return QDateTime::fromString(value.toString(), QLatin1String(kTimestamp));
}

} // namespace

namespace {

// The address as a message may show it: no password after the user, no options (where one
// could hide), no fragment.
QString redacted(const QString& text)
{
    QString shown = text;
    for (const QChar cut : {QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype at = shown.indexOf(cut); at >= 0)
            shown = shown.left(at) + QStringLiteral("?…");
    const qsizetype start = shown.indexOf(QLatin1String("://")) + 3;
    const qsizetype at = shown.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = shown.indexOf(QLatin1Char(':'), start);
    if (start >= 3 && at > start && colon >= 0 && colon < at)
        shown.remove(colon, at - colon);
    return shown;
}

// Whether every character of `text` is a letter, a digit or one of `also`, and it is not
// empty: what is handed to the driver can then hold no quote, space or separator that
// would start another connection parameter.
bool plain(const QString& text, QLatin1StringView also)
{
    return !text.isEmpty() && text.size() <= 255 &&
           std::all_of(text.begin(), text.end(),
                       [also](QChar c) { return c.isLetterOrNumber() || also.contains(c); });
}

// The connection options an address may carry, each with the values it takes.
bool allowedOption(const QString& key, const QString& value)
{
    static const QHash<QString, QStringList> choices{
        {QStringLiteral("sslmode"),
         {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
          QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")}},
        {QStringLiteral("target_session_attrs"),
         {QStringLiteral("any"), QStringLiteral("read-write"), QStringLiteral("read-only"),
          QStringLiteral("primary"), QStringLiteral("standby"), QStringLiteral("prefer-standby")}},
    };
    if (const auto choice = choices.find(key); choice != choices.end())
        return choice->contains(value);
    if (key == QLatin1String("connect_timeout"))
        return value.size() <= 4 && plain(value, {}) &&
               std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    if (key == QLatin1String("application_name"))
        return value.size() <= 63 && plain(value, QLatin1StringView("_.-"));
    // Files of the client's certificates: a path without spaces, quotes or backslashes.
    if (key == QLatin1String("sslrootcert") || key == QLatin1String("sslcert") ||
        key == QLatin1String("sslkey") || key == QLatin1String("sslcrl"))
        return plain(value, QLatin1StringView("_.-/:~+"));
    return false;
}

} // namespace

Location parseLocation(const QString& text)
{
    Location location;
    location.display = text;
    if (!text.startsWith(QLatin1String("postgresql://")) &&
        !text.startsWith(QLatin1String("postgres://"))) {
        location.engine = Location::Engine::SQLite;
        location.file = text;
        return location;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString database = url.path().mid(1);
    if (!url.isValid() || url.hasFragment() || url.host().isEmpty() || database.isEmpty())
        throw Error(QStringLiteral("Адрес архива \"%1\" не понят: нужен "
                                   "postgresql://пользователь@сервер[:порт]/база")
                        .arg(redacted(text)));
    if (!url.password().isEmpty())
        throw Error(QStringLiteral("Адрес архива не должен содержать пароль: его берут из "
                                   "~/.pgpass"));
    // Each part is checked here and handed to the driver on its own, so that no text of the
    // address can add a parameter of its own to the connection (a password, another host).
    if (!plain(url.host(), QLatin1StringView(".-_:%")) ||
        !plain(database, QLatin1StringView("_.-")) ||
        (!url.userName().isEmpty() && !plain(url.userName(), QLatin1StringView("_.-"))))
        throw Error(QStringLiteral("В адресе архива в имени сервера, базы или пользователя "
                                   "допустимы только буквы, цифры и знаки _ . -"));
    location.engine = Location::Engine::PostgreSQL;
    location.host = url.host();
    location.port = url.port(-1);
    location.database = database;
    location.user = url.userName();
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!allowedOption(key, value))
            throw Error(
                plain(key, QLatin1StringView("_"))
                    ? QStringLiteral("Параметр \"%1\" в адресе архива не допускается или его "
                                     "значение не годится; допустимы sslmode, connect_timeout, "
                                     "application_name, target_session_attrs, sslrootcert, "
                                     "sslcert, sslkey, sslcrl")
                          .arg(key)
                    : QStringLiteral("Параметр в адресе архива не допускается"));
        options << key + QLatin1Char('=') + value;
    }
    location.options = options.join(QLatin1Char(';'));
    return location;
}

Location defaultLocation()
{
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString named = settings->value(QStringLiteral("Archive")).toString().trimmed();
    return named.isEmpty() ? ownLocation() : parseLocation(named);
}

Location ownLocation()
{
    // The window program's data folder, whichever of our programs asks: the command line
    // and the window program keep one archive.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return parseLocation(QDir(folder).filePath(QStringLiteral("Kelmet/VARDO/archive.sqlite")));
}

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

Condition parseCondition(const QString& text)
{
    static const char* const operators[] = {">=", "<=", "<>", "!=", "=", "<", ">"};
    for (const char* op : operators) {
        const qsizetype at = text.indexOf(QLatin1String(op));
        if (at <= 0)
            continue;
        Condition condition;
        condition.field = text.left(at).trimmed().toUpper();
        condition.op = QLatin1String(op) == QLatin1String("!=") ? QStringLiteral("<>")
                                                                : QString::fromLatin1(op);
        if (!archivedFields().contains(condition.field))
            throw Error(QStringLiteral("Поля %1 в архиве нет; есть %2")
                            .arg(condition.field, archivedFields().join(QStringLiteral(", "))));
        const std::optional<double> value =
            numberOf(text.mid(at + qsizetype(qstrlen(op))).trimmed());
        if (!value)
            throw Error(QStringLiteral("В условии \"%1\" справа не число").arg(text));
        condition.value = *value;
        return condition;
    }
    throw Error(QStringLiteral("Условие \"%1\" не понято: нужно ПОЛЕ>=ЧИСЛО").arg(text));
}

// A server's failure in the operator's words, by its SQLSTATE where it gave one, the
// server's own text after them on one line.
QString serverFailure(const QSqlError& error, bool connecting = false)
{
    const QString state = error.nativeErrorCode();
    QString words;
    if (state.startsWith(QLatin1String("28")))
        words = QStringLiteral("сервер архива не принял пользователя или пароль");
    else if (state == QLatin1String("3D000"))
        words = QStringLiteral("такой базы данных на сервере нет");
    else if (state == QLatin1String("42501"))
        words = QStringLiteral("у пользователя нет на это прав в архиве");
    else if (state.startsWith(QLatin1String("57P")))
        words = QStringLiteral("сервер архива остановлен или перезапускается");
    else if (state.startsWith(QLatin1String("08")) || (connecting && state.isEmpty()))
        words = QStringLiteral("нет связи с сервером архива");
    else if (state.startsWith(QLatin1String("53")))
        words = QStringLiteral("на сервере архива не хватает места или памяти");
    else
        words = QStringLiteral("сервер архива сообщил об ошибке");
    const QString detail = error.text().simplified();
    return detail.isEmpty() ? words : words + QStringLiteral(" (") + detail + QLatin1Char(')');
}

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
            if (!db.isValid())
                throw Error(QStringLiteral("Архив %1: нет драйвера %2 (пакет %3)")
                                .arg(location.display,
                                     postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                     postgres ? QStringLiteral("libqt6sql6-psql")
                                              : QStringLiteral("libqt6sql6-sqlite")));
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

    ~Connection() { close(); }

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

    FileKind fileKind() const { return m_kind; }

    bool postgres() const { return m_location.engine == Location::Engine::PostgreSQL; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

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

namespace {

// The tables of schema version 1, for either engine.
QStringList schemaV1(bool postgres)
{
    const QString key = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                 : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString moment = postgres ? QStringLiteral("TIMESTAMP") : QStringLiteral("TEXT");
    const QString bytes = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    const QString real = postgres ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    // The measurement fields as they were when version 1 was made, written down: a field
    // added to the data files later comes with a version of its own.
    static const char* const fields[] = {"MODE", "EN_CH",   "DATE", "TIME", "T_1", "T_2",
                                         "T_3",  "COMMENT", "P_1",  "P_2",  "F",   "SER",
                                         "ST",   "D",       "A",    "P"};
    QStringList values;
    for (const char* field : fields)
        values << column(QLatin1String(field)) + QStringLiteral(" TEXT NOT NULL")
               << valueColumn(QLatin1String(field)) + QLatin1Char(' ') + real;
    return {
        QStringLiteral("CREATE TABLE transfer (id %1, received_at %2 NOT NULL, host TEXT NOT NULL, "
                       "port TEXT NOT NULL, device_type TEXT NOT NULL, version TEXT NOT NULL, "
                       "record_count INTEGER NOT NULL, image %3 NOT NULL)")
            .arg(key, moment, bytes),
        QStringLiteral("CREATE TABLE data_file (id %1, host TEXT NOT NULL, path TEXT NOT NULL, "
                       "size BIGINT NOT NULL, first_imported %2 NOT NULL, last_imported %2 NOT "
                       "NULL, UNIQUE (host, path))")
            .arg(key, moment),
        QStringLiteral("CREATE TABLE observation (id %1, identity TEXT NOT NULL UNIQUE, taken %2, "
                       "%3, comment_key TEXT NOT NULL, first_seen %2 NOT NULL, changed_at %2)")
            .arg(key, moment, values.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE sighting (observation_id BIGINT NOT NULL REFERENCES "
                       "observation (id), data_file_id BIGINT NOT NULL REFERENCES data_file (id), "
                       "record INTEGER NOT NULL, row_number TEXT NOT NULL, seen_at %1 NOT NULL, "
                       "PRIMARY KEY (observation_id, data_file_id, record))")
            .arg(moment),
        QStringLiteral("CREATE INDEX observation_taken ON observation (taken, id)"),
        QStringLiteral("CREATE INDEX sighting_file ON sighting (data_file_id)"),
    };
}

// Version 2: the change history of data files, append-only, and on a user's own file the
// queue of changes waiting for a lab's server.
QStringList schemaV2(bool postgres)
{
    const QString key = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                 : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString moment = postgres ? QStringLiteral("TIMESTAMP") : QStringLiteral("TEXT");
    QStringList statements{
        QStringLiteral("CREATE TABLE file_change (id %1, change_key TEXT NOT NULL UNIQUE, at %2 "
                       "NOT NULL, user_name TEXT NOT NULL, host TEXT NOT NULL, path TEXT NOT "
                       "NULL, kind TEXT NOT NULL, what TEXT NOT NULL, reason TEXT NOT NULL)")
            .arg(key, moment),
        QStringLiteral("CREATE TABLE file_change_row (change_id BIGINT NOT NULL REFERENCES "
                       "file_change (id), seq INTEGER NOT NULL, record INTEGER NOT NULL, "
                       "row_number TEXT NOT NULL, field TEXT NOT NULL, old_text TEXT NOT NULL, "
                       "new_text TEXT NOT NULL, PRIMARY KEY (change_id, seq))"),
        QStringLiteral("CREATE INDEX file_change_path ON file_change (path, id)"),
    };
    // Nobody rewrites the history, not even the tables' owner without dropping this first.
    if (postgres) {
        statements << QStringLiteral(
            "CREATE FUNCTION teskar7_history_is_fixed() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN RAISE EXCEPTION 'the change history is append-only'; END $$");
        for (const char* table : {"file_change", "file_change_row"}) {
            statements << QStringLiteral("CREATE TRIGGER %1_fixed BEFORE UPDATE OR DELETE ON %1 "
                                         "FOR EACH ROW EXECUTE FUNCTION teskar7_history_is_fixed()")
                              .arg(QLatin1String(table))
                       << QStringLiteral("CREATE TRIGGER %1_kept BEFORE TRUNCATE ON %1 FOR EACH "
                                         "STATEMENT EXECUTE FUNCTION teskar7_history_is_fixed()")
                              .arg(QLatin1String(table));
        }
    } else {
        for (const char* table : {"file_change", "file_change_row"})
            for (const char* what : {"UPDATE", "DELETE"})
                statements << QStringLiteral("CREATE TRIGGER %1_%2_fixed BEFORE %2 ON %1 BEGIN "
                                             "SELECT RAISE(ABORT, 'the change history is "
                                             "append-only'); END")
                                  .arg(QLatin1String(table), QLatin1String(what));
        statements << QStringLiteral("CREATE TABLE pending_change (seq INTEGER PRIMARY KEY "
                                     "AUTOINCREMENT, target TEXT NOT NULL, body TEXT NOT NULL)");
    }
    return statements;
}

// Version 3: a sighting's references to its observation and data file are kept by the import
// that writes them, in the same transaction, to rows nobody deletes. Checked by the engine,
// each sighting cost two lookups, and on PostgreSQL a lock on both rows: a third of an import.
// On PostgreSQL the identity, only ever compared for equality, compares by its bytes instead
// of the server's language (a sixth of the observations' insert on a Russian server).
QStringList schemaV3(bool postgres)
{
    if (postgres)
        return {QStringLiteral("DO $$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM "
                               "pg_constraint WHERE conrelid = 'sighting'::regclass AND contype = "
                               "'f' LOOP EXECUTE format('ALTER TABLE sighting DROP CONSTRAINT %I', "
                               "c.conname); END LOOP; END $$"),
                QStringLiteral("ALTER TABLE observation ALTER COLUMN identity TYPE TEXT COLLATE "
                               "\"C\"")};
    // SQLite changes a table's constraints by making it anew.
    return {
        QStringLiteral("CREATE TABLE sighting_v3 (observation_id BIGINT NOT NULL, data_file_id "
                       "BIGINT NOT NULL, record INTEGER NOT NULL, row_number TEXT NOT NULL, "
                       "seen_at TEXT NOT NULL, PRIMARY KEY (observation_id, data_file_id, "
                       "record))"),
        QStringLiteral("INSERT INTO sighting_v3 SELECT observation_id, data_file_id, record, "
                       "row_number, seen_at FROM sighting"),
        QStringLiteral("DROP TABLE sighting"),
        QStringLiteral("ALTER TABLE sighting_v3 RENAME TO sighting"),
        QStringLiteral("CREATE INDEX sighting_file ON sighting (data_file_id)"),
    };
}

// Version 4: an index of the comments' three-letter runs, so that a word found in few
// comments is found without reading every one. PostgreSQL keeps it as a trigram index, where
// the server has the extension and the owner may add it. SQLite keeps each different comment
// once, in a full-text table its triggers fill, and finds the observations of a comment by a
// second index: a lab writes the same comment on many rows, and an import pays for a comment
// only the first time. Without either, searches read the comments as before.
QStringList schemaV4(bool postgres, bool fullText)
{
    if (postgres)
        // The extension's operator class named with its schema: the server may have it
        // already, outside the archive's schema.
        return {QStringLiteral(
            "DO $$ DECLARE s text; BEGIN CREATE EXTENSION IF NOT EXISTS pg_trgm; SELECT "
            "quote_ident(n.nspname) INTO s FROM pg_extension e JOIN pg_namespace n ON n.oid = "
            "e.extnamespace WHERE e.extname = 'pg_trgm'; EXECUTE format('CREATE INDEX "
            "observation_comment ON observation USING gin (comment_key %s.gin_trgm_ops)', s); "
            "EXCEPTION WHEN OTHERS THEN RAISE NOTICE 'comments not indexed: %', SQLERRM; END $$")};
    if (!fullText)
        return {};
    return {
        QStringLiteral("CREATE TABLE comment_text (id INTEGER PRIMARY KEY, key TEXT NOT NULL "
                       "UNIQUE)"),
        QStringLiteral("CREATE VIRTUAL TABLE comment_word USING fts5(key, content='comment_text', "
                       "content_rowid='id', tokenize='trigram')"),
        QStringLiteral("CREATE TRIGGER comment_text_added AFTER INSERT ON comment_text BEGIN "
                       "INSERT INTO comment_word (rowid, key) VALUES (new.id, new.key); END"),
        QStringLiteral("INSERT INTO comment_text (key) SELECT DISTINCT comment_key FROM "
                       "observation WHERE comment_key <> ''"),
        QStringLiteral("CREATE INDEX observation_comment ON observation (comment_key) WHERE "
                       "comment_key <> ''"),
        QStringLiteral("CREATE TRIGGER observation_comment_added AFTER INSERT ON observation "
                       "WHEN new.comment_key <> '' BEGIN INSERT OR IGNORE INTO comment_text "
                       "(key) VALUES (new.comment_key); END"),
        QStringLiteral("CREATE TRIGGER observation_comment_changed AFTER UPDATE OF comment_key ON "
                       "observation WHEN new.comment_key <> '' BEGIN INSERT OR IGNORE INTO "
                       "comment_text (key) VALUES (new.comment_key); END"),
    };
}

// Version 5. The schema's row also says the oldest version whose program may still write
// it (see Archive::kCompatibleFrom). An instrument record's identity escapes the bar that joins its
// parts (before, "1|2" and "3" made the same identity as "1" and "2|3"); a comment's key reads "ё"
// as "е"; a changed row names the observation it held, so that its history follows the observation
// wherever packing moves it. A
// transfer carries a key of its own, so that one sent twice is kept once; the user's own file
// queues the transfers that wait for a lab's server as it queues changes. On PostgreSQL the server,
// not the program, says who made a change and when (what the program said is kept beside it); rows
// are added only to a change made in the same transaction; an observation keeps its identity, and
// every change of its values leaves a record no role may change.
QStringList schemaV5(bool postgres)
{
    QStringList parts;
    for (const QString& field : identityFields()) {
        const QString value = postgres
                                  ? column(field)
                                  : QStringLiteral("replace(%1, char(0), '')").arg(column(field));
        parts << QStringLiteral("replace(replace(%1, '\\', '\\\\'), '|', '\\|')").arg(value);
    }
    const QString identity = parts.join(QStringLiteral(" || '|' || "));
    QStringList statements{
        QStringLiteral("ALTER TABLE schema_info ADD COLUMN compatible INTEGER"),
        QStringLiteral("UPDATE observation SET identity = %1 WHERE identity <> %1").arg(identity),
        QStringLiteral("UPDATE observation SET comment_key = replace(comment_key, 'ё', 'е') WHERE "
                       "comment_key LIKE '%ё%'"),
        QStringLiteral("ALTER TABLE transfer ADD COLUMN transfer_key TEXT"),
        QStringLiteral("CREATE UNIQUE INDEX transfer_key ON transfer (transfer_key)"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_user TEXT"),
        QStringLiteral("ALTER TABLE file_change_row ADD COLUMN identity TEXT"),
        QStringLiteral("CREATE INDEX file_change_row_identity ON file_change_row (identity)"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_at %1")
            .arg(postgres ? QStringLiteral("TIMESTAMP") : QStringLiteral("TEXT")),
    };
    if (!postgres) {
        statements << QStringLiteral("CREATE TABLE pending_transfer (seq INTEGER PRIMARY KEY "
                                     "AUTOINCREMENT, target TEXT NOT NULL, transfer_id INTEGER "
                                     "NOT NULL)");
        return statements;
    }
    statements
        << QStringLiteral(
               "CREATE FUNCTION teskar7_change_stamped() RETURNS trigger LANGUAGE plpgsql AS $$ "
               "BEGIN NEW.claimed_user := NEW.user_name; NEW.claimed_at := NEW.at; "
               "NEW.user_name := session_user; NEW.at := localtimestamp(0); RETURN NEW; END $$")
        << QStringLiteral("CREATE TRIGGER file_change_stamped BEFORE INSERT ON file_change FOR "
                          "EACH ROW EXECUTE FUNCTION teskar7_change_stamped()")
        << QStringLiteral(
               "CREATE FUNCTION teskar7_row_of_new_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
               "BEGIN IF NOT EXISTS (SELECT 1 FROM file_change WHERE id = NEW.change_id AND "
               "xmin::text::bigint = txid_current() % 4294967296) THEN RAISE EXCEPTION 'rows are "
               "added only to a change made in the same transaction'; END IF; RETURN NEW; END $$")
        << QStringLiteral("CREATE TRIGGER file_change_row_new BEFORE INSERT ON file_change_row "
                          "FOR EACH ROW EXECUTE FUNCTION teskar7_row_of_new_change()")
        << QStringLiteral("CREATE TABLE observation_change (id BIGSERIAL PRIMARY KEY, "
                          "observation_id BIGINT NOT NULL, at TIMESTAMP NOT NULL, user_name TEXT "
                          "NOT NULL, before JSONB NOT NULL, after JSONB NOT NULL)")
        << QStringLiteral(
               "CREATE FUNCTION teskar7_observation_kept() RETURNS trigger LANGUAGE plpgsql "
               "SECURITY DEFINER SET search_path = teskar7, pg_catalog AS $$ BEGIN IF "
               "NEW.identity IS DISTINCT FROM OLD.identity OR NEW.id <> OLD.id THEN RAISE "
               "EXCEPTION 'an observation keeps its identity'; END IF; INSERT INTO "
               "observation_change (observation_id, at, user_name, before, after) VALUES (OLD.id, "
               "localtimestamp(0), session_user, to_jsonb(OLD), to_jsonb(NEW)); RETURN NEW; END $$")
        << QStringLiteral("CREATE TRIGGER observation_kept BEFORE UPDATE ON observation FOR EACH "
                          "ROW EXECUTE FUNCTION teskar7_observation_kept()")
        << QStringLiteral("CREATE TRIGGER observation_change_fixed BEFORE UPDATE OR DELETE ON "
                          "observation_change FOR EACH ROW EXECUTE FUNCTION "
                          "teskar7_history_is_fixed()")
        << QStringLiteral("CREATE TRIGGER observation_change_kept BEFORE TRUNCATE ON "
                          "observation_change FOR EACH STATEMENT EXECUTE FUNCTION "
                          "teskar7_history_is_fixed()");
    return statements;
}

// Whether this SQLite has the full-text tables with the trigram tokenizer (3.34 and later).
bool sqliteHasFullText(const QSqlQuery& answer)
{
    const QStringList version = answer.value(1).toString().split(QLatin1Char('.'));
    return answer.value(0).toInt() == 1 && version.size() >= 2 &&
           (version[0].toInt() > 3 || (version[0].toInt() == 3 && version[1].toInt() >= 34));
}

} // namespace

namespace {

// Where the schema stands, read without writing anything.
struct SchemaState
{
    int version = 0;              // 0: not made yet
    bool inPublic = false;        // PostgreSQL: made before version 5, in the schema "public"
    bool newerCompatible = false; // a newer program's, which this one may write
};

// The schema's version as the store says it. A SQLite file without our id that holds tables
// of another program, and a store a newer program keeps, are refused.
SchemaState schemaStateOf(const Archive::Connection& db, const Location& location)
{
    // On PostgreSQL read from the catalog with this statement's snapshot: to_regclass goes
    // by a cache that may not yet know of a table another program made meanwhile.
    QSqlQuery exists = db.exec(
        db.postgres()
            ? QStringLiteral("SELECT n.nspname = 'public' FROM pg_catalog.pg_class c JOIN "
                             "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relname "
                             "= 'schema_info' AND n.nspname IN ('%1', 'public') ORDER BY 1 LIMIT 1")
                  .arg(QLatin1String(kPgSchema))
            : QStringLiteral(
                  "SELECT false FROM sqlite_master WHERE type = 'table' AND name = 'schema_info'"));
    SchemaState state;
    const bool made = exists.next();
    state.inPublic = made && exists.value(0).toBool();
    exists.finish();
    if (!made) {
        if (!db.postgres() && db.fileKind() == FileKind::Unmarked) {
            QSqlQuery tables = db.exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"));
            if (tables.next())
                throw Error(
                    QStringLiteral("Архив %1: это база данных другой программы; она не изменена")
                        .arg(location.display));
        }
        return state;
    }
    QSqlQuery version =
        db.exec(state.inPublic ? QStringLiteral("SELECT max(version) FROM public.schema_info")
                               : QStringLiteral("SELECT max(version) FROM schema_info"));
    state.version = version.next() && !version.isNull(0) ? version.value(0).toInt() : 0;
    version.finish();
    if (state.version <= Archive::kSchemaVersion)
        return state;
    // A newer program's archive: used as it is when that program says this one may still
    // write it (every version from 5 on says so).
    QSqlQuery compatible =
        db.prepare(QStringLiteral("SELECT compatible FROM schema_info WHERE version = ? LIMIT 1"));
    compatible.addBindValue(state.version);
    db.run(compatible);
    const int oldest =
        compatible.next() && !compatible.isNull(0) ? compatible.value(0).toInt() : state.version;
    if (oldest > Archive::kSchemaVersion)
        throw Error(QStringLiteral("Архив %1 ведет более новая версия программы (схема %2, "
                                   "эта программа знает %3); архив не изменен, нужна программа "
                                   "не старше той, что знает схему %4")
                        .arg(location.display)
                        .arg(state.version)
                        .arg(Archive::kSchemaVersion)
                        .arg(oldest));
    state.newerCompatible = true;
    return state;
}

// Brings the store from where it stands to this program's version, one version after the
// other.
void migrate(const Archive::Connection& db, const SchemaState& state)
{
    const int found = state.version;
    if (db.postgres()) {
        db.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(QLatin1String(kPgSchema)));
        if (state.inPublic) {
            // Those the archive's version has: the history came with version 2.
            for (const char* table : kPgTables)
                db.exec(QStringLiteral("ALTER TABLE IF EXISTS public.%1 SET SCHEMA %2")
                            .arg(QLatin1String(table), QLatin1String(kPgSchema)));
            db.exec(QStringLiteral(
                        "DO $$ BEGIN IF to_regprocedure('public.teskar7_history_is_fixed()') "
                        "IS NOT NULL THEN ALTER FUNCTION public.teskar7_history_is_fixed() "
                        "SET SCHEMA %1; END IF; END $$")
                        .arg(QLatin1String(kPgSchema)));
        }
    }
    if (found < 1) {
        db.exec(QStringLiteral("CREATE TABLE schema_info (version INTEGER NOT NULL)"));
        for (const QString& statement : schemaV1(db.postgres()))
            db.exec(statement);
    }
    if (found < 2)
        for (const QString& statement : schemaV2(db.postgres()))
            db.exec(statement);
    if (found < 3)
        for (const QString& statement : schemaV3(db.postgres()))
            db.exec(statement);
    if (found < 4) {
        bool fullText = false;
        if (!db.postgres()) {
            QSqlQuery answer = db.exec(QStringLiteral(
                "SELECT sqlite_compileoption_used('ENABLE_FTS5'), sqlite_version()"));
            fullText = answer.next() && sqliteHasFullText(answer);
        }
        for (const QString& statement : schemaV4(db.postgres(), fullText))
            db.exec(statement);
    }
    if (found < 5)
        for (const QString& statement : schemaV5(db.postgres()))
            db.exec(statement);
    if (!db.postgres())
        db.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
    QSqlQuery mark =
        db.prepare(QStringLiteral("INSERT INTO schema_info (version, compatible) VALUES (?, ?)"));
    mark.addBindValue(Archive::kSchemaVersion);
    mark.addBindValue(Archive::kCompatibleFrom);
    db.run(mark);
}

} // namespace

Archive::Archive(const Location& location)
    : m_location(location), m_db(std::make_unique<Connection>(location))
{
    const Connection& db = *m_db;
    // Looked at before anything is written: another program's file, or one a newer program
    // keeps, is refused as it is.
    const SchemaState found = schemaStateOf(db, location);
    db.makeWritable();
    if (found.version < kSchemaVersion || found.inPublic)
        db.transaction([&db, &location] {
            if (db.postgres()) // two programs that start at once make the schema once
                db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7431)"));
            // Another program may have brought it up to date meanwhile. A lab's role may use
            // the schema without the right to change it.
            const SchemaState now = schemaStateOf(db, location);
            if (now.version < kSchemaVersion || now.inPublic)
                migrate(db, now);
        });
    QSqlQuery index = db.exec(
        db.postgres()
            ? QStringLiteral("SELECT 1 WHERE to_regclass('observation_comment') IS NOT NULL")
            : QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'comment_word'"));
    if (index.next())
        m_commentIndex = db.postgres() ? CommentIndex::Trigram : CommentIndex::FullText;
}

Archive::~Archive() = default;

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

// An instrument record's identity from its date, time, T_1 and T_2: each text with its
// backslashes and bars escaped, joined by bars, so that no two records share one.
QString identityOf(const QStringList& parts)
{
    QStringList escaped;
    for (QString part : parts)
        escaped << part.replace(QLatin1String("\\"), QLatin1String("\\\\"))
                       .replace(QLatin1String("|"), QLatin1String("\\|"));
    return escaped.join(QLatin1Char('|'));
}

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

// The names of `count` placeholders: ":v0", ":v1", …
QStringList placeholderNames(qsizetype count)
{
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names << QStringLiteral(":v%1").arg(i);
    return names;
}

// `rows` rows of `width` of those names each, in order: (:v0,:v1,…),(…).
QString namedRows(qsizetype rows, qsizetype width, const QStringList& names)
{
    QStringList all;
    for (qsizetype r = 0; r < rows; ++r)
        all << QLatin1Char('(') + names.mid(r * width, width).join(QLatin1Char(',')) +
                   QLatin1Char(')');
    return all.join(QLatin1Char(','));
}

} // namespace

ImportResult Archive::importFile(const QString& path)
{
    // Rows go in batches: one statement to fetch those the archive has, one for the new
    // observations, one for where they were seen.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString host = QSysInfo::machineHostName();
    const QDateTime started = QDateTime::currentDateTime();
    const QString now = stamp(started);
    // When this import saw the file's rows, to the millisecond: the sightings of the file it
    // did not renew are of rows that are no longer where they were.
    const QString seenAt = started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QStringList& fields = archivedFields();
    const Connection& db = *m_db;

    QStringList names;
    for (const QString& field : fields)
        names << column(field) << valueColumn(field);
    // Every value of an observation: identity, time, each text and its number, the comment's
    // key, when first seen; and of a sighting: observation, file, record, row number, when.
    const qsizetype observationWidth = names.size() + 4;
    const qsizetype sightingWidth = 5;
    const bool postgres = db.postgres();
    const ImportResult imported = db.transaction([&] {
        // On PostgreSQL, also whether this import made the file's row (a row updated has the
        // updating transaction in xmax): none but this import can then have seen the file.
        QSqlQuery file = db.prepare(
            QStringLiteral(
                "INSERT INTO data_file (host, path, size, first_imported, "
                "last_imported) VALUES (?, ?, ?, ?, ?) ON CONFLICT (host, path) DO "
                "UPDATE SET size = excluded.size, last_imported = excluded.last_imported "
                "RETURNING id, %1")
                .arg(postgres ? QLatin1String("xmax = 0") : QLatin1String("false")));
        file.addBindValue(text(host));
        file.addBindValue(absolute);
        file.addBindValue(QFileInfo(path).size());
        file.addBindValue(now);
        file.addBindValue(now);
        db.run(file);
        if (!file.next())
            db.fail(file.lastError());
        const qint64 fileId = file.value(0).toLongLong();
        const bool newFile = file.value(1).toBool();
        file.finish();
        ImportResult result;
        // SQLite takes time growing with the square of the rows to prepare a statement of
        // many bound rows.
        const qsizetype kBatch = postgres ? 1000 : 100;
        // Enough for a batch of rows on SQLite; PostgreSQL's batches travel as arrays.
        const QStringList placeholders =
            placeholderNames(postgres ? observationWidth : kBatch * observationWidth);
        QStringList updates;
        for (qsizetype i = 0; i < names.size(); ++i)
            updates << names[i] + QStringLiteral(" = ") + placeholders[i];
        QSqlQuery update = db.prepare(
            QStringLiteral("UPDATE observation SET %1, comment_key = %2, changed_at = %3 WHERE "
                           "id = %4")
                .arg(updates.join(QStringLiteral(", ")), placeholders[names.size()],
                     placeholders[names.size() + 1], placeholders[names.size() + 2]));

        // Those the archive has are looked up by one list of identities a batch: a JSON list
        // on SQLite, an array on PostgreSQL.
        QSqlQuery find =
            db.prepare(QStringLiteral("SELECT id, identity, %1 FROM observation WHERE identity %2")
                           .arg(names.join(QStringLiteral(", ")),
                                postgres ? QStringLiteral("= ANY (CAST(? AS text[]))")
                                         : QStringLiteral("IN (SELECT value FROM json_each(?))")));
        // SQLite: statements of bound rows. PostgreSQL: the driver sends every bound value as
        // a literal of its own, so there a batch travels as an array a column, the same
        // statement for every batch; rows the archive has are left out by their identity.
        const auto inserting = [&](qsizetype rows) {
            QString sql = QStringLiteral("INSERT INTO observation (identity, taken, %1, "
                                         "comment_key, first_seen) ")
                              .arg(names.join(QStringLiteral(", ")));
            if (postgres) {
                QStringList arrays{QStringLiteral("CAST(? AS text[])"),
                                   QStringLiteral("CAST(? AS timestamp[])")};
                for (qsizetype i = 0; i < fields.size(); ++i)
                    arrays << QStringLiteral("CAST(? AS text[])")
                           << QStringLiteral("CAST(? AS float8[])");
                arrays << QStringLiteral("CAST(? AS text[])");
                sql += QStringLiteral("SELECT u.*, CAST(? AS timestamp) FROM unnest(%1) AS u "
                                      "WHERE true")
                           .arg(arrays.join(QStringLiteral(", ")));
            } else {
                sql += QStringLiteral("VALUES ") + namedRows(rows, observationWidth, placeholders);
            }
            return db.prepare(
                sql + QStringLiteral(" ON CONFLICT (identity) DO NOTHING RETURNING id, identity"));
        };
        const auto seeing = [&](qsizetype rows) {
            QString sql = QStringLiteral("INSERT INTO sighting (observation_id, data_file_id, "
                                         "record, row_number, seen_at) ");
            if (postgres)
                sql += QStringLiteral("SELECT u.o, ?, u.r, u.n, CAST(? AS timestamp) FROM "
                                      "unnest(CAST(? AS bigint[]), CAST(? AS integer[]), CAST(? "
                                      "AS text[])) AS u (o, r, n) WHERE true");
            else
                sql += QStringLiteral("VALUES ") + namedRows(rows, sightingWidth, placeholders);
            // A file seen before may have been seen with these records: they are seen again.
            // The check costs a third of the sightings' insert on PostgreSQL.
            if (!newFile)
                sql += QStringLiteral(" ON CONFLICT (observation_id, data_file_id, record) DO "
                                      "UPDATE SET row_number = excluded.row_number, seen_at = "
                                      "excluded.seen_at");
            return db.prepare(sql);
        };
        // One statement serves every full batch; a shorter one (the last) gets its own.
        QSqlQuery fullInsert = inserting(kBatch);
        QSqlQuery fullSeen = seeing(kBatch);
        const auto statement = [&](QSqlQuery& full, QSqlQuery& partial, qsizetype rows,
                                   const auto& make) -> QSqlQuery& {
            if (postgres || rows == kBatch)
                return full;
            partial = make(rows);
            return partial;
        };

        struct Known
        {
            qint64 id;
            QStringList texts;
        };
        QHash<QString, Known> known;
        const auto lookUp = [&](const QStringList& identities) {
            if (identities.isEmpty())
                return;
            if (postgres) {
                PgArray list;
                for (const QString& identity : identities)
                    list.text(identity);
                find.addBindValue(list.take());
            } else {
                find.addBindValue(
                    QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(identities))
                                          .toJson(QJsonDocument::Compact)));
            }
            db.run(find);
            while (find.next()) {
                Known entry{find.value(0).toLongLong(), {}};
                for (qsizetype i = 0; i < fields.size(); ++i)
                    entry.texts << find.value(int(2 + 2 * i)).toString();
                known.insert(find.value(1).toString(), entry);
            }
            find.finish();
        };

        const auto flush = [&](RowPipe::Batch& incoming) {
            const std::vector<Incoming>& batch = incoming.rows;
            result.cleaned += incoming.cleaned;
            known.clear();
            QStringList identities;
            QSet<QString> once;
            for (const Incoming& row : batch)
                if (!once.contains(row.identity)) {
                    once.insert(row.identity);
                    identities << row.identity;
                }
            lookUp(identities);

            // The new ones, each once.
            std::vector<const Incoming*> fresh;
            for (const Incoming& row : batch)
                if (!known.contains(row.identity) && once.remove(row.identity))
                    fresh.push_back(&row);
            QHash<QString, qint64> added;
            if (!fresh.empty()) {
                QSqlQuery partial;
                QSqlQuery& insert =
                    statement(fullInsert, partial, qsizetype(fresh.size()), inserting);
                if (postgres) {
                    insert.addBindValue(now);
                    for (PgArray& column : incoming.columns)
                        insert.addBindValue(column.take());
                } else {
                    Binds bind(insert, placeholders);
                    for (const Incoming* row : fresh) {
                        bind << row->identity << row->taken;
                        bind.texts(row->texts);
                        bind << text(row->commentKey) << now;
                    }
                }
                db.run(insert);
                while (insert.next())
                    added.insert(insert.value(1).toString(), insert.value(0).toLongLong());
                insert.finish();
                // Another import may have stored some of them in the meantime.
                QStringList missing;
                for (const Incoming* row : fresh)
                    if (!added.contains(row->identity))
                        missing << row->identity;
                lookUp(missing);
            }

            QSqlQuery partialSeen;
            QSqlQuery& seen = statement(fullSeen, partialSeen, qsizetype(batch.size()), seeing);
            Binds bindSeen(seen, placeholders);
            PgArray seenIds;
            PgArray seenRecords;
            PgArray seenNumbers;
            for (const Incoming& row : batch) {
                qint64 id = 0;
                if (const auto hit = added.find(row.identity); hit != added.end()) {
                    // A file may hold the same record twice: the second is then known.
                    id = hit.value();
                    ++result.added;
                    known.insert(row.identity, Known{hit.value(), row.texts});
                    added.erase(hit);
                } else {
                    const auto was = known.find(row.identity);
                    if (was == known.end())
                        throw Error(QStringLiteral("Архив %1: наблюдение %2 не найдено")
                                        .arg(m_location.display, row.identity));
                    id = was->id;
                    if (was->texts == row.texts) {
                        ++result.known;
                    } else {
                        Binds bind(update, placeholders);
                        bind.texts(row.texts);
                        bind << text(row.commentKey) << now << was->id;
                        db.run(update);
                        was->texts = row.texts;
                        ++result.changed;
                    }
                }
                if (postgres) {
                    seenIds.integer(id);
                    seenRecords.integer(row.record);
                    seenNumbers.text(row.rowNumber);
                } else {
                    bindSeen << id << fileId << row.record << text(row.rowNumber) << seenAt;
                }
            }
            // Where each was seen.
            if (postgres) {
                seen.addBindValue(fileId);
                seen.addBindValue(seenAt);
                for (PgArray* column : {&seenIds, &seenRecords, &seenNumbers})
                    seen.addBindValue(column->take());
            }
            db.run(seen);
        };

        // The file is read and its rows made ready on a thread of their own.
        RowPipe pipe([&](RowPipe& out) {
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
                        batch.columns.resize(size_t(observationWidth - 1));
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
                    if (qsizetype(batch.rows.size()) >= kBatch)
                        out.put(std::exchange(batch, {}));
                });
            if (!batch.rows.empty())
                out.put(std::move(batch));
        });
        while (std::optional<RowPipe::Batch> batch = pipe.take())
            flush(*batch);
        // Where the file's rows were before a deletion or a pack moved them.
        if (!newFile) {
            QSqlQuery stale = db.prepare(
                postgres ? QStringLiteral("DELETE FROM sighting WHERE data_file_id = ? AND "
                                          "seen_at <> CAST(? AS timestamp)")
                         : QStringLiteral("DELETE FROM sighting WHERE data_file_id = ? AND "
                                          "seen_at <> ?"));
            stale.addBindValue(fileId);
            stale.addBindValue(seenAt);
            db.run(stale);
        }
        return result;
    });
    if (postgres)
        db.analyseAfter(imported.added);
    return imported;
}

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

namespace {

// A text as LIKE finds it anywhere, its own wildcards taken as they are.
QString anywhere(QString text)
{
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("%"), QLatin1String("\\%"));
    text.replace(QLatin1String("_"), QLatin1String("\\_"));
    return QLatin1Char('%') + text + QLatin1Char('%');
}

// The comment's three-letter runs, as the full-text table is asked for them: the text as one
// quoted phrase. None for a text shorter than three letters, which no index finds.
std::optional<QString> commentPhrase(const QString& key)
{
    if (key.toUcs4().size() < 3)
        return std::nullopt;
    return QLatin1Char('"') + QString(key).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// Which observations `o` have a comment that holds `key`, with the values to bind. Through
// SQLite's full-text table, the different comments that hold it are found by their words,
// then the observations of each. Otherwise the comments are read, or on PostgreSQL found by
// the trigram index where the planner finds that worth it.
QString commentCondition(const QString& key, CommentIndex lookup, QVariantList& values)
{
    const auto phrase = commentPhrase(key);
    if (lookup == CommentIndex::FullText && phrase) {
        values << *phrase << anywhere(key);
        return QStringLiteral("o.comment_key <> '' AND o.comment_key IN (SELECT t.key FROM "
                              "comment_text t WHERE t.id IN (SELECT rowid FROM comment_word WHERE "
                              "comment_word MATCH ?) AND t.key LIKE ? ESCAPE '\\')");
    }
    values << anywhere(key);
    return QStringLiteral("o.comment_key LIKE ? ESCAPE '\\'");
}

// The conditions of a search on the observations `o`, with their values in order. Field
// names and operators come from fixed lists; every value is bound. The comment is found as
// `lookup` says.
QString whereOf(const SearchQuery& query, QVariantList& values, CommentIndex lookup)
{
    const QStringList& fields = archivedFields();
    QStringList where;
    if (query.from) {
        where << QStringLiteral("o.taken >= ?");
        values << stamp(*query.from);
    }
    if (query.to) {
        where << QStringLiteral("o.taken <= ?");
        values << stamp(*query.to);
    }
    if (!query.comment.isEmpty())
        where << commentCondition(commentKeyOf(query.comment), lookup, values);
    for (const Condition& condition : query.where) {
        // The field and the operator come from fixed lists; the value is bound.
        if (!fields.contains(condition.field))
            throw Error(QStringLiteral("Поля %1 в архиве нет").arg(condition.field));
        static const QStringList operators = {QStringLiteral("="), QStringLiteral("<>"),
                                              QStringLiteral("<"), QStringLiteral("<="),
                                              QStringLiteral(">"), QStringLiteral(">=")};
        if (!operators.contains(condition.op))
            throw Error(QStringLiteral("Сравнение %1 не известно").arg(condition.op));
        where << QStringLiteral("o.%1 %2 ?").arg(valueColumn(condition.field), condition.op);
        values << condition.value;
    }
    if (!query.file.isEmpty()) {
        where << QStringLiteral("EXISTS (SELECT 1 FROM sighting s JOIN data_file d ON d.id = "
                                "s.data_file_id WHERE s.observation_id = o.id AND d.path LIKE ? "
                                "ESCAPE '\\')");
        values << anywhere(query.file);
    }
    return where.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

} // namespace

CommentIndex Archive::commentLookup(const SearchQuery& query) const
{
    if (m_commentIndex != CommentIndex::FullText || query.comment.isEmpty() || query.limit < 0)
        return m_commentIndex;
    // A page of a word that is in many comments is found soonest in the order of the rows,
    // reading the comments as it goes; the index would hand over every one of them first.
    // PostgreSQL's planner weighs that itself; SQLite's cannot see into the full-text table.
    const QString key = commentKeyOf(query.comment);
    if (!commentPhrase(key))
        return CommentIndex::None;
    QVariantList values;
    const QString condition = commentCondition(key, m_commentIndex, values);
    QSqlQuery often = m_db->prepare(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM observation o WHERE %1 LIMIT %2) c")
            .arg(condition)
            .arg(kCommonComment));
    for (const QVariant& value : values)
        often.addBindValue(value);
    m_db->run(often);
    return often.next() && often.value(0).toLongLong() < kCommonComment ? m_commentIndex
                                                                        : CommentIndex::None;
}

void Archive::search(const SearchQuery& query, const std::function<void(const Observation&)>& each)
{
    const Connection& db = *m_db;
    const QStringList& fields = archivedFields();
    QStringList texts;
    for (const QString& field : fields)
        texts << QStringLiteral("o.") + column(field);
    QVariantList values;
    const QString where = whereOf(query, values, commentLookup(query));
    const QString direction = query.descending ? QStringLiteral(" DESC") : QString();
    QString order;
    if (fields.contains(query.orderBy) && query.orderBy != QLatin1String("DATE") &&
        query.orderBy != QLatin1String("TIME"))
        order = QStringLiteral(" ORDER BY (o.%1 IS NULL), o.%1%3, o.%2%3, o.id%3")
                    .arg(valueColumn(query.orderBy), column(query.orderBy), direction);
    else
        order = QStringLiteral(" ORDER BY o.taken%1, o.id%1").arg(direction);
    QString page = where + order;
    if (query.limit >= 0)
        page += QStringLiteral(" LIMIT %1").arg(query.limit);
    else if (query.offset > 0)
        page += db.postgres() ? QStringLiteral(" LIMIT ALL") : QStringLiteral(" LIMIT -1");
    if (query.offset > 0)
        page += QStringLiteral(" OFFSET %1").arg(query.offset);
    // Where each was last seen, worked out only for the rows handed over: a page far down
    // is first found by number alone.
    QString sql =
        QStringLiteral("SELECT o.id, o.taken, %1, (SELECT d.path FROM sighting s JOIN data_file "
                       "d ON d.id = s.data_file_id WHERE s.observation_id = o.id ORDER BY "
                       "s.seen_at DESC, d.id DESC LIMIT 1), (SELECT s.record FROM sighting s WHERE "
                       "s.observation_id = o.id ORDER BY s.seen_at DESC, s.data_file_id DESC LIMIT "
                       "1), o.identity FROM ")
            .arg(texts.join(QStringLiteral(", ")));
    if (query.offset > 0)
        sql += QStringLiteral("(SELECT o.id FROM observation o%1) p JOIN observation o ON o.id = "
                              "p.id%2")
                   .arg(page, order);
    else
        sql += QStringLiteral("observation o") + page;
    QSqlQuery select = db.prepare(sql);
    for (const QVariant& value : values)
        select.addBindValue(value);
    db.run(select);
    const int count = int(fields.size());
    while (select.next()) {
        Observation observation;
        observation.id = select.value(0).toLongLong();
        observation.taken = fromStamp(select.value(1));
        for (int i = 0; i < count; ++i)
            observation.texts << select.value(2 + i).toString();
        observation.file = select.value(2 + count).toString();
        observation.record = select.value(3 + count).toInt();
        observation.identity = select.value(4 + count).toString();
        each(observation);
    }
    if (select.lastError().isValid())
        db.fail(select.lastError());
}

qint64 Archive::count(const SearchQuery& query)
{
    const Connection& db = *m_db;
    QVariantList values;
    QSqlQuery select = db.prepare(QStringLiteral("SELECT count(*) FROM observation o") +
                                  whereOf(query, values, m_commentIndex));
    for (const QVariant& value : values)
        select.addBindValue(value);
    db.run(select);
    return select.next() ? select.value(0).toLongLong() : 0;
}

QDateTime dayBound(const QString& text, bool endOfDay)
{
    QDate day = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    if (!day.isValid())
        day = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        throw Error(
            QStringLiteral("Дата \"%1\" не понята: нужно ДД.ММ.ГГГГ или ГГГГ-ММ-ДД").arg(text));
    return QDateTime(day, endOfDay ? QTime(23, 59, 59) : QTime(0, 0));
}

QStringList cells(const Observation& observation)
{
    QStringList all{QString::number(observation.id), stamp(observation.taken)};
    all << observation.texts << observation.file << QString::number(observation.record);
    return all;
}

QString csvHeader()
{
    return QStringLiteral("ID,TAKEN,") + archivedFields().join(QLatin1Char(',')) +
           QStringLiteral(",FILE,RECORD");
}

QString csvLine(const Observation& observation)
{
    QStringList quoted;
    for (const QString& text : cells(observation)) {
        if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
            !text.contains(QLatin1Char('\n'))) {
            quoted << text;
            continue;
        }
        QString cell = text;
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        quoted << QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(','));
}

std::vector<TransferInfo> Archive::transfers()
{
    const Connection& db = *m_db;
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
    const auto count = [&db](const char* table) {
        QSqlQuery query =
            db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        return query.next() ? query.value(0).toLongLong() : 0;
    };
    stats.observations = count("observation");
    stats.files = count("data_file");
    stats.transfers = count("transfer");
    if (db.postgres()) {
        QSqlQuery size = db.exec(QStringLiteral("SELECT pg_database_size(current_database())"));
        if (size.next())
            stats.bytes = size.value(0).toLongLong();
    } else {
        stats.bytes = QFileInfo(m_location.file).size() +
                      QFileInfo(m_location.file + QStringLiteral("-wal")).size();
    }
    stats.commentIndex = m_commentIndex != CommentIndex::None;
    return stats;
}

} // namespace t7::archive

namespace t7::archive {

namespace {

// The user this program runs as, as the system knows it: $USER is anybody's to set.
QString systemUserName()
{
#ifdef Q_OS_UNIX
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

} // namespace

ChangeRecord changeRecord(const FileChange& change)
{
    ChangeRecord record;
    record.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.user = systemUserName();
    record.host = QSysInfo::machineHostName();
    record.change = change;
    return record;
}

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

void Archive::recordChange(const ChangeRecord& record)
{
    const Connection& db = *m_db;
    const FileChange& change = record.change;
    db.transaction([&] {
        QSqlQuery head = db.prepare(QStringLiteral(
            "INSERT INTO file_change (change_key, at, user_name, host, path, kind, what, reason) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (change_key) DO NOTHING RETURNING id"));
        head.addBindValue(record.key);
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
        head.finish();
        QSqlQuery row = db.prepare(
            QStringLiteral("INSERT INTO file_change_row (change_id, seq, record, row_number, "
                           "field, old_text, new_text, identity) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        int seq = 0;
        for (const RowChange& rowChange : change.rows) {
            QStringList key;
            for (const QString& part : rowChange.key)
                key << text(part);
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
            record.user = select.value(2).toString();
            const QString claimed = select.value(13).toString();
            if (!claimed.isEmpty() && claimed != record.user)
                record.user += QStringLiteral(" (") + claimed + QLatin1Char(')');
            record.host = select.value(3).toString();
            record.change.path = select.value(4).toString();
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
        if (rows.empty() || rows.back().record != record || rows.back().number != number)
            rows.push_back({record, number, {}, {}});
        rows.back().fields.push_back({select.value(10).toString(), select.value(11).toString(),
                                      select.value(12).toString()});
    }
    if (select.lastError().isValid())
        db.fail(select.lastError());
    return changes;
}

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

qint64 Archive::deliver(const QString& target, Archive& to)
{
    const Connection& db = *m_db;
    if (db.postgres())
        return 0;
    qint64 sent = 0;
    QSqlQuery next = db.prepare(QStringLiteral(
        "SELECT seq, body FROM pending_change WHERE target = ? ORDER BY seq LIMIT 1"));
    QSqlQuery done = db.prepare(QStringLiteral("DELETE FROM pending_change WHERE seq = ?"));
    for (;;) {
        next.addBindValue(target);
        db.run(next);
        if (!next.next())
            break;
        const qint64 seq = next.value(0).toLongLong();
        const std::optional<ChangeRecord> record =
            changeRecordFromJson(next.value(1).toString().toUtf8());
        next.finish();
        // The target has it before it leaves the queue: a failure in between sends it again,
        // and the target keeps it once by its key.
        if (record)
            to.recordChange(*record);
        done.addBindValue(seq);
        db.run(done);
        ++sent;
    }
    deliverTransfers(target, to);
    return sent;
}

void Archive::deliverTransfers(const QString& target, Archive& to)
{
    const Connection& db = *m_db;
    QSqlQuery next = db.prepare(QStringLiteral(
        "SELECT p.seq, t.received_at, t.port, t.device_type, t.version, t.record_count, t.image, "
        "t.transfer_key FROM pending_transfer p JOIN transfer t ON t.id = p.transfer_id "
        "WHERE p.target = ? ORDER BY p.seq LIMIT 1"));
    QSqlQuery done = db.prepare(QStringLiteral("DELETE FROM pending_transfer WHERE seq = ?"));
    for (;;) {
        next.addBindValue(target);
        db.run(next);
        if (!next.next())
            return;
        const qint64 seq = next.value(0).toLongLong();
        Transfer transfer;
        transfer.receivedAt = fromStamp(next.value(1));
        transfer.port = next.value(2).toString();
        transfer.deviceType = next.value(3).toString();
        transfer.version = next.value(4).toString();
        transfer.recordCount = next.value(5).toInt();
        transfer.image = next.value(6).toByteArray();
        transfer.key = next.value(7).toString();
        next.finish();
        // The target has it before it leaves the queue; sent again, it is kept once.
        to.storeTransfer(transfer);
        done.addBindValue(seq);
        db.run(done);
    }
}

} // namespace t7::archive
