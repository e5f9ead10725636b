/*
 * Builds the measurement grid: a QTableView over MeasurementModel, with a title header that wraps
 * captions under a sort-mark strip and a painted footer row under the rows. The vector m_columns
 * is handed to the model and the header, and the widths, visibility, sort states and footer texts
 * written to it here are what they draw. Marked rows are kept as byte snapshots of the bookmark
 * fields keyed by record number, so figures of marked rows read the values as they were when
 * marked, and selection changes fold into one deferred SelectionChange. With auto-fit on, widths
 * are shares of the viewport width, redistributed on every resize or drag.
 */
#include "ui/grid.h"

#include "common/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace t7 {

namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);

// The columns of the measurement grid, in order.
std::vector<TgpColumn> gridColumns(const std::vector<GridColumnSpec>& specs)
{
    std::vector<TgpColumn> columns;
    for (const GridColumnSpec& spec : specs) {
        TgpColumn column;
        column.FieldName = spec.field;
        column.Caption = spec.caption;
        column.Width = spec.width;
        column.LayoutIndex = spec.layoutIndex;
        column.ReadOnly = spec.readOnly;
        column.Visible = spec.visible;
        column.Alignment = spec.leftAligned ? talLeftJustify : talCenter;
        column.DisplayFormat = spec.displayFormat;
        // A sort-marked spec starts sorted up with SortOrder 0; clicks later take numbers from the
        // running counter.
        if (spec.sortMarked) {
            column.TitleState = tsSortedUp;
            column.SortOrder = 0;
        }
        columns.push_back(column);
    }
    return columns;
}

// A text broken at word breaks into the lines it needs at this width; a word wider than the
// width is hyphenated where it must be. Nothing is cut.
QStringList wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    QString line;
    // A word joins the current line while the line still fits; otherwise the line is closed and
    // the word starts the next one.
    const auto add = [&](const QString& word) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (metrics.horizontalAdvance(candidate) <= width) {
            line = candidate;
            return;
        }
        if (!line.isEmpty())
            lines << line;
        line = word;
        // Too wide alone: as many letters as fit with a hyphen, the rest on the next line.
        while (line.size() > 1 && metrics.horizontalAdvance(line) > width) {
            // Example: at 40 pixels with 8-pixel letters and a 4-pixel hyphen, fit falls to 4 (32
            // + 4 = 36), so four letters and a hyphen go out and the rest is tried again; fit
            // never drops below 1.
            qsizetype fit = line.size() - 1;
            while (fit > 1 && metrics.horizontalAdvance(line.left(fit) + QLatin1Char('-')) > width)
                --fit;
            lines << line.left(fit) + QLatin1Char('-');
            line = line.mid(fit);
        }
    };
    // Only spaces break lines; repeated spaces give no empty words, and an empty caption gives no
    // lines.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        add(word);
    if (!line.isEmpty())
        lines << line;
    return lines;
}

constexpr int kMarkWidth = 9; // the sort mark's triangle
constexpr int kMarkHeight = 5;
constexpr int kMarkStrip = kMarkHeight + 2; // its strip at the top of every title

} // namespace

// The footer row under the data rows.
class GridFooter : public QWidget
{
public:
    GridFooter(TDBGridPro* grid) : QWidget(grid), m_grid(grid) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Button));
        const QHeaderView* header = m_grid->horizontalHeader();
        // Converts header viewport positions into the footer's coordinates, so footer cells sit
        // under their columns when scrolled.
        const int shift = m_grid->viewport()->x() - x();
        for (int column = 0; column < int(m_grid->Columns().size()); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const QRect cell(header->sectionViewportPosition(column) + shift, 0,
                             header->sectionSize(column), height());
            painter.setPen(kSilver);
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            painter.setPen(palette().color(QPalette::ButtonText));
            // Footer texts live in the columns and are set through setFooterText.
            const QString& text = m_grid->Columns()[size_t(column)].FooterText;
            painter.drawText(
                cell.adjusted(2, 0, -2, 0), Qt::AlignCenter,
                painter.fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 4));
        }
    }

private:
    TDBGridPro* m_grid;
};

TitleHeader::TitleHeader(std::vector<TgpColumn>& columns, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), m_columns(columns)
{
    setSectionsClickable(true);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
}

