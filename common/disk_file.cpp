#include "common/disk_file.h"

#include "common/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace t7 {

QString systemErrorText(int code)
{
    return QString::fromUtf8(systemErrorUtf8(code));
}

#ifdef Q_OS_WIN

namespace {

qint64 positionedRead(int handle, char* data, qint64 length, qint64 offset)
{
    if (_lseeki64(handle, offset, SEEK_SET) < 0)
        return -1;
    return _read(handle, data, unsigned(std::min<qint64>(length, 1 << 30)));
}

qint64 positionedWrite(int handle, const char* data, qint64 length, qint64 offset)
{
    if (_lseeki64(handle, offset, SEEK_SET) < 0)
        return -1;
    return _write(handle, data, unsigned(std::min<qint64>(length, 1 << 30)));
}

int openHandle(const QString& path, int flags)
{
    int handle = -1;
    flags |= _O_BINARY | _O_NOINHERIT;
    _wsopen_s(&handle, reinterpret_cast<const wchar_t*>(path.utf16()), flags, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
    return handle;
}

} // namespace

#else

namespace {

qint64 positionedRead(int handle, char* data, qint64 length, qint64 offset)
{
    return ::pread(handle, data, size_t(length), off_t(offset));
}

qint64 positionedWrite(int handle, const char* data, qint64 length, qint64 offset)
{
    return ::pwrite(handle, data, size_t(length), off_t(offset));
}

int openHandle(const QString& path, int flags)
{
    // Not blocking: opening a FIFO would otherwise wait for a writer before the check below
    // can refuse it. Regular files ignore the flag.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
}

} // namespace

#endif

std::unique_ptr<DiskFile> DiskFile::open(const QString& path, Mode mode, QString& error,
                                         WriteFaults* faults)
{
    const int flags = mode == Mode::ReadOnly    ? O_RDONLY
                      : mode == Mode::ReadWrite ? O_RDWR
                      : mode == Mode::CreateNew ? O_RDWR | O_CREAT | O_EXCL
                                                : O_RDWR | O_CREAT | O_TRUNC;
    const int handle = openHandle(path, flags);
    if (handle < 0) {
        error = systemErrorText(errno);
        return nullptr;
    }
    std::unique_ptr<DiskFile> file(new DiskFile(handle, faults));
#ifndef Q_OS_WIN
    // A folder, a pipe or a device is no file of ours: reading a FIFO would wait forever.
    struct stat info
    {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        error =
            S_ISDIR(info.st_mode) ? systemErrorText(EISDIR) : QStringLiteral("это не обычный файл");
        return nullptr;
    }
#endif
    return file;
}

DiskFile::~DiskFile()
{
#ifdef Q_OS_WIN
    _close(m_handle);
#else
    ::close(m_handle);
#endif
}

bool DiskFile::failed(int code)
{
    m_error = code;
    return false;
}

qint64 DiskFile::size()
{
#ifdef Q_OS_WIN
    struct _stat64 info
    {};
    if (_fstat64(m_handle, &info) != 0)
#else
    struct stat info
    {};
    if (::fstat(m_handle, &info) != 0)
#endif
    {
        m_error = errno;
        return -1;
    }
    return qint64(info.st_size);
}

bool DiskFile::read(qint64 offset, char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 got = positionedRead(m_handle, data + done, length - done, offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(errno);
        if (got == 0)
            return failed(EIO); // the file is shorter than it said
        done += got;
    }
    return true;
}

bool DiskFile::write(qint64 offset, const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        qint64 allowed = length - done;
        if (m_faults) {
            int code = 0;
            allowed = std::min(allowed, m_faults->allow(allowed, code));
            if (allowed <= 0)
                return failed(code);
        }
        const qint64 put = positionedWrite(m_handle, data + done, allowed, offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return failed(errno);
        if (put == 0)
            return failed(ENOSPC); // a write that takes nothing: the disk is full
        done += put;
    }
    return true;
}

bool DiskFile::resize(qint64 length)
{
#ifdef Q_OS_WIN
    if (_chsize_s(m_handle, length) == 0)
#else
    if (::ftruncate(m_handle, off_t(length)) == 0)
#endif
        return true;
    return failed(errno);
}

bool DiskFile::sync()
{
#ifdef Q_OS_WIN
    if (_commit(m_handle) == 0)
#else
    if (::fsync(m_handle) == 0)
#endif
        return true;
    return failed(errno);
}

bool DiskFile::isAt(const QString& path) const
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return true; // a file open here cannot be removed or replaced there
#else
    struct stat opened
    {};
    struct stat named
    {};
    return ::fstat(m_handle, &opened) == 0 &&
           ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#endif
}

bool DiskFile::lock()
{
#ifdef Q_OS_WIN
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(m_handle));
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole) != 0)
        return true;
    return failed(EACCES);
