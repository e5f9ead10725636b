#include "archive/own_file.h"

#include "common/disk_file.h"
#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStorageInfo>
#include <QThread>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace t7::archive {

namespace {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// SQLite's primary result codes the operator is told about.
enum SqliteCode {
    Busy = 5,
    Locked = 6,
    ReadOnly = 8,
    IoError = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    NotADatabase = 26,
};

} // namespace

void makePrivateFolders(const QString& display, const QString& folder)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    for (QString at = absolute; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& at : std::as_const(missing))
        if (!QDir().mkdir(at, kPrivateFolder) && !QFileInfo(at).isDir())
            throw Error(QStringLiteral("Архив %1: не удалось создать папку %2").arg(display, at));
}

namespace {

// Whether nobody but the user may read or write the file.
bool isPrivate(const QString& path)
{
#ifdef Q_OS_UNIX
    return (QFileInfo(path).permissions() &
            ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser)) ==
           QFileDevice::Permissions();
#else
    Q_UNUSED(path);
    return true; // the user's profile folder is private there
#endif
}

#ifdef Q_OS_UNIX
// The largest of the archive's files, which the process's size limit bounds.
qint64 largestPart(const QString& path)
{
    qint64 largest = 0;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"})
        largest = std::max(largest, QFileInfo(path + QLatin1String(suffix)).size());
    return largest;
}
#endif

// Why the disk refused the archive's write, where it can be told: no space left on it, or
// the file grown to the size limit the process runs under. Nothing otherwise.
QString diskCause(const QString& path)
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        largestPart(path) + 65536 >= qint64(limit.rlim_cur))
        return systemErrorText(EFBIG);
#endif
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() < 1024 * 1024)
        return systemErrorText(ENOSPC);
    return {};
}

int codeOf(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1; // an extended code carries its primary one in the low byte
}

} // namespace

FileKind prepareOwnFile(const QString& display, const QString& path)
{
    const QFileInfo info(path);
    makePrivateFolders(display, info.absolutePath());
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile) &&
            !QFileInfo::exists(path)) // another program may have made it meanwhile
            throw Error(
                QStringLiteral("Не удалось создать архив %1: %2").arg(display, file.errorString()));
    }
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("Архив %1: это не файл").arg(display));
    // Made private whatever it was; SQLite gives its journal files the same mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString part = path + QLatin1String(suffix);
        if (QFileInfo::exists(part) && !isPrivate(part) &&
            (!QFile::setPermissions(part, kPrivateFile) || !isPrivate(part)))
            throw Error(QStringLiteral("Архив %1: файл %2 читают и другие пользователи, и сделать "
                                       "его только своим не удалось")
                            .arg(display, part));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Архив %1 не открывается: %2").arg(display, file.errorString()));
    // Another program making the archive at this moment may grow the file between our read
    // and our look at its size, and moving a new archive out of its write-ahead log it first
    // makes the file long enough and then writes the pages: a first page not there yet, or of
    // zeros, is read again for a while before it counts as damage.
    QByteArray header;
    for (int tries = 0;; ++tries) {
        file.seek(0);
        header = file.read(100);
        if (header.isEmpty() && file.size() == 0)
            return FileKind::New;
        const bool unwritten = header.isEmpty() || header.count('\0') == header.size();
        if (!unwritten || tries == 40)
            break;
        if (!header.isEmpty())
            QThread::msleep(50);
    }
    if (header.size() < 100 || !header.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        throw Error(QStringLiteral("Архив %1: файл поврежден или это не архив программы (не база "
                                   "SQLite); он не изменен")
                        .arg(display));
    // The application id, a big-endian number at byte 68.
    const auto byte = [&header](int at) { return quint32(quint8(header[at])); };
    const quint32 id = byte(68) << 24 | byte(69) << 16 | byte(70) << 8 | byte(71);
    if (id == kApplicationId)
        return FileKind::Ours;
    if (id != 0)
        throw Error(QStringLiteral("Архив %1: это база данных другой программы; она не изменена")
                        .arg(display));
    return FileKind::Unmarked;
}

QString sqliteFailure(const QSqlError& error, const QString& path)
{
    QString cause;
    switch (codeOf(error)) {
    case Busy:
    case Locked:
        cause = QStringLiteral("архив занят другой программой");
        break;
    case ReadOnly:
        cause = QStringLiteral("нет права записи в файл архива");
        break;
    case Full:
        cause = diskCause(path);
        if (cause.isEmpty())
            cause = systemErrorText(ENOSPC);
        break;
    case IoError:
    case CantOpen:
        cause = diskCause(path);
        if (cause.isEmpty())
            cause = codeOf(error) == IoError
                        ? systemErrorText(EIO)
                        : QStringLiteral("файл архива или его журнал не открываются");
        break;
    case Corrupt:
    case NotADatabase:
        cause = QStringLiteral("файл архива поврежден");
        break;
    default:
        return error.text();
    }
    const QString detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return detail.isEmpty() ? cause : cause + QStringLiteral(" (") + detail + QLatin1Char(')');
}

bool sqliteBusy(const QSqlError& error)
{
    const int code = codeOf(error);
    return code == Busy || code == Locked;
}

} // namespace t7::archive
