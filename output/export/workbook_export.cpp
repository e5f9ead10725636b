#include "output/export/workbook_export.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "common/standard_output.h"
#include "data/dbf/csv_rows.h"
#include "data/dbf/table.h"
#include "data/number_text.h"
#include "output/export/sheet_layout.h"
#include "output/export/xlsx_writer.h"
#include "output/report/report_engine.h"
#include "output/report/report_template.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_map>

namespace t7::report {

namespace {

// What a cell holds, as a spreadsheet reads the printed text.
struct CellValue
{
    enum Kind { Blank, Text, Number, Date, Time } kind = Blank;
    QByteArray text;         // UTF-8
    double number = 0;       // dates and times as the sheet counts them
    bool keepAsText = false; // number format "@"

    XlsxWriter::Format::Numbers numbers() const
    {
        using Numbers = XlsxWriter::Format::Numbers;
        return keepAsText     ? Numbers::Text
               : kind == Date ? Numbers::Date
               : kind == Time ? Numbers::Time
                              : Numbers::General;
    }
};

// Two digits, a separator, two digits, a separator, then `last` digits: 09.03.2012, 10:00:00.
bool shaped(QStringView text, QChar separator, int last)
{
    if (text.size() != 6 + last || text[2] != separator || text[5] != separator)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (i != 2 && i != 5 && !text[i].isDigit())
            return false;
    return true;
}

// What a printed text is as a spreadsheet value. The report writes its numbers with a
// comma, whatever the operator's locale, so the reading is the same in every locale and the
// workbook with it.
CellValue readValue(QStringView printed)
{
    // Line breaks as the sheet has them: no carriage returns, no character 1, no trailing
    // line feeds.
    QString text = printed.toString();
    text.remove(QLatin1Char('\r'));
    text.remove(QChar(1));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    CellValue value;
    if (text.isEmpty())
        return value;
    value.text = text.toUtf8();
    value.kind = CellValue::Text;
    const QChar comma = QLatin1Char(',');
    // A point where the report's numbers have a comma: kept as printed, never a number.
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        QString withComma = text;
        withComma[point] = comma;
        if (parseDecimal(withComma, comma)) {
            value.keepAsText = true;
            return value;
        }
    }
    if (const std::optional<double> read = parseDecimal(text, comma)) {
        value.kind = CellValue::Number;
        value.number = *read;
    } else if (shaped(text, QLatin1Char('.'), 4)) {
        const QDate day(text.mid(6, 4).toInt(), text.mid(3, 2).toInt(), text.left(2).toInt());
        if (day.isValid() && day.year() >= 1900) {
            value.kind = CellValue::Date;
            value.number = XlsxWriter::serialDate(day.year(), day.month(), day.day());
        }
    } else if (shaped(text, QLatin1Char(':'), 2)) {
        const QTime at(text.left(2).toInt(), text.mid(3, 2).toInt(), text.mid(6, 2).toInt());
        if (at.isValid()) {
            value.kind = CellValue::Time;
            value.number = XlsxWriter::serialTime(at.hour(), at.minute(), at.second());
        }
    }
    return value;
}

// The cell format of a report object's style for a value of this kind; a report has a few.
class Formats
{
public:
    explicit Formats(XlsxWriter& book) : m_book(book) {}

