// The archive's schema, one version after the other, for either engine, and the
// constructor that finds where a store stands and brings it to this program's version.

#include "archive/store.h"

#include "data/measurement.h"

namespace t7::archive {

namespace {

// The tables and functions an archive before version 5 kept in "public".
const char* const kPgTables[] = {"schema_info", "transfer",    "data_file",      "observation",
                                 "sighting",    "file_change", "file_change_row"};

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
} // namespace t7::archive
