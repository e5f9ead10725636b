#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace t7 {

// One field of a row as a command found it and left it ("" where the row was not there).
struct FieldChange
{
    QString field;
    QString before;
    QString after;
};

// One row a command touched.
struct RowChange
{
    quint32 record = 0; // 0-based, in the file as the command found it
    QString number;     // the row's N then
    std::vector<FieldChange> fields;
    QStringList key{}; // the row's recordKeyFields(): which instrument record it holds
};

// What one command did to the rows of a data file, for the change history: a cell edit
// (the fields that changed), a deletion (every field of each row), renumbering (N of each
// row whose number changed), appended rows (every field), or an undo or redo of such a step.
struct FileChange
{
    enum class Kind { Edit, Delete, Renumber, Append, Undo, Redo };
    Kind kind = Kind::Edit;
    QString path;
    QDateTime at;
    QString what;   // in the words of the undo command, e.g. "Удаление строк (3)"
    QString reason; // why rows were deleted, when the operator was asked
    std::vector<RowChange> rows;
};

// "edit", "delete", "renumber", "append", "undo", "redo": the kinds as the history stores
// them; nothing for a name it does not know.
QString kindName(FileChange::Kind kind);
std::optional<FileChange::Kind> kindOf(const QString& name);

} // namespace t7

Q_DECLARE_METATYPE(t7::FileChange)