    int of(const ObjectStyle& style, const CellValue& value)
    {
        const int numbers = int(value.numbers());
        auto [found, added] = m_formats.try_emplace(&style);
        if (added)
            found->second.fill(-1);
        int& format = found->second[size_t(numbers)];
        if (format >= 0)
            return format;
        XlsxWriter::Format f;
        f.font = style.font.family.toUtf8();
        f.size = style.font.pointSize;
        f.bold = style.font.bold;
        f.italic = style.font.italic;
        f.underline = style.font.underline;
        using H = XlsxWriter::Format::Horizontal;
        using V = XlsxWriter::Format::Vertical;
        f.horizontal = style.hAlign == HAlign::Left    ? H::Left
                       : style.hAlign == HAlign::Right ? H::Right
                                                       : H::Center;
        f.vertical = style.vAlign == VAlign::Top      ? V::Top
                     : style.vAlign == VAlign::Bottom ? V::Bottom
                                                      : V::Center;
        f.border = style.frame;
        f.wrap = true;
        f.numbers = value.numbers();
        format = m_book.format(f);
        return format;
    }

private:
    XlsxWriter& m_book;
    std::unordered_map<const ObjectStyle*, std::array<int, 4>> m_formats;
};

void writeValue(XlsxWriter& book, int column, const CellValue& value, int format)
{
    switch (value.kind) {
    case CellValue::Blank:
        book.blank(column, format);
        break;
    case CellValue::Text:
        book.text(column, value.text, format);
        break;
    case CellValue::Number:
    case CellValue::Date:
    case CellValue::Time:
        book.number(column, value.number, format);
        break;
    }
}

QString tooManyRows(qint64 rows)
{
    return QStringLiteral("Отчет не помещается на лист: %1 строк, лист вмещает %2")
        .arg(rows)
        .arg(XlsxWriter::kMaxRows);
}

} // namespace

void requireSheetRoom(const ReportTemplate& report, qint64 rows)
{
    const Band* header = report.band(BandKind::PageHeader);
    const Band* data = report.band(BandKind::MasterData);
    const Band* footer = report.band(BandKind::PageFooter);
    if (!data || data->height <= 0 || rows <= 0)
        return;
    // The most rows a page takes: every row on one line, no title.
    const double room = report.pageHeightUnits() - report.marginTop - report.marginBottom -
                        (header ? header->height : 0) - (footer ? footer->height : 0);
    const qint64 perPage = std::max<qint64>(1, qint64(room / data->height));
    const qint64 pages = (rows + perPage - 1) / perPage;
    const qint64 least = rows + pages * ((header ? 1 : 0) + (footer ? 1 : 0));
    if (least > qint64(XlsxWriter::kMaxRows))
        throw Error(tooManyRows(least));
}

QString workbookBreaksNotice(const PreparedReport& report)
{
    const auto pages = qint64(report.pages.size());
    if (pages <= XlsxWriter::kMaxBreaks + 1)
        return QString();
    return QStringLiteral("В отчете %1 страниц, а лист книги Excel держит не больше %2 разрывов "
                          "страниц: после страницы %3 страницы книги при печати разойдутся со "
                          "страницами отчета.")
        .arg(pages)
        .arg(XlsxWriter::kMaxBreaks)
        .arg(XlsxWriter::kMaxBreaks + 1);
}

namespace {

// The report's page as the sheet's page setup.
XlsxWriter::Page sheetPage(const PreparedReport& report)
{
    XlsxWriter::Page page;
    page.landscape = report.landscape;
    // The columns fit A4 in Calibri. Where it is missing (LibreOffice on a desktop without
    // its metric twin Carlito) a wider font takes its place and a report page would spread
    // over two sheets; printed at 85 % it fits even in DejaVu Sans, and the page breaks stay.
    page.scale = 85;
    // The report's margins in units, a quarter of them as points; the sheet takes inches.
    const auto inches = [](double units) { return units / 4 / 72; };
    page.left = inches(report.marginLeft);
    page.right = inches(report.marginRight);
    page.top = inches(report.marginTop);
    page.bottom = inches(report.marginBottom);
    return page;
}

// A cell of a page's objects as the sheet gets it, in row and column order.
struct SheetEntry
{
    int row, column;
    int object; // in the page's cells
    bool first; // the object's own cell
    bool operator<(const SheetEntry& o) const
    {
        return std::tie(row, column, object) < std::tie(o.row, o.column, o.object);
    }
};

} // namespace

