/*
 * DataFile keeps one measurement table for the application and turns each change to it into an
 * undo step and a change notice. Changes share one path: take side(), change the table, then
 * reopen or post. done() then stores a FileStep of the changed bytes with the rows in words, trims
 * the history to the memory budget and emits changed. reloaded follows every path that may alter
 * what the table shows, failures included. m_open says whether a file is open for the operator,
 * which can differ from m_table.isOpen().
 */
#include "data/data_file.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "data/conversion.h"
#include "data/measurement.h"

#include <QFileInfo>

#include <algorithm>

namespace t7 {

// The message for a table with more visible rows than kMaxRowNumber; renumber throws it before
// touching any record.
QString renumberRefusal(qint64 rows)
{
    return QStringLiteral("В таблице %1 строк: номер строки не может быть больше 9999. Строки "
                          "не перенумерованы.")
        .arg(rows);
}

DataFile::DataFile(dbf::Table& table, QObject* parent) : QObject(parent), m_table(table) {}

void DataFile::closeTable()
{
    // Used on failure paths, where an error from closing would hide the one being reported.
    try {
        m_table.close();
    } catch (const Error&) {
        // The first failure is the one to tell.
    }
}

Conversion DataFile::create(const QString& named, QByteArrayView image)
{
    // A symbolic link is written through: the file it leads to is the one made anew.
    QString error;
    const QString path = writtenPath(named, error);
    // An empty path means the target cannot be written, and error holds the reason.
    if (path.isEmpty())
        throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(named, error));
    if (m_open)
        close();
    forgetSteps();
    m_modified = false;
    // The table can be open without m_open and is closed here either way, so the new file can be
    // built.
    if (m_table.isOpen()) {
        m_table.close();
        emit reloaded();
    }
    // A file of that name stays as it is until the new one is complete: the new one is
    // built beside it and takes its name at the end.
    dbf::Storage& storage = m_table.storage();
    // An existing file must not be held by another table, and this is checked before anything is
    // built; a fresh name is built in place.
    const bool replacing = storage.exists(path);
    if (replacing)
        dbf::Table::ensureNotHeld(path, storage);
    // Example: data.db is built as data.db.new~ and renamed over data.db only after every record
    // has been converted.
    const QString building = replacing ? path + QStringLiteral(".new~") : path;
    createMeasurementFile(building, m_table.today(), storage);
    Conversion result;
    try {
        m_table.open(building, measurementRequirements());
        result.added = flash2pvk01(m_table, image, false, m_archiveCount);
        result.archiveCount = m_archiveCount;
        // The table is closed before the rename and reopened on the final name, so it does not
        // stay on the temporary path.
        if (replacing) {
            m_table.close();
            if (!storage.replace(building, path, error))
                throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
            m_table.open(path, measurementRequirements());
        }
    } catch (...) {
        // A conversion that stopped leaves its rows in a new file but no file open; a file
        // that was to be replaced keeps its old rows.
        closeTable();
        // Only the temporary file is removed; a file made under a fresh name stays with the rows
        // already posted.
        if (replacing)
            storage.remove(building);
        emit reloaded();
        throw;
    }
    // For an empty archive the new file is kept but closed, and openChanged is not emitted.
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
    QStringList notices;
    try {
        // Whatever finishInterruptedStep reports for the file and its index becomes a notice shown
        // after opening.
        const QString finished =
            finishInterruptedStep(m_table.storage(), path, dbf::Table::indexPathOf(path));
        if (!finished.isEmpty())
            notices << finished;
        m_table.open(path, measurementRequirements());
        // repairIndex returns true when it rebuilt the index; that is told as a notice, not raised
        // as a failure.
        if (m_table.repairIndex())
            notices << QStringLiteral("Индекс %1 не соответствовал записям и построен заново")
                           .arg(QFileInfo(m_table.indexPath()).fileName());
    } catch (...) {
        emit reloaded();
        throw;
    }
    m_open = true;
    m_modified = false;
    // The view starts on the first row.
    m_table.first();
    emit reloaded();
    emit openChanged(true);
    if (!notices.isEmpty())
        emit notice(notices.join(QStringLiteral("; ")));
}

