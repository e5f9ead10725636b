#include "output/export/workbook_export.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "data/dbf/table.h"
#include "data/number_text.h"
#include "output/export/sheet_layout.h"
#include "output/export/zip_check.h"
#include "output/report/report_engine.h"
#include "output/report/report_template.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace t7::report {

namespace {

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// What a cell holds, as a spreadsheet reads the printed text.
struct CellValue
{
    enum Kind { Blank, Text, Number, Date, Time } kind = Blank;
    QByteArray text; // UTF-8
    double number = 0;
    lxw_datetime when{};
    bool keepAsText = false; // number format "@"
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
            value.when = {day.year(), day.month(), day.day(), 0, 0, 0};
        }
    } else if (shaped(text, QLatin1Char(':'), 2)) {
        const QTime at(text.left(2).toInt(), text.mid(3, 2).toInt(), text.mid(6, 2).toInt());
        if (at.isValid()) {
            value.kind = CellValue::Time;
            value.when = {0, 0, 0, at.hour(), at.minute(), double(at.second())};
        }
    }
    return value;
}

// One format per distinct look; a workbook holds a few.
class Formats
{
public:
    explicit Formats(lxw_workbook* workbook) : m_workbook(workbook) {}

    lxw_format* of(const ObjectStyle& style, const CellValue& value)
    {
        const int numbers = value.keepAsText                ? 1
                            : value.kind == CellValue::Date ? 2
                            : value.kind == CellValue::Time ? 3
                                                            : 0;
        const Key key{style.font.family, style.font.pointSize, style.font.bold,
                      style.font.italic, style.font.underline, int(style.hAlign),
                      int(style.vAlign), style.frame,          numbers};
        auto found = m_formats.find(key);
        if (found != m_formats.end())
            return found->second;
        lxw_format* format = workbook_add_format(m_workbook);
        format_set_font_name(format, style.font.family.toUtf8().constData());
        format_set_font_size(format, style.font.pointSize);
        if (style.font.bold)
            format_set_bold(format);
        if (style.font.italic)
            format_set_italic(format);
        if (style.font.underline)
            format_set_underline(format, LXW_UNDERLINE_SINGLE);
        format_set_font_color(format, LXW_COLOR_BLACK);
        format_set_align(format, style.hAlign == HAlign::Left    ? LXW_ALIGN_LEFT
                                 : style.hAlign == HAlign::Right ? LXW_ALIGN_RIGHT
                                                                 : LXW_ALIGN_CENTER);
        format_set_align(format, style.vAlign == VAlign::Top      ? LXW_ALIGN_VERTICAL_TOP
                                 : style.vAlign == VAlign::Bottom ? LXW_ALIGN_VERTICAL_BOTTOM
                                                                  : LXW_ALIGN_VERTICAL_CENTER);
        if (style.frame)
            format_set_border(format, LXW_BORDER_THIN);
        format_set_text_wrap(format);
        static const char* const patterns[] = {nullptr, "@", "dd.mm.yyyy", "hh:mm:ss"};
        if (patterns[numbers])
            format_set_num_format(format, patterns[numbers]);
        m_formats.emplace(key, format);
        return format;
    }

private:
    using Key = std::tuple<QString, double, bool, bool, bool, int, int, bool, int>;
    lxw_workbook* m_workbook;
    std::map<Key, lxw_format*> m_formats;
};

void writeValue(lxw_worksheet* sheet, int row, int column, const CellValue& value,
                lxw_format* format)
{
    const auto r = lxw_row_t(row);
    const auto c = lxw_col_t(column);
    switch (value.kind) {
    case CellValue::Blank:
        worksheet_write_blank(sheet, r, c, format);
        break;
    case CellValue::Text:
        worksheet_write_string(sheet, r, c, value.text.constData(), format);
        break;
    case CellValue::Number:
        worksheet_write_number(sheet, r, c, value.number, format);
        break;
    case CellValue::Date:
    case CellValue::Time: {
        lxw_datetime when = value.when;
        worksheet_write_datetime(sheet, r, c, &when, format);
        break;
    }
    }
}

void requireCreatable(const QString& path)
{
    const QString reason = cannotCreateReason(path);
    if (!reason.isEmpty())
        throw Error(cannotCreateMessage(path, reason));
}

QString tooManyRows(qint64 rows)
{
    return QStringLiteral("Отчет не помещается на лист: %1 строк, лист вмещает %2")
        .arg(rows)
        .arg(LXW_ROW_MAX);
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
    if (least > qint64(LXW_ROW_MAX))
        throw Error(tooManyRows(least));
}

