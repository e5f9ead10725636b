/*
 * Builds and runs the main window: the constructor lays the measurement grid on a surface widget,
 * builds the menus and the tool bar from spec tables, and wires the grid, the data file, the
 * status bar and the footer figures together through signals. Parameterless handlers are connected
 * through connectHandler and the other lambdas call guarded themselves, so each runs with the
 * window's prompts. Two states are switched as pairs: showFileOpen enables the file commands,
 * shows the grid and loads the stored layout, while showNoFile disables them, hides the grid and
 * clears the figures. FormCreate runs after construction and opens the settings; until then the
 * layout and delete-reason code does nothing or answers false.
 */
#include "ui/main.h"
#include "ui/main_menus.h"

#include "output_ui/graf.h"
#include "output_ui/param_graf.h"

#include "archive/archive_link.h"
#include "common/error.h"
#include "common/guard.h"
#include "common/product.h"
#include "common/settings.h"
#include "data/measurement.h"
#include "device/ports_dialog.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// The images live in this static library; they must be registered before use.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace t7 {

namespace {

QIcon image(const char* name)
{
    // Every image is looked up under the ":/images/" resource prefix, so "x.png" becomes
    // ":/images/x.png".
    return QIcon(QStringLiteral(":/images/") + QLatin1String(name));
}

} // namespace

template <typename Sender, typename Signal>
void TForm1::connectHandler(Sender* sender, Signal signal, void (TForm1::*handler)())
{
    // The member pointer is captured by value, so one template serves every parameterless handler,
    // each run inside guarded with the window's prompts.
    connect(sender, signal, this,
            [this, handler] { guarded(m_prompts, [this, handler] { (this->*handler)(); }); });
}

TForm1::TForm1(Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), m_prompts(prompts), m_file(Dbf1), m_commands(*this, m_file, prompts)
{
    // Registered before buildMenus and buildToolBar load any icon from the resources.
    initUiResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(ProductTitle());
    resize(703, 501);

    auto* surface = new QWidget(this);
    surface->setObjectName(QStringLiteral("surface"));
    surface->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 3, 0, 0);
    DBGridPro1 = new TDBGridPro(measurementGridColumns(), m_prompts, surface);
    DBGridPro1->setTable(&Dbf1);
    layout->addWidget(DBGridPro1);
    setCentralWidget(surface);
    // RowCommands takes the grid, so it can only be made once the grid exists.
    m_rows = std::make_unique<RowCommands>(*this, *DBGridPro1, m_file, m_prompts);
    m_reports = std::make_unique<ReportCommands>(this, m_file, m_prompts);
    // The folder is read on each call, so reports follow later changes of DialogFolder, such as
    // the one FormCreate makes.
    m_reports->dialogFolder = [this] { return m_commands.DialogFolder; };

    // Undo1 and Redo1 are created by buildMenus, so followSteps below must not run before this.
    buildMenus();
    buildToolBar();
    // Edits of the grid go through the data file, which can take them back.
    DBGridPro1->measurementModel()->setPoster(
        [this](quint32 record, const std::vector<std::pair<QString, QString>>& values) {
            m_file.editRecord(record, values);
        });
    const auto followSteps = [this] {
        Undo1->setEnabled(m_file.canUndo());
        Redo1->setEnabled(m_file.canRedo());
    };
    connect(&m_file, &DataFile::undoChanged, this, followSteps);
    // Run once so the two actions match the file before its first undoChanged.
    followSteps();
    connect(&m_file, &DataFile::notice, this, &TForm1::showStatus);

    DBGridPro1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGridPro1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The requested position is in viewport coordinates, so it is mapped from the viewport.
        PopupMenu1->popup(DBGridPro1->viewport()->mapToGlobal(at));
    });
    StatusFigures = new FiguresLabel(this);
    StatusFigures->setObjectName(QStringLiteral("StatusFigures"));
    statusBar()->addPermanentWidget(StatusFigures);
    // A message is read whole: the figures give way while it shows.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        StatusFigures->makeRoomFor(message, statusBar()->width());
    });
    // Made after StatusFigures, which it takes by reference.
    m_footers = std::make_unique<FooterFigures>(*DBGridPro1, m_file, *StatusFigures);
    setAcceptDrops(true);
    connectHandler(DBGridPro1, &TDBGridPro::SelectionChange, &TForm1::DBGridPro1SelectionChange);
    connectHandler(DBGridPro1, &TDBGridPro::InitEdit, &TForm1::DBGridPro1InitEdit);
    // This signal carries a column, so connectHandler, which takes only parameterless handlers,
    // cannot connect it.
    connect(DBGridPro1, &TDBGridPro::TitleStateChange, this, [this](int column) {
        guarded(m_prompts, [this, column] { DBGridPro1TitleStateChange(column); });
    });
    // The grid, the footers and the looks follow the data file.
    connect(&m_file, &DataFile::reloaded, this, [this] {
        DBGridPro1->reload();
        // After a reload the footer figures are worked out again from the whole table.
        find_mma();
    });
    connect(&m_file, &DataFile::openChanged, this, [this](bool open) {
        guarded(m_prompts, [this, open] {
            if (open) {
                showFileOpen(DataFileCommands::layoutValueName());
                rememberRecent(Dbf1.path());
            } else {
                showNoFile();
            }
        });
    });
}

