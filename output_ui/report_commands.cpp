/*
 * Runs the report commands of the main window. Each command first checks that the data file and
 * its table are open, then prepares the measurement report into pages held in an optional, and
 * then previews, prints, saves a PDF or exports. Progress windows and the document opener are made
 * through function members filled in the constructor, and printing goes through a replaceable
 * provider, so each of these can be swapped. The prepared pages stay between commands, which lets
 * the print-again command reuse them; a cancelled or failed preparation leaves them empty. Errors
 * of type Error are shown through the prompts, except in the static print, which throws them to
 * its caller.
 */
#include "output_ui/report_commands.h"

#include "common/error.h"
#include "common/guard.h"
#include "common/product.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "output/report/page_painter.h"
#include "output_ui/preview_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

namespace t7 {

namespace {

// The progress window of a preparation; its Отмена cancels.
class ProgressWindow : public report::ProgressSink
{
public:
    // The bar runs from 0 to 100: the counting pass fills the first half and the page pass fills
    // the second.
    explicit ProgressWindow(QWidget* parent)
        : m_dialog(QStringLiteral("Подготовка отчета ..."), QStringLiteral("Отмена"), 0, 100,
                   parent)
    {
        m_dialog.setWindowTitle(QStringLiteral("Отчет"));
        m_dialog.setWindowModality(Qt::WindowModal);
        // The dialog appears only if the work is still running after 300 ms, so short reports show
        // no window.
        m_dialog.setMinimumDuration(300);
    }
    bool progress(int pass, qint64 row, qint64 rows) override
    {
        // Zero rows counts as complete, which avoids a division by zero. For example, row 50 of
        // 200 is 25 percent, shown as 12 in pass 1 and as 62 in pass 2.
        const int percent = rows == 0 ? 100 : int(row * 100 / rows);
        m_dialog.setLabelText(
            pass == 1 ? QStringLiteral("Подсчет страниц: строка %1 из %2").arg(row).arg(rows)
                      : QStringLiteral("Подготовка страниц: строка %1 из %2").arg(row).arg(rows));
        m_dialog.setValue(pass == 1 ? percent / 2 : 50 + percent / 2);
        // False tells the report engine to stop. The cancel button is only read here; the caller
        // ends the work.
        return !m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
};

// The progress of an export; it cannot be cancelled, and it closes with its owner.
class ExportProgressWindow : public report::ExportProgress
{
public:
    explicit ExportProgressWindow(QWidget* parent) : m_dialog(parent)
    {
        m_dialog.setWindowTitle(QStringLiteral("Экспорт в Excel"));
        m_dialog.setCancelButton(nullptr);
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(300);
        // A range of 0 to 0 makes the bar a busy indicator until objects() supplies counts.
        m_dialog.setRange(0, 0);
    }
    void started() override { show(QStringLiteral("Подождите пожалуйста ...")); }
    void rowsSized(int row) override
    {
        show(QStringLiteral("Подготовка координат Y: %1").arg(row));
    }
    void columnsSized(int column) override
    {
        show(QStringLiteral("Подготовка координат X: %1").arg(column));
    }
    void objects(qint64 done, qint64 total, double secondsLeft) override
    {
        // Seconds left are rounded up and shown as m:ss; for example, 125.2 s becomes 126, shown
        // as 2:06.
        const qint64 left = qint64(std::ceil(secondsLeft));
        show(QStringLiteral("Объектов: %1 - Осталось: %2:%3")
                 .arg(done)
                 .arg(left / 60)
                 .arg(left % 60, 2, 10, QLatin1Char('0')));
        // From here the bar counts in thousandths, which gives finer steps than percent. An empty
        // total shows the bar full.
        m_dialog.setRange(0, 1000);
        m_dialog.setValue(total == 0 ? 1000 : int(done * 1000 / total));
    }

private:
    void show(const QString& text)
    {
        m_dialog.setLabelText(text);
        // The export runs on this thread, so events are processed here; without this the label and
        // bar would not repaint during the work.
        QCoreApplication::processEvents();
    }
    QProgressDialog m_dialog;
};

// Shows the file with the program the desktop has for its kind. A desktop with none for it
// (common for .xlsx on a fresh Linux) would start its opener and show nothing, so that is
// asked first.
bool openWithDesktop(const QString& path)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without xdg-mime the default handler cannot be checked, so false is returned and the caller
    // tells the operator the path instead.
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return false;
    QProcess handler;
    handler.start(query, {QStringLiteral("query"), QStringLiteral("default"),
                          QMimeDatabase().mimeTypeForFile(path).name()});
    // Waits at most five seconds. Empty output means there is no default program for the file's
    // MIME type.
    if (!handler.waitForFinished(5000) || handler.readAllStandardOutput().trimmed().isEmpty())
        return false;
#endif
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

// m_printers starts at the owned system provider. setPrinters may point it elsewhere, while
// m_system keeps the system one alive.
ReportCommands::ReportCommands(QWidget* parent, const DataFile& file, Prompts& prompts)
    : m_parent(parent), m_file(file), m_table(file.table()), m_prompts(prompts),
      m_system(systemPrinters()), m_printers(m_system.get())
{
    // The default progress windows are parented to the main window and created anew for each run.
    progressWindow = [this] { return std::make_unique<ProgressWindow>(m_parent); };
    exportProgressWindow = [this] { return std::make_unique<ExportProgressWindow>(m_parent); };
    openDocument = [](const QString& path) { return openWithDesktop(path); };
}

ReportCommands::~ReportCommands() = default;

bool ReportCommands::active() const
{
    return m_file.isOpen() && m_table.isOpen();
}

bool ReportCommands::prepare()
{
    // Cleared first, so a cancel or an error leaves no pages. The new pages are built in a local
    // and moved in only on success.
    m_pages.reset();
    report::PreparedReport pages;
    try {
        // The sink lives only for this preparation, so its progress dialog closes whether the
        // preparation ends, is cancelled or throws.
        const std::unique_ptr<report::ProgressSink> sink = progressWindow();
        if (!report::prepareReport(report::measurementReport(), m_table, pages, sink.get()))
            return false;
    } catch (const Error& e) {
        m_prompts.message(e.text(), errorCaption(), Icon::Error);
        return false;
    }
    m_pages = std::move(pages);
    return true;
}

void ReportCommands::N8Click()
{
    if (!active() || !prepare())
        return;
    // A modal preview; it holds the address of the pages, which stay unchanged while exec runs.
    PreviewWindow preview(m_parent);
    // The preview's print button runs in the preview's own event loop: guarded there.
    preview.setReport(&*m_pages, [this] { guarded(m_prompts, [this] { printThroughDialog(); }); });
    preview.exec();
}

void ReportCommands::N9Click()
{
    if (!active() || !prepare())
        return;
    printThroughDialog();
}

void ReportCommands::N22Click()
{
    // Unlike the other commands, this one prepares only when no pages are kept.
    if (!active())
        return;
    // Nothing prepared yet, or the last preparation gave none: prepare now.
    if (!m_pages && !prepare())
        return;
    printThroughDialog();
}

void ReportCommands::SavePdf1Click()
{
    if (!active() || !prepare())
        return;
    savePdf();
}

void ReportCommands::exp2excel(const QString& folder)
{
    if (!active())
        return;
    // A report no sheet can hold is refused before it is prepared.
    try {
        // Checked against the table's visible row count, before the slower preparation starts.
        report::requireSheetRoom(report::measurementReport(), m_table.visibleCount());
    } catch (const Error& e) {
        m_prompts.message(e.text(), applicationTitle(), Icon::Error);
        return;
    }
    if (!prepare())
        return;
    FileDialogSpec spec;
    spec.filter = QStringLiteral("Книга Excel|*.xlsx|Текст CSV|*.csv");
    spec.defaultSuffix = QStringLiteral("xlsx");
    spec.folder = folder;
    spec.confirmOverwrite = true;
    const QString path = m_prompts.saveFileName(spec);
    if (path.isEmpty())
        return;
    try {
        // CSV is written from the table directly; any other extension gets the workbook from the
        // prepared pages.
        if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
            report::exportCsv(report::measurementReport(), m_table, path);
        } else {
            // Said before the work, while the operator may still choose CSV or the PDF.
            if (const QString notice = report::workbookBreaksNotice(*m_pages);
                !notice.isEmpty() &&
                m_prompts.question(notice + QStringLiteral("\n\nЗаписать книгу?"),
                                   applicationTitle(), Icon::Warning) != Answer::Yes)
                return;
            // The export progress window exists only for this export and closes when the pointer
            // goes out of scope.
            const std::unique_ptr<report::ExportProgress> progress = exportProgressWindow();
            report::exportWorkbook(*m_pages, path, progress.get());
        }
    } catch (const Error& e) {
        m_prompts.message(e.text(), applicationTitle(), Icon::Error);
        return;
    }
    // If the desktop cannot show the file, the path is given instead so the operator can find it.
    if (!openDocument(path))
        m_prompts.message(QStringLiteral("Файл записан: %1").arg(QDir::toNativeSeparators(path)),
                          applicationTitle(), Icon::Information);
}

void ReportCommands::printThroughDialog()
{
    if (!m_pages)
        return;
    // With no printer installed, the pages go to a PDF through the save dialog instead.
    if (!m_printers->hasPrinter()) {
        m_prompts.message(QStringLiteral("Принтер не установлен: отчет будет сохранен в файл PDF."),
                          applicationTitle(), Icon::Information);
        savePdf();
        return;
    }
    // A null result means the dialog was cancelled, and nothing is printed.
    QPrinter* printer = m_printers->choosePrinter(m_parent, int(m_pages->pages.size()));
    if (printer)
        print(*m_pages, *printer);
}

void ReportCommands::savePdf()
{
    // The data file's name is offered, as a PDF.
    FileDialogSpec spec = pdfDialog(dialogFolder());
    // completeBaseName keeps everything up to the last suffix, so data.2012.db is offered as
    // data.2012.pdf.
    spec.fileName = QFileInfo(m_table.path()).completeBaseName() + QStringLiteral(".pdf");
    const QString path = m_prompts.saveFileName(spec);
    if (path.isEmpty())
        return;
    try {
        // This is reached only after a successful prepare or after printThroughDialog's check, so
        // the pages exist.
        report::writePdf(*m_pages, path);
    } catch (const Error& e) {
        m_prompts.message(e.text(), applicationTitle(), Icon::Error);
        return;
    }
    m_prompts.message(QStringLiteral("Файл записан: %1").arg(QDir::toNativeSeparators(path)),
                      applicationTitle(), Icon::Information);
}

void ReportCommands::print(const report::PreparedReport& pages, QPrinter& printer)
{
    printer.setDocName(QStringLiteral("Untitled"));
    // Full-page mode puts the painter's origin at the paper corner rather than inside the
    // printable margin. Orientation follows the report.
    printer.setFullPage(true);
    printer.setPageOrientation(pages.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const int count = int(pages.pages.size());
    // fromPage and toPage are 0 when all pages were chosen, and then the whole report prints. A
    // range end past the last page is cut to the count: with 215 pages, a range of 3 to 300 prints
    // pages 3 to 215.
    const int from = printer.fromPage() > 0 ? printer.fromPage() : 1;
    const int to = printer.toPage() > 0 ? std::min(printer.toPage(), count) : count;
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("Принтер недоступен"));
    for (int page = from; page <= to; ++page) {
        // The painter's begin already started the first page, so newPage is called only between
        // pages.
        if (page > from)
            printer.newPage();
        // Page numbers are 1-based and the vector is 0-based. Each page is painted at the
        // printer's own resolution.
        report::paintPage(painter, pages.pages[size_t(page - 1)], printer.resolution());
    }
    painter.end();
}

} // namespace t7
