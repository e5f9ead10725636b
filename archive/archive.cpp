#include "archive/archive.h"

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

namespace t7::archive {

namespace {

const char* const kTimestamp = "yyyy-MM-dd HH:mm:ss";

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

// "09.03.2012" and "10:11:21" as one timestamp; nothing when they are no real date and time.
std::optional<QDateTime> takenAt(const QString& date, const QString& time)
{
    const QDate day = QDate::fromString(date.trimmed(), QStringLiteral("dd.MM.yyyy"));
    const QTime clock = QTime::fromString(time.trimmed(), QStringLiteral("HH:mm:ss"));
    if (!day.isValid() || !clock.isValid())
        return std::nullopt;
    return QDateTime(day, clock);
}

// A text as the store takes it: an empty text is a text, not a missing value.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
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
    if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
        throw Error(QStringLiteral("Адрес архива \"%1\" не понят: нужен "
                                   "postgresql://сервер[:порт]/база")
                        .arg(text));
    if (!url.password().isEmpty())
        throw Error(QStringLiteral("Адрес архива не должен содержать пароль: его берут из "
                                   "~/.pgpass"));
    location.engine = Location::Engine::PostgreSQL;
    location.host = url.host();
    location.port = url.port(-1);
    location.database = url.path().mid(1);
    location.user = url.userName();
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // What the driver passes on to libpq; nothing that could smuggle in a password.
        if (key == QLatin1String("password") || key.contains(QLatin1Char(';')) ||
            value.contains(QLatin1Char(';')))
            throw Error(QStringLiteral("Параметр \"%1\" в адресе архива не допускается").arg(key));
        options << key + QLatin1Char('=') + value;
    }
    location.options = options.join(QLatin1Char(';'));
    return location;
}