QString cannotCreateReason(const QString& path)
{
    const QFileInfo info(path);
    if (const QString reason = notAnOutputFile(path); !reason.isEmpty())
        return reason;
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return systemErrorText(ENOENT);
    if (!folder.isDir())
        return systemErrorText(ENOTDIR);
    // LibreOffice marks a document it holds open with a lock file beside it.
    if (QFileInfo::exists(
            QDir(info.absolutePath()).filePath(QStringLiteral(".~lock.%1#").arg(info.fileName()))))
        return QStringLiteral("файл открыт в другой программе");
    if (info.exists() && !info.isWritable())
        return systemErrorText(EACCES);
    // The folder takes a new file: the one written beside the target.
    QString error;
    FileBeside::create(path, error);
    return error;
}

QString cannotCreateMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2.")
        .arg(QDir::toNativeSeparators(path), capitalized(reason));
}

void exportWorkbook(const PreparedReport& report, const QString& path, ExportProgress* progress)
{
    requireCreatable(path);
    const SheetLayout layout = layoutSheet(report);
    if (layout.rows() > int(LXW_ROW_MAX) || layout.columns() > int(LXW_COL_MAX))
        throw Error(tooManyRows(layout.rows()));

    QString error;
    const std::unique_ptr<FileBeside> beside = FileBeside::create(path, error);
    if (!beside)
        throw Error(cannotCreateMessage(path, error));
    const QByteArray name = QFile::encodeName(beside->path());
    lxw_workbook* workbook = workbook_new(name.constData());
    if (!workbook)
        throw Error(cannotCreateMessage(path, systemErrorText(errno ? errno : EACCES)));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    if (progress)
        progress->started();

    if (report.landscape)
        worksheet_set_landscape(sheet);
    else
        worksheet_set_portrait(sheet);
    worksheet_set_paper(sheet, 9); // A4
    // The columns fit A4 in Calibri. Where it is missing (LibreOffice on a desktop without
    // its metric twin Carlito) a wider font takes its place and a report page would spread
    // over two sheets; printed at 85 % it fits even in DejaVu Sans, and the page breaks stay.
    worksheet_set_print_scale(sheet, 85);
    // The report's margins in units, a quarter of them as points; the sheet takes inches.
    const auto inches = [](double units) { return units / 4 / 72; };
    worksheet_set_margins(sheet, inches(report.marginLeft), inches(report.marginRight),
                          inches(report.marginTop), inches(report.marginBottom));

    for (int row = 0; row < layout.rows(); ++row) {
        worksheet_set_row(sheet, lxw_row_t(row), layout.rowHeight(row), nullptr);
        if (progress && row % 1024 == 0)
            progress->rowsSized(row + 1);
    }
    if (!layout.pageBreaks.empty()) {
        // A sheet holds 1023 manual breaks; later pages break where the sheet breaks them.
        std::vector<lxw_row_t> breaks;
        for (const int row : layout.pageBreaks)
            if (breaks.size() < LXW_BREAKS_MAX)
                breaks.push_back(lxw_row_t(row));
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    }
    for (int column = 0; column < layout.columns(); ++column) {
        worksheet_set_column(sheet, lxw_col_t(column), lxw_col_t(column),
                             layout.columnWidth(column), nullptr);
        if (progress)
            progress->columnsSized(column + 1);
    }

    Formats formats(workbook);
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(layout.cells.size());
    qint64 done = 0;
    for (const SheetLayout::Cell& cell : layout.cells) {
        const CellValue value = readValue(cell.page->text(*cell.object));
        lxw_format* format = formats.of(*cell.object->style, value);
        if (cell.merged)
            worksheet_merge_range(sheet, lxw_row_t(cell.firstRow), lxw_col_t(cell.firstColumn),
                                  lxw_row_t(cell.lastRow), lxw_col_t(cell.lastColumn), "", format);
        writeValue(sheet, cell.firstRow, cell.firstColumn, value, format);
        if (progress && ++done % 512 == 0)
            progress->objects(done, total,
                              double(clock.elapsed()) / 1000 / double(done) * double(total - done));
    }
    if (progress)
        progress->objects(total, total, 0);
    worksheet_set_selection(sheet, 0, 0, 0, 0);

    errno = 0;
    const lxw_error result = workbook_close(workbook);
    if (result != LXW_NO_ERROR) {
        const int code = errno;
        throw Error(cannotCreateMessage(path, code ? systemErrorText(code)
                                                   : QString::fromUtf8(lxw_strerror(result))));
    }
    if (!xmlPartsComplete(beside->path()))
        throw Error(cannotCreateMessage(
            path, QStringLiteral("временные файлы записаны не полностью (нет места на диске?)")));
    if (!beside->commit(error))
        throw Error(cannotCreateMessage(path, error));
}

