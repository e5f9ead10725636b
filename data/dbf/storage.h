#pragma once

#include "common/disk_file.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace t7::dbf {

// One open file with positioned, unbuffered reads and writes.
class File
{
public:
    virtual ~File() = default;
    virtual qint64 size() = 0;
    virtual bool read(qint64 offset, char* data, qint64 length) = 0;
    // Writes every byte or fails; what a failed write did put stays where it belongs.
    virtual bool write(qint64 offset, const char* data, qint64 length) = 0;
    virtual bool resize(qint64 length) = 0;
    // Waits until everything written is on the disk itself.
    virtual bool sync() = 0;
    // Takes the write lock; false when another program (or another open) holds it.
    virtual bool lock() = 0;
    // Why the last operation failed, in the operator's words.
    virtual QString errorString() const = 0;
};

// A new file beside an output file that takes the output's place only once it is whole and
// on the disk (t7::FileBeside on the disk). Until committed, destroying it removes it.
class NewFile
{
public:
    virtual ~NewFile() = default;
    virtual File& file() = 0;
    // Where it is written until it takes the output's place.
    virtual QString path() const = 0;
    // Syncs the file and puts it in place of the output; false (and why) when not, and the
    // new file is gone.
    virtual bool commit(QString& error) = 0;
    // Syncs the file and leaves it under its own name for a later rename (Storage::replace);
    // false (and why) when not, and the new file is gone.
    virtual bool keep(QString& error) = 0;
};

enum class OpenMode {
    ReadWrite, // an existing file
    ReadOnly,  // an existing file, read only
    Create,    // created or truncated
};

// The file layer under the table engine; tests put one in that fails on purpose.
class Storage
{
public:
    virtual ~Storage() = default;
    // Nothing and the reason in `error` when the file cannot be opened so.
    virtual std::unique_ptr<File> open(const QString& path, OpenMode mode, QString& error) = 0;
    virtual bool exists(const QString& path) = 0;
    virtual bool remove(const QString& path) = 0;
    // Puts `from` in the place of `to` in one step.
    virtual bool replace(const QString& from, const QString& to, QString& error) = 0;
    // Nothing and the reason in `error` when no new file can be made beside `target`.
    virtual std::unique_ptr<NewFile> createBeside(const QString& target, QString& error) = 0;
    // Removes what a run that died while writing beside `target` left there.
    virtual void removeLeftBeside(const QString& target) = 0;

    // Puts a whole new file in the place of `path` only once every byte of it is on disk,
    // so that a failure leaves the old file as it was.
    bool commit(const QString& path, QByteArrayView bytes, QString& error);
};

// The disk; `faults`, when given, decides how much of each write the disk takes.
class DiskStorage : public Storage
{
public:
    explicit DiskStorage(WriteFaults* faults = nullptr) : m_faults(faults) {}
    std::unique_ptr<File> open(const QString& path, OpenMode mode, QString& error) override;
    bool exists(const QString& path) override;
    bool remove(const QString& path) override;
    bool replace(const QString& from, const QString& to, QString& error) override;
    std::unique_ptr<NewFile> createBeside(const QString& target, QString& error) override;
    void removeLeftBeside(const QString& target) override;

private:
    WriteFaults* m_faults;
};

Storage& defaultStorage();

} // namespace t7::dbf
