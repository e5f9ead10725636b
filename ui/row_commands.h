#pragma once

#include "common/prompts.h"
#include "data/data_file.h"
#include "ui/grid.h"

namespace t7 {

class FileView;

// The commands on the grid's rows and columns: colours, equal widths, sorting by a title
// click, deleting and renumbering rows. Each acts only with an active table.
class RowCommands
{
public:
    RowCommands(FileView& form, TDBGridPro& grid, DataFile& file, Prompts& prompts);

    void N17Click(); // colour of the current column, chosen in the colour dialog
    void N18Click(); // no colour for the current column
    void N19Click(); // no colour anywhere
    void N23Click(); // equal column widths
    void N33Click(); // no sort
    void DBGridPro1TitleStateChange(int column);

    void Clear_Colors();
    void Equal_Columns();
    void Delete_Rows();
    void Renumber();
    // "Отменить" / "Вернуть": the last step of the row commands on the open file.
    void Undo();
    void Redo();

private:
    bool tableActive() const { return m_file.table().isOpen(); }
    // Undo (back) or redo.
    void step(bool back);

    FileView& m_form;
    TDBGridPro& m_grid;
    DataFile& m_file;
    Prompts& m_prompts;
    quint32 m_lastColor = clBlack;
};

} // namespace t7
