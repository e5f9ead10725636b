/*
 * Adapts the shared disk layer to the table engine's File, NewFile and Storage interfaces.
 * DiskStorage opens a DiskFile or creates a FileBeside for each request, passing on its fault
 * hook, and wraps the result so that every call is forwarded unchanged. Storage::commit builds on
 * createBeside to write a whole file beside its target and then put it in place. defaultStorage
 * hands out one DiskStorage for the whole process, without faults.
 */
#include "data/dbf/storage.h"

#include <QFile>
#include <QFileInfo>

namespace t7::dbf {

namespace {

// Forwards every File call to a DiskFile; the first constructor takes ownership of it, the second
// only borrows it.
class DiskTableFile : public File
{
public:
    explicit DiskTableFile(std::unique_ptr<DiskFile> file)
        : m_owned(std::move(file)), m_file(*m_owned)
    {}
    // One that another owner closes.
    explicit DiskTableFile(DiskFile& file) : m_file(file) {}

    qint64 size() override { return m_file.size(); }
    bool read(qint64 offset, char* data, qint64 length) override
    {
        return m_file.read(offset, data, length);
    }
    bool write(qint64 offset, const char* data, qint64 length) override
    {
        return m_file.write(offset, data, length);
    }
    bool resize(qint64 length) override { return m_file.resize(length); }
    bool sync() override { return m_file.sync(); }
    bool lock() override { return m_file.lock(); }
    QString errorString() const override { return m_file.errorString(); }

private:
    // Declared before m_file because members initialize in declaration order, so m_owned already
    // holds the file when the owning constructor binds m_file to *m_owned; it stays null for a
    // borrowed file.
    std::unique_ptr<DiskFile> m_owned;
    DiskFile& m_file;
};

// A FileBeside seen as a table file.
class DiskNewFile : public NewFile
{
public:
    explicit DiskNewFile(std::unique_ptr<FileBeside> beside)
        : m_beside(std::move(beside)), m_file(m_beside->file())
    {}
    File& file() override { return m_file; }
    QString path() const override { return m_beside->path(); }
    bool commit(QString& error) override { return m_beside->commit(error); }
    bool keep(QString& error) override { return m_beside->keep(error); }

private:
    // Declared before m_file so the FileBeside exists when m_file borrows its file, and is
    // destroyed only after m_file.
    std::unique_ptr<FileBeside> m_beside;
    DiskTableFile m_file;
};

} // namespace

bool Storage::commit(const QString& path, QByteArrayView bytes, QString& error)
{
    // Any early return drops the NewFile uncommitted, which removes it and leaves the file at path
    // as it was.
    const std::unique_ptr<NewFile> beside = createBeside(path, error);
    if (!beside)
        return false;
    if (!beside->file().write(0, bytes.data(), bytes.size())) {
        error = beside->file().errorString();
        return false;
    }
    return beside->commit(error);
}

std::unique_ptr<File> DiskStorage::open(const QString& path, OpenMode mode, QString& error)
{
    // Any mode other than ReadOnly or ReadWrite maps to Create.
    const DiskFile::Mode diskMode = mode == OpenMode::ReadOnly    ? DiskFile::Mode::ReadOnly
                                    : mode == OpenMode::ReadWrite ? DiskFile::Mode::ReadWrite
                                                                  : DiskFile::Mode::Create;
    auto file = DiskFile::open(path, diskMode, error, m_faults);
    if (!file)
        return nullptr;
    return std::make_unique<DiskTableFile>(std::move(file));
}

bool DiskStorage::exists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool DiskStorage::remove(const QString& path)
{
    return QFile::remove(path);
}

bool DiskStorage::replace(const QString& from, const QString& to, QString& error)
{
    return replaceFile(from, to, error);
}

std::unique_ptr<NewFile> DiskStorage::createBeside(const QString& target, QString& error)
{
    std::unique_ptr<FileBeside> beside = FileBeside::create(target, error, m_faults);
    if (!beside)
        return nullptr;
    return std::make_unique<DiskNewFile>(std::move(beside));
}

void DiskStorage::removeLeftBeside(const QString& target)
{
    removeLeftTemporaries(target);
}

Storage& defaultStorage()
{
    // Function-local static: built on the first call and shared by every later caller.
    static DiskStorage storage;
    return storage;
}

} // namespace t7::dbf
