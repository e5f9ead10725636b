#include "ui/main.h"

#include "output_ui/graf.h"
#include "output_ui/param_graf.h"

#include "archive/archive_link.h"
#include "common/error.h"
#include "common/guard.h"
#include "common/plural.h"
#include "common/product.h"
#include "common/settings.h"
#include "data/measurement.h"
#include "device/ports_dialog.h"
#include "ui/archive_window.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// The images live in this static library; they must be registered before use.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace t7 {

namespace {

using Handler = void (TForm1::*)();

} // namespace

// One item of a menu: an action, or a separator where there is no caption.
struct TForm1::MenuItem
{
    QAction* TForm1::*member;
    const char* name;
    const char16_t* caption = nullptr;
    Handler handler = nullptr;
    QKeyCombination shortcut = {};
    const char* image = nullptr;
};

struct TForm1::MenuSpec
{
    QMenu* TForm1::*member;
    const char* name;
    const char16_t* caption; // none for the popup menu
    std::vector<MenuItem> items;
};

struct TForm1::ButtonSpec
{
    QToolButton* TForm1::*member;
    const char* name;
    const char* image;
    Handler handler;
};

// The menu bar's menus, then the grid's popup menu.
const std::vector<TForm1::MenuSpec>& TForm1::menuSpecs()
{
    static const std::vector<MenuSpec> specs = {
        {&TForm1::N1,
         "N1",
         u"Файл",
         {{&TForm1::N2, "N2", u"Создать", &TForm1::N2Click, Qt::CTRL | Qt::Key_N, "new.png"},
          {&TForm1::N3, "N3", u"Открыть", &TForm1::N3Click, Qt::CTRL | Qt::Key_O, "open.png"},
          {&TForm1::N4, "N4", u"Дополнить", &TForm1::N4Click},
          {&TForm1::N5, "N5", u"Сохранить", &TForm1::N5Click, Qt::CTRL | Qt::Key_S, "save.png"},
          {&TForm1::N7, "N7", u"Закрыть", &TForm1::N7Click},
          {&TForm1::N6, "N6"},
          {&TForm1::N8, "N8", u"Предварительный просмотр", &TForm1::N8Click, {}, "preview.png"},
          {&TForm1::N9, "N9", u"Печать", &TForm1::N9Click, Qt::CTRL | Qt::Key_P, "print.png"},
          {&TForm1::SavePdf1, "SavePdf1", u"Сохранить отчет в PDF…", &TForm1::SavePdf1Click},
          {&TForm1::N10, "N10"},
          {&TForm1::Recent1, "Recent1", u"1", &TForm1::Recent1Click},
          {&TForm1::Recent2, "Recent2", u"2", &TForm1::Recent2Click},
          {&TForm1::Recent3, "Recent3", u"3", &TForm1::Recent3Click},
          {&TForm1::Recent4, "Recent4", u"4", &TForm1::Recent4Click},
          {&TForm1::Recent5, "Recent5", u"5", &TForm1::Recent5Click},
          {&TForm1::N42, "N42"},
          {&TForm1::N11, "N11", u"Выход", &TForm1::N11Click}}},
        {&TForm1::N12,
         "N12",
         u"Вид",
         {{&TForm1::N27, "N27", u"Выровнять столбцы", &TForm1::N23Click},
          {&TForm1::N28, "N28"},
          {&TForm1::N29, "N29", u"Задать цвет", &TForm1::N17Click},
          {&TForm1::N30, "N30", u"Убрать цвет", &TForm1::N18Click},
          {&TForm1::N31, "N31", u"Убрать все цвета", &TForm1::N19Click},
          {&TForm1::N32, "N32"},
          {&TForm1::N33, "N33", u"Убрать сортировку", &TForm1::N33Click}}},
        {&TForm1::N13,
         "N13",
         u"Правка",
         {{&TForm1::Undo1, "Undo1", u"Отменить", &TForm1::Undo1Click, Qt::CTRL | Qt::Key_Z},
          {&TForm1::Redo1, "Redo1", u"Вернуть", &TForm1::Redo1Click, Qt::CTRL | Qt::Key_Y},
          {&TForm1::N39, "N39"},
          {&TForm1::N34, "N34", u"Удалить строки", &TForm1::N21Click, {}, "delete.png"}}},
        {&TForm1::N35,
         "N35",
         u"Сервис",
         {{&TForm1::Excel1, "Excel1", u"Экспорт в Excel", &TForm1::Excel1Click},
          {&TForm1::N37, "N37", u"Перенумеровать строки", &TForm1::N37Click},
          {&TForm1::N36, "N36", u"Построить график", &TForm1::N15Click},
          {&TForm1::Ports1, "Ports1", u"Порты…", &TForm1::Ports1Click},
          {&TForm1::N41, "N41"},
          {&TForm1::Archive1, "Archive1", u"Архив лаборатории…", &TForm1::Archive1Click},
          {&TForm1::ArchiveSettings1, "ArchiveSettings1", u"Настройки архива…",
           &TForm1::ArchiveSettings1Click},
          {&TForm1::AskReason1, "AskReason1", u"Спрашивать причину удаления",
           &TForm1::AskReason1Click}}},
        {&TForm1::N14,
         "N14",
         u"Справка",
         {{&TForm1::N24, "N24", u"Помощь", &TForm1::N24Click, QKeyCombination(Qt::Key_F1),
           "help.png"},
          {&TForm1::N25, "N25"},
          {&TForm1::N26, "N26", u"О программе", &TForm1::N26Click}}},
        {&TForm1::PopupMenu1,
         "PopupMenu1",
         nullptr,
         {{&TForm1::N15, "N15", u"График", &TForm1::N15Click},
          {&TForm1::N22, "N22", u"Печать", &TForm1::N22Click},
          {&TForm1::N16, "N16"},
          {&TForm1::N17, "N17", u"Задать цвет", &TForm1::N17Click},
          {&TForm1::N18, "N18", u"Убрать цвет", &TForm1::N18Click},
          {&TForm1::N19, "N19", u"Убрать все цвета", &TForm1::N19Click},
          {&TForm1::N38, "N38"},
          {&TForm1::N23, "N23", u"Выровнять столбцы", &TForm1::N23Click},
          {&TForm1::N20, "N20"},
          {&TForm1::N21, "N21", u"Удалить", &TForm1::N21Click},
          {&TForm1::N40, "N40"},
          {&TForm1::Undo1, "Undo1"},
          {&TForm1::Redo1, "Redo1"}}},
    };
    return specs;
}

