#pragma once

#include "output/report/prepared_report.h"

#include <functional>

class QByteArray;
class QPainter;
class QPdfWriter;
class QRectF;
class QString;

namespace t7::dbf {
class Table;
}

namespace t7::report {

// Draws a prepared page with the painter's origin at the paper's top left corner, on a
// device of `dpi` dots per inch. Screen, printer and PDF all draw through here.
void paintPage(QPainter& painter, const PreparedPage& page, double dpi);

// Writes the pages as a PDF file with its fonts embedded, in place of `path` only once the
// whole file is written; to standard output when `path` is "-". Throws t7::Error when it
// cannot.
void writePdf(const PreparedReport& report, const QString& path);

// Writes the report of the table as writePdf writes its prepared pages, laying them out one at
// a time, so that a report of any length holds one page of them. Returns the number of pages.
int writeReportPdf(const ReportTemplate& report, const dbf::Table& table, const QString& path);

// The pages as the bytes of a PDF file, its fonts embedded.
QByteArray pdfOf(const PreparedReport& report, const QString& title);
// Writes PDF bytes in place of `path` only once they are all written; to standard output when
// `path` is "-". Throws t7::Error when it cannot.
void writePdfBytes(const QString& path, const QByteArray& bytes);

// Writes a PDF of A4 pages as writePdf does: `paint` draws on the writer, the whole paper in
// its pixels given, and starts further pages itself.
void writePdfFile(const QString& path, const QString& title, bool landscape, int resolution,
                  const std::function<void(QPdfWriter&, QPainter&, const QRectF& paper)>& paint);

} // namespace t7::report
