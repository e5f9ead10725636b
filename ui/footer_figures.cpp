/*
 * Computes and shows the figures under the measurement grid for T_1 and T_2. FiguresLabel elides
 * the status text itself and narrows to leave a status message room. FooterFigures builds figures
 * through storedFigures: tableChanged reads every record in the table's order and caches the
 * result, and selectionChanged shows that cache or, with two or more rows marked, figures from the
 * grid's kept values of those rows. Both end in showStatus, which writes the row count and
 * protocol texts to the status label.
 */
#include "ui/footer_figures.h"

#include "data/data_file.h"
#include "ui/grid.h"

#include <QPainter>

#include <algorithm>

namespace t7 {

// Example: a 600-pixel bar, a 300-pixel message and 7-pixel average characters give room 600 - 300
// - 28 = 272; the width never drops below the minimum hint.
void FiguresLabel::makeRoomFor(const QString& message, int barWidth)
{
    if (message.isEmpty()) {
        setMaximumWidth(QWIDGETSIZE_MAX);
        return;
    }
    // The bar's own margins and the message's, about two average characters each side.
    const int margins = 4 * fontMetrics().averageCharWidth();
    const int room = barWidth - fontMetrics().horizontalAdvance(message) - margins;
    setMaximumWidth(std::max(minimumSizeHint().width(), room));
}

QSize FiguresLabel::minimumSizeHint() const
{
    // The hint fits only the start of the row count, so the label may shrink to that and elide the
    // rest.
    return {fontMetrics().horizontalAdvance(QStringLiteral("Строк: 0…")),
            QLabel::minimumSizeHint().height()};
}

void FiguresLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    // Drawn elided by hand, so a narrowed label shows its start with an ellipsis instead of
    // clipping.
    painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

FooterFigures::FooterFigures(TDBGridPro& grid, const DataFile& file, QLabel& status)
    : m_grid(grid), m_file(file), m_status(status)
{}

// Texts that are not numbers (edited by hand) are left out of the whole table's figures.
void FooterFigures::tableChanged()
{
    // The cache is reset first, so with no open table the footers show zero figures.
    m_table = FigurePair{};
    const dbf::Table& table = m_file.table();
    if (table.isOpen()) {
        const auto decode = [&table](QByteArrayView bytes) { return table.decode(bytes); };
        // Each field is looked up by name and read over table.order(), record by record, from its
        // raw bytes.
        for (auto [name, target] : {std::pair{QStringLiteral("T_1"), &m_table.t1},
                                    std::pair{QStringLiteral("T_2"), &m_table.t2}}) {
            const int field = table.fieldIndex(name);
            *target = storedFigures(
                [&table, field](const auto& read) {
                    for (quint32 record : table.order())
                        read(table.rawOf(record, field));
                },
                decode, true);
        }
    }
    // The footers show the new figures at once, whatever the selection does next.
    selectionChanged();
}

void FooterFigures::selectionChanged()
{
    const dbf::Table& table = m_file.table();
    const int t1 = m_grid.columnIndex(QStringLiteral("T_1"));
    const int t2 = m_grid.columnIndex(QStringLiteral("T_2"));
    const int n = m_grid.selectedCount();
    // A lone current row counts as one, so the whole-table cache is shown unless at least two rows
    // are marked; passing 0 makes showStatus print the plain row count.
    if (n < 2 || !table.isOpen()) {
        m_grid.setFooterText(t1, footerText(m_table.t1));
        m_grid.setFooterText(t2, footerText(m_table.t2));
        showStatus(m_table.t1, m_table.t2, 0);
        return;
    }
    const auto decode = [&table](QByteArrayView bytes) { return table.decode(bytes); };
    Figures results[2];
    // Elements 0 and 1 are the grid's first two kept fields, T_1 and T_2 with its default bookmark
    // fields, read as they were when the rows were marked.
    for (int element = 0; element < 2; ++element)
        results[element] =
            storedFigures([this, element](const auto& read) { m_grid.forEachKept(element, read); },
                          decode, false);
    m_grid.setFooterText(t1, footerText(results[0]));
    m_grid.setFooterText(t2, footerText(results[1]));
    showStatus(results[0], results[1], n);
}

// "Строк: 230 | А2: n 230, среднее …" for the whole table, or "Выделено строк: 2 | …" for
// the marked rows.
void FooterFigures::showStatus(const Figures& t1, const Figures& t2, int selected)
{
    const dbf::Table& table = m_file.table();
    // Both the table and the data file must be open; otherwise the label and its tooltip are
    // emptied.
    if (!table.isOpen() || !m_file.isOpen()) {
        m_status.clear();
        m_status.setToolTip(QString());
        return;
    }
    // With 2 of 230 rows marked: "Выделено строк: 2 из 230"; with 0 or 1 only the visible count.
    const QString rows =
        selected > 1
            ? QStringLiteral("Выделено строк: %1 из %2").arg(selected).arg(table.visibleCount())
            : QStringLiteral("Строк: %1").arg(table.visibleCount());
    m_status.setText(rows + QStringLiteral("  |  А2: ") + protocolText(t1) +
                     QStringLiteral("  |  dt: ") + protocolText(t2));
    // The tooltip repeats the whole text, since the label may show it elided.
    m_status.setToolTip(m_status.text());
}

} // namespace t7
