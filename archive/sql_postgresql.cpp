// The archive's SQL on PostgreSQL: its tables, one version after the other, in the schema
// "teskar7", and an import's statements.

#include "archive/engine_sql.h"
#include "archive/store.h"

namespace t7::archive {

namespace {

// Version 1: transfers, data files, observations and where they were seen.
QStringList version1()
{
    const QStringList values = version1Values(QStringLiteral("DOUBLE PRECISION"));
    return {
        QStringLiteral("CREATE TABLE schema_info (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE transfer (id BIGSERIAL PRIMARY KEY, received_at TIMESTAMP "
                       "NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL, device_type TEXT NOT "
                       "NULL, version TEXT NOT NULL, record_count INTEGER NOT NULL, image BYTEA "
                       "NOT NULL)"),
        QStringLiteral("CREATE TABLE data_file (id BIGSERIAL PRIMARY KEY, host TEXT NOT NULL, "
                       "path TEXT NOT NULL, size BIGINT NOT NULL, first_imported TIMESTAMP NOT "
                       "NULL, last_imported TIMESTAMP NOT NULL, UNIQUE (host, path))"),
        QStringLiteral("CREATE TABLE observation (id BIGSERIAL PRIMARY KEY, identity TEXT NOT NULL "
                       "UNIQUE, taken TIMESTAMP, %1, comment_key TEXT NOT NULL, first_seen "
                       "TIMESTAMP NOT NULL, changed_at TIMESTAMP)")
            .arg(values.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE sighting (observation_id BIGINT NOT NULL REFERENCES "
                       "observation (id), data_file_id BIGINT NOT NULL REFERENCES data_file (id), "
                       "record INTEGER NOT NULL, row_number TEXT NOT NULL, seen_at TIMESTAMP NOT "
                       "NULL, PRIMARY KEY (observation_id, data_file_id, record))"),
        QStringLiteral("CREATE INDEX observation_taken ON observation (taken, id)"),
        QStringLiteral("CREATE INDEX sighting_file ON sighting (data_file_id)"),
    };
}

// The triggers that keep a table's rows as they were added: no update, delete or truncate.
QStringList appendOnly(QLatin1String table)
{
    return {QStringLiteral("CREATE TRIGGER %1_fixed BEFORE UPDATE OR DELETE ON %1 FOR EACH ROW "
                           "EXECUTE FUNCTION teskar7_history_is_fixed()")
                .arg(table),
            QStringLiteral("CREATE TRIGGER %1_kept BEFORE TRUNCATE ON %1 FOR EACH STATEMENT "
                           "EXECUTE FUNCTION teskar7_history_is_fixed()")
                .arg(table)};
}

// Version 2: the change history of data files, append-only: nobody rewrites it, not even the
// tables' owner without dropping the triggers first.
QStringList version2()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE file_change (id BIGSERIAL PRIMARY KEY, change_key TEXT NOT "
                       "NULL UNIQUE, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, host TEXT NOT "
                       "NULL, path TEXT NOT NULL, kind TEXT NOT NULL, what TEXT NOT NULL, reason "
                       "TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE file_change_row (change_id BIGINT NOT NULL REFERENCES "
                       "file_change (id), seq INTEGER NOT NULL, record INTEGER NOT NULL, "
                       "row_number TEXT NOT NULL, field TEXT NOT NULL, old_text TEXT NOT NULL, "
                       "new_text TEXT NOT NULL, PRIMARY KEY (change_id, seq))"),
        QStringLiteral("CREATE INDEX file_change_path ON file_change (path, id)"),
        QStringLiteral(
            "CREATE FUNCTION teskar7_history_is_fixed() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN RAISE EXCEPTION 'the change history is append-only'; END $$"),
    };
    for (const char* table : {"file_change", "file_change_row"})
        statements << appendOnly(QLatin1String(table));
    return statements;
}

// Version 3: a sighting's references are kept by the import that writes them (the engine's
// checks locked both rows: a third of an import); the identity, only ever compared for
// equality, compares by its bytes instead of the server's language (a sixth of the insert
// on a Russian server).
QStringList version3()
{
    return {QStringLiteral("DO $$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM "
                           "pg_constraint WHERE conrelid = 'sighting'::regclass AND contype = "
                           "'f' LOOP EXECUTE format('ALTER TABLE sighting DROP CONSTRAINT %I', "
                           "c.conname); END LOOP; END $$"),
            QStringLiteral("ALTER TABLE observation ALTER COLUMN identity TYPE TEXT COLLATE "
                           "\"C\"")};
}

// Version 4: a trigram index of the comments, where the server has the extension and the
// owner may add it (else searches read the comments as before). The extension's operator
// class is named with its schema: the server may have it already, outside the archive's.
QStringList version4()
{
    return {QStringLiteral(
        "DO $$ DECLARE s text; BEGIN CREATE EXTENSION IF NOT EXISTS pg_trgm; SELECT "
        "quote_ident(n.nspname) INTO s FROM pg_extension e JOIN pg_namespace n ON n.oid = "
        "e.extnamespace WHERE e.extname = 'pg_trgm'; EXECUTE format('CREATE INDEX "
        "observation_comment ON observation USING gin (comment_key %s.gin_trgm_ops)', s); "
        "EXCEPTION WHEN OTHERS THEN RAISE NOTICE 'comments not indexed: %', SQLERRM; END $$")};
}

// Version 5: as on SQLite (the schema's compatibility, identities, comment keys, transfer
// keys, the observation a changed row held), and the server, not the program, says who
// made a change and when (what the program said is kept beside it); rows are added only to
// a change made in the same transaction; an observation keeps its identity, and every
// change of its values leaves a record no role may change.
QStringList version5()
{
    return {
        QStringLiteral("ALTER TABLE schema_info ADD COLUMN compatible INTEGER"),
        QStringLiteral("UPDATE observation SET identity = %1 WHERE identity <> %1")
            .arg(identitySql(false)),
        QStringLiteral("UPDATE observation SET comment_key = replace(comment_key, 'ё', 'е') WHERE "
                       "comment_key LIKE '%ё%'"),
        QStringLiteral("ALTER TABLE transfer ADD COLUMN transfer_key TEXT"),
        QStringLiteral("CREATE UNIQUE INDEX transfer_key ON transfer (transfer_key)"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_user TEXT"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_at TIMESTAMP"),
        QStringLiteral("ALTER TABLE file_change_row ADD COLUMN identity TEXT"),
        QStringLiteral("CREATE INDEX file_change_row_identity ON file_change_row (identity)"),
        QStringLiteral(
            "CREATE FUNCTION teskar7_change_stamped() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN NEW.claimed_user := NEW.user_name; NEW.claimed_at := NEW.at; "
            "NEW.user_name := session_user; NEW.at := localtimestamp(0); RETURN NEW; END $$"),
        QStringLiteral("CREATE TRIGGER file_change_stamped BEFORE INSERT ON file_change FOR EACH "
                       "ROW EXECUTE FUNCTION teskar7_change_stamped()"),
        QStringLiteral(
            "CREATE FUNCTION teskar7_row_of_new_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN IF NOT EXISTS (SELECT 1 FROM file_change WHERE id = NEW.change_id AND "
            "xmin::text::bigint = txid_current() % 4294967296) THEN RAISE EXCEPTION 'rows are "
            "added only to a change made in the same transaction'; END IF; RETURN NEW; END $$"),
        QStringLiteral("CREATE TRIGGER file_change_row_new BEFORE INSERT ON file_change_row FOR "
                       "EACH ROW EXECUTE FUNCTION teskar7_row_of_new_change()"),
        QStringLiteral("CREATE TABLE observation_change (id BIGSERIAL PRIMARY KEY, observation_id "
                       "BIGINT NOT NULL, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, before "
                       "JSONB NOT NULL, after JSONB NOT NULL)"),
        QStringLiteral(
            "CREATE FUNCTION teskar7_observation_kept() RETURNS trigger LANGUAGE plpgsql "
            "SECURITY DEFINER SET search_path = teskar7, pg_catalog AS $$ BEGIN IF "
            "NEW.identity IS DISTINCT FROM OLD.identity OR NEW.id <> OLD.id THEN RAISE "
            "EXCEPTION 'an observation keeps its identity'; END IF; INSERT INTO "
            "observation_change (observation_id, at, user_name, before, after) VALUES (OLD.id, "
            "localtimestamp(0), session_user, to_jsonb(OLD), to_jsonb(NEW)); RETURN NEW; END $$"),
        QStringLiteral("CREATE TRIGGER observation_kept BEFORE UPDATE ON observation FOR EACH ROW "
                       "EXECUTE FUNCTION teskar7_observation_kept()"),
        QStringLiteral("CREATE TRIGGER observation_change_fixed BEFORE UPDATE OR DELETE ON "
                       "observation_change FOR EACH ROW EXECUTE FUNCTION "
                       "teskar7_history_is_fixed()"),
        QStringLiteral("CREATE TRIGGER observation_change_kept BEFORE TRUNCATE ON "
                       "observation_change FOR EACH STATEMENT EXECUTE FUNCTION "
                       "teskar7_history_is_fixed()"),
    };
}

// Version 6: as on SQLite (calibration curves and verdicts, append-only), and the server
// says who added one and when, as for a change.
QStringList version6()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE curve (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, version "
                       "INTEGER NOT NULL, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, host "
                       "TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, claimed_at "
                       "TIMESTAMP, UNIQUE (name, version))"),
        QStringLiteral("CREATE TABLE verdict (id BIGSERIAL PRIMARY KEY, verdict_key TEXT NOT NULL "
                       "UNIQUE, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, host TEXT NOT "
                       "NULL, path TEXT NOT NULL, series INTEGER NOT NULL, body TEXT NOT NULL, "
                       "claimed_user TEXT, claimed_at TIMESTAMP)"),
        QStringLiteral("CREATE INDEX verdict_path ON verdict (path, id)"),
        QStringLiteral("CREATE TABLE outlier_rule (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, "
                       "version INTEGER NOT NULL, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, "
                       "host TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, claimed_at "
                       "TIMESTAMP, UNIQUE (name, version))"),
    };
    for (const char* table : {"curve", "verdict", "outlier_rule"})
        statements << QStringLiteral("CREATE TRIGGER %1_stamped BEFORE INSERT ON %1 FOR EACH ROW "
                                     "EXECUTE FUNCTION teskar7_change_stamped()")
                          .arg(QLatin1String(table))
                   << appendOnly(QLatin1String(table));
    return statements;
}