// Wrapped lines are cached by caption and width, as painting, sizeHint and the rect queries all
// ask for the same lines.
const QStringList& TitleHeader::linesAt(const QString& caption, int width) const
{
    const QPair<QString, int> key(caption, width);
    auto found = m_lines.constFind(key);
    if (found == m_lines.constEnd()) {
        // Dragging a border asks for every width it passes: the oldest go now and then.
        if (m_lines.size() > 4096)
            m_lines.clear();
        found = m_lines.insert(key, wrapped(caption, fontMetrics(), width));
    }
    return *found;
}

void TitleHeader::changeEvent(QEvent* event)
{
    // Font and style changes alter the metrics, so every cached wrap is dropped.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_lines.clear();
    QHeaderView::changeEvent(event);
}

QRect TitleHeader::textRectIn(const QRect& section) const
{
    // Below a strip for the sort mark, so that the mark never covers a letter and a sort
    // never moves the caption.
    return section.adjusted(2, 3 + kMarkStrip, -2, -3);
}

QRect TitleHeader::linesRectIn(const QRect& section, const TgpColumn& column) const
{
    const QRect text = textRectIn(section);
    const int lineHeight = fontMetrics().lineSpacing();
    const int lines = int(linesAt(column.Caption, text.width()).size());
    // Lines are centred vertically: 3 lines of 15 pixels in a 51-pixel area start (51 - 45) / 2 =
    // 3 pixels down.
    const int top = text.top() + (text.height() - lineHeight * lines) / 2;
    return QRect(text.left(), top, text.width(), lineHeight * lines);
}

QRect TitleHeader::markRectIn(const QRect& section) const
{
    // The 9-by-5 mark is centred horizontally, two pixels below the section's top, inside the
    // 7-pixel strip that textRectIn leaves free.
    return QRect(section.center().x() - kMarkWidth / 2, section.top() + 2, kMarkWidth, kMarkHeight);
}

// In the header viewport's coordinates; a section scrolled away lies outside the visible area.
QRect TitleHeader::sectionRect(int logicalIndex) const
{
    return QRect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
}

QRect TitleHeader::textRect(int logicalIndex) const
{
    return linesRectIn(sectionRect(logicalIndex), m_columns[size_t(logicalIndex)]);
}

QRect TitleHeader::markRect(int logicalIndex) const
{
    return markRectIn(sectionRect(logicalIndex));
}

QStringList TitleHeader::captionLines(int logicalIndex) const
{
    return linesAt(m_columns[size_t(logicalIndex)].Caption,
                   textRectIn(sectionRect(logicalIndex)).width());
}

QSize TitleHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // As many lines as the longest caption needs at its width, two at least.
    int lines = 2;
    // Counts only sections that are visible and present both in the column vector and in the
    // header.
    for (int i = 0; i < int(m_columns.size()) && i < count(); ++i)
        if (!isSectionHidden(i))
            lines = std::max(lines, int(captionLines(i).size()));
    // Example: 3 lines of 15 pixels give 45 + 8 + 7 = 60 pixels.
    size.setHeight(lines * fontMetrics().lineSpacing() + 8 + kMarkStrip);
    return size;
}

void TitleHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // Sections the column vector lacks are left unpainted.
    if (logicalIndex < 0 || logicalIndex >= int(m_columns.size()))
        return;
    const TgpColumn& column = m_columns[size_t(logicalIndex)];
    painter->save();
    painter->fillRect(rect, palette().color(QPalette::Button));
    painter->setPen(kSilver);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    const QRect textRect = textRectIn(rect);
    const QStringList& lines = linesAt(column.Caption, textRect.width());
    painter->setPen(palette().color(QPalette::ButtonText));
    const int lineHeight = fontMetrics().lineSpacing();
    int y = textRect.top() + (textRect.height() - lineHeight * int(lines.size())) / 2;
    for (const QString& line : lines) {
        painter->drawText(QRect(textRect.left(), y, textRect.width(), lineHeight), Qt::AlignCenter,
                          line);
        y += lineHeight;
    }
    if (column.TitleState != tsSortedNone) {
        // Up: the greatest key first; the triangle points up. Solid, in the text's colour.
        const QRectF mark = markRectIn(rect);
        QPolygonF triangle;
        if (column.TitleState == tsSortedUp)
            triangle << mark.bottomLeft() << mark.bottomRight()
                     << QPointF(mark.center().x(), mark.top());
        else
            triangle << mark.topLeft() << mark.topRight()
                     << QPointF(mark.center().x(), mark.bottom());
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(palette().color(QPalette::ButtonText));
        painter->setPen(Qt::NoPen);
        painter->drawPolygon(triangle);
    }
    painter->restore();
}