TForm1::~TForm1()
{
    // Members such as Dbf1 are destroyed before the base class deletes the child grid, so the grid
    // is detached from the table first.
    DBGridPro1->setTable(nullptr);
}

void TForm1::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // Member pointers already given an action; a spec item naming one again adds that same action
    // to another menu instead of making a second.
    std::vector<QAction * TForm1::*> built;
    for (const MenuSpec& spec : menuSpecs()) {
        QMenu* menu =
            spec.caption ? bar->addMenu(QString::fromUtf16(spec.caption)) : new QMenu(this);
        menu->setObjectName(QLatin1String(spec.name));
        this->*spec.member = menu;
        for (const MenuItem& item : spec.items) {
            QAction* action = nullptr;
            if (std::find(built.begin(), built.end(), item.member) != built.end()) {
                // An action of the menu bar, shown here too.
                menu->addAction(this->*item.member);
                continue;
            }
            built.push_back(item.member);
            // An item without a caption is a separator; it is still stored in its member and
            // recorded in built.
            if (!item.caption) {
                action = menu->addSeparator();
            } else {
                action = new QAction(QString::fromUtf16(item.caption), this);
                // A default key combination means the item has no shortcut.
                if (item.shortcut != QKeyCombination())
                    action->setShortcut(QKeySequence(item.shortcut));
                if (item.image)
                    action->setIcon(image(item.image));
                menu->addAction(action);
                connectHandler(action, &QAction::triggered, item.handler);
            }
            action->setObjectName(QLatin1String(item.name));
            this->*item.member = action;
        }
    }
    // N36 is in fileCommands, which only switches its enabled state, so it stays hidden.
    N36->setVisible(false);
}

void TForm1::buildToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(29);
    ToolBar1->setIconSize(QSize(16, 16));
    // With its toggle action disabled, the tool bar cannot be hidden by the operator.
    ToolBar1->toggleViewAction()->setEnabled(false);
    for (const ButtonSpec& spec : buttonSpecs()) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QLatin1String(spec.name));
        button->setIcon(image(spec.image));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        ToolBar1->addWidget(button);
        connectHandler(button, &QToolButton::clicked, spec.handler);
        this->*spec.member = button;
    }
}

QList<QObject*> TForm1::fileCommands() const
{
    return {N4,  N5,  N7,  N8,     N9,       N27,       N29,         N30,         N31,        N33,
            N34, N36, N37, Excel1, SavePdf1, Protocol1, ToolButton3, ToolButton4, ToolButton5};
}

void TForm1::enable_button()
{
    // QAction and QToolButton both have an "enabled" property, which is why the list can hold both
    // as QObject.
    for (QObject* command : fileCommands())
        command->setProperty("enabled", true);
}

void TForm1::disable_button()
{
    for (QObject* command : fileCommands())
        command->setProperty("enabled", false);
}

