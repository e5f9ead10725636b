#pragma once

#include "common/prompts.h"
#include "data/measurement.h"
#include "ui/grid_layout.h"
#include "ui/measurement_model.h"

#include <QHash>
#include <QHeaderView>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <unordered_map>
#include <vector>

namespace t7 {

class GridFooter;

// The title row: centred captions that wrap at word breaks, at least two lines high and as
// many as the captions need at their widths and this font, under a strip where the sort mark
// of the column sits.
class TitleHeader : public QHeaderView
{
    Q_OBJECT

public:
    TitleHeader(std::vector<TgpColumn>& columns, QWidget* parent);
    QSize sizeHint() const override;

    // A column's caption as drawn, line by line; where its lines are drawn, and the sort mark.
    QStringList captionLines(int logicalIndex) const;
    QRect textRect(int logicalIndex) const;
    QRect markRect(int logicalIndex) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void changeEvent(QEvent* event) override;

private:
    // A caption's lines at a width: shaping text is most of what opening a small file
    // costs, and the header asks for the same captions at the same widths again and again.
    const QStringList& linesAt(const QString& caption, int width) const;
    QRect sectionRect(int logicalIndex) const;
    QRect textRectIn(const QRect& section) const;
    QRect linesRectIn(const QRect& section, const TgpColumn& column) const;
    QRect markRectIn(const QRect& section) const;

    std::vector<TgpColumn>& m_columns;
    mutable QHash<QPair<QString, int>, QStringList> m_lines; // for the font in use
};

// The measurement grid: the open table's rows, multi-row selection that keeps chosen field
// values of every selected row, per-column colours, title sort marks and footers.
class TDBGridPro : public QTableView
{
    Q_OBJECT

public:
    // `prompts` tells what goes wrong in the grid's own event handlers.
    TDBGridPro(const std::vector<GridColumnSpec>& columns, Prompts& prompts,
               QWidget* parent = nullptr);
    ~TDBGridPro() override;
    using QTableView::edit;

    std::vector<TgpColumn>& Columns() { return m_columns; }
    const std::vector<TgpColumn>& Columns() const { return m_columns; }
    // Case ignored, first match; -1 when there is none.
    int columnIndex(const QString& fieldName) const;
    TgpColumn* columnByField(const QString& fieldName);
    // The column holding the cell cursor (-1 when none).
    int currentColumn() const;

    void setTable(dbf::Table* table);
    MeasurementModel* measurementModel() const { return m_model; }
    // The table changed: read it afresh.
    void reload();
    // Puts the current row where the table stands, leaving the marked rows as they are.
    void followTable();

    bool AutoColumnFit() const { return m_autoFit; }
    void setAutoColumnFit(bool on);
    // Shows the columns' widths, colours, captions and visibility again.
    void applyColumns();
    // Stretches or shrinks the visible columns together to fill the width.
    void fitColumns();
    // The stored layout of the columns as text.
    QString layoutText() const;
    // Takes the stored properties of the columns the text names; throws t7::Error when the
    // text cannot be read.
    void applyLayoutText(const QString& text);

    // The fields every selected row keeps, separated by ';'.
    void setBookmarkFields(const QString& fields);
    QStringList BookmarkFields() const { return m_bookmarkFields; }
    // Selected rows: the marked ones, else the current row, else none.
    int selectedCount() const;
    // The records (0-based) of the selection, in file order.
    std::vector<quint32> selectedRecords() const;
    // Element e of the kept values of the i-th selected row (file order).
    QString kept(int selected, int element) const;
    // Element e of every selected row, read as a number (statistics use this).
    template <typename Read> void forEachKept(int element, const Read& read) const;

    // A title click as the operator makes it; ctrl for Ctrl held.
    void clickTitle(int column, bool ctrl);
    // Sets a title state directly: the mark shows, nothing sorts, nothing is notified.
    void setTitleState(int column, TTitleState state);
    void setFooterText(int column, const QString& text);

    // Posts the row being edited; an open cell editor is closed.
    void commitEdit();
    // Runs work that takes rows away (deleting the selection, taken before) as one batch:
    // the display is frozen, no row stays marked and one selection notification follows.
    void quietly(const std::function<void()>& work);

signals:
    void SelectionChange();
    void TitleStateChange(int column);
    void InitEdit();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    // The titles' captions or marks changed: drawn again, the row as high as they need.
    void titlesChanged();
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    void keep(const QItemSelection& selected, const QItemSelection& deselected);
    QByteArray snapshot(quint32 record) const;
    void notifySelection();
    void onSectionResized(int logical, int oldSize, int newSize);
    void onTitleClicked(int logical);

    std::vector<TgpColumn> m_columns;
    MeasurementModel* m_model;
    TitleHeader* m_header;
    GridFooter* m_footer;
    bool m_autoFit = true;
    bool m_fitting = false;
    // The columns' widths as last set by the operator or a layout, which every fit shares the
    // grid's width by: fitting again and again from rounded widths would drift apart.
    std::vector<qint64> m_shares;
    void keepShares();
    int m_runningSortNumber = -1;
    QStringList m_bookmarkFields;
    std::vector<int> m_keptOffsets; // where each kept field starts in a snapshot
    std::vector<int> m_keptFields;
    std::unordered_map<quint32, QByteArray> m_kept; // record → its kept fields' bytes
    bool m_notifyPending = false;
    bool m_batch = false;
    Prompts& m_prompts;
};

template <typename Read> void TDBGridPro::forEachKept(int element, const Read& read) const
{
    const int field = m_keptFields[size_t(element)];
    const int offset = m_keptOffsets[size_t(element)];
    const dbf::Table* table = m_model->table();
    const int width = field < 0 ? 0 : table->fields()[size_t(field)].width;
    if (m_kept.empty()) {
        if (m_model->rowCount() > 0 && currentIndex().isValid() && field >= 0)
            read(table->rawOf(m_model->recordAt(currentIndex().row()), field));
        return;
    }
    for (const auto& entry : m_kept)
        read(QByteArrayView(entry.second.constData() + offset, width));
}

} // namespace t7