// The model and the header are handed m_columns, so it has to be constructed before them.
TDBGridPro::TDBGridPro(const std::vector<GridColumnSpec>& columns, Prompts& prompts,
                       QWidget* parent)
    : QTableView(parent), m_columns(gridColumns(columns)),
      m_model(new MeasurementModel(m_columns, this)), m_header(new TitleHeader(m_columns, this)),
      m_footer(new GridFooter(this)), m_prompts(prompts)
{
    setObjectName(QStringLiteral("DBGridPro1"));
    setHorizontalHeader(m_header);
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double click, the platform's edit key or any typed key opens the cell editor.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Rows are a fixed font height plus 4 pixels, so the row height does not follow content.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setMinimumSectionSize(2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: #c0c0c0; }"));
    // Inactive highlight colours copy the active ones, so marked rows stay visible when focus
    // leaves the grid.
    QPalette colors = palette();
    colors.setColor(QPalette::Inactive, QPalette::Highlight,
                    colors.color(QPalette::Active, QPalette::Highlight));
    colors.setColor(QPalette::Inactive, QPalette::HighlightedText,
                    colors.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colors);

    // An operator's resize stores the column's width and, with auto-fit, rescales the others.
    connect(m_header, &QHeaderView::sectionResized, this, &TDBGridPro::onSectionResized);
    // The title row's height follows the columns' widths.
    connect(m_header, &QHeaderView::sectionResized, this, [this] { updateGeometries(); });
    connect(m_header, &QHeaderView::sectionClicked, this, &TDBGridPro::onTitleClicked);
    // A model reset empties the kept rows; the notification then counts only a current row, if
    // any.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_kept.clear();
        notifySelection();
    });
    // The default kept fields; their indices and byte offsets are recomputed whenever a table is
    // set or reloaded.
    setBookmarkFields(QStringLiteral("T_1;T_2;T_3;DATE;TIME"));
    applyColumns();
}

TDBGridPro::~TDBGridPro() = default;

int TDBGridPro::columnIndex(const QString& fieldName) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        // Case-insensitive, first match wins; -1 when no column has the field.
        if (m_columns[i].FieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

TgpColumn* TDBGridPro::columnByField(const QString& fieldName)
{
    const int index = columnIndex(fieldName);
    return index < 0 ? nullptr : &m_columns[size_t(index)];
}

int TDBGridPro::currentColumn() const
{
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void TDBGridPro::setTable(dbf::Table* table)
{
    m_model->setTable(table);
    // Resolves the bookmark fields against the new table, which also drops every kept snapshot.
    setBookmarkFields(m_bookmarkFields.join(QLatin1Char(';')));
}

void TDBGridPro::reload()
{
    m_model->reload();
    setBookmarkFields(m_bookmarkFields.join(QLatin1Char(';')));
    applyColumns();
}

QItemSelectionModel::SelectionFlags TDBGridPro::selectionCommand(const QModelIndex& index,
                                                                 const QEvent* event) const
{
    // Ctrl+Home and Ctrl+End go to the first and last row and select it, as every other
    // move does; Ctrl with a click or a Space still marks rows one by one.
    if (event && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
            key->modifiers() == Qt::ControlModifier)
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    }
    return QTableView::selectionCommand(index, event);
}

void TDBGridPro::followTable()
{
    const dbf::Table* table = m_model->table();
    // Nothing moves when no table is open, its position is negative or there is no selection model
    // yet.
    if (!table || !table->isOpen() || table->position() < 0 || !selectionModel())
        return;
    // Keeps the current column, 0 when there is none; NoUpdate moves the cursor without changing
    // the marked rows.
    const int column = std::max(0, currentIndex().column());
    selectionModel()->setCurrentIndex(m_model->index(int(table->position()), column),
                                      QItemSelectionModel::NoUpdate);
}

void TDBGridPro::setBookmarkFields(const QString& fields)
{
    m_bookmarkFields = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    m_keptFields.clear();
    m_keptOffsets.clear();
    const dbf::Table* table = m_model->table();
    // Example: T_1 and T_2 of width 8 and no T_3 give offsets 0, 8, 16 and 16; a missing field
    // takes no bytes, so DATE also starts at 16.
    int offset = 0;
    for (const QString& name : m_bookmarkFields) {
        const int field = table && table->isOpen() ? table->fieldIndex(name) : -1;
        m_keptFields.push_back(field);
        m_keptOffsets.push_back(offset);
        if (field >= 0)
            offset += table->fields()[size_t(field)].width;
    }
    // Snapshots laid out for the old fields would not match the new offsets, so all are dropped.
    m_kept.clear();
}

QByteArray TDBGridPro::snapshot(quint32 record) const
{
    QByteArray bytes;
    const dbf::Table* table = m_model->table();
    for (int field : m_keptFields) {
        // Bytes are appended in bookmark order with missing fields skipped, matching the offsets
        // setBookmarkFields computed.
        if (field >= 0)
            bytes.append(table->rawOf(record, field).data(), table->fields()[size_t(field)].width);
    }
    return bytes;
}

void TDBGridPro::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // The base class runs first, so isRowSelected in keep already reflects the new selection.
    QTableView::selectionChanged(selected, deselected);
    keep(selected, deselected);
}

