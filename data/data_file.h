#pragma once

#include "data/dbf/table.h"
#include "data/file_step.h"
#include "data/row_change.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace t7 {

// Why a table of this many rows is not renumbered: a number holds four digits.
QString renumberRefusal(qint64 rows);

// What turning the archive in a device image into rows came to.
struct Conversion
{
    int added = 0;            // rows appended
    quint16 archiveCount = 0; // the archive's record count
    bool archiveEmpty() const { return archiveCount == 0; }
};

// The one data file the program works on, and what can be done to it: create it from the
// instrument's archive, open, extend, save and close it, sort, delete and renumber its rows.
// Nothing here asks or shows anything: each command takes what it needs and returns what
// came of it, or throws t7::Error saying why it failed. What was stored before a failure
// stays stored.
class DataFile : public QObject
{
    Q_OBJECT

public:
    explicit DataFile(dbf::Table& table, QObject* parent = nullptr);

    dbf::Table& table() const { return m_table; }
    bool isOpen() const { return m_open; }
    // Edited since it was opened, saved or packed.
    bool isModified() const { return m_modified; }
    void markModified() { m_modified = true; }
    // The record count of the archive last converted.
    quint16 archiveCount() const { return m_archiveCount; }

    // Creates the file at `path` from the archive in `image`. A file of that name stays as
    // it is until the new one is complete. An empty archive leaves the new, empty file on
    // disk and no file open.
    Conversion create(const QString& path, QByteArrayView image);
    // Opens the file at `path`, closing the open one first (without saving its edits: they
    // are on disk already). Throws when the file cannot be opened as a data file.
    void open(const QString& path);
    // Adds the archive's records later than the last row, shows the rows in file order
    // and saves.
    Conversion append(QByteArrayView image);
    // Puts everything on disk: the file is closed and opened again.
    void save();
    // Closes the file and removes its index, which only the sort used.
    void close();

    // Shows the rows in file order; a file without a sort stays as it is.
    void dropSort();
    // Sorts by a field, as a click on its column's title does.
    void sortBy(const QString& field, bool descending);
    // Deletes these records (0-based) all or none, packs the file and opens it again. The
    // reason, when the operator gave one, goes into the change history.
    void deleteRecords(const std::vector<quint32>& records, const QString& reason = QString());
    // Numbers the rows 1, 2, 3 … in the order shown and saves. Refuses more rows than a
    // number holds.
    void renumber();
    // Sets fields of one record (0-based) as the grid posts an edited row: all or none.
    void editRecord(quint32 record, const std::vector<std::pair<QString, QString>>& values);

    // Undo and redo of the commands that change rows (edits, deletion, renumbering,
    // appending): a step taken back leaves the file's bytes, and its index's, exactly as
    // they were before the step. The steps belong to the open file; opening, creating or
    // closing a file ends them. Each step keeps only what it changed; the steps are kept
    // while together (those to undo and those to redo) they hold no more than the budget
    // (256 MiB unless set), the oldest going first.
    void setUndoBudget(qint64 bytes);
    // What the steps hold now.
    qint64 undoMemory() const { return m_held; }
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // What the next undo or redo takes back or does again, e.g. "Удаление строк (3)".
    QString undoText() const { return canUndo() ? m_undo.back().what : QString(); }
    QString redoText() const { return canRedo() ? m_redo.back().what : QString(); }
    // Take back the last step, or do again the last one taken back; the text says which.
    QString undo();
    QString redo();

signals:
    // The file was opened (true) or closed (false).
    void openChanged(bool open);
    // The rows were read afresh from the file (opened, reopened, sorted, packed) or are gone
    // (closed): whatever shows them reads them again.
    void reloaded();
    // What can be undone or redone changed.
    void undoChanged();
    // A command changed rows of the file (edit, deletion, renumbering, appending, undo and
    // redo), for the change history.
    void changed(const t7::FileChange& change);
    // Something the operator should know about the file just opened: an undo that ended
    // with the program was finished, or its index was built again.
    void notice(const QString& text);

private:
    struct Step
    {
        QString what;
        FileStep bytes;
        std::vector<RowChange> rows; // as the step changed them
        qint64 memory = 0;
    };
    // The file as it stands now, before or after a command that changes more than a record.
    FileStep::Side side() { return FileStep::sideOf(m_table); }
    // A command done: remembered for undo, and told to the history when it changed rows.
    void done(FileChange::Kind kind, const QString& what, FileStep bytes,
              std::vector<RowChange> rows, const QString& reason = QString());
    // Drops the oldest steps while the steps hold more than the budget.
    void keepWithinBudget();
    void forgetSteps();
    void tell(FileChange::Kind kind, const QString& what, std::vector<RowChange> rows,
              const QString& reason = QString());
    // Every field of a record, as it is (`before`) or as it came (not `before`).
    RowChange wholeRow(quint32 record, bool before) const;
    QString numberAt(quint32 record) const;
    QStringList keyAt(quint32 record) const;
    // Undo (back) or redo: moves a step from one stack to the other, the file now as that
    // step had it; says which step.
    QString step(bool back);

    void reopen();
    void closeTable();
    // Drops the sort tag and its index, if there is one; the rows are not fetched again.
    void removeSortTag();

    dbf::Table& m_table;
    bool m_open = false;
    bool m_modified = false;
    quint16 m_archiveCount = 0;
    qint64 m_undoBudget = qint64(256) << 20;
    qint64 m_held = 0; // by the steps of both stacks
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
};

} // namespace t7
