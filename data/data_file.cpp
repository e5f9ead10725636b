#include "data/data_file.h"

#include "common/error.h"
#include "data/conversion.h"
#include "data/measurement.h"

#include <algorithm>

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
    forgetSteps();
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
    forgetSteps();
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
    std::optional<Snapshot> before = snapshot();
    const quint32 first = quint32(m_table.recordCount());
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
    if (result.added > 0) {
        std::vector<RowChange> rows;
        for (quint32 record = first; record < quint32(m_table.recordCount()); ++record)
            rows.push_back(wholeRow(record, false));
        done(FileChange::Kind::Append, QStringLiteral("Дополнение (строк: %1)").arg(result.added),
             std::move(before), std::move(rows));
    }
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
    forgetSteps();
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

void DataFile::deleteRecords(const std::vector<quint32>& records, const QString& reason)
{
    if (!m_table.isOpen())
        return;
    std::optional<Snapshot> before = snapshot();
    std::vector<quint32> gone = records;
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    std::vector<RowChange> rows;
    for (quint32 record : gone)
        if (record < quint32(m_table.recordCount()))
            rows.push_back(wholeRow(record, true));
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
    if (!records.empty()) {
        const QString what = QStringLiteral("Удаление (строк: %1)").arg(rows.size());
        done(FileChange::Kind::Delete, what, std::move(before), std::move(rows), reason);
    }
}

void DataFile::renumber()
{
    if (!m_open)
        return;
    std::optional<Snapshot> before;
    std::vector<QString> numbers;
    if (m_table.isOpen()) {
        const qint64 rows = m_table.visibleCount();
        if (rows > kMaxRowNumber)
            throw Error(renumberRefusal(rows));
        before = snapshot();
        for (quint32 record = 0; record < quint32(m_table.recordCount()); ++record)
            numbers.push_back(numberAt(record));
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
    std::vector<RowChange> rows;
    for (quint32 record = 0; record < quint32(numbers.size()) && m_table.isOpen(); ++record) {
        const QString now = numberAt(record);
        if (now != numbers[record])
            rows.push_back({record,
                            numbers[record],
                            {{QStringLiteral("N"), numbers[record], now}},
                            keyAt(record)});
    }
    done(FileChange::Kind::Renumber, QStringLiteral("Перенумерация строк"), std::move(before),
         std::move(rows));
}

void DataFile::editRecord(quint32 record, const std::vector<std::pair<QString, QString>>& values)
{
    if (!m_table.isOpen())
        return;
    std::optional<Snapshot> before = snapshot();
    const QString number = numberAt(record);
    const RowChange was = wholeRow(record, true);
    m_table.editRecord(record);
    try {
        for (const auto& [field, text] : values)
            m_table.setText(field, text);
        m_table.post();
    } catch (...) {
        m_table.cancel();
        throw;
    }
    m_modified = true;
    RowChange row{record, number, {}, was.key};
    const RowChange now = wholeRow(record, false);
    for (size_t i = 0; i < now.fields.size(); ++i)
        if (now.fields[i].after != was.fields[i].before)
            row.fields.push_back({now.fields[i].field, was.fields[i].before, now.fields[i].after});
    std::vector<RowChange> rows;
    if (!row.fields.empty())
        rows.push_back(std::move(row));
    done(FileChange::Kind::Edit, QStringLiteral("Изменение строки %1").arg(number),
         std::move(before), std::move(rows));
}

void DataFile::done(FileChange::Kind kind, const QString& what, std::optional<Snapshot> before,
                    std::vector<RowChange> rows, const QString& reason)
{
    remember(what, std::move(before), rows);
    if (!rows.empty())
        tell(kind, what, std::move(rows), reason);
}

QStringList DataFile::keyAt(quint32 record) const
{
    QStringList key;
    for (const QString& field : recordKeyFields())
        key << m_table.textOf(record, m_table.fieldIndex(field));
    return key;
}

RowChange DataFile::wholeRow(quint32 record, bool before) const
{
    RowChange row{record, numberAt(record), {}, keyAt(record)};
    const std::vector<dbf::Field>& fields = m_table.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString text = m_table.textOf(record, int(i));
        row.fields.push_back(before ? FieldChange{fields[i].name, text, QString()}
                                    : FieldChange{fields[i].name, QString(), text});
    }
    return row;
}

