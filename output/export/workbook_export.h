#pragma once

#include "output/export/output_file.h"
#include "output/report/prepared_report.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace t7::dbf {
class Table;
}

namespace t7::report {

struct ReportTemplate;

// Told how far an export is.
class ExportProgress
{
public:
    virtual ~ExportProgress() = default;
    virtual void started() = 0;                // "Подождите пожалуйста ..."
    virtual void rowsSized(int row) = 0;       // "Подготовка координат Y: "
    virtual void columnsSized(int column) = 0; // "Подготовка координат X: "
    virtual void objects(qint64 done, qint64 total, double secondsLeft) = 0;
};

// Refuses, before any work, a report of `rows` table rows that no worksheet can hold, with
// the message the export gives: each row takes a sheet row of its own, and each page at
// least its headings and its footer besides.
void requireSheetRoom(const ReportTemplate& report, qint64 rows);

// A worksheet keeps at most 1,023 page breaks, so the workbook of a longer report prints as
// the report only up to page 1,024. The words that say so, for before it is written; nothing
// for a report that fits.
QString workbookBreaksNotice(const PreparedReport& report);

// Lays the prepared pages onto one worksheet and writes the workbook (Office Open XML).
// The workbook is written beside `path` and put in its place only when complete. Throws
// t7::Error with the message to show when it cannot.
void exportWorkbook(const PreparedReport& report, const QString& path,
                    ExportProgress* progress = nullptr);

// The report's columns as a table: its headings, then one line per row with the values as
// printed. UTF-8 with a byte order mark, ';' between fields. Written as exportWorkbook is.
void exportCsv(const ReportTemplate& report, const dbf::Table& table, const QString& path);
// CSV text as the report's export writes it: UTF-8 with a byte order mark, ";" between
// cells, a cell a spreadsheet would take for a formula kept as text. To standard output as it
// goes when the path is "-"; otherwise written beside its
// target a block at a time, so memory does not grow with the rows, and put in its place
// when whole by finish(); an unfinished one leaves nothing.
class CsvWriter
{
public:
    explicit CsvWriter(const QString& path);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // One line of cells, each with data() and size() of its UTF-8 bytes.
    template <typename Cells> void line(const Cells& cells)
    {
        bool first = true;
        for (const auto& cell : cells) {
            if (!first)
                m_bytes += ';';
            first = false;
            append(QByteArrayView(cell.data(), qsizetype(cell.size())));
        }
        endLine();
    }
    void line(const QStringList& cells);
    // Flushes and puts the file in place; the count of lines.
    qint64 finish();

private:
    static constexpr qsizetype kBlock = qsizetype(1) << 20;
    void append(QByteArrayView cell);
    void endLine();
    void flush();

    QString m_path;
    std::unique_ptr<FileBeside> m_file;
    std::string m_bytes;
    qint64 m_written = 0;
    qint64 m_lines = 0;
};

// A plain sheet of rows under a bold header, each text written as the report's cells are
// (numbers, dates and times as such). Refused before any work when the sheet cannot hold the
// rows announced; the file is in its place once finished, and not there otherwise.
class RowsWorkbook
{
public:
    // Column widths in characters, 11 for those not given.
    RowsWorkbook(const QString& path, const QStringList& header, qint64 rows,
                 const QList<double>& widths = {});
    ~RowsWorkbook();
    RowsWorkbook(const RowsWorkbook&) = delete;
    RowsWorkbook& operator=(const RowsWorkbook&) = delete;

    void add(const QStringList& cells);
    void finish();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
// The same of the data file at `dataPath` in file order, straight from the file: memory stays
// small whatever its size. The count of rows written.
qint64 exportCsvOfFile(const ReportTemplate& report, const QString& dataPath, const QString& path);

} // namespace t7::report