void TForm1::tab_vis_en()
{
    if (!Dbf1.isOpen())
        return;
    // The table goes to its first record, matching the cursor put on row 0 below.
    Dbf1.first();
    DBGridPro1->show();
    if (DBGridPro1->model()->rowCount() > 0) {
        int column = 0;
        // Skips hidden columns so the cursor starts in the first visible one.
        while (column < int(DBGridPro1->Columns().size()) &&
               !DBGridPro1->Columns()[size_t(column)].Visible)
            ++column;
        DBGridPro1->setCurrentIndex(DBGridPro1->model()->index(0, column));
    }
    DBGridPro1->scrollToTop();
}

void TForm1::tab_vis_dis()
{
    DBGridPro1->hide();
}

void TForm1::showFileOpen(const QString& layoutValueName)
{
    setFileOpenLook();
    enable_button();
    tab_vis_en();
    // The layout is applied last, once the grid is shown.
    Load_Layout(layoutValueName);
}

void TForm1::showNoFile()
{
    disable_button();
    tab_vis_dis();
    StatusFigures->clear();
    setCaption(ProductTitle());
    setNoFileLook();
}

void TForm1::setFileOpenLook()
{
    m_noFileLook = false;
    QPalette colors = centralWidget()->palette();
    // The open look takes the palette's Button colour; the no-file look below takes Dark, and
    // m_noFileLook records which is shown.
    colors.setColor(QPalette::Window, palette().color(QPalette::Button));
    centralWidget()->setPalette(colors);
}

void TForm1::setNoFileLook()
{
    m_noFileLook = true;
    QPalette colors = centralWidget()->palette();
    colors.setColor(QPalette::Window, palette().color(QPalette::Dark));
    centralWidget()->setPalette(colors);
}

void TForm1::setCaption(const QString& title)
{
    setApplicationTitle(title);
    setWindowTitle(title);
}

void TForm1::commitGridEdit()
{
    DBGridPro1->commitEdit();
}

void TForm1::clearSortMarks()
{
    for (int column = 0; column < int(DBGridPro1->Columns().size()); ++column)
        DBGridPro1->setTitleState(column, tsSortedNone);
}

void TForm1::showSortMarks()
{
    clearSortMarks();
    // With no tag selected every mark stays cleared.
    if (!Dbf1.isOpen() || Dbf1.selectedTag().isEmpty())
        return;
    const std::optional<dbf::MdxTag> tag = Dbf1.tag();
    // A tag whose expression matches no field name by columnIndex finds no column, so no mark
    // shows.
    const int column = tag ? DBGridPro1->columnIndex(tag->expression) : -1;
    // The first click on a title, which shows the greatest key first, marks it "up".
    if (column >= 0)
        DBGridPro1->setTitleState(column, tag->descending ? tsSortedUp : tsSortedDown);
}

void TForm1::showStatus(const QString& text)
{
    // The message stays for 15000 ms, that is 15 seconds.
    statusBar()->showMessage(text, 15000);
    // A message longer than the bar is read whole under the mouse.
    statusBar()->setToolTip(text);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The status bar spans the window.
    StatusFigures->makeRoomFor(statusBar()->currentMessage(), width());
}

void TForm1::Save_Layout(const QString& valueName)
{
    if (!m_settings)
        return;
    m_settings->setValue(valueName, DBGridPro1->layoutText());
    m_settings->sync();
    // sync writes the value out; a failure shows in status() and is thrown as an Error.
    if (m_settings->status() != QSettings::NoError)
        throw Error(QStringLiteral("Failed to set data for '%1'").arg(valueName));
}

void TForm1::Load_Layout(const QString& valueName)
{
    if (!m_settings)
        return;
    // A missing value and a layout that applyLayoutText cannot read both fall through to equal
    // widths.
    if (m_settings->contains(valueName)) {
        try {
            DBGridPro1->applyLayoutText(m_settings->value(valueName).toString());
            return;
        } catch (const Error&) {
            // A damaged layout is put aside: equal widths, stored afresh.
        }
    }
    m_rows->Equal_Columns();
    // Stored at once, so the next open of a file finds a layout under this name.
    Save_Layout(valueName);
}