void TDBGridPro::keep(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!m_model->table() || !m_model->table()->isOpen())
        return;
    const int rows = m_model->rowCount();
    for (const QItemSelectionRange& range : deselected) {
        // A deselected row loses its snapshot only when no other range still selects it; rows past
        // the model's count are skipped.
        for (int row = range.top(); row <= range.bottom() && row < rows; ++row) {
            if (!selectionModel()->isRowSelected(row, QModelIndex()))
                m_kept.erase(m_model->recordAt(row));
        }
    }
    for (const QItemSelectionRange& range : selected) {
        for (int row = range.top(); row <= range.bottom() && row < rows; ++row) {
            const quint32 record = m_model->recordAt(row);
            // A row already kept keeps its first snapshot, so marking it again does not refresh
            // its values.
            if (m_kept.find(record) == m_kept.end())
                m_kept.emplace(record, snapshot(record));
        }
    }
    notifySelection();
}

void TDBGridPro::notifySelection()
{
    // One notification for what happens in one batch of events.
    if (m_notifyPending || m_batch)
        return;
    m_notifyPending = true;
    // A zero-delay single shot runs after the current events; during quietly m_batch suppresses
    // it, and quietly notifies once at its end.
    QTimer::singleShot(0, this, [this] {
        m_notifyPending = false;
        emit SelectionChange();
    });
}

int TDBGridPro::selectedCount() const
{
    if (!m_kept.empty())
        return int(m_kept.size());
    // With no marked rows the current row counts as one, and an empty grid as zero.
    return m_model->rowCount() > 0 && currentIndex().isValid() ? 1 : 0;
}

std::vector<quint32> TDBGridPro::selectedRecords() const
{
    std::vector<quint32> records;
    if (m_kept.empty()) {
        if (m_model->rowCount() > 0 && currentIndex().isValid())
            records.push_back(m_model->recordAt(currentIndex().row()));
        return records;
    }
    records.reserve(m_kept.size());
    for (const auto& entry : m_kept)
        records.push_back(entry.first);
    // Sorted by record number, not by row order; kept indexes into this order.
    std::sort(records.begin(), records.end());
    return records;
}

QString TDBGridPro::kept(int selected, int element) const
{
    const std::vector<quint32> records = selectedRecords();
    // selected indexes the sorted record list, rebuilt on each call; an index past its end makes
    // at() throw std::out_of_range.
    const quint32 record = records.at(size_t(selected));
    const int field = m_keptFields[size_t(element)];
    if (field < 0)
        return {};
    const dbf::Table* table = m_model->table();
    const auto hit = m_kept.find(record);
    // A record without a snapshot, the lone current row, is read live from the table.
    if (hit == m_kept.end())
        return table->textOf(record, field);
    return table->decode(QByteArrayView(hit->second.constData() + m_keptOffsets[size_t(element)],
                                        table->fields()[size_t(field)].width));
}

void TDBGridPro::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Moves within one row do nothing here; a new row posts a pending edit of another row and, in
    // browse state, moves the table to it.
    if (current.row() != previous.row()) {
        guarded(m_prompts, [this, current] {
            // Leaving a row posts what was edited in it.
            if (m_model->editing() && m_model->editRow() != current.row())
                m_model->post();
            dbf::Table* table = m_model->table();
            if (table && table->isOpen() && current.isValid() &&
                table->state() == dbf::Table::State::Browse)
                table->goToPosition(current.row());
        });
        notifySelection();
    }
}

bool TDBGridPro::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opened = QTableView::edit(index, trigger, event);
    // InitEdit is emitted only when an editor actually opened.
    if (opened && state() == QAbstractItemView::EditingState)
        emit InitEdit();
    return opened;
}