struct RowsWorkbook::Parts
{
    QString path;
    std::unique_ptr<FileBeside> beside;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* formats[4] = {}; // as the value is: plain, text, date, time
    int row = 1;
};

RowsWorkbook::RowsWorkbook(const QString& path, const QStringList& header, qint64 rows,
                           const QList<double>& widths)
    : m_parts(std::make_unique<Parts>())
{
    if (rows + 1 > qint64(LXW_ROW_MAX))
        throw Error(tooManyRows(rows + 1));
    Parts& p = *m_parts;
    p.path = path;
    QString error;
    p.beside = FileBeside::create(path, error);
    if (!p.beside)
        throw Error(cannotCreateMessage(path, error));
    const QByteArray name = QFile::encodeName(p.beside->path());
    p.workbook = workbook_new(name.constData());
    if (!p.workbook)
        throw Error(cannotCreateMessage(path, systemErrorText(errno ? errno : EACCES)));
    p.sheet = workbook_add_worksheet(p.workbook, nullptr);
    lxw_format* bold = workbook_add_format(p.workbook);
    format_set_bold(bold);
    static const char* const patterns[] = {nullptr, "@", "dd.mm.yyyy", "hh:mm:ss"};
    for (int i = 1; i < 4; ++i) {
        p.formats[i] = workbook_add_format(p.workbook);
        format_set_num_format(p.formats[i], patterns[i]);
    }
    for (qsizetype column = 0; column < header.size(); ++column)
        worksheet_write_string(p.sheet, 0, lxw_col_t(column), header[column].toUtf8().constData(),
                               bold);
    for (qsizetype column = 0; column < header.size(); ++column)
        worksheet_set_column(p.sheet, lxw_col_t(column), lxw_col_t(column),
                             column < widths.size() ? widths[column] : 11, nullptr);
    worksheet_freeze_panes(p.sheet, 1, 0);
}

RowsWorkbook::~RowsWorkbook()
{
    // Unfinished: what was written goes with the file beside.
    if (m_parts && m_parts->workbook)
        workbook_close(m_parts->workbook);
}

void RowsWorkbook::add(const QStringList& cells)
{
    Parts& p = *m_parts;
    if (p.row >= int(LXW_ROW_MAX)) // more came than were announced
        throw Error(tooManyRows(p.row + 1));
    for (qsizetype column = 0; column < cells.size(); ++column) {
        const CellValue value = readValue(cells[column]);
        if (value.kind == CellValue::Blank)
            continue;
        lxw_format* format = p.formats[value.keepAsText                ? 1
                                       : value.kind == CellValue::Date ? 2
                                       : value.kind == CellValue::Time ? 3
                                                                       : 0];
        writeValue(p.sheet, p.row, int(column), value, format);
    }
    ++p.row;
}

void RowsWorkbook::finish()
{
    Parts& p = *m_parts;
    errno = 0;
    const lxw_error result = workbook_close(p.workbook);
    p.workbook = nullptr;
    if (result != LXW_NO_ERROR) {
        const int code = errno;
        throw Error(cannotCreateMessage(p.path, code ? systemErrorText(code)
                                                     : QString::fromUtf8(lxw_strerror(result))));
    }
    if (!xmlPartsComplete(p.beside->path()))
        throw Error(cannotCreateMessage(
            p.path, QStringLiteral("временные файлы записаны не полностью (нет места на диске?)")));
    QString error;
    if (!p.beside->commit(error))
        throw Error(cannotCreateMessage(p.path, error));
}

CsvWriter::CsvWriter(const QString& path) : m_path(path)
{
    requireCreatable(path);
    QString error;
    m_file = FileBeside::create(path, error);
    if (!m_file)
        throw Error(cannotCreateMessage(path, error));
    m_bytes.reserve(kBlock + 4096);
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
    if (!m_file->commit(error))
        throw Error(cannotCreateMessage(m_path, error));
    return m_lines;
}

void CsvWriter::append(QByteArrayView cell)
{
    // A spreadsheet opening the text would take a cell starting so for a formula;
    // numbers such as -0,25 stay as printed.
    const bool formula = !cell.isEmpty() && QByteArrayView("=+-@\t\r").contains(cell[0]) &&
                         !parseDecimal(cell, ',') && !parseDecimal(cell, '.');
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
        m_bytes.append(cell);
    }
}

void CsvWriter::endLine()
{
    m_bytes += "\r\n";
    ++m_lines;
    if (m_bytes.size() >= kBlock)
        flush();
}

void CsvWriter::flush()
{
    if (!m_file->file().write(m_written, m_bytes.constData(), m_bytes.size()))
        throw Error(cannotCreateMessage(m_path, m_file->file().errorString()));
    m_written += m_bytes.size();
    m_bytes.resize(0);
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
