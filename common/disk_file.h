#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace t7 {

// The operator's words for a system error number: "на диске нет места" for a full disk.
QString systemErrorText(int code);

// What the disk makes of the next system write. Tests put one in that fails as a full
// disk does: the bytes that still fit are written, the next write fails.
class WriteFaults
{
public:
    virtual ~WriteFaults() = default;
    // How many of `length` bytes the write takes; 0 makes it fail with `error`.
    virtual qint64 allow(qint64 length, int& error) = 0;
};

// A file on disk with positioned, unbuffered reads and writes: every write goes to the
// system at once and is checked for its full length, so nothing is held back that a later
// write could put in the wrong place.
class DiskFile
{
public:
    enum class Mode {
        ReadOnly,  // an existing file
        ReadWrite, // an existing file
        Create,    // created or truncated
        CreateNew, // created; fails when the name is taken
    };

    // Nothing, and the reason in `error`, when the file cannot be opened so.
    static std::unique_ptr<DiskFile> open(const QString& path, Mode mode, QString& error,
                                          WriteFaults* faults = nullptr);
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    qint64 size();
    bool read(qint64 offset, char* data, qint64 length);
    bool write(qint64 offset, const char* data, qint64 length);
    bool resize(qint64 length);
    // Waits until everything written is on the disk itself.
    bool sync();
    // Takes the write lock of the whole file, in both ways other programs lock files (a
    // whole-file lock and a record lock); false when another program holds either.
    bool lock();
    // Whether `path` still leads to this open file: false once another program has removed
    // or replaced it.
    bool isAt(const QString& path) const;
    // Why the last operation failed, in the operator's words.
    QString errorString() const;

private:
    DiskFile(int handle, WriteFaults* faults) : m_handle(handle), m_faults(faults) {}
    bool failed(int code);

    int m_handle = -1;
    WriteFaults* m_faults = nullptr;
    int m_error = 0;
};

// Puts `from` in the place of `to` in one step.
bool replaceFile(const QString& from, const QString& to, QString& error);

// A new file beside an output file, under a name no other run uses, that takes the output's
// place only once it is whole. It stays locked while it is written, so that a run that
// finds it can tell it from one a killed run left behind; those are removed on the way.
// Until it is committed, destroying it removes it.
class FileBeside
{
public:
    // Nothing, and the reason in `error`, when the output cannot be written there: among
    // others when `output` is a folder, a device, a pipe or a socket. A symbolic link at
    // `output` is written through (see writtenPath).
    static std::unique_ptr<FileBeside> create(const QString& output, QString& error,
                                              WriteFaults* faults = nullptr);
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    const QString& path() const { return m_path; }
    DiskFile& file() { return *m_file; }
    // Puts the file, synced to the disk, in place of the target; false (and why) when not,
    // and the file is gone.
    bool commit(QString& error);
    // Syncs the file and closes it where it is, for a later step to rename; false (and why)
    // when not, and the file is gone. Until renamed it is a temporary of the target that a
    // later run may remove as left behind.
    bool keep(QString& error);

private:
    FileBeside(QString target, QString path, std::unique_ptr<DiskFile> file);
    QString m_target;
    QString m_path;
    std::unique_ptr<DiskFile> m_file;
};

// The file a write to `path` writes: `path` itself, or the file a symbolic link there leads
// to, through any chain of links; nothing (and why in `error`) for a loop of links.
QString writtenPath(const QString& path, QString& error);

// Removes the temporaries beside `target` that a run which ended before committing them
// left behind; one that a running writer holds stays.
void removeLeftTemporaries(const QString& target);

// Why an output file cannot be written at `path` because of what stands there (a folder,
// a device, a pipe, a socket); nothing when a regular file or nothing is there.
QString notAnOutputFile(const QString& path);

// Writes a whole file and puts it in place of `path` only when every byte is on disk: the
// bytes go to a new file beside it (see FileBeside) that is renamed over `path` at the end.
// When anything fails, the file that had the name before is as it was and nothing else is
// left behind.
bool writeFileSafely(const QString& path, QByteArrayView bytes, QString& error,
                     WriteFaults* faults = nullptr);

// A write beyond the process's file size limit then fails with an error the program
// reports, instead of the signal ending the program.
void ignoreFileSizeSignal();

} // namespace t7
