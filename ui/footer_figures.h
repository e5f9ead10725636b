#pragma once

#include "data/figures.h"

#include <QLabel>

namespace t7 {

class DataFile;
class TDBGridPro;

// The figures in the status bar: as much of them as fits, the whole under the mouse. A
// message the status bar shows beside them is not cut: they give way to it.
class FiguresLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Leaves room for `message` in a bar `barWidth` wide; an empty one gives the room back.
    void makeRoomFor(const QString& message, int barWidth);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The figures under the grid: lowest/average/highest of T_1 and T_2 in the footers, of the
// marked rows when two or more are marked and of the whole table otherwise, and the same
// with the count, s and V in the status bar for lab protocols.
class FooterFigures
{
public:
    FooterFigures(TDBGridPro& grid, const DataFile& file, QLabel& status);

    // Computes the whole table's figures afresh (after open, create, append, delete) and
    // shows them.
    void tableChanged();
    // Shows the figures for the rows marked now.
    void selectionChanged();
    // Those of the whole table; zero with no file.
    const FigurePair& table() const { return m_table; }

private:
    void showStatus(const Figures& t1, const Figures& t2, int selected);

    TDBGridPro& m_grid;
    const DataFile& m_file;
    QLabel& m_status;
    FigurePair m_table;
};

} // namespace t7