Conversion DataFile::append(QByteArrayView image)
{
    if (!m_open)
        throw Error(QStringLiteral("Файл данных не открыт"));
    // The side is taken before the conversion, so the undo step can return the file to it.
    FileStep::Side before = side();
    // New rows go after the existing records, so record numbers from first onward are exactly the
    // appended ones.
    const quint32 first = quint32(m_table.recordCount());
    // Any sort is dropped first, so the table's last row is the last one in file order when
    // flash2pvk01 compares stamps.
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
    // Saved whether or not rows were added; saving reopens the table so the appended rows are read
    // from disk.
    save();
    if (result.added > 0) {
        std::vector<RowChange> rows;
        for (quint32 record = first; record < quint32(m_table.recordCount()); ++record)
            rows.push_back(wholeRow(record, false));
        FileStep bytes(std::move(before), side());
        const auto count = quint32(m_table.recordCount());
        // The appended records are taken as one contiguous view of count − first records: 3 new
        // rows of 100 bytes each give 300 bytes.
        if (count > first)
            bytes.appended(QByteArrayView(m_table.recordBytes(first).data(),
                                          qint64(count - first) * m_table.recordLength()));
        done(FileChange::Kind::Append, QStringLiteral("Дополнение (строк: %1)").arg(result.added),
             std::move(bytes), std::move(rows));
    }
    return result;
}

void DataFile::save()
{
    if (!m_open)
        return;
    // Saving here means closing the table and reopening it.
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
        // The index path is read before closing and its file removed after, so no index is left
        // beside the closed table.
        const QString index = m_table.indexPath();
        m_table.close();
        m_table.storage().remove(index);
    }
    emit reloaded();
    // openChanged fires only on a real change from open to closed.
    if (wasOpen)
        emit openChanged(false);
}