void exportWorkbook(const PreparedReport& report, const QString& path, ExportProgress* progress)
{
    XlsxWriter book(path); // refuses a file that cannot be made before any work
    SheetLayouter layouter(report);
    const SheetLayout& layout = layouter.layout();
    if (layout.rows() > XlsxWriter::kMaxRows || layout.columns() > XlsxWriter::kMaxColumns)
        throw Error(tooManyRows(layout.rows()));
    if (progress) { // the layouter has found every row's and column's edges
        progress->started();
        progress->rowsSized(layout.rows());
        progress->columnsSized(layout.columns());
    }
    std::vector<double> widths;
    for (int column = 0; column < layout.columns(); ++column)
        widths.push_back(layout.columnWidth(column));
    book.startSheet(widths, sheetPage(report));
    for (const int row : layout.pageBreaks)
        book.pageBreak(row);

    // Each page's cells go out row by row: its objects' values at their first cells, the
    // rest of a merged range blank in the object's format. Where two land on one cell, the
    // later object's stays.
    std::vector<SheetEntry> entries;
    std::vector<CellValue> values;
    std::vector<int> formatOf;
    Formats formats(book);
    QElapsedTimer clock;
    clock.start();
    const qint64 total = layouter.objects();
    qint64 done = 0;
    int written = 0; // rows
    const auto writeRowsBefore = [&](int end) {
        auto entry = entries.begin();
        for (; written < end; ++written) {
            book.row(written, layout.rowHeight(written));
            for (; entry != entries.end() && entry->row == written; ++entry) {
                const auto next = entry + 1;
                if (next != entries.end() && next->row == entry->row &&
                    next->column == entry->column)
                    continue; // a later object's
                const int object = entry->object;
                if (entry->first)
                    writeValue(book, entry->column, values[size_t(object)],
                               formatOf[size_t(object)]);
                else
                    book.blank(entry->column, formatOf[size_t(object)]);
            }
        }
    };
    while (layouter.nextPage()) {
        const std::vector<SheetLayout::Cell>& cells = layout.cells;
        entries.clear();
        values.clear();
        formatOf.clear();
        for (size_t i = 0; i < cells.size(); ++i) {
            const SheetLayout::Cell& cell = cells[i];
            values.push_back(readValue(cell.page->text(*cell.object)));
            formatOf.push_back(formats.of(*cell.object->style, values.back()));
            entries.push_back({cell.firstRow, cell.firstColumn, int(i), true});
            if (!cell.merged)
                continue;
            book.merge(cell.firstRow, cell.firstColumn, cell.lastRow, cell.lastColumn);
            for (int row = cell.firstRow; row <= cell.lastRow; ++row)
                for (int column = cell.firstColumn; column <= cell.lastColumn; ++column)
                    if (row != cell.firstRow || column != cell.firstColumn)
                        entries.push_back({row, column, int(i), false});
        }
        std::sort(entries.begin(), entries.end());
        writeRowsBefore(layouter.settledRows());
        done += qint64(cells.size());
        if (progress && done / 512 != (done - qint64(cells.size())) / 512)
            progress->objects(done, total,
                              double(clock.elapsed()) / 1000 / double(done) * double(total - done));
    }
    entries.clear();
    writeRowsBefore(layout.rows());
    if (progress)
        progress->objects(total, total, 0);
    book.finish();
}

struct RowsWorkbook::Parts
{
    XlsxWriter book;
    int formats[4] = {}; // as the value is: plain, text, date, time
    int row = 1;
    explicit Parts(const QString& path) : book(path) {}
};