const std::vector<TForm1::ButtonSpec>& TForm1::buttonSpecs()
{
    static const std::vector<ButtonSpec> specs = {
        {&TForm1::ToolButton1, "ToolButton1", "new.png", &TForm1::N2Click},
        {&TForm1::ToolButton2, "ToolButton2", "open.png", &TForm1::N3Click},
        {&TForm1::ToolButton3, "ToolButton3", "save.png", &TForm1::N5Click},
        {&TForm1::ToolButton4, "ToolButton4", "preview.png", &TForm1::N8Click},
        {&TForm1::ToolButton5, "ToolButton5", "print.png", &TForm1::N9Click},
        {&TForm1::ToolButton6, "ToolButton6", "help.png", &TForm1::ToolButton6Click},
    };
    return specs;
}

namespace {

QIcon image(const char* name)
{
    return QIcon(QStringLiteral(":/images/") + QLatin1String(name));
}

} // namespace

template <typename Sender, typename Signal>
void TForm1::connectHandler(Sender* sender, Signal signal, Handler handler)
{
    connect(sender, signal, this,
            [this, handler] { guarded(m_prompts, [this, handler] { (this->*handler)(); }); });
}

TForm1::TForm1(Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), m_prompts(prompts), m_file(Dbf1), m_commands(*this, m_file, prompts)
{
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
    m_rows = std::make_unique<RowCommands>(*this, *DBGridPro1, m_file, m_prompts);
    m_reports = std::make_unique<ReportCommands>(this, m_file, m_prompts);
    m_reports->dialogFolder = [this] { return m_commands.DialogFolder; };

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
    followSteps();
    connect(&m_file, &DataFile::notice, this, &TForm1::showStatus);

    DBGridPro1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGridPro1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(DBGridPro1->viewport()->mapToGlobal(at));
    });
    StatusFigures = new FiguresLabel(this);
    StatusFigures->setObjectName(QStringLiteral("StatusFigures"));
    statusBar()->addPermanentWidget(StatusFigures);
    // A message is read whole: the figures give way while it shows.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        StatusFigures->makeRoomFor(message, statusBar()->width());
    });
    m_footers = std::make_unique<FooterFigures>(*DBGridPro1, m_file, *StatusFigures);
    setAcceptDrops(true);
    connectHandler(DBGridPro1, &TDBGridPro::SelectionChange, &TForm1::DBGridPro1SelectionChange);
    connectHandler(DBGridPro1, &TDBGridPro::InitEdit, &TForm1::DBGridPro1InitEdit);
    connect(DBGridPro1, &TDBGridPro::TitleStateChange, this, [this](int column) {
        guarded(m_prompts, [this, column] { DBGridPro1TitleStateChange(column); });
    });
    // The grid, the footers and the looks follow the data file.
    connect(&m_file, &DataFile::reloaded, this, [this] {
        DBGridPro1->reload();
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
    DBGridPro1->setTable(nullptr);
}

void TForm1::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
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
            if (!item.caption) {
                action = menu->addSeparator();
            } else {
                action = new QAction(QString::fromUtf16(item.caption), this);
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
    return {N4,  N5,  N7,  N8,  N9,     N27,      N29,         N30,         N31,
            N33, N34, N36, N37, Excel1, SavePdf1, ToolButton3, ToolButton4, ToolButton5};
}

void TForm1::enable_button()
{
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
    Dbf1.first();
    DBGridPro1->show();
    if (DBGridPro1->model()->rowCount() > 0) {
        int column = 0;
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
    if (!Dbf1.isOpen() || Dbf1.selectedTag().isEmpty())
        return;
    const std::optional<dbf::MdxTag> tag = Dbf1.tag();
    const int column = tag ? DBGridPro1->columnIndex(tag->expression) : -1;
    // The first click on a title, which shows the greatest key first, marks it "up".
    if (column >= 0)
        DBGridPro1->setTitleState(column, tag->descending ? tsSortedUp : tsSortedDown);
}

void TForm1::showStatus(const QString& text)
{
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

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile() &&
        urls.first().toLocalFile().endsWith(QStringLiteral(".db"), Qt::CaseInsensitive))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = event->mimeData()->urls().value(0).toLocalFile();
    event->acceptProposedAction();
    guarded(m_prompts, [this, path] { m_commands.openChosen(path); });
}

void TForm1::Save_Layout(const QString& valueName)
{
    if (!m_settings)
        return;
    m_settings->setValue(valueName, DBGridPro1->layoutText());
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw Error(QStringLiteral("Failed to set data for '%1'").arg(valueName));
}

void TForm1::Load_Layout(const QString& valueName)
{
    if (!m_settings)
        return;
    if (m_settings->contains(valueName)) {
        try {
            DBGridPro1->applyLayoutText(m_settings->value(valueName).toString());
            return;
        } catch (const Error&) {
            // A damaged layout is put aside: equal widths, stored afresh.
        }
    }
    m_rows->Equal_Columns();
    Save_Layout(valueName);
}

void TForm1::FormCreate()
{
    setWindowState(windowState() | Qt::WindowMaximized);
    setNoFileLook();
    DBGridPro1->hide();

    const QString help =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vardo.hlp"));
    if (QFileInfo::exists(help))
        HelpFile = help;

    m_settings = openSettings();
    m_settings->sync();
    const bool writable = m_settings->isWritable() && m_settings->status() == QSettings::NoError;
    if (!writable)
        m_prompts.message(
            generalErrorText(QStringLiteral("Failed to create key %1").arg(settingsKeyPath())),
            applicationTitle(), Icon::Error);
    if (m_settings->contains(QStringLiteral("Default_dir"))) {
        m_commands.WorkingFolder = m_settings->value(QStringLiteral("Default_dir")).toString();
    } else {
        m_commands.WorkingFolder = QDir::toNativeSeparators(QDir::currentPath());
        if (writable) {
            m_settings->setValue(QStringLiteral("Default_dir"), m_commands.WorkingFolder);
            m_settings->sync();
        }
    }
    m_commands.DialogFolder = m_commands.WorkingFolder;
    showRecent();
    AskReason1->setCheckable(true);
    AskReason1->setChecked(asksDeleteReason());
    linkArchive();

    m_file.close();
    DBGridPro1->setBookmarkFields(QStringLiteral("T_1;T_2;T_3;DATE;TIME"));
    clearSortMarks();
    disable_button();
    tab_vis_dis();
}

QStringList TForm1::recentFiles() const
{
    QStringList files;
    for (int i = 1; m_settings && i <= 5; ++i) {
        const QString path = m_settings->value(QStringLiteral("Recent_%1").arg(i)).toString();
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

void TForm1::setRecentFiles(const QStringList& files)
{
    if (!m_settings)
        return;
    for (int i = 1; i <= 5; ++i) {
        if (i <= files.size())
            m_settings->setValue(QStringLiteral("Recent_%1").arg(i), files[i - 1]);
        else
            m_settings->remove(QStringLiteral("Recent_%1").arg(i));
    }
    m_settings->sync();
    showRecent();
}

void TForm1::rememberRecent(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(absolute);
    files.prepend(absolute);
    setRecentFiles(files.mid(0, 5));
}

void TForm1::showRecent()
{
    const QStringList files = recentFiles();
    const QList<QAction*> actions{Recent1, Recent2, Recent3, Recent4, Recent5};
    for (int i = 0; i < actions.size(); ++i) {
        actions[i]->setVisible(i < files.size());
        if (i < files.size()) {
            actions[i]->setText(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
            actions[i]->setToolTip(QDir::toNativeSeparators(files[i]));
            actions[i]->setStatusTip(QDir::toNativeSeparators(files[i]));
        }
    }
    N42->setVisible(!files.isEmpty());
}

void TForm1::openRecent(int index)
{
    QStringList files = recentFiles();
    if (index >= files.size())
        return;
    const QString path = files[index];
    if (!QFileInfo::exists(path)) {
        files.removeAt(index);
        setRecentFiles(files);
        m_prompts.message(QStringLiteral("Файла %1 больше нет; он убран из списка")
                              .arg(QDir::toNativeSeparators(path)),
                          errorCaption(), Icon::Warning);
        return;
    }
    m_commands.openChosen(path);
}

bool TForm1::asksDeleteReason() const
{
    return m_settings && m_settings->value(QStringLiteral("Ask_Delete_Reason"), false).toBool();
}

void TForm1::AskReason1Click()
{
    if (!m_settings)
        return;
    m_settings->setValue(QStringLiteral("Ask_Delete_Reason"), AskReason1->isChecked());
    m_settings->sync();
}

void TForm1::Archive1Click()
{
    if (!m_archiveWindow) {
        auto* window = new ArchiveWindow(m_prompts, this);
        window->connectArchive(archive::defaultLocation());
        window->dialogFolder = [this] { return m_commands.DialogFolder; };
        window->openFile = [this](const QString& path, int record) {
            m_commands.openChosen(path);
            if (m_file.isOpen() && record > 0)
                showRecord(quint32(record - 1));
        };
        m_archiveWindow = window;
    }
    m_archiveWindow->show();
    m_archiveWindow->raise();
    m_archiveWindow->activateWindow();
}

void TForm1::ArchiveSettings1Click()
{
    if (!m_settings)
        return;
    ArchiveSettings dialog(m_prompts, *m_settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    delete m_archiveWindow;
    m_archiveWindow = nullptr;
    m_archive.reset();
    linkArchive();
}

void TForm1::showRecord(quint32 record)
{
    MeasurementModel* model = DBGridPro1->measurementModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->recordAt(row) == record) {
            const QModelIndex at =
                model->index(row, std::max(0, DBGridPro1->currentIndex().column()));
            DBGridPro1->setCurrentIndex(at);
            DBGridPro1->scrollTo(at, QAbstractItemView::PositionAtCenter);
            return;
        }
}

void TForm1::linkArchive()
{
    const bool off = m_settings->value(QStringLiteral("Archive_Off"), false).toBool();
    Archive1->setVisible(!off);
    if (off)
        return;
    try {
        m_archive = std::make_unique<archive::ArchiveLink>(archive::defaultLocation(),
                                                           archive::ownLocation());
    } catch (const Error& e) {
        showStatus(QStringLiteral("Архив недоступен: %1").arg(e.text()));
        return;
    }
    archive::ArchiveLink* link = m_archive.get();
    connect(link, &archive::ArchiveLink::unreachable, this, [this](const QString& why) {
        guarded(m_prompts, [&] { showStatus(QStringLiteral("Архив недоступен: %1").arg(why)); });
    });
    connect(link, &archive::ArchiveLink::caughtUp, this, [this](qint64 sent) {
        guarded(m_prompts, [&] {
            showStatus(
                QStringLiteral("Архив: передано %1 %2")
                    .arg(sent)
                    .arg(pluralRu(sent, QStringLiteral("изменение"), QStringLiteral("изменения"),
                                  QStringLiteral("изменений"))));
        });
    });
    // What the file's commands did, the files the window opened, created or extended, and
    // the transfers it received.
    connect(&m_file, &DataFile::changed, link, [this, link](const FileChange& change) {
        guarded(m_prompts, [&] { link->record(change); });
    });
    connect(&m_file, &DataFile::openChanged, link, [this, link](bool open) {
        guarded(m_prompts, [&] {
            if (open)
                link->importFile(Dbf1.path());
        });
    });
    m_commands.transferred = [link](const Received& received) {
        archive::Transfer transfer;
        transfer.receivedAt = QDateTime::currentDateTime();
        transfer.port = received.port;
        transfer.deviceType = received.deviceType;
        transfer.version = received.version;
        transfer.image = received.image.toByteArray();
        transfer.recordCount = transfer.image.size() >= 2
                                   ? int(quint8(transfer.image[0]) | quint8(transfer.image[1]) << 8)
                                   : 0;
        link->storeTransfer(transfer);
    };
}

void TForm1::FormClose()
{
    if (m_settings) {
        m_settings->setValue(QStringLiteral("Default_dir"), m_commands.WorkingFolder);
        m_settings->sync();
    }
    m_commands.Close_DB();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The window closes whatever happens on the way.
    if (!m_closed) {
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
    if (dialog.exec() == QDialog::Accepted)
        dialog.save();
}

void TForm1::Excel1Click()
{
    m_reports->exp2excel(m_commands.DialogFolder);
}
void TForm1::N15Click()
{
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
    if (showHelp)
        showHelp();
}

void TForm1::N26Click()
{
    if (showAbout)
        showAbout();
}

} // namespace t7
