#pragma once

// Each engine's SQL in a file of its own (sql_sqlite.cpp, sql_postgresql.cpp): its
// tables, one step per version, written down as they were released (a step never changes
// once a program that makes it has gone out), and the statements an import runs. Not for
// use outside archive/.

#include <QStringList>

#include <functional>

namespace t7::archive {

// The statements that bring a SQLite archive from `version` − 1 to `version`; `fullText`
// when this SQLite has full-text tables with the trigram tokenizer.
QStringList sqliteSchemaStep(int version, bool fullText);

// The statements that bring a PostgreSQL archive from `version` − 1 to `version`, in the
// archive's own schema.
QStringList postgresSchemaStep(int version);
// The statements that move an archive made before version 5 from the schema "public" into
// the archive's own.
QStringList postgresRelocation();

// The statements an import runs, as one engine writes them. `names` are the observation's
// value columns (each field's text and number).
struct ImportSql
{
    qsizetype batchRows = 0; // rows a batch
    // The names values are bound by (":v0", ":v1", …): enough for an observation, and on an
    // engine that binds rows, for a batch of them.
    QStringList placeholders;
    // The data file's row made or brought up to date: its id, and whether this import made
    // it (none but this import can then have seen the file).
    QString fileRow;
    // The observations a batch's identities name: id, identity, then `names`.
    QString find;
    // New observations (identity, time, `names`, comment key, when first seen), those the
    // archive has left out: RETURNING id, identity. `rows` of them where bound by row.
    std::function<QString(qsizetype rows)> insertObservations;
    // Where each was seen (observation, file, record, row number, when); `seenBefore` when
    // the file may hold records seen before, which are then seen again.
    std::function<QString(qsizetype rows, bool seenBefore)> insertSightings;
    // The sightings of the file this import did not renew (the file's id, the import's time).
    QString forgetStale;
    // A batch travels as one array a column, the same statements for every batch
    // (PostgreSQL); else as rows of bound values.
    bool arrays = false;
};
ImportSql sqliteImportSql(const QStringList& names);
ImportSql postgresImportSql(const QStringList& names);

// The columns of an observation's values in version 1, a text and a number of the `real`
// type for each measurement field as it was then.
QStringList version1Values(const QString& real);

// The identity an observation's texts make, as an SQL expression over `column`s of the
// record key's fields (identityOf() in SQL); `strip` what SQLite may have kept of zero bytes.
QString identitySql(bool stripZeros);

} // namespace t7::archive
