#include "output/export/sheet_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace t7::report {

namespace {

// The index of an edge in sorted, distinct edges.
int edgeIndex(const std::vector<double>& edges, double value)
{
    return int(std::lower_bound(edges.begin(), edges.end(), value) - edges.begin());
}

// The last cell of a range that starts at edge `first`: it ends at the first edge that lies
// no more than 10 units to the left of the object's far edge.
int lastIndex(const std::vector<double>& edges, int first, double end)
{
    int edge = first + 1;
    while (edge + 1 < int(edges.size()) && edges[size_t(edge)] < end - 10)
        ++edge;
    return edge - 1;
}

void sortDistinct(std::vector<double>& edges)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

} // namespace

double SheetLayout::rowHeight(int row) const
{
    const double units = rowEdges[size_t(row) + 1] - rowEdges[size_t(row)];
    return std::min(kMaxRowPoints, units / kUnitsPerRowPoint);
}

double SheetLayout::columnWidth(int column) const
{
    return (columnEdges[size_t(column) + 1] - columnEdges[size_t(column)]) /
           kUnitsPerColumnCharacter;
}

namespace {

bool takesACell(const PreparedObject& object)
{
    return object.textLength != 0 || object.style->frame;
}

} // namespace

SheetLayouter::SheetLayouter(const PreparedReport& report) : m_report(report)
{
    const double tallestRow = kMaxRowPoints * kUnitsPerRowPoint;
    double bottom = 0; // of everything taken so far
    std::vector<double> columns;
    for (const PreparedPage& page : report.pages) {
        const double offset = bottom;
        const size_t firstEdge = m_layout.rowEdges.size();
        for (const PreparedObject& object : page.objects) {
            if (!takesACell(object))
                continue;
            ++m_objects;
            const double top = object.y + offset;
            // A gap taller than a sheet's row is cut into rows it can hold.
            for (double edge = bottom + tallestRow; edge < top; edge += tallestRow)
                m_layout.rowEdges.push_back(edge);
            m_layout.rowEdges.push_back(top);
            m_layout.rowEdges.push_back(top + object.height);
            columns.push_back(object.x);
            columns.push_back(double(object.x) + object.width);
            bottom = std::max(bottom, top + object.height);
        }
        m_pageEnds.push_back(bottom);
        // A page's edges all lie at or below the last page's: each page sorted alone keeps
        // the whole list sorted once the one edge pages may share is dropped.
        std::vector<double>& edges = m_layout.rowEdges;
        const auto from = edges.begin() + qsizetype(firstEdge);
        std::sort(from, edges.end());
        size_t unsorted = firstEdge > 0 ? firstEdge - 1 : 0;
        if (firstEdge > 0 && from != edges.end() && *from < *(from - 1)) { // above y 0
            std::inplace_merge(edges.begin(), from, edges.end());
            unsorted = 0;
        }
        edges.erase(std::unique(edges.begin() + qsizetype(unsorted), edges.end()), edges.end());
        sortDistinct(columns);
        m_layout.columnEdges.insert(m_layout.columnEdges.end(), columns.begin(), columns.end());
        columns.clear();
    }
    sortDistinct(m_layout.columnEdges);

    // A page's end edge is followed by the row of the next page's top margin; the break
    // comes after it.
    for (size_t page = 0; page + 1 < m_pageEnds.size(); ++page) {
        const int row = edgeIndex(m_layout.rowEdges, m_pageEnds[page]) + 1;
        if (row < m_layout.rows() &&
            (m_layout.pageBreaks.empty() || m_layout.pageBreaks.back() < row))
            m_layout.pageBreaks.push_back(row);
    }
}

bool SheetLayouter::nextPage()
{
    m_layout.cells.clear();
    if (m_page >= m_report.pages.size()) {
        m_settled = std::max(0, m_layout.rows());
        return false;
    }
    const PreparedPage& page = m_report.pages[m_page];
    const double offset = m_page == 0 ? 0 : m_pageEnds[m_page - 1];
    struct Taken
    {
        const PreparedObject* object;
        double top, bottom, left, right;
    };
    std::vector<Taken> taken;
    for (const PreparedObject& object : page.objects)
        if (takesACell(object))
            taken.push_back({&object, object.y + offset, object.y + offset + object.height,
                             double(object.x), double(object.x) + object.width});
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
        if (a.top != b.top)
            return a.top < b.top;
        if (a.left != b.left)
            return a.left < b.left;
        return a.object->textLength < b.object->textLength;
    });

    std::vector<SheetLayout::Cell>& cells = m_layout.cells;
    cells.reserve(taken.size());
    for (const Taken& t : taken) {
        SheetLayout::Cell cell{&page, t.object};
        cell.firstColumn = edgeIndex(m_layout.columnEdges, t.left);
        cell.lastColumn = lastIndex(m_layout.columnEdges, cell.firstColumn, t.right);
        cell.firstRow = edgeIndex(m_layout.rowEdges, t.top);
        cell.lastRow = lastIndex(m_layout.rowEdges, cell.firstRow, t.bottom);
        cells.push_back(cell);
    }

    // A merged range covers no object that comes later: where a later one starts inside
    // it, the range ends before that column (same first row) or before that row. The
    // objects of later pages start below this page's end.
    const auto key = [](int row, int column) { return (qint64(row) << 32) | quint32(column); };
    std::unordered_set<qint64> starts;
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
        if (cell->lastRow > cell->firstRow || cell->lastColumn > cell->firstColumn) {
            for (int row = cell->firstRow; row <= cell->lastRow; ++row)
                for (int column = cell->firstColumn; column <= cell->lastColumn; ++column) {
                    if ((row == cell->firstRow && column == cell->firstColumn) ||
                        !starts.count(key(row, column)))
                        continue;
                    if (row == cell->firstRow)
                        cell->lastColumn = column - 1;
                    else
                        cell->lastRow = row - 1;
                }
            cell->merged = cell->lastRow > cell->firstRow || cell->lastColumn > cell->firstColumn;
        }
        starts.insert(key(cell->firstRow, cell->firstColumn));
    }
    ++m_page;
    m_settled = m_page < m_report.pages.size()
                    ? edgeIndex(m_layout.rowEdges, m_pageEnds[m_page - 1])
                    : std::max(0, m_layout.rows());
    return true;
}

SheetLayout layoutSheet(const PreparedReport& report)
{
    SheetLayouter layouter(report);
    std::vector<SheetLayout::Cell> cells;
    while (layouter.nextPage())
        cells.insert(cells.end(), layouter.layout().cells.begin(), layouter.layout().cells.end());
    SheetLayout layout = layouter.layout();
    layout.cells = std::move(cells);
    return layout;
}

} // namespace t7::report
