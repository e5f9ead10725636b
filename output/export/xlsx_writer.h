#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace t7 {
class FileBeside;
}

namespace t7::report {

class ZipStream;

// A workbook of one worksheet (Office Open XML), written as a stream: each row goes into
// the compressed package as it comes, so memory holds only the distinct texts, the cell
// formats and the merged ranges, whatever the number of rows. Written beside its target
// and put in its place by finish(); every write is checked, and an unfinished workbook
// leaves nothing. Throws t7::Error with the export's message when it cannot.
class XlsxWriter
{
public:
    // The most rows and columns a worksheet holds.
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;
    // A sheet holds this many manual page breaks.
    static constexpr int kMaxBreaks = 1023;

    struct Format
    {
        enum class Horizontal { General, Left, Center, Right };
        enum class Vertical { Bottom, Center, Top };
        enum class Numbers { General, Text, Date, Time }; // "@", "dd.mm.yyyy", "hh:mm:ss"
        QByteArray font = "Calibri";
        double size = 11;
        bool bold = false, italic = false, underline = false;
        Horizontal horizontal = Horizontal::General;
        Vertical vertical = Vertical::Bottom;
        bool border = false; // thin on all four sides
        bool wrap = false;
        Numbers numbers = Numbers::General;
        bool operator==(const Format&) const = default;
    };

    struct Page
    {
        bool landscape = false;
        int paper = 9; // A4
        int scale = 100;
        double left = 0.7, right = 0.7, top = 0.75, bottom = 0.75; // inches
    };

    explicit XlsxWriter(const QString& path);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // The index of a cell format, the same for the same format.
    int format(const Format& format);

    // The sheet's start: its column widths in characters, the page setup, and how many top
    // rows stay in view while the rest scrolls.
    void startSheet(const std::vector<double>& columnWidths, const Page& page, int frozenRows = 0);
    // Rows come in increasing order (0-based), each with its height in points or the
    // default one; the cells of a row in increasing columns.
    void row(int row, double height = -1);
    void text(int column, QByteArrayView utf8, int format);
    void number(int column, double value, int format);
    void blank(int column, int format);
    void merge(int firstRow, int firstColumn, int lastRow, int lastColumn);
    // A printed page ends before `row`; those beyond the sheet's limit are left out.
    void pageBreak(int row);

    // Writes the rest of the package and puts the workbook in place.
    void finish();

    // Days and their fraction since the sheet's epoch, as a spreadsheet keeps dates and times.
    static double serialDate(int year, int month, int day);
    static double serialTime(int hour, int minute, int second);

private:
    static constexpr qsizetype kXmlBlock = qsizetype(1) << 20;
    void cell(int column, int format, const char* type);
    void flushXml();
    void part(const char* name, const QByteArray& text);
    // The parts finish() writes, in this order.
    void endSheet();
    void writeStrings();
    void writeStyles();
    void writePackage();

    QString m_path;
    std::unique_ptr<FileBeside> m_file;
    std::unique_ptr<ZipStream> m_zip;
    QByteArray m_xml; // of the sheet, not yet compressed
    std::vector<Format> m_formats;
    std::unordered_map<std::string, int> m_strings;
    std::vector<const std::string*> m_stringOrder;
    qint64 m_stringUses = 0;
    std::vector<std::pair<int, int>> m_mergeStarts, m_mergeEnds; // (row, column)
    std::vector<int> m_breaks;
    Page m_page;
    char m_rowName[12] = {};
    int m_rowNameLength = 0;
    int m_row = -1;
    int m_column = -1;
    bool m_sheetStarted = false;
};

} // namespace t7::report