#else
    // Advisory locks: other programs may still read the file.
    if (::flock(m_handle, LOCK_EX | LOCK_NB) != 0)
        return failed(errno);
    struct flock whole
    {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    // Held by this open file, so closing another descriptor of the same file elsewhere in
    // the program does not drop it, as it would a classic record lock.
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    if (::fcntl(m_handle, command, &whole) != 0) {
        const int code = errno;
        ::flock(m_handle, LOCK_UN);
        return failed(code);
    }
    return true;
#endif
}

QString DiskFile::errorString() const
{
    return systemErrorText(m_error);
}

bool replaceFile(const QString& from, const QString& to, QString& error)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()),
                    reinterpret_cast<const wchar_t*>(to.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = systemErrorText(EACCES);
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = systemErrorText(errno);
#endif
    return false;
}

QString notAnOutputFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? systemErrorText(EISDIR) : QStringLiteral("это не обычный файл");
}

namespace {

// "NAME.k3Xq9a.new~" beside "NAME", and the plain "NAME.new~" of earlier versions.
QRegularExpression temporaryNames(const QString& target)
{
    return QRegularExpression(QStringLiteral("^%1(\\.[A-Za-z0-9]{6})?\\.new~$")
                                  .arg(QRegularExpression::escape(QFileInfo(target).fileName())));
}

} // namespace

void removeLeftTemporaries(const QString& target)
{
    const QDir folder = QFileInfo(target).absoluteDir();
    const QRegularExpression names = temporaryNames(target);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!names.match(name).hasMatch())
            continue;
        const QString path = folder.filePath(name);
        QString ignored;
        std::unique_ptr<DiskFile> file = DiskFile::open(path, DiskFile::Mode::ReadWrite, ignored);
        if (file && file->lock()) {
#ifdef Q_OS_WIN
            file.reset(); // an open file is not removed there
#endif
            // Elsewhere removed while still locked: a writer that has just made the file and
            // waits for the lock finds it gone once it has the lock.
            QFile::remove(path);
        }
    }
}

FileBeside::FileBeside(QString target, QString path, std::unique_ptr<DiskFile> file)
    : m_target(std::move(target)), m_path(std::move(path)), m_file(std::move(file))
{}

QString writtenPath(const QString& path, QString& error)
{
    // A symbolic link is written through, not replaced: the file it leads to is the one
    // written (beside it, and renamed onto it).
    QString at = path;
    for (int hops = 0; QFileInfo(at).isSymLink(); ++hops) {
        if (hops == 40) {
            error = systemErrorText(ELOOP);
            return QString();
        }
        at = QFileInfo(at).symLinkTarget();
    }
    return at;
}

std::unique_ptr<FileBeside> FileBeside::create(const QString& output, QString& error,
                                               WriteFaults* faults)
{
    const QString target = writtenPath(output, error);
    if (target.isEmpty())
        return nullptr;
    error = notAnOutputFile(target);
    if (!error.isEmpty())
        return nullptr;
    removeLeftTemporaries(target);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        const QString path = target + QLatin1Char('.') + suffix + QStringLiteral(".new~");
        std::unique_ptr<DiskFile> file =
            DiskFile::open(path, DiskFile::Mode::CreateNew, error, faults);
        if (!file && QFileInfo::exists(path))
            continue; // taken by another run
        if (!file)
            return nullptr;
        if (!file->lock()) {
            error = file->errorString();
            file.reset();
            QFile::remove(path);
            return nullptr;
        }
        // Another run's cleanup may have taken it for a left one between its making and
        // its lock: then another name.
        if (!file->isAt(path))
            continue;
        return std::unique_ptr<FileBeside>(new FileBeside(target, path, std::move(file)));
    }
    error = systemErrorText(EEXIST);
    return nullptr;
}

FileBeside::~FileBeside()
{
    if (m_file) {
        m_file.reset();
        QFile::remove(m_path);
    }
}

bool FileBeside::commit(QString& error)
{
    if (!m_file->sync()) {
        error = m_file->errorString();
        return false;
    }
#ifdef Q_OS_WIN
    m_file.reset(); // an open file is not renamed there
#endif
    // Elsewhere renamed while still open and locked: no other run takes it for a left one.
    const bool replaced = replaceFile(m_path, m_target, error);
    m_file.reset();
    if (!replaced)
        QFile::remove(m_path);
    return replaced;
}

bool FileBeside::keep(QString& error)
{
    const bool synced = m_file->sync();
    if (!synced)
        error = m_file->errorString();
    m_file.reset();
    if (!synced)
        QFile::remove(m_path);
    return synced;
}

bool writeFileSafely(const QString& path, QByteArrayView bytes, QString& error, WriteFaults* faults)
{
    const std::unique_ptr<FileBeside> file = FileBeside::create(path, error, faults);
    if (!file)
        return false;
    if (!file->file().write(0, bytes.data(), bytes.size())) {
        error = file->file().errorString();
        return false;
    }
    return file->commit(error);
}

void ignoreFileSizeSignal()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace t7
