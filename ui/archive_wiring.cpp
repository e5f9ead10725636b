// The window and the lab archive: its search window, its settings, and the link that hands it
// every transfer and every change of the open file.

#include "ui/main.h"

#include "archive/archive_link.h"
#include "common/guard.h"
#include "common/plural.h"
#include "output_ui/preview_window.h"
#include "output_ui/report_commands.h"
#include "ui/archive_asker.h"
#include "ui/archive_window.h"
#include "ui/curves_window.h"
#include "ui/protocol_window.h"
#include "ui/series_window.h"

#include <QAction>
#include <QItemSelection>
#include <QSettings>

#include <set>

namespace t7 {

namespace {

// Whether the settings switch the lab archive off.
bool archiveOff(const QSettings* settings)
{
    // A missing settings object counts as the archive being on. The archive is off only when
    // settings exist and Archive_Off reads true, and an absent value reads false.
    return settings && settings->value(QStringLiteral("Archive_Off"), false).toBool();
}

// The archive the lab's windows use; nothing while the settings switch it off.
std::function<std::optional<archive::Location>()> labArchive(const QSettings* settings)
{
    // The setting is read here, once, when the function is built, not each time the function is
    // called. A window given this function keeps that answer until it is given a new one.
    if (archiveOff(settings))
        return [] { return std::optional<archive::Location>(); };
    return [] { return std::optional<archive::Location>(archive::defaultLocation()); };
}

} // namespace

// The window is built on the first click and kept in m_archiveWindow, and later clicks only bring
// it forward. linkArchive hides this menu item while the archive is off, so this path connects to
// the default location without checking.
void TForm1::Archive1Click()
{
    if (!m_archiveWindow) {
        auto* window = new ArchiveWindow(m_prompts, this);
        window->connectArchive(archive::defaultLocation());
        window->dialogFolder = [this] { return m_commands.DialogFolder; };
        // The record is 1-based and showRecord takes it 0-based, so record 1 moves to record 0. A
        // record of 0 or less, or a file that failed to open, leaves the grid where it is.
        window->openFile = [this](const QString& path, int record) {
            m_commands.openChosen(path);
            if (m_file.isOpen() && record > 0)
                showRecord(quint32(record - 1));
        };
        m_archiveWindow = window;
    }
    // Runs on every click, so a window that was hidden or covered comes back to the front.
    m_archiveWindow->show();
    m_archiveWindow->raise();
    m_archiveWindow->activateWindow();
}

void TForm1::Series1Click()
{
    if (!m_seriesWindow) {
        auto* window = new SeriesWindow(m_prompts, this);
        // While the archive is off, archiveLocation keeps the window's own default.
        if (!archiveOff(m_settings.get()))
            window->archiveLocation = [] { return archive::defaultLocation(); };
        window->readFile = [this](const QString& column) { return readSeries(Dbf1, column); };
        window->selectRecords = [this](const std::vector<quint32>& records) {
            selectRecords(records);
        };
        window->markReadings = [this](const std::map<quint32, QString>& marks,
                                      const QString& field) {
            DBGridPro1->measurementModel()->setMarks(marks, field);
        };
        // It follows the file: what is opened or closed, and every change, undo among them.
        connect(&m_file, &DataFile::openChanged, window, [this, window](bool open) {
            guarded(m_prompts, [&] { window->follow(open ? Dbf1.path() : QString()); });
        });
        connect(&m_file, &DataFile::changed, window,
                [this, window] { guarded(m_prompts, [&] { window->refresh(); }); });
        // The file may have been opened before this window existed, so its openChanged signal has
        // already fired. This call brings the window up to the current state.
        window->follow(m_file.isOpen() ? Dbf1.path() : QString());
        m_seriesWindow = window;
    }
    m_seriesWindow->show();
    m_seriesWindow->raise();
    m_seriesWindow->activateWindow();
}

void TForm1::Curves1Click()
{
    if (!m_curvesWindow) {
        auto* window = new CurvesWindow(m_prompts, this);
        window->asker().location = labArchive(m_settings.get());
        window->dialogFolder = [this] { return m_commands.DialogFolder; };
        m_curvesWindow = window;
    }
    // The list is reloaded on each click so it shows curves stored since the window was last
    // shown.
    m_curvesWindow->reload();
    m_curvesWindow->show();
    m_curvesWindow->raise();
    m_curvesWindow->activateWindow();
}

void TForm1::LabDetails1Click()
{
    if (!m_labDetails) {
        m_labDetails = new LabDetailsDialog(m_prompts, this);
        m_labDetails->asker().location = labArchive(m_settings.get());
        m_labDetails->dialogFolder = [this] { return m_commands.DialogFolder; };
    }
    m_labDetails->reload();
    m_labDetails->show();
    m_labDetails->raise();
    m_labDetails->activateWindow();
}

void TForm1::Protocol1Click()
{
    // Without an open file nothing happens. filePath below still checks, because the file can
    // close while the dialog stays open.
    if (!m_file.isOpen())
        return;
    if (!m_protocol) {
        m_protocol = new ProtocolDialog(m_prompts, m_settings.get(), this);
        m_protocol->asker().location = labArchive(m_settings.get());
        m_protocol->dialogFolder = [this] { return m_commands.DialogFolder; };
        m_protocol->filePath = [this] { return m_file.isOpen() ? Dbf1.path() : QString(); };
        m_protocol->readFile = [this](const QString& column) { return readSeries(Dbf1, column); };
        m_protocol->openDocument = [this](const QString& path) {
            return m_reports->openDocument(path);
        };
        m_protocol->preview = [this](const report::PreparedReport& pages) {
            // The preview lives on the stack only for exec(). The print callback takes pages and
            // preview by reference, which holds only while exec() runs.
            PreviewWindow preview(m_protocol);
            // The preview's print button runs in the preview's own event loop: guarded there.
            preview.setReport(&pages, [this, &pages, &preview] {
                guarded(m_prompts, [&] {
                    PrinterProvider& printers = m_reports->printers();
                    // With no printer installed, the operator is pointed to the PDF button and no
                    // printer dialog opens.
                    if (!printers.hasPrinter()) {
                        m_prompts.message(QStringLiteral("Принтер не установлен: протокол "
                                                         "сохраняется в файл PDF кнопкой "
                                                         "«Выпустить…»"),
                                          preview.windowTitle(), Icon::Information);
                        return;
                    }
                    // A null printer, as when the choice is cancelled, prints nothing.
                    if (QPrinter* printer =
                            printers.choosePrinter(&preview, int(pages.pages.size())))
                        ReportCommands::print(pages, *printer);
                });
            });
            preview.exec();
        };
    }
    m_protocol->reload();
    m_protocol->show();
    m_protocol->raise();
    m_protocol->activateWindow();
}

void TForm1::selectRecords(const std::vector<quint32>& records)
{
    MeasurementModel* model = DBGridPro1->measurementModel();
    // Turning the records into a set makes each row's check a lookup, and duplicate records count
    // once.
    const std::set<quint32> wanted(records.begin(), records.end());
    QItemSelection selection;
    int first = -1;
    for (int row = 0; row < model->rowCount(); ++row)
        if (wanted.count(model->recordAt(row))) {
            // Each matching row is selected across all its columns.
            selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
            if (first < 0)
                first = row;
        }
    // When no row matches, the grid's current cell and selection stay as they were.
    if (first < 0)
        return;
    // With no current cell the column is -1, so std::max keeps the column at 0 at least.
    const QModelIndex at = model->index(first, std::max(0, DBGridPro1->currentIndex().column()));
    DBGridPro1->setCurrentIndex(at);
    DBGridPro1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    DBGridPro1->scrollTo(at, QAbstractItemView::PositionAtCenter);
}

void TForm1::ArchiveSettings1Click()
{
    // Without a settings object the dialog cannot keep its choice, so it does not open.
    if (!m_settings)
        return;
    ArchiveSettings dialog(m_prompts, *m_settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // After an accepted change, the archive window is deleted so the next click builds one on the
    // new location. The link is dropped before linkArchive builds another, and its connections go
    // with it.
    delete m_archiveWindow;
    m_archiveWindow = nullptr;
    m_archive.reset();
    linkArchive();
}

void TForm1::showRecord(quint32 record)
{
    MeasurementModel* model = DBGridPro1->measurementModel();
    // The scan stops at the first row with this record. A record not in the grid changes nothing,
    // and the selection is never touched.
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
    const bool off = archiveOff(m_settings.get());
    // The Archive menu item follows the setting, and while the archive is off no link is built.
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
        // Every change of the file, undo included, is recorded as it happens.
        guarded(m_prompts, [&] { link->record(change); });
    });
    connect(&m_file, &DataFile::openChanged, link, [this, link](bool open) {
        guarded(m_prompts, [&] {
            // Only opening a file imports it into the archive. Closing a file sends nothing.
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
        // The record count is the image's first two bytes, low byte first. For example, bytes 0x2C
        // and 0x01 give 0x012C, which is 300. An image shorter than two bytes gives 0.
        transfer.recordCount = transfer.image.size() >= 2
                                   ? int(quint8(transfer.image[0]) | quint8(transfer.image[1]) << 8)
                                   : 0;
        link->storeTransfer(transfer);
    };
}

} // namespace t7
