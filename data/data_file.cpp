#include "data/data_file.h"

#include "common/error.h"
#include "data/conversion.h"
#include "data/measurement.h"

namespace t7 {

QString renumberRefusal(qint64 rows)
{
    return QStringLiteral("В таблице %1 строк: номер строки не может быть больше 9999. Строки "
                          "не перенумерованы.")
        .arg(rows);
}

DataFile::DataFile(dbf::Table& table, QObject* parent) : QObject(parent), m_table(table) {}

void DataFile::closeTable()
{
    try {
        m_table.close();
    } catch (const Error&) {
        // The first failure is the one to tell.
    }
}

Conversion DataFile::create(const QString& path, QByteArrayView image)
{
    if (m_open)
        close();
    m_modified = false;
    if (m_table.isOpen()) {
        m_table.close();
        emit reloaded();
    }
    // A file of that name stays as it is until the new one is complete: the new one is
    // built beside it and takes its name at the end.
    dbf::Storage& storage = m_table.storage();
    const bool replacing = storage.exists(path);
    if (replacing)
        dbf::Table::ensureNotHeld(path, storage);
    const QString building = replacing ? path + QStringLiteral(".new~") : path;
    createMeasurementFile(building, m_table.today(), storage);
    Conversion result;
    try {
        m_table.open(building, measurementRequirements());
        result.added = flash2pvk01(m_table, image, false, m_archiveCount);
        result.archiveCount = m_archiveCount;
        if (replacing) {
            m_table.close();
            QString error;
            if (!storage.replace(building, path, error))
                throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
            m_table.open(path, measurementRequirements());
        }
    } catch (...) {
        // A conversion that stopped leaves its rows in a new file but no file open; a file
        // that was to be replaced keeps its old rows.
        closeTable();
        if (replacing)
            storage.remove(building);
        emit reloaded();
        throw;
    }
    if (result.archiveEmpty()) {
        m_table.close();
        emit reloaded();
        return result;
    }
    m_open = true;
    m_modified = false;
    emit reloaded();
    emit openChanged(true);
    return result;
}

void DataFile::open(const QString& path)
{
    if (m_open)
        close();
    try {
        m_table.open(path, measurementRequirements());
    } catch (...) {
        emit reloaded();
        throw;
    }
    m_open = true;
    m_modified = false;
    m_table.first();
    emit reloaded();
    emit openChanged(true);
}

Conversion DataFile::append(QByteArrayView image)
{
    if (!m_open)
        throw Error(QStringLiteral("Файл данных не открыт"));
    dropSort();
    Conversion result;
    try {
        result.added = flash2pvk01(m_table, image, true, m_archiveCount);
    } catch (...) {
        // The rows posted before the failure are in the file.
        emit reloaded();
        throw;
    }
    result.archiveCount = m_archiveCount;
    save();
    return result;
}

void DataFile::save()
{
    if (!m_open)
        return;
    reopen();
    m_modified = false;
}

void DataFile::reopen()
{
    m_table.close();
    try {
        m_table.reopen(measurementRequirements());
    } catch (...) {
        // The file went away or was damaged behind our back: no file is open now.
        m_open = false;
        m_modified = false;
        emit reloaded();
        emit openChanged(false);
        throw;
    }
    emit reloaded();
}

void DataFile::close()
{
    const bool wasOpen = m_open;
    m_open = false;
    m_modified = false;
    if (m_table.isOpen()) {
        const QString index = m_table.indexPath();
        m_table.close();
        m_table.storage().remove(index);
    }
    emit reloaded();
    if (wasOpen)
        emit openChanged(false);
}

void DataFile::removeSortTag()
{
    try {
        m_table.selectTag(QString());
        m_table.dropTag(sortTagName());
        m_table.releaseTag(sortTagName());
    } catch (const Error&) {
        // Usually there was no sort to remove.
    }
}

void DataFile::dropSort()
{
    if (!m_table.isOpen())
        return;
    removeSortTag();
    try {
        m_table.refresh();
    } catch (const Error&) {
    }
    emit reloaded();
}

void DataFile::sortBy(const QString& field, bool descending)
{
    if (!m_table.isOpen())
        return;
    removeSortTag();
    try {
        sortAsTitleClick(m_table, field, descending);
        m_table.refresh();
    } catch (...) {
        emit reloaded();
        throw;
    }
    emit reloaded();
}

void DataFile::deleteRecords(const std::vector<quint32>& records)
{
    if (!m_table.isOpen())
        return;
    dropSort();
    try {
        m_table.deleteRecords(records);
        m_table.pack();
    } catch (...) {
        emit reloaded();
        throw;
    }
    reopen();
    m_modified = false;
}

void DataFile::renumber()
{
    if (!m_open)
        return;
    if (m_table.isOpen()) {
        const qint64 rows = m_table.visibleCount();
        if (rows > kMaxRowNumber)
            throw Error(renumberRefusal(rows));
        // The numbers follow the order shown when the command started.
        try {
            renumberShown(m_table);
        } catch (...) {
            emit reloaded();
            throw;
        }
        m_table.first();
    }
    reopen();
}

} // namespace t7
