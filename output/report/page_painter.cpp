/*
 * Draws prepared report pages with QPainter and turns them into PDF, either in memory or streamed
 * into a file. paintPage converts template units to device pixels for whatever device the painter
 * is on. paintPdf sets up an A4 QPdfWriter with no margins on an I/O device and hands the painter
 * to a callback, which draws pages and calls newPage between them. pdfBytes collects that output
 * in a QBuffer, and writePdfBytes then writes it whole. writeReportPdf instead feeds a PdfFile
 * device page by page, and it calls finish only after paintPdf has returned.
 */
#include "output/report/page_painter.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "common/standard_output.h"
#include "output/report/report_engine.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

namespace t7::report {

namespace {

// Center, and any value outside the three listed cases, falls through to horizontal centering.
Qt::Alignment horizontal(HAlign align)
{
    switch (align) {
    case HAlign::Left:
        return Qt::AlignLeft;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Center:
        break;
    }
    return Qt::AlignHCenter;
}

} // namespace

void paintPage(QPainter& painter, const PreparedPage& page, double dpi)
{
    // Device pixels per template unit; every coordinate, pen width, gap and line height below is
    // multiplied by it.
    const double scale = dpi / kUnitsPerInch;
    // Without a device, the requested dpi is taken as the device's own, so the font correction
    // below becomes a factor of one.
    const double deviceDpi = painter.device() ? painter.device()->logicalDpiY() : dpi;
    TextMeasure measure;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The frame stays one template unit wide at any resolution.
    const QPen frame(Qt::black, 1 * scale, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    const QPen ink(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // Images come first so that frames and text lie on top of them.
    for (const PreparedImage& picture : page.images)
        painter.drawImage(QRectF(picture.rect.x() * scale, picture.rect.y() * scale,
                                 picture.rect.width() * scale, picture.rect.height() * scale),
                          *picture.image);
    // The painter's font and pen change only where the objects' styles do: a page is mostly
    // runs of cells in one style, and every change costs a font lookup on some devices.
    const ObjectStyle* fontStyle = nullptr;
    const QPen* pen = nullptr;
    // Compares addresses, not pen values: only the two pens above are ever passed, so a matching
    // pointer means the painter already holds that pen.
    const auto usePen = [&](const QPen& wanted) {
        if (pen != &wanted) {
            painter.setPen(wanted);
            pen = &wanted;
        }
    };
    // A framed object gets its frame even when it has no text.
    for (const PreparedObject& object : page.objects) {
        const ObjectStyle& style = *object.style;
        const QRectF rect(object.x * scale, object.y * scale, object.width * scale,
                          object.height * scale);
        if (style.frame) {
            usePen(frame);
            painter.drawRect(rect);
        }
        if (object.textLength == 0)
            continue;
        // The test compares FontSpec values, so different styles that share one font do not set
        // the font again.
        if (fontStyle == nullptr || !(fontStyle->font == style.font)) {
            // Point sizes are drawn at the device's own resolution; a preview at another
            // zoom draws them larger or smaller with the rest of the page.
            QFont font = fontOf(style.font);
            // Example: dpi 192 on a device whose logical dpi is 96 draws a 10 pt font at 20 pt,
            // doubling it along with the geometry.
            font.setPointSizeF(style.font.pointSize * dpi / deviceDpi);
            painter.setFont(font);
            fontStyle = &style;
        }
        usePen(ink);
        // Lines as measured at the reference resolution, placed as the layout placed them.
        const QStringList lines = page.lines(object);
        const double line = measure.lineHeight(style.font) * scale;
        const double spacing = style.lineSpacing * scale;
        const QRectF inner = rect.adjusted(style.gapX * scale, style.gapY * scale,
                                           -style.gapX * scale, -style.gapY * scale);
        // Example: 3 lines of 40 px with a spacing of 2 px give 3·40 + 2·2 = 124 px.
        const double block = double(lines.size()) * line + double(lines.size() - 1) * spacing;
        double y = inner.top();
        if (style.vAlign == VAlign::Center)
            y += (inner.height() - block) / 2;
        else if (style.vAlign == VAlign::Bottom)
            y += inner.height() - block;
        // Each line gets a box one line tall; TextDontClip lets a line wider than the box spill
        // over instead of being cut off.
        for (const QString& text : lines) {
            painter.drawText(QRectF(inner.left(), y, inner.width(), line),
                             horizontal(style.hAlign) | Qt::AlignVCenter | Qt::TextSingleLine |
                                 Qt::TextDontClip,
                             text);
            y += line + spacing;
        }
    }
    // Gives back the caller's pen, font, brush and render hints.
    painter.restore();
}

// A PDF drawn on `device`, opened for writing.
void paintPdf(QIODevice& device, const QString& title, bool landscape, int resolution,
              const std::function<void(QPdfWriter&, QPainter&, const QRectF& paper)>& paint)
{
    QPdfWriter writer(&device);
    writer.setCreator(QStringLiteral("ТЕСКАР-7"));
    writer.setTitle(title);
    writer.setResolution(resolution);
    // Full-page mode with zero margins puts the painter's origin at the paper's corner, which is
    // where paintPage expects it.
    QPageLayout layout(QPageSize(QPageSize::A4),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
    layout.setMode(QPageLayout::FullPageMode);
    writer.setPageLayout(layout);
    QPainter painter;
    // Nothing has been painted yet if this throws.
    if (!painter.begin(&writer))
        throw Error(QStringLiteral("Не удалось начать документ PDF"));
    // The A4 sheet in pixels at `resolution`, in the chosen orientation.
    paint(writer, painter, layout.fullRectPixels(resolution));
    // Ending the painter finishes the PDF and pushes its last bytes into the device.
    painter.end();
}

QByteArray pdfBytes(const QString& title, bool landscape, int resolution,
                    const std::function<void(QPdfWriter&, QPainter&, const QRectF& paper)>& paint)
{
    // The whole document stays in memory until it is returned.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    paintPdf(bytes, title, landscape, resolution, paint);
    return bytes.data();
}

// A PDF's bytes as the writer gives them, straight into the new file beside the target (or
// onto standard output), so that a long report's PDF is never held whole; the file takes the
// target's place once it is whole.
class PdfFile : public QIODevice
{
public:
    explicit PdfFile(const QString& path) : m_path(path)
    {
        // The standard output name means there is no file; writes go straight to standard output.
        if (path != QLatin1String(kStandardOutputName)) {
            QString error;
            m_file = FileBeside::create(path, error);
            if (!m_file)
                fail(error);
        }
        // Opened at once so that QPdfWriter can write to it as soon as it is handed over.
        open(QIODevice::WriteOnly);
    }
    // Puts the file in place; throws t7::Error with the reason a write or this failed.
    void finish()
    {
        // A write error noted in writeData is reported first, and the file is then not committed.
        if (!m_error.isEmpty())
            fail(m_error);
        QString error;
        if (m_file && !m_file->commit(error))
            fail(error);
    }

protected:
    // The device is write-only.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        // After the first failure every later write fails too, and the first reason is the one
        // kept.
        if (!m_error.isEmpty())
            return -1;
        if (!m_file) {
            writeStandardOutput(std::string_view(data, size_t(length)));
        } else if (!m_file->file().write(m_written, data, length)) {
            m_error = m_file->file().errorString();
            return -1;
        }
        m_written += length;
        return length;
    }

private:
    [[noreturn]] void fail(const QString& why) const
    {
        throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(m_path, why));
    }
    QString m_path;
    std::unique_ptr<FileBeside> m_file;
    qint64 m_written = 0;
    QString m_error;
};

void writePdfBytes(const QString& path, const QByteArray& bytes)
{
    if (path == QLatin1String(kStandardOutputName)) {
        writeStandardOutput(std::string_view(bytes.constData(), size_t(bytes.size())));
        return;
    }
    QString error;
    if (!writeFileSafely(path, bytes, error))
        throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
}

void writePdfFile(const QString& path, const QString& title, bool landscape, int resolution,
                  const std::function<void(QPdfWriter&, QPainter&, const QRectF& paper)>& paint)
{
    writePdfBytes(path, pdfBytes(title, landscape, resolution, paint));
}

QByteArray pdfOf(const PreparedReport& report, const QString& title)
{
    return pdfBytes(title, report.landscape, 1200,
                    [&](QPdfWriter& writer, QPainter& painter, const QRectF&) {
                        for (size_t i = 0; i < report.pages.size(); ++i) {
                            // The writer starts with one page, so only the pages after the first
                            // need newPage.
                            if (i > 0)
                                writer.newPage();
                            // The writer's resolution serves as the dpi, so template units map to
                            // PDF pixels at 1200 dpi.
                            paintPage(painter, report.pages[i], writer.resolution());
                        }
                    });
}

void writePdf(const PreparedReport& report, const QString& path)
{
    writePdfBytes(path, pdfOf(report, QStringLiteral("ТЕСКАР-7")));
}

int writeReportPdf(const ReportTemplate& report, const dbf::Table& table, const QString& path)
{
    // Throws before any layout if the file beside the target cannot be created.
    PdfFile file(path);
    int pages = 0;
    paintPdf(file, QStringLiteral("ТЕСКАР-7"), report.landscape, 1200,
             [&](QPdfWriter& writer, QPainter& painter, const QRectF&) {
                 // The counter here only decides when to start a new page; once streaming ends,
                 // the value returned by streamReport replaces it.
                 pages = streamReport(report, table, [&](const PreparedPage& page) {
                     if (pages++ > 0)
                         writer.newPage();
                     paintPage(painter, page, writer.resolution());
                 });
             });
    // paintPdf has ended its painter by now, so every byte has been written before the file is
    // committed.
    file.finish();
    return pages;
}

} // namespace t7::report
