#pragma once

#include <QString>

namespace t7 {

// What the file and row commands ask of the window that shows the file: they hold this, not
// the window, so that neither includes the other.
class FileView
{
public:
    virtual ~FileView() = default;

    // The grid shown from the first row, its cursor there.
    virtual void tab_vis_en() = 0;
    virtual void clearSortMarks() = 0;
    // The sort marks as the table's selected tag sorts the rows (none when it does not).
    virtual void showSortMarks() = 0;
    // A message in the status bar.
    virtual void showStatus(const QString& text) = 0;
    // An edit in the grid posted before a command takes the rows.
    virtual void commitGridEdit() = 0;
    virtual void setCaption(const QString& title) = 0;
    // The grid's columns kept in the settings under this name.
    virtual void Save_Layout(const QString& valueName) = 0;
    // Whether "Удалить строки" asks why (the setting "Спрашивать причину удаления").
    virtual bool asksDeleteReason() const = 0;
};

} // namespace t7