void DataFile::removeSortTag()
{
    try {
        // The tag is deselected, dropped and released in that order; an Error from any of them
        // skips the rest.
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
        // A failed refresh is ignored, and reloaded tells the view to re-read whatever the table
        // now shows.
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
        // The previous sort tag was removed first, so the new one is made on a clean table.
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
    FileStep::Side before = side();
    // Sorted and made unique, so binary_search below works and a record listed twice is reported
    // once. Numbers past the table's end stay out of the report.
    std::vector<quint32> gone = records;
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    std::vector<RowChange> rows;
    for (quint32 record : gone)
        if (record < quint32(m_table.recordCount()))
            rows.push_back(wholeRow(record, true));
    // What packing takes out: these records, and those marked deleted before, as they are.
    std::vector<std::pair<quint32, QByteArray>> removed;
    // Each record's bytes are copied before pack, so the undo step can put it back at its record
    // number.
    for (quint32 record = 0; record < quint32(m_table.recordCount()); ++record)
        if (m_table.deletedAt(record) || std::binary_search(gone.begin(), gone.end(), record))
            removed.emplace_back(record, m_table.recordBytes(record).toByteArray());
    dropSort();
    try {
        m_table.deleteRecords(records);
        m_table.pack();
    } catch (...) {
        emit reloaded();
        throw;
    }
    // Packing rewrote the file, so the table is re-read and counts as saved.
    reopen();
    m_modified = false;
    if (!records.empty()) {
        FileStep bytes(std::move(before), side());
        for (const auto& [record, data] : removed)
            bytes.removed(record, data);
        // The title counts the rows that were in range: two listed numbers, one past the end, give
        // 1.
        const QString what = QStringLiteral("Удаление (строк: %1)").arg(rows.size());
        done(FileChange::Kind::Delete, what, std::move(bytes), std::move(rows), reason);
    }
}

void DataFile::renumber()
{
    if (!m_open)
        return;
    // before stays empty when the table is not open, and then no step is recorded after the
    // reopen.
    std::optional<FileStep::Side> before;
    std::vector<QString> numbers;
    std::vector<QByteArray> stored; // the number fields' bytes
    const int field = m_table.fieldIndex(u"N");
    if (m_table.isOpen()) {
        const qint64 rows = m_table.visibleCount();
        // Checked before any byte changes, so 10000 visible rows refuse the whole command.
        if (rows > kMaxRowNumber)
            throw Error(renumberRefusal(rows));
        before = side();
        // Each record's number text and raw N bytes are kept, deleted records included, so the
        // step can patch every record back.
        for (quint32 record = 0; record < quint32(m_table.recordCount()); ++record) {
            numbers.push_back(numberAt(record));
            stored.push_back(m_table.rawOf(record, field).toByteArray());
        }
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
    if (!before)
        return;
    FileStep bytes(std::move(*before), side());
    std::vector<RowChange> rows;
    // numbers holds one entry per record seen before renumbering, and its indexes name the same
    // records afterwards.
    for (quint32 record = 0; record < quint32(numbers.size()); ++record) {
        const QByteArrayView now = m_table.rawOf(record, field);
        // The field's offset inside the record is the distance from the record's first byte to the
        // field's bytes.
        const auto offset = int(now.data() - m_table.recordBytes(record).data());
        // Every record gets a patch, changed or not; only changed numbers go into the report.
        bytes.patch(record, offset, stored[record], now);
        const QString number = numberAt(record);
        if (number != numbers[record])
            rows.push_back({record,
                            numbers[record],
                            {{QStringLiteral("N"), numbers[record], number}},
                            keyAt(record)});
    }
    done(FileChange::Kind::Renumber, QStringLiteral("Перенумерация строк"), std::move(bytes),
         std::move(rows));
}

void DataFile::editRecord(quint32 record, const std::vector<std::pair<QString, QString>>& values)
{
    if (!m_table.isOpen())
        return;
    const QString number = numberAt(record);
    // The whole row is taken before the edit, so each field's old text can be compared with its
    // new one.
    const RowChange was = wholeRow(record, true);
    const QByteArray before = m_table.recordBytes(record).toByteArray();
    m_table.editRecord(record);
    try {
        for (const auto& [field, text] : values)
            m_table.setText(field, text);
        m_table.post();
    } catch (...) {
        // A failed field or a failed post cancels the edit, and no step is recorded.
        m_table.cancel();
        throw;
    }
    // Unlike the other changes, an edit is not followed by reopen, so the file is marked modified.
    m_modified = true;
    RowChange row{record, number, {}, was.key};
    const RowChange now = wholeRow(record, false);
    // Fields are compared by position, since both rows are read from the same field list.
    for (size_t i = 0; i < now.fields.size(); ++i)
        if (now.fields[i].after != was.fields[i].before)
            row.fields.push_back({now.fields[i].field, was.fields[i].before, now.fields[i].after});
    std::vector<RowChange> rows;
    if (!row.fields.empty())
        rows.push_back(std::move(row));
    done(FileChange::Kind::Edit, QStringLiteral("Изменение строки %1").arg(number),
         FileStep::recordEdit(record, before, m_table.recordBytes(record)), std::move(rows));
}

namespace {

// What a row change takes in memory, near enough.
qint64 memoryOf(const std::vector<RowChange>& rows)
{
    // Each text counts the QString object plus two bytes per UTF-16 unit: "abc" is sizeof(QString)
    // + 6.
    const auto text = [](const QString& s) { return qint64(sizeof(QString)) + 2 * s.size(); };
    qint64 bytes = 0;
    for (const RowChange& row : rows) {
        bytes += qint64(sizeof(RowChange)) + text(row.number);
        for (const QString& key : row.key)
            bytes += text(key);
        for (const FieldChange& field : row.fields)
            bytes += text(field.field) + text(field.before) + text(field.after);
    }
    return bytes;
}

} // namespace

void DataFile::done(FileChange::Kind kind, const QString& what, FileStep bytes,
                    std::vector<RowChange> rows, const QString& reason)
{
    // A change that left no bytes makes no undo step, but its rows are still reported.
    if (!bytes.isEmpty()) {
        Step step{what, std::move(bytes), rows, 0};
        step.memory = step.bytes.memory() + memoryOf(step.rows);
        // A new step ends the redo branch, and the memory of those steps leaves the held total.
        for (const Step& redo : m_redo)
            m_held -= redo.memory;
        m_redo.clear();
        m_held += step.memory;
        m_undo.push_back(std::move(step));
        // Trimming runs after the push, so a new step that alone exceeds the budget is dropped as
        // well.
        keepWithinBudget();
        emit undoChanged();
    }
    if (!rows.empty())
        tell(kind, what, std::move(rows), reason);
}

void DataFile::setUndoBudget(qint64 bytes)
{
    m_undoBudget = bytes;
    // Only a budget below what is held trims anything; raising the budget keeps every step.
    if (m_held > m_undoBudget) {
        keepWithinBudget();
        emit undoChanged();
    }
}

void DataFile::keepWithinBudget()
{
    // The oldest step to undo goes first; then the step furthest to redo.
    while (m_held > m_undoBudget && !m_undo.empty()) {
        m_held -= m_undo.front().memory;
        m_undo.erase(m_undo.begin());
    }
    while (m_held > m_undoBudget && !m_redo.empty()) {
        m_held -= m_redo.front().memory;
        m_redo.erase(m_redo.begin());
    }
}

QStringList DataFile::keyAt(quint32 record) const
{
    QStringList key;
    // The key is the texts of recordKeyFields in that order.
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
        // A row going out has its texts in before with after empty, and a row coming in the other
        // way round.
        row.fields.push_back(before ? FieldChange{fields[i].name, text, QString()}
                                    : FieldChange{fields[i].name, QString(), text});
    }
    return row;
}

QString DataFile::numberAt(quint32 record) const
{
    // Trimmed so the padding of the fixed-width field does not count.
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

void DataFile::forgetSteps()
{
    // undoChanged fires only when there was something to forget.
    if (m_undo.empty() && m_redo.empty())
        return;
    m_undo.clear();
    m_redo.clear();
    m_held = 0;
    emit undoChanged();
}

QString DataFile::step(bool back)
{
    // Undo moves steps from m_undo to m_redo and redo the reverse, so one body serves both.
    std::vector<Step>& from = back ? m_undo : m_redo;
    std::vector<Step>& to = back ? m_redo : m_undo;
    if (from.empty() || !m_table.isOpen())
        return {};
    try {
        // apply may close the table to write the file whole. On failure the table is reopened if
        // it was closed, and the step stays on its stack.
        from.back().bytes.apply(m_table, back);
    } catch (const Error& e) {
        if (!m_table.isOpen())
            reopen();
        else
            emit reloaded();
        const QString what = from.back().what;
        throw Error((back ? QStringLiteral("Не удалось отменить «%1» в %2: %3")
                          : QStringLiteral("Не удалось вернуть «%1» в %2: %3"))
                        .arg(what, m_table.path(), e.text()));
    }
    // A record edit was put back in the open table, as an edit is; anything else was written
    // as a whole and is read afresh. Either way the file on disk is as the step had it.
    m_modified = false;
    if (m_table.isOpen()) {
        emit reloaded();
    } else {
        reopen();
        // An index put back is the sort the rows were shown in then.
        if (m_table.hasTag() && m_table.selectedTag().isEmpty()) {
            m_table.selectTag(m_table.tag()->name);
            emit reloaded();
        }
    }
    // The step moves only after it has been applied, so a failed step leaves both stacks as they
    // were.
    Step taken = std::move(from.back());
    from.pop_back();
    // The history hears what the rows went through: an undo turns the step's changes round.
    std::vector<RowChange> rows = taken.rows;
    // An undo swaps before and after in a copy: a field edited from 5 to 7 is reported as 7 to 5,
    // while the stored step keeps 5 to 7 for redo.
    if (back)
        for (RowChange& row : rows)
            for (FieldChange& field : row.fields)
                std::swap(field.before, field.after);
    const QString what = taken.what;
    to.push_back(std::move(taken));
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
