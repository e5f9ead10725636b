#pragma once

// Each engine's tables, one step per version, written down as they were released: a step
// never changes once a program that makes it has gone out. Not for use outside archive/.

#include <QStringList>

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

// The identity an observation's texts make, as an SQL expression over `column`s of the
// record key's fields (identityOf() in SQL); `strip` what SQLite may have kept of zero bytes.
QString identitySql(bool stripZeros);

} // namespace t7::archive