void TDBGridPro::commitEdit()
{
    if (state() == EditingState) {
        // The open cell editor hands its text to the model, then closes.
        QWidget* editor = QApplication::focusWidget();
        if (editor && editor != this && isAncestorOf(editor)) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    m_model->post();
}

void TDBGridPro::quietly(const std::function<void()>& work)
{
    // The guard restores m_batch and updates only if work throws; on success it is dismissed and
    // the same steps follow, plus clearing the selection and one notification.
    m_batch = true;
    setUpdatesEnabled(false);
    auto restore = qScopeGuard([this] {
        m_batch = false;
        setUpdatesEnabled(true);
    });
    work();
    restore.dismiss();
    m_batch = false;
    clearSelection();
    setUpdatesEnabled(true);
    notifySelection();
}

void TDBGridPro::setAutoColumnFit(bool on)
{
    m_autoFit = on;
    if (on)
        fitColumns();
}

void TDBGridPro::applyColumns()
{
    // Current widths become the shares first, so widths from a layout set the proportions of a
    // later fit.
    keepShares();
    // While m_fitting is set, onSectionResized ignores the header's resize signals, so these
    // widths are not taken as operator drags.
    m_fitting = true;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const TgpColumn& column = m_columns[i];
        setColumnHidden(int(i), !column.Visible);
        m_header->resizeSection(int(i), std::max(2, column.Width));
    }
    m_fitting = false;
    if (m_autoFit)
        fitColumns();
    viewport()->update();
    titlesChanged();
    m_footer->update();
}

QString TDBGridPro::layoutText() const
{
    // Each column is cut down to its ColumnLayout part for writing.
    return writeLayoutText(std::vector<ColumnLayout>(m_columns.begin(), m_columns.end()));
}

void TDBGridPro::applyLayoutText(const QString& text)
{
    for (const ColumnLayout& item : readLayoutText(text)) {
        TgpColumn* column = columnByField(item.FieldName);
        // Layout entries for fields the grid lacks are ignored.
        if (!column)
            continue;
        const QString name = column->FieldName; // the grid's spelling stays
        // Overwrites the whole layout part, then restores the grid's own field name.
        static_cast<ColumnLayout&>(*column) = item;
        column->FieldName = name;
    }
    applyColumns();
}

void TDBGridPro::keepShares()
{
    m_shares.clear();
    for (const TgpColumn& column : m_columns)
        m_shares.push_back(std::max(2, column.Width));
}

void TDBGridPro::fitColumns()
{
    // Resizing a section changes the titles' height and may bring or take a scroll bar,
    // which resizes the viewport and lands here again: that nested call does nothing, and
    // the fit runs once more when the width it fitted to changed.
    if (m_fitting)
        return;
    // Shares are rebuilt when the column count differs from theirs.
    if (m_shares.size() != m_columns.size())
        keepShares();
    std::vector<int> visible;
    std::vector<qint64> shares;
    qint64 sum = 0;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].Visible) {
            visible.push_back(int(i));
            shares.push_back(m_shares[i]);
            sum += shares.back();
        }
    // A second pass runs only when the first changed the viewport width, as when a scroll bar came
    // or went.
    for (int pass = 0; pass < 2 && !visible.empty(); ++pass) {
        const int total = viewport()->width();
        if (total <= 0)
            return;
        // Each column its share of the width, rounded down; the pixels left over go one to
        // a column, so that columns of one width stay within a pixel of each other.
        std::vector<int> widths;
        int used = 0;
        for (const qint64 share : shares) {
            // Example: shares 100, 100, 50 across 501 pixels give 200, 200, 100 = 500; the pixel
            // left goes to the first column, giving 201, 200, 100.
            widths.push_back(int(share * total / sum));
            used += widths.back();
        }
        for (size_t k = 0; used < total; k = (k + 1) % widths.size(), ++used)
            ++widths[k];
        m_fitting = true;
        for (size_t k = 0; k < visible.size(); ++k) {
            // Widths under 2 are raised to 2, so the sum may then exceed the viewport.
            const int width = std::max(2, widths[k]);
            m_columns[size_t(visible[k])].Width = width;
            m_header->resizeSection(visible[k], width);
        }
        m_fitting = false;
        if (viewport()->width() == total)
            break;
    }
    m_footer->update();
}

