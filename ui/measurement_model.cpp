/*
 * Presents an open dbf table as a Qt table model, with one model column for each entry in a column
 * list that the model shares by reference with its owner. reload resolves each column's field
 * index once and resets the view; rows map to records through the table's order(). Edits collect
 * in m_pending for one row at a time. That row is posted when setData moves to another row or when
 * post() is called. post writes through the poster if one is set, and otherwise edits the table
 * directly, cancelling the edit if a write fails. setMarks tints the cells of one field for
 * selected records and gives their reasons as tooltips.
 */
#include "ui/measurement_model.h"

#include <QColor>

namespace t7 {

namespace {

// A column counts as coloured only when its Color is not clNone and is below 0x80000000. Any other
// value leaves the view's default fill and text colours.
bool coloured(const TgpColumn& column)
{
    return column.Color != clNone && column.Color < 0x80000000u;
}

// Black on light fills, white on dark ones, by the fill's luminance (ITU-R BT.601).
QColor textOn(const QColor& fill)
{
    // Pure blue (0,0,255) gives 29.07, below 128, so its text is white. Yellow (255,255,0) gives
    // 225.9, so its text is black.
    const double luminance = 0.299 * fill.red() + 0.587 * fill.green() + 0.114 * fill.blue();
    return luminance < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

QColor fromTColor(quint32 color)
{
    // Red is in the low byte, green in the next byte and blue in the third; the top byte is
    // ignored. For example, 0x0000FF gives red (255,0,0) and 0xFF0000 gives blue.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

Qt::Alignment alignmentOf(TAlignment alignment)
{
    // Any alignment other than the three named falls back to left, vertically centred, the same as
    // talLeftJustify.
    switch (alignment) {
    case talLeftJustify:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case talRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case talCenter:
        return Qt::AlignCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

bool isCheckColumn(const TgpColumn& column)
{
    // Only a column whose field name is exactly "A" is shown as a check box rather than as text.
    return column.FieldName == QLatin1String("A");
}

} // namespace

// The model keeps a reference to columns, so that vector must outlive the model. After its entries
// change, call reload so that m_fields matches it again.
MeasurementModel::MeasurementModel(std::vector<TgpColumn>& columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns)
{}

void MeasurementModel::setTable(dbf::Table* table)
{
    m_table = table;
    // Switching tables goes through reload, which also discards any unposted edit of the previous
    // table without writing it.
    reload();
}

void MeasurementModel::reload()
{
    // Inside the reset, pending edits are dropped, not posted. Callers that want to keep them must
    // call post() before reload.
    beginResetModel();
    m_editRow = -1;
    m_pending.clear();
    m_fields.clear();
    for (const TgpColumn& column : m_columns)
        m_fields.push_back(m_table && m_table->isOpen() ? m_table->fieldIndex(column.FieldName)
                                                        : -1);
    endResetModel();
}

int MeasurementModel::rowCount(const QModelIndex& parent) const
{
    // With no table, a closed table or a child index, there are no rows. data relies on this to
    // avoid reaching m_table.
    if (parent.isValid() || !m_table || !m_table->isOpen())
        return 0;
    return int(m_table->visibleCount());
}

int MeasurementModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

// Reads order() without a bounds check, so row must be in the range 0 to rowCount()-1.
quint32 MeasurementModel::recordAt(int row) const
{
    return m_table->order()[size_t(row)];
}

QVariant MeasurementModel::data(const QModelIndex& index, int role) const
{
    // Only the row is range-checked here. The column is taken from the index and is assumed to be
    // below columnCount().
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TgpColumn& column = m_columns[size_t(index.column())];
    const int field = m_fields[size_t(index.column())];
    auto text = [&]() -> QString {
        // The row being edited shows its unposted text for the columns edited so far, and the
        // stored values for all other columns.
        if (index.row() == m_editRow) {
            const auto hit = m_pending.find(index.column());
            if (hit != m_pending.end())
                return hit->second;
        }
        // A column whose field the table lacks (index -1) shows as empty.
        return field < 0 ? QString() : m_table->textOf(recordAt(index.row()), field);
    };
    switch (role) {
    case Qt::DisplayRole:
        // A check column gives no display text, so only its check box appears.
        return isCheckColumn(column) ? QVariant() : QVariant(text());
    case Qt::EditRole:
        return text();
    case Qt::CheckStateRole:
        if (!isCheckColumn(column))
            return {};
        // A stored "1" is Checked. Any other text, such as "0", an empty string or "T", is
        // Unchecked.
        return text() == QLatin1String("1") ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignmentOf(column.Alignment));
    case Qt::BackgroundRole:
        // A mark wins over the column's colour: a pink fill with black text, whatever the column's
        // Color is.
        if (marked(index))
            return QColor(0xFF, 0xC8, 0xC8);
        return coloured(column) ? QVariant(fromTColor(column.Color)) : QVariant();
    case Qt::ForegroundRole:
        if (marked(index))
            return QColor(Qt::black);
        // On a column's own colour the values are black or white, whichever reads better.
        return coloured(column) ? QVariant(textOn(fromTColor(column.Color))) : QVariant();
    case Qt::ToolTipRole:
        // The lookup cannot fail here, because marked has just found this record in m_marks.
        if (marked(index))
            return m_marks.at(recordAt(index.row()));
        return {};
    default:
        return {};
    }
}

// Replaces all earlier marks. The field is resolved against the table open right now, giving -1
// when there is none. reload does not touch m_marks or m_markField.
void MeasurementModel::setMarks(std::map<quint32, QString> marks, const QString& field)
{
    m_marks = std::move(marks);
    m_markField = m_table && m_table->isOpen() ? m_table->fieldIndex(field) : -1;
    // Every cell is repainted for the three roles a mark affects, because cells that were marked
    // before may no longer be.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole});
}

bool MeasurementModel::marked(const QModelIndex& index) const
{
    // Compares field indexes, not columns, so two grid columns showing the same field are both
    // marked.
    return m_markField >= 0 && m_fields[size_t(index.column())] == m_markField &&
           m_marks.count(recordAt(index.row())) > 0;
}

Qt::ItemFlags MeasurementModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags; // the root of a table model is no item
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const TgpColumn& column = m_columns[size_t(index.column())];
    // A cell is writable only when its column is not ReadOnly and the table has its field. A check
    // column gets a check box instead of a text editor.
    if (!column.ReadOnly && m_fields[size_t(index.column())] >= 0)
        flags |= isCheckColumn(column) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return flags;
}

bool MeasurementModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Cells that flags leaves unwritable are refused. This includes columns whose field is
    // missing.
    if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    QString text;
    if (role == Qt::CheckStateRole)
        text = value.toInt() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
    else if (role == Qt::EditRole)
        text = value.toString();
    else
        return false;
    // Moving to another row posts the previous row first. If that post throws, the exception
    // leaves setData before the new value is recorded.
    if (m_editRow >= 0 && m_editRow != index.row())
        post();
    m_editRow = index.row();
    // There is one pending text for each column, so editing the same cell again replaces the
    // earlier text. Nothing reaches the table yet.
    m_pending[index.column()] = text;
    emit dataChanged(index, index);
    return true;
}

void MeasurementModel::post()
{
    // With no row being edited, there is nothing to post. This makes post safe to call at any
    // time, for example before reload.
    if (m_editRow < 0)
        return;
    const int row = m_editRow;
    // The edits are taken out and the model's edit state is cleared before anything is written. If
    // writing then throws, these edits are not kept for another try.
    const std::map<int, QString> pending = std::move(m_pending);
    m_pending.clear();
    m_editRow = -1;
    // If the table was closed, or now has fewer rows than the edited row, the taken edits are
    // dropped without being written.
    if (!m_table || !m_table->isOpen() || row >= rowCount())
        return;
    const quint32 record = recordAt(row);
    std::vector<std::pair<QString, QString>> values;
    // The map keeps columns in ascending order, so the field and text pairs follow grid column
    // order.
    for (const auto& [column, text] : pending)
        values.emplace_back(m_columns[size_t(column)].FieldName, text);
    try {
        if (m_poster) {
            // The poster receives the record number (0-based) and the field name and text pairs.
            // The model does nothing more to the table for this row.
            m_poster(record, values);
        } else {
            // Direct path: open the record for editing, set each field's text, then post it.
            m_table->editRecord(record);
            try {
                for (const auto& [field, text] : values)
                    m_table->setText(field, text);
                m_table->post();
            } catch (...) {
                // A failed write cancels the edit before rethrowing, so the table is not left with
                // its record in edit mode.
                m_table->cancel();
                throw;
            }
        }
    } catch (...) {
        // On any failure, the whole row is repainted from the table's values before the error goes
        // on to the caller.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        throw;
    }
    // A posted key change can move the row when the table is sorted.
    if (m_table->order()[size_t(row)] != record)
        reload();
    else
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal, display-role headers in range come from the column captions. All other
    // header requests go to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < int(m_columns.size()))
        return m_columns[size_t(section)].Caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace t7
