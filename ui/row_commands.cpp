/*
 * Carries out the grid's menu commands on one open data file. Column colours and widths are
 * changed in the grid's column list and applied with applyColumns. Sorting, deleting, renumbering
 * and undo go through the file, and the form's tab_vis_en then shows the rows again. The colour,
 * width and delete commands do nothing unless the file's table is open, while Renumber, Undo and
 * Redo need only the file to be open. Each command that changes rows first posts any edit in
 * progress with commitEdit.
 */
#include "ui/row_commands.h"

#include "common/error.h"
#include "data/measurement.h"
#include "ui/file_view.h"

namespace t7 {

RowCommands::RowCommands(FileView& form, TDBGridPro& grid, DataFile& file, Prompts& prompts)
    : m_form(form), m_grid(grid), m_file(file), m_prompts(prompts)
{}

void RowCommands::N17Click()
{
    if (!tableActive())
        return;
    const int column = m_grid.currentColumn();
    // The dialog opens on the last colour chosen.
    const std::optional<quint32> color = m_prompts.chooseColor(m_lastColor);
    if (!color)
        return;
    // A chosen colour is kept even when no column is current, so the next dialog starts from it.
    m_lastColor = *color;
    if (column < 0)
        return;
    m_grid.Columns()[size_t(column)].Color = *color;
    m_grid.applyColumns();
}

void RowCommands::N18Click()
{
    const int column = m_grid.currentColumn();
    if (!tableActive() || column < 0)
        return;
    // Only the current column goes back to clNone; the others keep their colours.
    m_grid.Columns()[size_t(column)].Color = clNone;
    m_grid.applyColumns();
}

void RowCommands::N19Click()
{
    if (tableActive())
        Clear_Colors();
}

void RowCommands::Clear_Colors()
{
    for (TgpColumn& column : m_grid.Columns())
        column.Color = clNone;
    m_grid.applyColumns();
}

void RowCommands::N23Click()
{
    if (tableActive())
        Equal_Columns();
}

void RowCommands::Equal_Columns()
{
    m_grid.setAutoColumnFit(false);
    // The grid's width is shared evenly with integer division, with at least 2 per column. For
    // example, a grid 600 wide with 7 columns gives each column 85.
    const int width = std::max(2, m_grid.width() / int(m_grid.Columns().size()));
    for (TgpColumn& column : m_grid.Columns())
        column.Width = width;
    m_grid.applyColumns();
    m_grid.setAutoColumnFit(true);
    m_grid.viewport()->update();
}

void RowCommands::N33Click()
{
    // Sort marks and the file's sort are dropped even with no active table; only the redraw needs
    // one.
    m_form.clearSortMarks();
    m_file.dropSort();
    if (tableActive())
        m_form.tab_vis_en();
}

void RowCommands::DBGridPro1TitleStateChange(int column)
{
    // column must index an existing grid column; it is not checked here.
    const TgpColumn& c = m_grid.Columns()[size_t(column)];
    if (c.TitleState == tsSortedNone) {
        m_form.clearSortMarks();
        m_file.dropSort();
    } else {
        // The first click shows the greatest key first.
        m_file.sortBy(c.FieldName, c.TitleState == tsSortedUp);
    }
    m_form.tab_vis_en();
}

void RowCommands::Delete_Rows()
{
    if (!tableActive())
        return;
    // An edit in progress is posted before its row may go; the selection is taken before
    // the sort goes, which shows the rows afresh.
    m_grid.commitEdit();
    const std::vector<quint32> selected = m_grid.selectedRecords();
    QString reason;
    // A reason is asked only when the form wants one and rows are selected. Cancelling the prompt
    // deletes nothing, and an answer that is blank after trimming passes as an empty reason.
    if (m_form.asksDeleteReason() && !selected.empty()) {
        const std::optional<QString> given =
            m_prompts.askText(QStringLiteral("Причина удаления строк (%1):").arg(selected.size()),
                              QStringLiteral("Удалить строки"));
        if (!given)
            return; // cancelled: nothing goes
        reason = given->trimmed();
    }
    m_form.clearSortMarks();
    m_grid.quietly([this, &selected, &reason] { m_file.deleteRecords(selected, reason); });
    m_form.tab_vis_en();
    // Nothing is reported when nothing was selected. The Ctrl+Z hint is shown only when the file
    // says the deletion can be undone.
    if (!selected.empty())
        m_form.showStatus(
            m_file.canUndo()
                ? QStringLiteral("Удалено строк: %1 — Ctrl+Z вернет их").arg(selected.size())
                : QStringLiteral("Удалено строк: %1").arg(selected.size()));
}

void RowCommands::Renumber()
{
    if (!m_file.isOpen())
        return;
    m_grid.commitEdit();
    const qint64 rows = m_file.table().visibleCount();
    // Above kMaxRowNumber visible rows the file is left unnumbered and an error message says why.
    if (rows > kMaxRowNumber) {
        m_prompts.message(renumberRefusal(rows), errorCaption(), Icon::Error);
        return;
    }
    m_file.renumber();
    m_form.tab_vis_en();
}

void RowCommands::Undo()
{
    step(true);
}

void RowCommands::Redo()
{
    step(false);
}

void RowCommands::step(bool back)
{
    if (!m_file.isOpen())
        return;
    m_grid.commitEdit();
    const QModelIndex at = m_grid.currentIndex();
    // undo and redo return a description of the step; an empty one means there was nothing to undo
    // or redo, and nothing is redrawn.
    const QString what = back ? m_file.undo() : m_file.redo();
    if (what.isEmpty())
        return;
    // The rows are read afresh, sorted as the file now is; the cursor stays where it was when
    // that row is still there.
    m_form.showSortMarks();
    m_form.tab_vis_en();
    // The cursor goes back only if its row still exists. For example, a cursor on row 9 is not
    // restored when the undo leaves 8 rows (0 to 7).
    if (at.isValid() && at.row() < m_grid.model()->rowCount())
        m_grid.setCurrentIndex(m_grid.model()->index(at.row(), at.column()));
    m_form.showStatus(back ? QStringLiteral("Отменено: %1 — Ctrl+Y вернет").arg(what)
                           : QStringLiteral("Возвращено: %1").arg(what));
}

} // namespace t7
