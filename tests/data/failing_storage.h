#pragma once

#include "data/dbf/storage.h"

#include <algorithm>
#include <cerrno>

namespace t7::test {

// A disk that fills up: writes go to the real file until a budget of bytes runs out. The
// write that crosses it puts what still fits and the next system write fails with `error`,
// as a full disk answers a short write and then ENOSPC.
class BudgetFaults : public WriteFaults
{
public:
    BudgetFaults(qint64 budget, int error) : m_budget(budget), m_error(error) {}
    qint64 allow(qint64 length, int& error) override
    {
        const qint64 allowed = std::min(length, m_budget);
        m_budget -= allowed;
        error = m_error;
        return allowed;
    }
    void setBudget(qint64 budget) { m_budget = budget; }

private:
    qint64 m_budget;
    int m_error;
};

class FailingStorage : public dbf::DiskStorage
{
public:
    explicit FailingStorage(qint64 budget, int error = ENOSPC)
        : DiskStorage(&m_faults), m_faults(budget, error)
    {}
    // The disk fills up again after this many more bytes.
    void setBudget(qint64 budget) { m_faults.setBudget(budget); }

private:
    BudgetFaults m_faults;
};

// A disk with a number of bytes left, as a real one fails: only what makes a file longer
// takes room (bytes written over a file's own bytes never fail, nor does cutting it
// shorter); the write that runs out puts what fits and fails with "no space".
class FullDisk : public dbf::Storage
{
public:
    explicit FullDisk(qint64 room) : m_room(room) {}
    void setRoom(qint64 room) { m_room = room; }

    std::unique_ptr<dbf::File> open(const QString& path, dbf::OpenMode mode,
                                    QString& error) override
    {
        std::unique_ptr<dbf::File> file = m_disk.open(path, mode, error);
        return file ? std::make_unique<Filling>(std::move(file), m_room) : nullptr;
    }
    bool exists(const QString& path) override { return m_disk.exists(path); }
    bool remove(const QString& path) override { return m_disk.remove(path); }
    bool replace(const QString& from, const QString& to, QString& error) override
    {
        return m_disk.replace(from, to, error);
    }
    std::unique_ptr<dbf::NewFile> createBeside(const QString& target, QString& error) override
    {
        std::unique_ptr<dbf::NewFile> file = m_disk.createBeside(target, error);
        return file ? std::make_unique<FillingNew>(std::move(file), m_room) : nullptr;
    }
    void removeLeftBeside(const QString& target) override { m_disk.removeLeftBeside(target); }

private:
    class Filling : public dbf::File
    {
    public:
        Filling(std::unique_ptr<dbf::File> file, qint64& room)
            : m_owned(std::move(file)), m_file(*m_owned), m_room(room)
        {}
        Filling(dbf::File& file, qint64& room) : m_file(file), m_room(room) {}
        qint64 size() override { return m_file.size(); }
        bool read(qint64 offset, char* data, qint64 length) override
        {
            return m_file.read(offset, data, length);
        }
        bool write(qint64 offset, const char* data, qint64 length) override
        {
            const qint64 growth = std::max<qint64>(0, offset + length - m_file.size());
            if (growth <= m_room) {
                m_room -= growth;
                return m_file.write(offset, data, length);
            }
            const qint64 fits = length - (growth - m_room);
            m_room = 0;
            if (fits > 0)
                m_file.write(offset, data, fits);
            m_full = true;
            return false;
        }
        bool resize(qint64 length) override { return m_file.resize(length); }
        bool sync() override { return m_file.sync(); }
        bool lock() override { return m_file.lock(); }
        QString errorString() const override
        {
            return m_full ? systemErrorText(ENOSPC) : m_file.errorString();
        }

    private:
        std::unique_ptr<dbf::File> m_owned;
        dbf::File& m_file;
        qint64& m_room;
        bool m_full = false;
    };
    class FillingNew : public dbf::NewFile
    {
    public:
        FillingNew(std::unique_ptr<dbf::NewFile> file, qint64& room)
            : m_new(std::move(file)), m_file(m_new->file(), room)
        {}
        dbf::File& file() override { return m_file; }
        QString path() const override { return m_new->path(); }
        bool commit(QString& error) override { return m_new->commit(error); }
        bool keep(QString& error) override { return m_new->keep(error); }

    private:
        std::unique_ptr<dbf::NewFile> m_new;
        Filling m_file;
    };

    dbf::DiskStorage m_disk;
    qint64 m_room;
};

} // namespace t7::test
