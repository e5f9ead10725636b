#pragma once

#include "output/report/prepared_report.h"

#include <vector>

namespace t7::report {

// Where the prepared pages go on one worksheet: the edges of its columns and rows in
// template units, every page below the one before, and each object's cell range.
struct SheetLayout
{
    struct Cell
    {
        const PreparedPage* page = nullptr;
        const PreparedObject* object = nullptr;
        int firstRow = 0, lastRow = 0;
        int firstColumn = 0, lastColumn = 0;
        bool merged = false; // more than one cell, shrunk so as to cover no later object
    };

    std::vector<double> columnEdges;
    std::vector<double> rowEdges;
    std::vector<Cell> cells;     // top to bottom, then left to right, then shorter texts first
    std::vector<int> pageBreaks; // rows that start a new printed page (0-based)

    int rows() const { return int(rowEdges.size()) - 1; }
    int columns() const { return int(columnEdges.size()) - 1; }
    // Row heights in points and column widths in character units, as the sheet takes them.
    double rowHeight(int row) const;
    double columnWidth(int column) const;
};

// The tallest row a worksheet holds, in points.
constexpr double kMaxRowPoints = 409;
// Template units a point of row height, and a character unit of column width.
constexpr double kUnitsPerRowPoint = 1.3;
constexpr double kUnitsPerColumnCharacter = 8;

// Lays the pages out one at a time, so that a long report's cells need not all be held:
// the edges of every row and column and the page breaks are known from the start, the
// cells of each page as it comes.
class SheetLayouter
{
public:
    explicit SheetLayouter(const PreparedReport& report);
    // The edges and breaks, and the cells of the page laid out last.
    const SheetLayout& layout() const { return m_layout; }
    // How many objects the pages lay out in all.
    qint64 objects() const { return m_objects; }
    // Lays out the next page: its cells replace the last page's. False after the last.
    bool nextPage();
    // Rows no later page puts anything into: all rows before this one.
    int settledRows() const { return m_settled; }

private:
    const PreparedReport& m_report;
    SheetLayout m_layout;
    std::vector<double> m_pageEnds;
    size_t m_page = 0;
    qint64 m_objects = 0;
    int m_settled = 0;
};

// The whole sheet at once.
SheetLayout layoutSheet(const PreparedReport& report);

} // namespace t7::report
