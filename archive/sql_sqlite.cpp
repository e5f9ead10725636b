// The archive's SQL on SQLite: its tables, one version after the other, and an import's
// statements.

#include "archive/engine_sql.h"
#include "archive/store.h"

namespace t7::archive {

namespace {

// Version 1: transfers, data files, observations and where they were seen.
QStringList version1()
{
    const QStringList values = version1Values(QStringLiteral("REAL"));
    return {
        QStringLiteral("CREATE TABLE schema_info (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE transfer (id INTEGER PRIMARY KEY AUTOINCREMENT, received_at "
                       "TEXT NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL, device_type TEXT "
                       "NOT NULL, version TEXT NOT NULL, record_count INTEGER NOT NULL, image BLOB "
                       "NOT NULL)"),
        QStringLiteral("CREATE TABLE data_file (id INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT "
                       "NOT NULL, path TEXT NOT NULL, size BIGINT NOT NULL, first_imported TEXT "
                       "NOT NULL, last_imported TEXT NOT NULL, UNIQUE (host, path))"),
        QStringLiteral("CREATE TABLE observation (id INTEGER PRIMARY KEY AUTOINCREMENT, identity "
                       "TEXT NOT NULL UNIQUE, taken TEXT, %1, comment_key TEXT NOT NULL, "
                       "first_seen TEXT NOT NULL, changed_at TEXT)")
            .arg(values.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE sighting (observation_id BIGINT NOT NULL REFERENCES "
                       "observation (id), data_file_id BIGINT NOT NULL REFERENCES data_file (id), "
                       "record INTEGER NOT NULL, row_number TEXT NOT NULL, seen_at TEXT NOT NULL, "
                       "PRIMARY KEY (observation_id, data_file_id, record))"),
        QStringLiteral("CREATE INDEX observation_taken ON observation (taken, id)"),
        QStringLiteral("CREATE INDEX sighting_file ON sighting (data_file_id)"),
    };
}

// Version 2: the change history of data files, append-only, and the queue of changes
// waiting for a lab's server.
QStringList version2()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE file_change (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "change_key TEXT NOT NULL UNIQUE, at TEXT NOT NULL, user_name TEXT NOT "
                       "NULL, host TEXT NOT NULL, path TEXT NOT NULL, kind TEXT NOT NULL, what "
                       "TEXT NOT NULL, reason TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE file_change_row (change_id BIGINT NOT NULL REFERENCES "
                       "file_change (id), seq INTEGER NOT NULL, record INTEGER NOT NULL, "
                       "row_number TEXT NOT NULL, field TEXT NOT NULL, old_text TEXT NOT NULL, "
                       "new_text TEXT NOT NULL, PRIMARY KEY (change_id, seq))"),
        QStringLiteral("CREATE INDEX file_change_path ON file_change (path, id)"),
        QStringLiteral("CREATE TABLE pending_change (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "target TEXT NOT NULL, body TEXT NOT NULL)"),
    };
    // Nobody rewrites the history.
    for (const char* table : {"file_change", "file_change_row"})
        for (const char* what : {"UPDATE", "DELETE"})
            statements << QStringLiteral("CREATE TRIGGER %1_%2_fixed BEFORE %2 ON %1 BEGIN "
                                         "SELECT RAISE(ABORT, 'the change history is "
                                         "append-only'); END")
                              .arg(QLatin1String(table), QLatin1String(what));
    return statements;
}

// Version 3: a sighting's references to its observation and data file are kept by the import
// that writes them, in the same transaction, to rows nobody deletes (the engine's checks cost
// two lookups a sighting). SQLite changes a table's constraints by making it anew.
QStringList version3()
{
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

// Version 4: each different comment once, in a full-text table of its three-letter runs that
// triggers fill, and the observations of a comment found by a second index: a lab writes the
// same comment on many rows, and an import pays for a comment only the first time. Without
// full-text tables, searches read the comments as before.
QStringList version4(bool fullText)
{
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

// Version 5: the schema's row says the oldest version whose program may still write it; an
// identity escapes the bar that joins its parts; a comment's key reads "ё" as "е"; a
// changed row names the observation it held; a transfer carries a key of its own, and the
// transfers that wait for a lab's server are queued as changes are.
QStringList version5()
{
    return {
        QStringLiteral("ALTER TABLE schema_info ADD COLUMN compatible INTEGER"),
        QStringLiteral("UPDATE observation SET identity = %1 WHERE identity <> %1")
            .arg(identitySql(true)),
        QStringLiteral("UPDATE observation SET comment_key = replace(comment_key, 'ё', 'е') WHERE "
                       "comment_key LIKE '%ё%'"),
        QStringLiteral("ALTER TABLE transfer ADD COLUMN transfer_key TEXT"),
        QStringLiteral("CREATE UNIQUE INDEX transfer_key ON transfer (transfer_key)"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_user TEXT"),
        QStringLiteral("ALTER TABLE file_change ADD COLUMN claimed_at TEXT"),
        QStringLiteral("ALTER TABLE file_change_row ADD COLUMN identity TEXT"),
        QStringLiteral("CREATE INDEX file_change_row_identity ON file_change_row (identity)"),
        QStringLiteral("CREATE TABLE pending_transfer (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "target TEXT NOT NULL, transfer_id INTEGER NOT NULL)"),
    };
}

// Version 6: the lab's calibration curves and outlier rules, a version a row (an edit makes a
// new version), and the verdicts given on series, each with everything it was made from; none
// is ever changed nor deleted.
QStringList version6()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE curve (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                       "NULL, version INTEGER NOT NULL, at TEXT NOT NULL, user_name TEXT NOT NULL, "
                       "host TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, claimed_at "
                       "TEXT, UNIQUE (name, version))"),
        QStringLiteral("CREATE TABLE verdict (id INTEGER PRIMARY KEY AUTOINCREMENT, verdict_key "
                       "TEXT NOT NULL UNIQUE, at TEXT NOT NULL, user_name TEXT NOT NULL, host TEXT "
                       "NOT NULL, path TEXT NOT NULL, series INTEGER NOT NULL, body TEXT NOT NULL, "
                       "claimed_user TEXT, claimed_at TEXT)"),
        QStringLiteral("CREATE INDEX verdict_path ON verdict (path, id)"),
        QStringLiteral("CREATE TABLE outlier_rule (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT "
                       "NOT NULL, version INTEGER NOT NULL, at TEXT NOT NULL, user_name TEXT NOT "
                       "NULL, host TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, "
                       "claimed_at TEXT, UNIQUE (name, version))"),
    };
    for (const char* table : {"curve", "verdict", "outlier_rule"})
        for (const char* what : {"UPDATE", "DELETE"})
            statements << QStringLiteral("CREATE TRIGGER %1_%2_fixed BEFORE %2 ON %1 BEGIN "
                                         "SELECT RAISE(ABORT, 'curves, rules and verdicts "
                                         "are append-only'); END")
                              .arg(QLatin1String(table), QLatin1String(what));
    return statements;
}

// Version 7: the lab's details, kept a version at a time, and the test protocols it issued,
// each with its PDF and everything it was made from, numbered by a counter per prefix and
// year; a protocol is never changed, and replaced at most once.
QStringList version7()
{
    QStringList statements{
        QStringLiteral("CREATE TABLE lab_details (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT "
                       "NOT NULL, version INTEGER NOT NULL, at TEXT NOT NULL, user_name TEXT NOT "
                       "NULL, host TEXT NOT NULL, body TEXT NOT NULL, claimed_user TEXT, "
                       "claimed_at TEXT, UNIQUE (name, version))"),
        QStringLiteral("CREATE TABLE protocol_counter (prefix TEXT NOT NULL, year INTEGER NOT "
                       "NULL, last_number INTEGER NOT NULL, PRIMARY KEY (prefix, year))"),
        QStringLiteral("CREATE TABLE protocol (id INTEGER PRIMARY KEY AUTOINCREMENT, number TEXT "
                       "NOT NULL UNIQUE, year INTEGER NOT NULL, counter INTEGER NOT NULL, at TEXT "
                       "NOT NULL, user_name TEXT NOT NULL, host TEXT NOT NULL, replaces TEXT "
                       "REFERENCES protocol (number), inputs TEXT NOT NULL, pdf BLOB NOT NULL, "
                       "claimed_user TEXT, claimed_at TEXT)"),
        QStringLiteral("CREATE UNIQUE INDEX protocol_replaces ON protocol (replaces) WHERE "
                       "replaces IS NOT NULL"),
    };
    for (const char* table : {"lab_details", "protocol"})
        for (const char* what : {"UPDATE", "DELETE"})
            statements << QStringLiteral("CREATE TRIGGER %1_%2_fixed BEFORE %2 ON %1 BEGIN "
                                         "SELECT RAISE(ABORT, 'lab details and protocols are "
                                         "append-only'); END")
                              .arg(QLatin1String(table), QLatin1String(what));
    return statements;
}

} // namespace

QStringList sqliteSchemaStep(int version, bool fullText)
{
    switch (version) {
    case 1:
        return version1();
    case 2:
        return version2();
    case 3:
        return version3();
    case 4:
        return version4(fullText);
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

ImportSql sqliteImportSql(const QStringList& names)
{
    const qsizetype observationWidth = names.size() + 4;
    const qsizetype sightingWidth = 5;
    // Preparing a statement of many bound rows takes time growing with the square of them.
    const qsizetype batchRows = 100;
    const QStringList placeholders = placeholderNames(batchRows * observationWidth);
    // `rows` rows of `width` of the placeholders each, in order: (:v0,:v1,…),(…).
    const auto namedRows = [placeholders](qsizetype rows, qsizetype width) {
        QStringList all;
        for (qsizetype r = 0; r < rows; ++r)
            all << QLatin1Char('(') + placeholders.mid(r * width, width).join(QLatin1Char(',')) +
                       QLatin1Char(')');
        return all.join(QLatin1Char(','));
    };
    ImportSql sql;
    sql.batchRows = batchRows;
    sql.placeholders = placeholders;
    sql.fileRow = QStringLiteral(
        "INSERT INTO data_file (host, path, size, first_imported, last_imported) VALUES (?, ?, "
        "?, ?, ?) ON CONFLICT (host, path) DO UPDATE SET size = excluded.size, last_imported = "
        "excluded.last_imported RETURNING id, false");
    // The identities as one JSON list.
    sql.find = QStringLiteral("SELECT id, identity, %1 FROM observation WHERE identity IN "
                              "(SELECT value FROM json_each(?))")
                   .arg(names.join(QStringLiteral(", ")));
    sql.insertObservations = [names, namedRows, observationWidth](qsizetype rows) {
        return QStringLiteral("INSERT INTO observation (identity, taken, %1, comment_key, "
                              "first_seen) VALUES %2 ON CONFLICT (identity) DO NOTHING RETURNING "
                              "id, identity")
            .arg(names.join(QStringLiteral(", ")), namedRows(rows, observationWidth));
    };
    sql.insertSightings = [namedRows, sightingWidth](qsizetype rows, bool seenBefore) {
        return QStringLiteral("INSERT INTO sighting (observation_id, data_file_id, record, "
                              "row_number, seen_at) VALUES ") +
               namedRows(rows, sightingWidth) +
               (seenBefore ? QStringLiteral(" ON CONFLICT (observation_id, data_file_id, record) "
                                            "DO UPDATE SET row_number = excluded.row_number, "
                                            "seen_at = excluded.seen_at")
                           : QString());
    };
    sql.forgetStale =
        QStringLiteral("DELETE FROM sighting WHERE data_file_id = ? AND seen_at <> ?");
    return sql;
}

} // namespace t7::archive
