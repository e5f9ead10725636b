// Where a store's schema stands, and the constructor that brings it to this program's
// version through each engine's steps (sql_sqlite.cpp, sql_postgresql.cpp).

#include "archive/engine_sql.h"
#include "archive/store.h"

#include "data/measurement.h"

namespace t7::archive {

QStringList version1Values(const QString& real)
{
    // Written down: a field added to the data files later comes with a version of its own.
    static const char* const fields[] = {"MODE", "EN_CH",   "DATE", "TIME", "T_1", "T_2",
                                         "T_3",  "COMMENT", "P_1",  "P_2",  "F",   "SER",
                                         "ST",   "D",       "A",    "P"};
    QStringList values;
    for (const char* field : fields)
        values << column(QLatin1String(field)) + QStringLiteral(" TEXT NOT NULL")
               << valueColumn(QLatin1String(field)) + QLatin1Char(' ') + real;
    return values;
}

QString identitySql(bool stripZeros)
{
    QStringList parts;
    for (const QString& field : identityFields()) {
        const QString value = stripZeros
                                  ? QStringLiteral("replace(%1, char(0), '')").arg(column(field))
                                  : column(field);
        parts << QStringLiteral("replace(replace(%1, '\\', '\\\\'), '|', '\\|')").arg(value);
    }
    return parts.join(QStringLiteral(" || '|' || "));
}

namespace {

// Whether this SQLite has the full-text tables with the trigram tokenizer (3.34 and later).
bool sqliteHasFullText(const QSqlQuery& answer)
{
    const QStringList version = answer.value(1).toString().split(QLatin1Char('.'));
    return answer.value(0).toInt() == 1 && version.size() >= 2 &&
           (version[0].toInt() > 3 || (version[0].toInt() == 3 && version[1].toInt() >= 34));
}

// Where the schema stands, read without writing anything.
struct SchemaState
{
    int version = 0;       // 0: not made yet
    bool inPublic = false; // PostgreSQL: made before version 5, in the schema "public"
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
    return state;
}

// Brings the store from where it stands to this program's version, one version after the
// other.
void migrate(const Archive::Connection& db, const SchemaState& state)
{
    const int found = state.version;
    if (db.postgres()) {
        db.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(QLatin1String(kPgSchema)));
        if (state.inPublic)
            for (const QString& statement : postgresRelocation())
                db.exec(statement);
    }
    bool fullText = false;
    if (!db.postgres() && found < 4) {
        QSqlQuery answer = db.exec(
            QStringLiteral("SELECT sqlite_compileoption_used('ENABLE_FTS5'), sqlite_version()"));
        fullText = answer.next() && sqliteHasFullText(answer);
    }
    for (int version = found + 1; version <= Archive::kSchemaVersion; ++version)
        for (const QString& statement :
             db.postgres() ? postgresSchemaStep(version) : sqliteSchemaStep(version, fullText))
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
} // namespace t7::archive