void TForm1::FormCreate()
{
    setWindowState(windowState() | Qt::WindowMaximized);
    setNoFileLook();
    DBGridPro1->hide();

    const QString help =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vardo.hlp"));
    // When the help file is not beside the executable, HelpFile keeps its default.
    if (QFileInfo::exists(help))
        HelpFile = help;

    m_settings = openSettings();
    m_settings->sync();
    // Writable only when the store can be written and the sync reported no error.
    const bool writable = m_settings->isWritable() && m_settings->status() == QSettings::NoError;
    if (!writable)
        m_prompts.message(
            generalErrorText(QStringLiteral("Failed to create key %1").arg(settingsKeyPath())),
            applicationTitle(), Icon::Error);
    if (m_settings->contains(QStringLiteral("Default_dir"))) {
        m_commands.WorkingFolder = m_settings->value(QStringLiteral("Default_dir")).toString();
    } else {
        m_commands.WorkingFolder = QDir::toNativeSeparators(QDir::currentPath());
        // Default_dir is stored only when the settings can be written; otherwise the current
        // folder is taken again at each start.
        if (writable) {
            m_settings->setValue(QStringLiteral("Default_dir"), m_commands.WorkingFolder);
            m_settings->sync();
        }
    }
    // File dialogs start in the working folder.
    m_commands.DialogFolder = m_commands.WorkingFolder;
    showRecent();
    AskReason1->setCheckable(true);
    AskReason1->setChecked(asksDeleteReason());
    linkArchive();

    m_file.close();
    // Each selected row keeps these five fields, separated by ';', as setBookmarkFields expects.
    DBGridPro1->setBookmarkFields(QStringLiteral("T_1;T_2;T_3;DATE;TIME"));
    clearSortMarks();
    disable_button();
    tab_vis_dis();
}

bool TForm1::asksDeleteReason() const
{
    // Answers false without settings or when Ask_Delete_Reason was never stored.
    return m_settings && m_settings->value(QStringLiteral("Ask_Delete_Reason"), false).toBool();
}

void TForm1::AskReason1Click()
{
    if (!m_settings)
        return;
    m_settings->setValue(QStringLiteral("Ask_Delete_Reason"), AskReason1->isChecked());
    m_settings->sync();
}

void TForm1::FormClose()
{
    if (m_settings) {
        // The working folder is written back before the data file is closed.
        m_settings->setValue(QStringLiteral("Default_dir"), m_commands.WorkingFolder);
        m_settings->sync();
    }
    m_commands.Close_DB();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The window closes whatever happens on the way.
    if (!m_closed) {
        // Set before FormClose runs, so a second close event during closing does not run it again.
        m_closed = true;
        guarded(m_prompts, [this] { FormClose(); });
    }
    event->accept();
}

// The export and the charts come with their own windows.
void TForm1::Ports1Click()
{
    PortsDialog dialog(this);
    dialog.load(serialDevices());
    // The devices are saved only when the dialog is accepted.
    if (dialog.exec() == QDialog::Accepted)
        dialog.save();
}

void TForm1::Excel1Click()
{
    m_reports->exp2excel(m_commands.DialogFolder);
}
void TForm1::N15Click()
{
    // Nothing happens until setChartWindows has given both windows.
    if (!m_form4 || !m_form3)
        return;
    DBGridPro1->commitEdit(); // the chart reads the table, a cell being edited included
    // The grid follows the table, which the selection leaves on its last row and the chart
    // on its first, also when the chart could not be built.
    const auto follow = qScopeGuard([this] { DBGridPro1->followTable(); });
    if (m_form4->exec() == QDialog::Accepted)
        m_form3->showChart();
}

void TForm1::N24Click()
{
    // An empty function means the shell gave no help command, and nothing is shown.
    if (showHelp)
        showHelp();
}

void TForm1::N26Click()
{
    if (showAbout)
        showAbout();
}

} // namespace t7
