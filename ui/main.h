#pragma once

#include "data/data_file.h"
#include "data/dbf/table.h"
#include "output_ui/report_commands.h"
#include "ui/file_commands.h"
#include "ui/file_view.h"
#include "ui/footer_figures.h"
#include "ui/grid.h"
#include "ui/row_commands.h"

#include <QMainWindow>
#include <QSettings>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace t7 {

namespace archive {
class ArchiveLink;
}

class ArchiveWindow;
class CurvesWindow;
class LabDetailsDialog;
class ProtocolDialog;
class SeriesWindow;
class TForm3;
class TForm4;

// The main window: menus, tool bar, the measurement grid, and the commands on the data file
// and its rows.
class TForm1 : public QMainWindow, public FileView
{
    Q_OBJECT

public:
    explicit TForm1(Prompts& prompts, QWidget* parent = nullptr);
    ~TForm1() override;

    // The chart selection window and the chart window that "График" shows.
    void setChartWindows(TForm4* selection, TForm3* chart)
    {
        m_form4 = selection;
        m_form3 = chart;
    }
    // What the help and about commands show; the application shell provides them.
    std::function<void()> showHelp;
    std::function<void()> showAbout;

    // Components, named as the commands know them (CONTRIBUTING.md has them all beside their
    // texts); every one is also its objectName. Those the tests reach directly:
    QMenu* N1; // Файл
    QAction *N2, *N3, *N5, *N9, *SavePdf1, *N11;
    QAction *N36, *N24, *N26;
    QAction *N15, *N21;
    // "Правка → Отменить" and "Вернуть", in the popup menu too.
    QAction* Undo1 = nullptr;
    QAction* Redo1 = nullptr;
    QToolButton *ToolButton1, *ToolButton2, *ToolButton3, *ToolButton6;
    TDBGridPro* DBGridPro1;

    dbf::Table Dbf1;
    DataFile& dataFile() { return m_file; }
    DataFileCommands& commands() { return m_commands; }
    // The whole table's figures of T_1 and T_2, as the footers show them.
    const FigurePair& TableFigures() const { return m_footers->table(); }
    QString HelpFile = QStringLiteral("TESKAR.HLP");
    QSettings* settings() const { return m_settings.get(); }

    void FormCreate();
    void FormClose();

    // Handlers: every one runs through the one error guard where it is connected.
    void N2Click() { m_commands.N2Click(); }
    void N3Click() { m_commands.N3Click(); }
    void N4Click() { m_commands.N4Click(); }
    void N5Click() { m_commands.N5Click(); }
    void N7Click() { m_commands.N7Click(); }
    void N8Click() { m_reports->N8Click(); }
    void N9Click() { m_reports->N9Click(); }
    void N22Click() { m_reports->N22Click(); }
    void SavePdf1Click() { m_reports->SavePdf1Click(); }
    void Excel1Click();
    // "Сервис → Порты…": which serial devices serve COM1 and COM2.
    void Ports1Click();
    void AskReason1Click();
    // The last five data files opened, in the Файл menu (settings values Recent_1 … Recent_5).
    void Recent1Click() { openRecent(0); }
    void Recent2Click() { openRecent(1); }
    void Recent3Click() { openRecent(2); }
    void Recent4Click() { openRecent(3); }
    void Recent5Click() { openRecent(4); }
    QStringList recentFiles() const;
    // "Сервис → Архив лаборатории…": the search window over the lab archive.
    void Archive1Click();
    // "Сервис → Настройки архива…"; the archive is linked afresh after a change.
    void ArchiveSettings1Click();
    ArchiveWindow* archiveWindow() const { return m_archiveWindow; }
    // "Сервис → Серии…": the open file's series, judged by the lab's rule, with verdicts.
    void Series1Click();
    SeriesWindow* seriesWindow() const { return m_seriesWindow; }
    // "Сервис → Градуировочные зависимости…": the lab's calibration curves in the archive.
    void Curves1Click();
    CurvesWindow* curvesWindow() const { return m_curvesWindow; }
    // "Сервис → Реквизиты лаборатории…": the lab's details the protocols are made with.
    void LabDetails1Click();
    LabDetailsDialog* labDetailsDialog() const { return m_labDetails; }
    // "Файл → Протокол испытаний…": the test protocol of the open file's series.
    void Protocol1Click();
    ProtocolDialog* protocolDialog() const { return m_protocol; }
    // Shows the row of a record (0-based) of the open file.
    void showRecord(quint32 record);
    // Selects the rows of these records (0-based) and shows the first.
    void selectRecords(const std::vector<quint32>& records);
    bool asksDeleteReason() const override;
    // Leaving runs the same steps as closing the window: no edit is dropped unasked.
    void N11Click() { close(); }
    void N15Click();
    void N17Click() { m_rows->N17Click(); }
    void N18Click() { m_rows->N18Click(); }
    void N19Click() { m_rows->N19Click(); }
    void N23Click() { m_rows->N23Click(); }
    void N33Click() { m_rows->N33Click(); }
    void N21Click() { m_rows->Delete_Rows(); }
    void N37Click() { m_rows->Renumber(); }
    void Undo1Click() { m_rows->Undo(); }
    void Redo1Click() { m_rows->Redo(); }
    void N24Click();
    void ToolButton6Click() { N24Click(); }
    void N26Click();
    void DBGridPro1SelectionChange() { m_footers->selectionChanged(); }
    void DBGridPro1TitleStateChange(int column) { m_rows->DBGridPro1TitleStateChange(column); }
    void DBGridPro1InitEdit() { m_file.markModified(); }

