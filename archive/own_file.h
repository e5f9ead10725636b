#pragma once

#include <QString>
#include <QtGlobal>

class QSqlError;

namespace t7::archive {

// The id our archives carry in their SQLite header ("T7AR"), so that another program's
// database is told apart before anything in it is touched.
inline constexpr quint32 kApplicationId = 0x54374152;

// What a SQLite archive file is, from its header alone.
enum class FileKind {
    New,     // empty or missing: ours to make
    Ours,    // carries our id
    Unmarked // a SQLite database without an id: ours from before the id, or another's
};

// The missing folders of `folder` made one by one, each for the user alone (0700); folders
// that were there keep their modes. Throws t7::Error naming `display`.
void makePrivateFolders(const QString& display, const QString& folder);

// The user's own archive file made ready: its missing folders made for the user alone
// (0700), the file made, or made again private, readable and writable by the user alone
// (0600). Then its header read without SQLite: a file that is no SQLite database, or
// another program's, is refused untouched. Throws t7::Error naming `display`.
FileKind prepareOwnFile(const QString& display, const QString& path);

// SQLite's failure in the operator's words, the cause named where the disk tells it (no
// space, the file size limit, a damaged file), SQLite's own text after it.
QString sqliteFailure(const QSqlError& error, const QString& path);
// Whether another connection holds the file for a moment: worth another try.
bool sqliteBusy(const QSqlError& error);

} // namespace t7::archive
