// The archive's tables on SQLite, one version after the other.

#include "archive/schema_steps.h"
#include "archive/store.h"

namespace t7::archive {

namespace {

// Version 1: transfers, data files, observations and where they were seen.
QStringList version1()
{
    // The measurement fields as they were when version 1 was made, written down: a field
    // added to the data files later comes with a version of its own.
    static const char* const fields[] = {"MODE", "EN_CH",   "DATE", "TIME", "T_1", "T_2",
                                         "T_3",  "COMMENT", "P_1",  "P_2",  "F",   "SER",
                                         "ST",   "D",       "A",    "P"};
    QStringList values;
    for (const char* field : fields)
        values << column(QLatin1String(field)) + QStringLiteral(" TEXT NOT NULL")
               << valueColumn(QLatin1String(field)) + QStringLiteral(" REAL");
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
    default:
        return {};
    }
}

} // namespace t7::archive