RowsWorkbook::RowsWorkbook(const QString& path, const QStringList& header, qint64 rows,
                           const QList<double>& widths)
{
    if (rows + 1 > qint64(XlsxWriter::kMaxRows))
        throw Error(tooManyRows(rows + 1));
    m_parts = std::make_unique<Parts>(path);
    Parts& p = *m_parts;
    XlsxWriter::Format bold;
    bold.bold = true;
    const int boldFormat = p.book.format(bold);
    for (int i = 1; i < 4; ++i) {
        XlsxWriter::Format format;
        format.numbers = XlsxWriter::Format::Numbers(i);
        p.formats[i] = p.book.format(format);
    }
    std::vector<double> columns;
    for (qsizetype column = 0; column < header.size(); ++column)
        columns.push_back(column < widths.size() ? widths[column] : 11);
    p.book.startSheet(columns, XlsxWriter::Page{}, 1);
    p.book.row(0);
    for (qsizetype column = 0; column < header.size(); ++column)
        p.book.text(int(column), header[column].toUtf8(), boldFormat);
}

RowsWorkbook::~RowsWorkbook() = default; // unfinished: the file beside goes with it

void RowsWorkbook::add(const QStringList& cells)
{
    Parts& p = *m_parts;
    if (p.row >= XlsxWriter::kMaxRows) // more came than were announced
        throw Error(tooManyRows(p.row + 1));
    p.book.row(p.row);
    for (qsizetype column = 0; column < cells.size(); ++column) {
        const CellValue value = readValue(cells[column]);
        if (value.kind != CellValue::Blank)
            writeValue(p.book, int(column), value, p.formats[int(value.numbers())]);
    }
    ++p.row;
}

void RowsWorkbook::finish()
{
    m_parts->book.finish();
}

CsvWriter::CsvWriter(const QString& path)
    : m_path(path),
      m_file(path == QLatin1String(kStandardOutputName) ? nullptr : createOutput(path))
{
    m_bytes.reserve(size_t(kBlock) + 4096);
    m_bytes.append("\xEF\xBB\xBF");
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::line(const QStringList& cells)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(cells.size()));
    for (const QString& cell : cells)
        bytes.push_back(cell.toUtf8());
    line(bytes);
}

qint64 CsvWriter::finish()
{
    flush();
    QString error;
    if (m_file && !m_file->commit(error))
        throw Error(cannotCreateMessage(m_path, error));
    return m_lines;
}

void CsvWriter::append(QByteArrayView cell)
{
    // A spreadsheet opening the text would take such a cell for a formula; numbers such as
    // -0,25 stay as printed.
    const bool formula = dbf::csvFormula(cell.begin(), cell.end());
    const bool quoted = std::any_of(cell.begin(), cell.end(), [](char c) {
        return c == ';' || c == '"' || c == '\n' || c == '\r';
    });
    if (quoted)
        m_bytes += '"';
    if (formula)
        m_bytes += '\'';
    if (quoted) {
        for (const char c : cell) {
            if (c == '"')
                m_bytes += '"';
            m_bytes += c;
        }
        m_bytes += '"';
    } else {
        m_bytes.append(cell.data(), size_t(cell.size()));
    }
}

void CsvWriter::endLine()
{
    m_bytes += "\r\n";
    ++m_lines;
    if (m_bytes.size() >= size_t(kBlock))
        flush();
}

void CsvWriter::flush()
{
    if (!m_file) {
        writeStandardOutput(m_bytes);
        m_bytes.clear();
        return;
    }
    if (!m_file->file().write(m_written, m_bytes.data(), qint64(m_bytes.size())))
        throw Error(cannotCreateMessage(m_path, m_file->file().errorString()));
    m_written += qint64(m_bytes.size());
    m_bytes.clear();
}

void exportCsv(const ReportTemplate& report, const dbf::Table& table, const QString& path)
{
    CsvWriter csv(path);
    std::vector<QByteArray> cells;
    reportLines(report, table, [&](const QStringList& values) {
        cells.clear();
        for (const QString& value : values)
            cells.push_back(value.toUtf8());
        csv.line(cells);
    });
    csv.finish();
}

qint64 exportCsvOfFile(const ReportTemplate& report, const QString& dataPath, const QString& path)
{
    CsvWriter csv(path);
    reportLinesOfFile(report, dataPath,
                      [&](const std::vector<std::string>& cells) { csv.line(cells); });
    return csv.finish() - 1;
}

} // namespace t7::report