// Version 7: as on SQLite (the lab's details and its protocols, append-only), stamped by the
// server as curves are.
QStringList version7()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE lab_details (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, "
                       "version INTEGER NOT NULL, at TIMESTAMP NOT NULL, user_name TEXT NOT NULL, "
                       "host TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, claimed_at "
                       "TIMESTAMP, UNIQUE (name, version))"),
        QStringLiteral("CREATE TABLE protocol_counter (prefix TEXT NOT NULL, year INTEGER NOT "
                       "NULL, last_number INTEGER NOT NULL, PRIMARY KEY (prefix, year))"),
        QStringLiteral("CREATE TABLE protocol (id BIGSERIAL PRIMARY KEY, number TEXT NOT NULL "
                       "UNIQUE, year INTEGER NOT NULL, counter INTEGER NOT NULL, at TIMESTAMP NOT "
                       "NULL, user_name TEXT NOT NULL, host TEXT NOT NULL, replaces TEXT "
                       "REFERENCES protocol (number), inputs TEXT NOT NULL, pdf BYTEA NOT NULL, "
                       "claimed_user TEXT, claimed_at TIMESTAMP)"),
        QStringLiteral("CREATE UNIQUE INDEX protocol_replaces ON protocol (replaces) WHERE "
                       "replaces IS NOT NULL"),
    };
    for (const char* table : {"lab_details", "protocol"})
        statements << QStringLiteral("CREATE TRIGGER %1_stamped BEFORE INSERT ON %1 FOR EACH ROW "
                                     "EXECUTE FUNCTION teskar7_change_stamped()")
                          .arg(QLatin1String(table))
                   << appendOnly(QLatin1String(table));
    return statements;
}

} // namespace