QString DataFile::numberAt(quint32 record) const
{
    return m_table.textOf(record, m_table.fieldIndex(u"N")).trimmed();
}

void DataFile::tell(FileChange::Kind kind, const QString& what, std::vector<RowChange> rows,
                    const QString& reason)
{
    FileChange change;
    change.kind = kind;
    change.path = m_table.path();
    change.at = QDateTime::currentDateTime();
    change.what = what;
    change.reason = reason;
    change.rows = std::move(rows);
    emit changed(change);
}

std::optional<DataFile::Snapshot> DataFile::snapshot()
{
    dbf::Storage& storage = m_table.storage();
    const auto open = [&storage](const QString& path) {
        QString error;
        std::unique_ptr<dbf::File> file = storage.open(path, dbf::OpenMode::ReadOnly, error);
        if (!file && storage.exists(path))
            throw Error(QStringLiteral("Не удалось прочитать %1: %2").arg(path, error));
        return file;
    };
    const auto read = [](dbf::File& file, const QString& path) {
        QByteArray bytes(file.size(), Qt::Uninitialized);
        if (!bytes.isEmpty() && !file.read(0, bytes.data(), bytes.size()))
            throw Error(
                QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
        return bytes;
    };
    const QString path = m_table.path();
    const QString indexPath = m_table.indexPath();
    std::unique_ptr<dbf::File> data = open(path);
    if (!data)
        throw Error(QStringLiteral("Не удалось прочитать %1").arg(path));
    std::unique_ptr<dbf::File> index = open(indexPath);
    if (data->size() + (index ? index->size() : 0) > m_undoBudget)
        return std::nullopt;
    Snapshot bytes;
    bytes.data = read(*data, path);
    if (index)
        bytes.index = read(*index, indexPath);
    return bytes;
}

void DataFile::restore(const Snapshot& bytes)
{
    dbf::Storage& storage = m_table.storage();
    const QString path = m_table.path();
    const QString indexPath = m_table.indexPath();
    closeTable(); // what it would still write is about to be replaced
    // The index first: a file whose bytes are back reads an index that matches them.
    QString error;
    bool done = bytes.index ? storage.commit(indexPath, *bytes.index, error)
                            : !storage.exists(indexPath) || storage.remove(indexPath);
    if (done)
        done = storage.commit(path, bytes.data, error);
    reopen();
    if (!done)
        throw Error(QStringLiteral("Не удалось вернуть файл %1 к прежнему виду: %2")
                        .arg(path, error.isEmpty() ? QStringLiteral("индекс не удален") : error));
}

void DataFile::remember(const QString& what, std::optional<Snapshot> before,
                        const std::vector<RowChange>& rows)
{
    if (!before) {
        forgetSteps(); // too large to keep a copy of
        return;
    }
    m_undo.push_back({what, std::move(*before), rows});
    m_redo.clear();
    qint64 held = 0;
    for (const Step& step : m_undo)
        held += step.bytes.size();
    while (held > m_undoBudget && !m_undo.empty()) {
        held -= m_undo.front().bytes.size();
        m_undo.erase(m_undo.begin());
    }
    emit undoChanged();
}

void DataFile::forgetSteps()
{
    if (m_undo.empty() && m_redo.empty())
        return;
    m_undo.clear();
    m_redo.clear();
    emit undoChanged();
}

QString DataFile::step(bool back)
{
    std::vector<Step>& from = back ? m_undo : m_redo;
    std::vector<Step>& to = back ? m_redo : m_undo;
    if (from.empty() || !m_table.isOpen())
        return {};
    std::optional<Snapshot> now = snapshot();
    restore(from.back().bytes);
    Step taken = std::move(from.back());
    from.pop_back();
    m_modified = false;
    // The history hears what the rows went through: an undo turns the step's changes round.
    std::vector<RowChange> rows = taken.rows;
    if (back)
        for (RowChange& row : rows)
            for (FieldChange& field : row.fields)
                std::swap(field.before, field.after);
    const QString what = taken.what;
    if (now)
        to.push_back({what, std::move(*now), std::move(taken.rows)});
    else
        to.clear();
    emit undoChanged();
    tell(back ? FileChange::Kind::Undo : FileChange::Kind::Redo, what, std::move(rows));
    return what;
}

QString DataFile::undo()
{
    return step(true);
}

QString DataFile::redo()
{
    return step(false);
}

} // namespace t7