Location defaultLocation()
{
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString named = settings->value(QStringLiteral("Archive")).toString().trimmed();
    if (!named.isEmpty())
        return parseLocation(named);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return parseLocation(QDir(folder).filePath(QStringLiteral("archive.sqlite")));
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
    static const QStringList fields = {QStringLiteral("DATE"), QStringLiteral("TIME"),
                                       QStringLiteral("T_1"), QStringLiteral("T_2")};
    return fields;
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
                prepareFile(location.file);
                db.setDatabaseName(location.file);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            }
        }
        if (!database().open()) {
            const QString why = database().lastError().text();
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

    // The session's settings: quiet notices on a server; WAL, foreign keys and a larger cache
    // on a file.
    void settle(bool postgres) const
    {
        if (postgres) {
            exec(QStringLiteral("SET client_min_messages TO WARNING"));
        } else {
            // The file keeps WAL once set; when two programs make it at once, one waits.
            for (int attempt = 0;; ++attempt) {
                QSqlQuery wal(database());
                if (wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                    break;
                if (attempt >= 600)
                    fail(wal.lastError());
                QThread::msleep(50);
            }
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            exec(QStringLiteral("PRAGMA cache_size=-65536")); // 64 MiB
        }
    }

    bool postgres() const { return m_location.engine == Location::Engine::PostgreSQL; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    [[noreturn]] void fail(const QSqlError& error) const
    {
        throw Error(QStringLiteral("Архив %1: %2").arg(m_location.display, error.text()));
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
    // The user's own archive file: its folder made, the file readable by the user alone.
    static void prepareFile(const QString& path)
    {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath()))
            throw Error(
                QStringLiteral("Не удалось создать папку архива %1").arg(info.absolutePath()));
        if (info.exists())
            return;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Error(
                QStringLiteral("Не удалось создать архив %1: %2").arg(path, file.errorString()));
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void close()
    {
        if (QSqlDatabase::contains(m_name)) {
            database().close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }

    Location m_location;
    QString m_name;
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
    QStringList values;
    for (const QString& field : archivedFields())
        values << column(field) + QStringLiteral(" TEXT NOT NULL")
               << valueColumn(field) + QLatin1Char(' ') + real;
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

} // namespace

Archive::Archive(const Location& location)
    : m_location(location), m_db(std::make_unique<Connection>(location))
{
    const Connection& db = *m_db;
    db.transaction([&db, &location] {
        if (db.postgres()) // two programs that start at once create the schema once
            db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7431)"));
        // Looked for first: a lab's role may use the schema without the right to create.
        QSqlQuery exists = db.exec(
            db.postgres()
                ? QStringLiteral("SELECT 1 WHERE to_regclass('schema_info') IS NOT NULL")
                : QStringLiteral(
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_info'"));
        const bool made = exists.next();
        exists.finish();
        int found = 0;
        if (made) {
            QSqlQuery version = db.exec(QStringLiteral("SELECT max(version) FROM schema_info"));
            found = version.next() && !version.isNull(0) ? version.value(0).toInt() : 0;
        } else {
            db.exec(QStringLiteral("CREATE TABLE schema_info (version INTEGER NOT NULL)"));
        }
        if (found > kSchemaVersion)
            throw Error(QStringLiteral("Архив %1 ведет более новая версия программы (схема %2, "
                                       "эта программа знает %3); архив не изменен")
                            .arg(location.display)
                            .arg(found)
                            .arg(kSchemaVersion));
        if (found == 0) {
            for (const QString& statement : schemaV1(db.postgres()))
                db.exec(statement);
            QSqlQuery mark = db.prepare(QStringLiteral("INSERT INTO schema_info VALUES (?)"));
            mark.addBindValue(kSchemaVersion);
            db.run(mark);
        }
    });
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

void bindTexts(QSqlQuery& query, const QStringList& texts)
{
    for (const QString& value : texts) {
        query.addBindValue(text(value));
        const std::optional<double> number = numberOf(value);
        query.addBindValue(number ? QVariant(*number) : QVariant(QMetaType::fromType<double>()));
    }
}

} // namespace

ImportResult Archive::importFile(const QString& path)
{
    // Rows go in a thousand at a time: one statement for the new observations, one to fetch
    // those the archive had, one for where they were seen.
    constexpr qsizetype kBatch = 1000;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString host = QSysInfo::machineHostName();
    const QString now = stamp(QDateTime::currentDateTime());
    const QStringList& fields = archivedFields();
    const Connection& db = *m_db;

    QStringList names;
    QStringList updates;
    for (const QString& field : fields) {
        names << column(field) << valueColumn(field);
        updates << column(field) + QStringLiteral(" = ?")
                << valueColumn(field) + QStringLiteral(" = ?");
    }
    return db.transaction([&] {
        QSqlQuery file = db.prepare(QStringLiteral(
            "INSERT INTO data_file (host, path, size, first_imported, "
            "last_imported) VALUES (?, ?, ?, ?, ?) ON CONFLICT (host, path) DO "
            "UPDATE SET size = excluded.size, last_imported = excluded.last_imported "
            "RETURNING id"));
        file.addBindValue(text(host));
        file.addBindValue(absolute);
        file.addBindValue(QFileInfo(path).size());
        file.addBindValue(now);
        file.addBindValue(now);
        db.run(file);
        if (!file.next())
            db.fail(file.lastError());
        const qint64 fileId = file.value(0).toLongLong();
        file.finish();
        QSqlQuery update = db.prepare(
            QStringLiteral(
                "UPDATE observation SET %1, comment_key = ?, changed_at = ? WHERE id = ?")
                .arg(updates.join(QStringLiteral(", "))));

        ImportResult result;
        std::vector<Incoming> batch;
        batch.reserve(size_t(kBatch));
        // A batch travels as one JSON text, its rows unpacked by the engine: one bound value a
        // statement, however many rows.
        const bool postgres = db.postgres();
        const QString rows = postgres
                                 ? QStringLiteral("jsonb_array_elements(CAST(? AS jsonb)) AS j")
                                 : QStringLiteral("json_each(?) AS j");
        const auto item = [postgres](int at, const char* type) {
            const QString value = QStringLiteral("(j.value ->> %1)").arg(at);
            return postgres && type
                       ? QStringLiteral("CAST(%1 AS %2)").arg(value, QLatin1String(type))
                       : value;
        };
        QStringList inserted{item(0, nullptr), item(1, "timestamp")};
        for (qsizetype i = 0; i < fields.size(); ++i)
            inserted << item(int(2 + 2 * i), nullptr) << item(int(3 + 2 * i), "double precision");
        const int commentAt = int(2 + 2 * fields.size());
        inserted << item(commentAt, nullptr);
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO observation (identity, taken, %1, comment_key, first_seen) "
                           "SELECT %2, ? FROM %3 WHERE true ON CONFLICT (identity) DO NOTHING "
                           "RETURNING id, identity")
                .arg(names.join(QStringLiteral(", ")), inserted.join(QStringLiteral(", ")), rows));
        QSqlQuery find = db.prepare(
            QStringLiteral("SELECT id, identity, %1 FROM observation WHERE identity IN (SELECT %2 "
                           "FROM %3)")
                .arg(names.join(QStringLiteral(", ")),
                     postgres ? QStringLiteral("j.value ->> 0") : QStringLiteral("j.value"), rows));
        QSqlQuery seen = db.prepare(
            QStringLiteral("INSERT INTO sighting (observation_id, data_file_id, record, "
                           "row_number, seen_at) SELECT %1, ?, %2, %3, ? FROM %4 WHERE true ON "
                           "CONFLICT (observation_id, data_file_id, record) DO UPDATE SET "
                           "row_number = excluded.row_number, seen_at = excluded.seen_at")
                .arg(item(0, "bigint"), item(1, "integer"), item(2, nullptr), rows));
        const auto json = [](const QJsonArray& array) {
            return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        };

        const auto flush = [&] {
            if (batch.empty())
                return;
            // The new ones.
            QJsonArray incoming;
            for (const Incoming& row : batch) {
                QJsonArray values{row.identity, row.taken.isNull()
                                                    ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(row.taken.toString())};
                for (const QString& value : row.texts) {
                    values << value;
                    const std::optional<double> number = numberOf(value);
                    values << (number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null));
                }
                values << row.commentKey;
                incoming << values;
            }
            // In the order of the marks: first_seen in the select list, then the rows.
            insert.addBindValue(now);
            insert.addBindValue(json(incoming));
            db.run(insert);
            QHash<QString, qint64> added;
            while (insert.next())
                added.insert(insert.value(1).toString(), insert.value(0).toLongLong());
            insert.finish();

            // Those the archive had: compared, and brought up to date where edited.
            struct Known
            {
                qint64 id;
                QStringList texts;
            };
            QHash<QString, Known> known;
            QJsonArray asked;
            QSet<QString> askedOnce;
            for (const Incoming& row : batch) {
                if (!added.contains(row.identity) && !askedOnce.contains(row.identity)) {
                    askedOnce.insert(row.identity);
                    asked << (postgres ? QJsonValue(QJsonArray{row.identity})
                                       : QJsonValue(row.identity));
                }
            }
            if (!asked.isEmpty()) {
                find.addBindValue(json(asked));
                db.run(find);
                while (find.next()) {
                    Known entry{find.value(0).toLongLong(), {}};
                    for (qsizetype i = 0; i < fields.size(); ++i)
                        entry.texts << find.value(int(2 + 2 * i)).toString();
                    known.insert(find.value(1).toString(), entry);
                }
                find.finish();
            }
            QJsonArray sightings;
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
                        bindTexts(update, row.texts);
                        update.addBindValue(text(row.commentKey));
                        update.addBindValue(now);
                        update.addBindValue(was->id);
                        db.run(update);
                        was->texts = row.texts;
                        ++result.changed;
                    }
                }
                sightings << QJsonArray{QString::number(id), row.record, row.rowNumber};
            }

            // Where each was seen.
            seen.addBindValue(fileId);
            seen.addBindValue(now);
            seen.addBindValue(json(sightings));
            db.run(seen);
            batch.clear();
        };

        dbf::Table table;
        std::vector<int> index;
        int identity[4] = {};
        int numberField = -1;
        int commentField = -1;
        int record = 0;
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
                for (int field : index)
                    row.texts << table.decode(table.cellBytes(data, field));
                QStringList key;
                for (int field : identity)
                    key << table.decode(table.cellBytes(data, field));
                row.identity = key.join(QLatin1Char('|'));
                const std::optional<QDateTime> taken = takenAt(key[0], key[1]);
                row.taken =
                    taken ? QVariant(stamp(*taken)) : QVariant(QMetaType::fromType<QString>());
                row.commentKey = table.decode(table.cellBytes(data, commentField)).toLower();
                row.rowNumber = table.decode(table.cellBytes(data, numberField));
                batch.push_back(std::move(row));
                if (qsizetype(batch.size()) >= kBatch)
                    flush();
            });
        flush();
        return result;
    });
}