QStringList postgresSchemaStep(int version)
{
    switch (version) {
    case 1:
        return version1();
    case 2:
        return version2();
    case 3:
        return version3();
    case 4:
        return version4();
    case 5:
        return version5();
    case 6:
        return version6();
    case 7:
        return version7();
    default:
        return {};
    }
}

QStringList postgresRelocation()
{
    QStringList statements;
    // Those the archive's version has: the history came with version 2.
    for (const char* table : {"schema_info", "transfer", "data_file", "observation", "sighting",
                              "file_change", "file_change_row"})
        statements << QStringLiteral("ALTER TABLE IF EXISTS public.%1 SET SCHEMA %2")
                          .arg(QLatin1String(table), QLatin1String(kPgSchema));
    statements << QStringLiteral(
                      "DO $$ BEGIN IF to_regprocedure('public.teskar7_history_is_fixed()') IS NOT "
                      "NULL THEN ALTER FUNCTION public.teskar7_history_is_fixed() SET SCHEMA %1; "
                      "END IF; END $$")
                      .arg(QLatin1String(kPgSchema));
    return statements;
}

ImportSql postgresImportSql(const QStringList& names)
{
    ImportSql sql;
    // The driver sends every bound value as a literal of its own: a batch travels as one
    // array a column instead, the same statement for every batch, which the server reads in
    // two thirds of the time the same rows take as JSON.
    sql.arrays = true;
    sql.batchRows = 1000;
    sql.placeholders = placeholderNames(names.size() + 4);
    // A row updated has the updating transaction in xmax.
    sql.fileRow = QStringLiteral(
        "INSERT INTO data_file (host, path, size, first_imported, last_imported) VALUES (?, ?, "
        "?, ?, ?) ON CONFLICT (host, path) DO UPDATE SET size = excluded.size, last_imported = "
        "excluded.last_imported RETURNING id, xmax = 0");
    sql.find = QStringLiteral("SELECT id, identity, %1 FROM observation WHERE identity = ANY "
                              "(CAST(? AS text[]))")
                   .arg(names.join(QStringLiteral(", ")));
    QStringList arrays{QStringLiteral("CAST(? AS text[])"),
                       QStringLiteral("CAST(? AS timestamp[])")};
    for (qsizetype i = 0; i < names.size(); i += 2)
        arrays << QStringLiteral("CAST(? AS text[])") << QStringLiteral("CAST(? AS float8[])");
    arrays << QStringLiteral("CAST(? AS text[])");
    const QString insert =
        QStringLiteral("INSERT INTO observation (identity, taken, %1, comment_key, first_seen) "
                       "SELECT u.*, CAST(? AS timestamp) FROM unnest(%2) AS u WHERE true ON "
                       "CONFLICT (identity) DO NOTHING RETURNING id, identity")
            .arg(names.join(QStringLiteral(", ")), arrays.join(QStringLiteral(", ")));
    sql.insertObservations = [insert](qsizetype) { return insert; };
    sql.insertSightings = [](qsizetype, bool seenBefore) {
        // The check for records seen before costs a third of the insert: only where the file
        // was seen before.
        return QStringLiteral("INSERT INTO sighting (observation_id, data_file_id, record, "
                              "row_number, seen_at) SELECT u.o, ?, u.r, u.n, CAST(? AS timestamp) "
                              "FROM unnest(CAST(? AS bigint[]), CAST(? AS integer[]), CAST(? AS "
                              "text[])) AS u (o, r, n) WHERE true") +
               (seenBefore ? QStringLiteral(" ON CONFLICT (observation_id, data_file_id, record) "
                                            "DO UPDATE SET row_number = excluded.row_number, "
                                            "seen_at = excluded.seen_at")
                           : QString());
    };
    sql.forgetStale = QStringLiteral(
        "DELETE FROM sighting WHERE data_file_id = ? AND seen_at <> CAST(? AS timestamp)");
    return sql;
}

} // namespace t7::archive