void TDBGridPro::onSectionResized(int logical, int, int newSize)
{
    if (m_fitting || logical < 0 || logical >= int(m_columns.size()))
        return;
    // Example: viewport 600, this column now 200, others 300 and 200: room 400 over 500, so they
    // become 240 and 160.
    m_columns[size_t(logical)].Width = std::max(2, newSize);
    // Without auto-fit the new widths are simply kept as the shares.
    if (!m_autoFit) {
        keepShares();
        m_footer->update();
        return;
    }
    // The operator widened or narrowed one column: the others make room together.
    const int total = viewport()->width();
    int others = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].Visible && int(i) != logical)
            others += m_columns[i].Width;
    }
    const int room = std::max(2, total - m_columns[size_t(logical)].Width);
    if (others > 0) {
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].Visible && int(i) != logical)
                m_columns[i].Width = std::max(2, int(qint64(m_columns[i].Width) * room / others));
        }
    }
    keepShares();
    // The deferred fit rounds the widths to the exact viewport width after the header has finished
    // its resize.
    QTimer::singleShot(0, this, [this] { fitColumns(); });
}

void TDBGridPro::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // Every resize of the grid refits the columns to the new width.
    if (m_autoFit)
        fitColumns();
}

void TDBGridPro::titlesChanged()
{
    m_header->viewport()->update();
    updateGeometries();
}

void TDBGridPro::updateGeometries()
{
    QTableView::updateGeometries();
    // The footer row takes a strip under the rows, beside the headers' margins. The titles
    // take the height their captions need now: the table's own update may have been skipped
    // while it was busy (a resize that resizes columns), and left the titles' height from
    // before over or short of the rows.
    const int footerHeight = fontMetrics().height() + 6;
    QHeaderView* titles = horizontalHeader();
    // The row numbers are hidden in the constructor, so this margin is 0 unless they are shown.
    const int left = verticalHeader()->isHidden() ? 0 : verticalHeader()->width();
    // The title height is its size hint, clamped to the header's own limits.
    const int top = titles->isHidden()
                        ? 0
                        : std::clamp(titles->sizeHint().height(), titles->minimumHeight(),
                                     titles->maximumHeight());
    if (viewportMargins() != QMargins(left, top, 0, footerHeight))
        setViewportMargins(left, top, 0, footerHeight);
    const QRect area = viewport()->geometry();
    // The titles sit just above the viewport, in the margin reserved for them.
    if (!titles->isHidden())
        titles->setGeometry(area.left(), area.top() - top, area.width(), top);
    // The footer takes the bottom margin, e.g. 22 pixels for a 16-pixel font.
    m_footer->setGeometry(area.left(), area.bottom() + 1, area.width(), footerHeight);
}

void TDBGridPro::onTitleClicked(int logical)
{
    // The Ctrl state is read from the application at the time of the click.
    clickTitle(logical, QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
}

void TDBGridPro::clickTitle(int column, bool ctrl)
{
    if (column < 0 || column >= int(m_columns.size()))
        return;
    TgpColumn& clicked = m_columns[size_t(column)];
    // Ctrl on a sorted column removes only its mark; on an unsorted one nothing happens and no
    // signal goes.
    if (ctrl) {
        if (clicked.TitleState == tsSortedNone)
            return;
        clicked.TitleState = tsSortedNone;
        clicked.SortOrder = -1;
    } else {
        const TTitleState old = clicked.TitleState;
        for (TgpColumn& c : m_columns) {
            c.TitleState = tsSortedNone;
            c.SortOrder = -1;
        }
        // A plain click clears every other mark; sorted up turns down, anything else turns up,
        // with a fresh SortOrder.
        clicked.TitleState = old == tsSortedUp ? tsSortedDown : tsSortedUp;
        clicked.SortOrder = ++m_runningSortNumber;
    }
    titlesChanged();
    // The grid only redraws the titles; the signal tells listeners which column changed.
    emit TitleStateChange(column);
}

void TDBGridPro::setTitleState(int column, TTitleState state)
{
    TgpColumn& c = m_columns[size_t(column)];
    // A fresh SortOrder is taken only when the column becomes sorted; unlike a click, no signal is
    // emitted.
    if (c.TitleState == tsSortedNone && state != tsSortedNone)
        c.SortOrder = ++m_runningSortNumber;
    if (state == tsSortedNone)
        c.SortOrder = -1;
    c.TitleState = state;
    titlesChanged();
}

void TDBGridPro::setFooterText(int column, const QString& text)
{
    m_columns[size_t(column)].FooterText = text;
    // The whole footer row is repainted for one column's text.
    m_footer->update();
}

} // namespace t7