    RowCommands& rows() { return *m_rows; }
    ReportCommands& reports() { return *m_reports; }

    // The looks and the grid, as the file commands switch them.
    void showFileOpen(const QString& layoutValueName);
    void showNoFile();
    void enable_button();
    void disable_button();
    void tab_vis_en() override;
    void tab_vis_dis();
    void setFileOpenLook();
    void setNoFileLook();
    void setCaption(const QString& title) override;
    void find_mma() { m_footers->tableChanged(); }
    void Load_Layout(const QString& valueName);
    void Save_Layout(const QString& valueName) override;
    void commitGridEdit() override;
    void clearSortMarks() override;
    void showSortMarks() override;
    void showStatus(const QString& text) override;
    // The row count and the protocol figures of the footer columns, under the grid.
    FiguresLabel* StatusFigures = nullptr;

    // Whether the window shows the no-file look (button-shadow colour).
    bool noFileLook() const { return m_noFileLook; }
    // The actions and buttons that need an open file, in the order they are switched.
    QList<QObject*> fileCommands() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A data file dropped on the window opens as "Открыть" would open it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The rest of the components.
    QMenu* N12; // Вид
    QMenu* N13; // Правка
    QMenu* N35; // Сервис
    QMenu* N14; // Справка
    QAction *N4, *N7, *N6, *N8, *N10;
    QAction *N27, *N28, *N29, *N30, *N31, *N32, *N33;
    QAction* N34;
    QAction *Excel1, *N37, *Ports1;
    QAction* AskReason1; // "Спрашивать причину удаления", kept as Ask_Delete_Reason
    QAction* Archive1; // "Архив лаборатории…"
    QAction* ArchiveSettings1;
    QAction* Series1;
    QAction* Curves1;
    QAction* LabDetails1;
    QAction* Protocol1;
    QAction *Recent1, *Recent2, *Recent3, *Recent4, *Recent5, *N42;
    QAction* N25;
    QMenu* PopupMenu1;
    QAction *N22, *N16, *N17, *N18, *N19, *N38, *N23, *N20, *N39, *N40, *N41;
    QToolBar* ToolBar1;
    QToolButton *ToolButton4, *ToolButton5;

    // The menus and the tool bar as one table each (ui/main.cpp).
    struct MenuItem;
    struct MenuSpec;
    struct ButtonSpec;
    static const std::vector<MenuSpec>& menuSpecs();
    static const std::vector<ButtonSpec>& buttonSpecs();

    void buildMenus();
    // Starts the lab archive's link, unless the settings switch it off.
    void linkArchive();
    // The recent files: one opened goes first; the menu shows the list.
    void rememberRecent(const QString& path);
    void setRecentFiles(const QStringList& files);
    void showRecent();
    void openRecent(int index);
    void buildToolBar();
    // Connects a handler so that it runs through the one error guard.
    template <typename Sender, typename Signal>
    void connectHandler(Sender* sender, Signal signal, void (TForm1::*handler)());

    Prompts& m_prompts;
    DataFile m_file;
    DataFileCommands m_commands;
    std::unique_ptr<RowCommands> m_rows; // made once the grid is there
    std::unique_ptr<ReportCommands> m_reports;
    std::unique_ptr<FooterFigures> m_footers;
    TForm3* m_form3 = nullptr;
    TForm4* m_form4 = nullptr;
    std::unique_ptr<QSettings> m_settings;
    // The lab archive, unless the settings switch it off (Archive_Off).
    std::unique_ptr<archive::ArchiveLink> m_archive;
    ArchiveWindow* m_archiveWindow = nullptr;
    SeriesWindow* m_seriesWindow = nullptr;
    CurvesWindow* m_curvesWindow = nullptr;
    LabDetailsDialog* m_labDetails = nullptr;
    ProtocolDialog* m_protocol = nullptr;
    bool m_noFileLook = true;
    bool m_closed = false;
};

} // namespace t7