qint64 Archive::storeTransfer(const Transfer& transfer)
{
    const Connection& db = *m_db;
    return db.transaction([&] {
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO transfer (received_at, host, port, device_type, version, "
                           "record_count, image) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
        insert.addBindValue(stamp(transfer.receivedAt));
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(text(transfer.port));
        insert.addBindValue(text(transfer.deviceType));
        insert.addBindValue(text(transfer.version));
        insert.addBindValue(transfer.recordCount);
        insert.addBindValue(transfer.image);
        db.run(insert);
        if (!insert.next())
            db.fail(insert.lastError());
        return insert.value(0).toLongLong();
    });
}

void Archive::search(const SearchQuery& query, const std::function<void(const Observation&)>& each)
{
    const Connection& db = *m_db;
    const QStringList& fields = archivedFields();
    QStringList texts;
    for (const QString& field : fields)
        texts << QStringLiteral("o.") + column(field);
    QStringList where;
    QVariantList values;
    if (query.from) {
        where << QStringLiteral("o.taken >= ?");
        values << stamp(*query.from);
    }
    if (query.to) {
        where << QStringLiteral("o.taken <= ?");
        values << stamp(*query.to);
    }
    const auto escaped = [](QString text) {
        text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        text.replace(QLatin1String("%"), QLatin1String("\\%"));
        text.replace(QLatin1String("_"), QLatin1String("\\_"));
        return QLatin1Char('%') + text + QLatin1Char('%');
    };
    if (!query.comment.isEmpty()) {
        where << QStringLiteral("o.comment_key LIKE ? ESCAPE '\\'");
        values << escaped(query.comment.toLower());
    }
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
        values << escaped(query.file);
    }
    QString sql =
        QStringLiteral("SELECT o.id, o.taken, %1, (SELECT d.path FROM sighting s JOIN data_file "
                       "d ON d.id = s.data_file_id WHERE s.observation_id = o.id ORDER BY "
                       "s.seen_at DESC, d.id DESC LIMIT 1), (SELECT s.record FROM sighting s WHERE "
                       "s.observation_id = o.id ORDER BY s.seen_at DESC, s.data_file_id DESC LIMIT "
                       "1) FROM observation o")
            .arg(texts.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY o.taken, o.id");
    if (query.limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(query.limit);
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
        each(observation);
    }
    if (select.lastError().isValid())
        db.fail(select.lastError());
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
    return stats;
}

} // namespace t7::archive
