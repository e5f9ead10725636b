/*
 * Streams a single-worksheet workbook into a ZipStream over a file created beside the target.
 * After the constructor, startSheet must open the sheet entry before any row. Rows and cells then
 * append markup to m_xml, which goes into the package in blocks of about a megabyte. Texts are
 * gathered into a shared-string table and formats into a list deduplicated by format(), while
 * merges and page breaks wait until the sheet ends. finish() must come last: it closes the sheet,
 * then writes the strings, the styles and the package parts in turn, each reusing the one open ZIP
 * entry, and commits the file.
 */
#include "output/export/xlsx_writer.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "output/export/output_file.h"
#include "output/export/zip_stream.h"

#include <QDate>
#include <QDateTime>

#include <charconv>
#include <cmath>

namespace t7::report {

namespace {

// std::to_chars without a format gives the shortest text that reads back to the same double, fixed
// or scientific as is shorter (0.1 gives "0.1", 1e21 gives "1e+21"). Non-finite values come out as
// "inf" or "nan" text; 32 characters hold any such result.
void appendNumber(QByteArray& out, double value)
{
    char digits[32];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr - digits);
}

// 24 characters hold any qint64: 19 digits and a sign.
void appendInteger(QByteArray& out, qint64 value)
{
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr - digits);
}

// The column's letters: A … Z, AA … XFD.
int columnName(int column, char* out)
{
    // Bijective base 26, built from the last letter backwards. Column 27 gives n = 28: (27 % 26) =
    // 1 is 'B', then n = 1 gives 'A', so "AB". Three letters are enough up to XFD, and no
    // terminator is written.
    char reversed[4];
    int length = 0;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        reversed[length++] = char('A' + (n - 1) % 26);
    for (int i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    return length;
}

// An A1-style reference from 0-based indices: (0, 0) is "A1", and row 4, column 2 is "C5".
QByteArray reference(int row, int column)
{
    char name[4];
    QByteArray text(name, columnName(column, name));
    appendInteger(text, row + 1);
    return text;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Text as XML character data: markup escaped, control characters (which XML cannot hold) and
// a text that reads as such an escape written as the sheet's _xHHHH_ escapes.
void appendEscaped(QByteArray& out, QByteArrayView text, bool attribute = false)
{
    // Works byte by byte on UTF-8. Bytes of multi-byte sequences are at least 0x80, so they never
    // match a case below and pass through unchanged.
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&':
            out.append("&amp;");
            continue;
        case '<':
            out.append("&lt;");
            continue;
        case '>':
            out.append("&gt;");
            continue;
        case '"':
            // Quotes need escaping only inside attribute values; in character data they are
            // written as they are.
            if (attribute) {
                out.append("&quot;");
                continue;
            }
            break;
        case '_':
            // A literal "_x0041_" would be read back as the character it encodes. Its underscore
            // is therefore written as "_x005F_", giving "_x005F_x0041_". The bound asks for all
            // seven bytes i through i + 6.
            if (i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
                isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) &&
                text[i + 6] == '_') {
                out.append("_x005F_");
                continue;
            }
            break;
        default:
            // Tab, line feed and carriage return are allowed in XML. Other bytes below 0x20 become
            // an escape, such as byte 0x01 becoming "_x0001_".
            if (quint8(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out.append("_x00");
                out.append(hex[quint8(c) >> 4]);
                out.append(hex[quint8(c) & 15]);
                out.append('_');
                continue;
            }
        }
        out.append(c);
    }
}

// A reader drops whitespace at either end of a <t> unless the element carries
// xml:space="preserve"; writeStrings asks this to decide. An empty text returns false.
bool blankAtAnEnd(QByteArrayView text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !text.isEmpty() && (blank(text.front()) || blank(text.back()));
}

// Heads every part: part() sends it itself, while startSheet and writeStrings put it into m_xml.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelationships[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The cellXfs entries: each format's number format, font, border and alignment.
void appendCellFormats(QByteArray& styles, const std::vector<XlsxWriter::Format>& formats,
                       const std::vector<int>& fontOf)
{
    // Indexed by the enum's value, so the order must match Format's enums. A null entry (General,
    // Bottom) writes no attribute and leaves the default alignment.
    static const char* const horizontal[] = {nullptr, "left", "center", "right"};
    static const char* const vertical[] = {nullptr, "center", "top"};
    for (size_t i = 0; i < formats.size(); ++i) {
        const XlsxWriter::Format& format = formats[i];
        const int numbers = int(format.numbers);
        // Custom number formats run from 164: Text gives 164, Date 165 and Time 166, matching the
        // numFmts writeStyles lists. General uses built-in format 0.
        styles.append("<xf numFmtId=\"").append(numbers ? QByteArray::number(163 + numbers) : "0");
        styles.append("\" fontId=\"").append(QByteArray::number(fontOf[i]));
        // Border 1 is the thin four-sided border writeStyles lists second; border 0 has no lines.
        styles.append("\" fillId=\"0\" borderId=\"").append(format.border ? "1" : "0");
        styles.append("\" xfId=\"0\"");
        if (numbers)
            styles.append(" applyNumberFormat=\"1\"");
        if (fontOf[i] > 0)
            styles.append(" applyFont=\"1\"");
        if (format.border)
            styles.append(" applyBorder=\"1\"");
        const char* h = horizontal[int(format.horizontal)];
        const char* v = vertical[int(format.vertical)];
        // The <xf> gets an <alignment> child only when some alignment is set; otherwise it closes
        // itself.
        if (h || v || format.wrap) {
            styles.append(" applyAlignment=\"1\"><alignment");
            if (h)
                styles.append(" horizontal=\"").append(h).append('"');
            if (v)
                styles.append(" vertical=\"").append(v).append('"');
            if (format.wrap)
                styles.append(" wrapText=\"1\"");
            styles.append("/></xf>");
        } else {
            styles.append("/>");
        }
    }
}

} // namespace

// m_formats[0] is the default format, so format() returns 0 for a default Format, and cell()
// writes no s attribute for 0. The reserve adds slack because a block is flushed only after it
// passes kXmlBlock.
XlsxWriter::XlsxWriter(const QString& path) : m_path(path), m_file(createOutput(path))
{
    m_zip = std::make_unique<ZipStream>(m_file->file(), path);
    m_formats.push_back(Format{}); // the sheet's default
    m_xml.reserve(kXmlBlock + 4096);
}

XlsxWriter::~XlsxWriter() = default;

// A linear search using the defaulted ==, so equal formats share one index and one cellXfs entry.
// Each call scans every distinct format.
int XlsxWriter::format(const Format& format)
{
    for (size_t i = 0; i < m_formats.size(); ++i)
        if (m_formats[i] == format)
            return int(i);
    m_formats.push_back(format);
    return int(m_formats.size()) - 1;
}

// Must run once, before any row(): it opens the sheet's ZIP entry that the row markup is added to.
// m_page is kept for endSheet.
void XlsxWriter::startSheet(const std::vector<double>& columnWidths, const Page& page,
                            int frozenRows)
{
    m_page = page;
    m_zip->begin("xl/worksheets/sheet1.xml");
    m_sheetStarted = true;
    m_xml.append(kDeclaration);
    m_xml.append("<worksheet xmlns=\"").append(kMain).append("\" xmlns:r=\"");
    m_xml.append(kRelationships).append("\"><sheetViews><sheetView tabSelected=\"1\" ");
    m_xml.append("workbookViewId=\"0\"");
    // Freezes the rows above the first scrolling one: frozenRows 2 gives ySplit 2 and topLeftCell
    // "A3".
    if (frozenRows > 0) {
        m_xml.append("><pane ySplit=\"");
        appendInteger(m_xml, frozenRows);
        m_xml.append("\" topLeftCell=\"").append(reference(frozenRows, 0));
        m_xml.append("\" activePane=\"bottomLeft\" state=\"frozen\"/>");
        m_xml.append("<selection pane=\"bottomLeft\"/></sheetView>");
    } else {
        m_xml.append("/>");
    }
    // Rows given no height in row() take this default of 15 points.
    m_xml.append("</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>");
    if (!columnWidths.empty()) {
        m_xml.append("<cols>");
        // Each column gets its own <col> with min = max = index + 1, so column 0 is 1.
        for (size_t column = 0; column < columnWidths.size(); ++column) {
            m_xml.append("<col min=\"");
            appendInteger(m_xml, qint64(column) + 1);
            m_xml.append("\" max=\"");
            appendInteger(m_xml, qint64(column) + 1);
            m_xml.append("\" width=\"");
            appendNumber(m_xml, columnWidths[column]);
            m_xml.append("\" customWidth=\"1\"/>");
        }
        m_xml.append("</cols>");
    }
    m_xml.append("<sheetData>");
}

void XlsxWriter::row(int row, double height)
{
    // m_row starts at -1, so the first row may be 0. A row not above the last one, or past
    // kMaxRows, throws, with the row shown 1-based.
    if (row <= m_row || row >= kMaxRows)
        throw Error(
            cannotCreateMessage(m_path, QStringLiteral("строка %1 вне листа").arg(row + 1)));
    if (m_row >= 0)
        m_xml.append("</row>");
    // Checked only here, between rows, so a flushed block may pass kXmlBlock by one row's markup.
    if (m_xml.size() >= kXmlBlock)
        flushXml();
    m_row = row;
    m_column = -1;
    // The row's 1-based digits are kept so that every cell reference of the row reuses them
    // instead of converting again.
    m_rowNameLength =
        std::to_chars(m_rowName, m_rowName + sizeof m_rowName, row + 1).ptr - m_rowName;
    m_xml.append("<row r=\"").append(m_rowName, m_rowNameLength).append('"');
    // A negative height means the sheet's default height, with no ht attribute.
    if (height >= 0) {
        m_xml.append(" ht=\"");
        appendNumber(m_xml, height);
        m_xml.append("\" customHeight=\"1\"");
    }
    m_xml.append('>');
}

void XlsxWriter::cell(int column, int format, const char* type)
{
    // Needs an open row and strictly increasing columns within it; anything else throws.
    if (m_row < 0 || column <= m_column || column >= kMaxColumns)
        throw Error(
            cannotCreateMessage(m_path, QStringLiteral("ячейка %1 не по порядку")
                                            .arg(QString::fromLatin1(reference(m_row, column)))));
    m_column = column;
    char name[4];
    m_xml.append("<c r=\"").append(name, columnName(column, name));
    m_xml.append(m_rowName, m_rowNameLength).append('"');
    // Format 0 is the default and is left implicit.
    if (format > 0) {
        m_xml.append(" s=\"");
        appendInteger(m_xml, format);
        m_xml.append('"');
    }
    // "s" marks a shared-string index; numbers and blanks pass no type.
    if (type)
        m_xml.append(" t=\"").append(type).append('"');
}

void XlsxWriter::text(int column, QByteArrayView utf8, int format)
{
    cell(column, format, "s");
    // A new text's index is the map's size before the insert, so distinct texts are numbered 0, 1,
    // 2 in order of first use, and a repeated text reuses its number.
    auto [at, added] =
        m_strings.try_emplace(std::string(utf8.data(), size_t(utf8.size())), int(m_strings.size()));
    // Points at the map's own key. Elements of an unordered_map keep their address across
    // rehashing, so these pointers stay valid.
    if (added)
        m_stringOrder.push_back(&at->first);
    // Counts every use, repeats included; writeStrings writes this count beside the number of
    // distinct texts.
    ++m_stringUses;
    m_xml.append("><v>");
    appendInteger(m_xml, at->second);
    m_xml.append("</v></c>");
}

void XlsxWriter::number(int column, double value, int format)
{
    // NaN and infinities go into a text cell holding their to_chars spelling, such as "inf".
    if (!std::isfinite(value)) { // no number a cell takes
        QByteArray printed;
        appendNumber(printed, value);
        text(column, printed, format);
        return;
    }
    cell(column, format, nullptr);
    m_xml.append("><v>");
    appendNumber(m_xml, value);
    m_xml.append("</v></c>");
}

void XlsxWriter::blank(int column, int format)
{
    // A styled cell with no value, used for borders or alignment on empty cells.
    cell(column, format, nullptr);
    m_xml.append("/>");
}

void XlsxWriter::merge(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    // Kept as two parallel lists of the same length, written at endSheet.
    m_mergeStarts.emplace_back(firstRow, firstColumn);
    m_mergeEnds.emplace_back(lastRow, lastColumn);
}

void XlsxWriter::pageBreak(int row)
{
    // Only the first kMaxBreaks breaks are kept; later ones are dropped without notice.
    if (int(m_breaks.size()) < kMaxBreaks)
        m_breaks.push_back(row);
}

void XlsxWriter::flushXml()
{
    // Sends the buffer into whichever ZIP entry is open; endSheet and writeStrings depend on that
    // entry being theirs.
    m_zip->add(m_xml.constData(), m_xml.size());
    m_xml.resize(0);
}

void XlsxWriter::part(const char* name, const QByteArray& text)
{
    // A small part built whole in memory becomes its own entry, with the declaration first.
    m_zip->begin(name);
    m_zip->add(kDeclaration, qsizetype(sizeof kDeclaration - 1));
    m_zip->add(text.constData(), text.size());
    m_zip->end();
}

// The sheet's last row, its merged ranges, its page setup and its page breaks.
void XlsxWriter::endSheet()
{
    // With no startSheet call, writes an empty sheet with no column widths and the current m_page,
    // so the package stays complete.
    if (!m_sheetStarted)
        startSheet({}, m_page);
    // Closes the last row left open by row().
    if (m_row >= 0)
        m_xml.append("</row>");
    m_xml.append("</sheetData>");
    if (!m_mergeStarts.empty()) {
        m_xml.append("<mergeCells count=\"");
        appendInteger(m_xml, qint64(m_mergeStarts.size()));
        m_xml.append("\">");
        for (size_t i = 0; i < m_mergeStarts.size(); ++i) {
            m_xml.append("<mergeCell ref=\"");
            m_xml.append(reference(m_mergeStarts[i].first, m_mergeStarts[i].second));
            m_xml.append(':');
            m_xml.append(reference(m_mergeEnds[i].first, m_mergeEnds[i].second));
            m_xml.append("\"/>");
            // The merge list can be long, so it is flushed in blocks as well.
            if (m_xml.size() >= kXmlBlock)
                flushXml();
        }
        m_xml.append("</mergeCells>");
    }
    m_xml.append("<pageMargins left=\"");
    appendNumber(m_xml, m_page.left);
    m_xml.append("\" right=\"");
    appendNumber(m_xml, m_page.right);
    m_xml.append("\" top=\"");
    appendNumber(m_xml, m_page.top);
    m_xml.append("\" bottom=\"");
    appendNumber(m_xml, m_page.bottom);
    // The header and footer margins are fixed at 0.3 inches.
    m_xml.append("\" header=\"0.3\" footer=\"0.3\"/><pageSetup paperSize=\"");
    appendInteger(m_xml, m_page.paper);
    m_xml.append('"');
    // 100 is the sheet's own default, so it is written only when it differs.
    if (m_page.scale != 100) {
        m_xml.append(" scale=\"");
        appendInteger(m_xml, m_page.scale);
        m_xml.append('"');
    }
    m_xml.append(m_page.landscape ? " orientation=\"landscape\"/>" : " orientation=\"portrait\"/>");
    if (!m_breaks.empty()) {
        m_xml.append("<rowBreaks count=\"");
        appendInteger(m_xml, qint64(m_breaks.size()));
        m_xml.append("\" manualBreakCount=\"");
        appendInteger(m_xml, qint64(m_breaks.size()));
        m_xml.append("\">");
        for (const int row : m_breaks) {
            m_xml.append("<brk id=\"");
            appendInteger(m_xml, row);
            // The break's id is the 0-based row given to pageBreak. max 16383 is the last column
            // index, so the break spans the full width.
            m_xml.append("\" max=\"16383\" man=\"1\"/>");
        }
        m_xml.append("</rowBreaks>");
    }
    m_xml.append("</worksheet>");
    // The sheet's closing markup must be flushed before end() finishes the entry.
    flushXml();
    m_zip->end();
}

// The distinct texts, in the order the sheet numbered them.
void XlsxWriter::writeStrings()
{
    // Reuses m_xml, which endSheet left empty. This is why the strings must follow the sheet.
    m_zip->begin("xl/sharedStrings.xml");
    m_xml.append(kDeclaration);
    m_xml.append("<sst xmlns=\"").append(kMain).append("\" count=\"");
    appendInteger(m_xml, m_stringUses);
    m_xml.append("\" uniqueCount=\"");
    appendInteger(m_xml, qint64(m_stringOrder.size()));
    m_xml.append("\">");
    // Written in m_stringOrder order, so each <si>'s position equals the index text() put in the
    // cells.
    for (const std::string* text : m_stringOrder) {
        const QByteArrayView view(text->data(), qsizetype(text->size()));
        m_xml.append(blankAtAnEnd(view) ? "<si><t xml:space=\"preserve\">" : "<si><t>");
        appendEscaped(m_xml, view);
        m_xml.append("</t></si>");
        if (m_xml.size() >= kXmlBlock)
            flushXml();
    }
    m_xml.append("</sst>");
    flushXml();
    m_zip->end();
}

// The cell formats: fonts, borders and number formats each listed once.
void XlsxWriter::writeStyles()
{
    QByteArray styles;
    styles.append("<styleSheet xmlns=\"").append(kMain).append("\">");
    // Indexed by Numbers, and ids 164 to 166 must match appendCellFormats' 163 + numbers.
    static const char* const patterns[] = {nullptr, "@", "dd.mm.yyyy", "hh:mm:ss"};
    styles.append("<numFmts count=\"3\">");
    for (int i = 1; i < 4; ++i)
        styles.append("<numFmt numFmtId=\"")
            .append(QByteArray::number(163 + i))
            .append("\" formatCode=\"")
            .append(patterns[i])
            .append("\"/>");
    styles.append("</numFmts>");
    std::vector<const Format*> fonts;
    std::vector<int> fontOf;
    // Formats sharing name, size, bold, italic and underline share one <font>. fontOf[i] is format
    // i's font index, and font 0 comes from the default format at m_formats[0].
    for (const Format& format : m_formats) {
        size_t font = 0;
        while (font < fonts.size() &&
               !(fonts[font]->font == format.font && fonts[font]->size == format.size &&
                 fonts[font]->bold == format.bold && fonts[font]->italic == format.italic &&
                 fonts[font]->underline == format.underline))
            ++font;
        if (font == fonts.size())
            fonts.push_back(&format);
        fontOf.push_back(int(font));
    }
    styles.append("<fonts count=\"").append(QByteArray::number(qsizetype(fonts.size())));
    styles.append("\">");
    for (const Format* font : fonts) {
        styles.append("<font>");
        if (font->bold)
            styles.append("<b/>");
        if (font->italic)
            styles.append("<i/>");
        if (font->underline)
            styles.append("<u/>");
        styles.append("<sz val=\"");
        appendNumber(styles, font->size);
        styles.append("\"/><color rgb=\"FF000000\"/><name val=\"");
        // Escaped as an attribute because a quote in the name would end the value.
        appendEscaped(styles, font->font, true);
        styles.append("\"/><family val=\"2\"/></font>");
    }
    // Every format uses fill 0. Border 0 has no lines and border 1 has thin lines on all four
    // sides, as appendCellFormats expects.
    styles.append("</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                  "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                  "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/>"
                  "</border><border>");
    for (const char* side : {"left", "right", "top", "bottom"})
        styles.append('<')
            .append(side)
            .append(" style=\"thin\"><color auto=\"1\"/></")
            .append(side)
            .append('>');
    styles.append("<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
                  "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"");
    // The cellXfs keep m_formats' order, so the s index a cell carries selects its format here.
    styles.append(QByteArray::number(qsizetype(m_formats.size()))).append("\">");
    appendCellFormats(styles, m_formats, fontOf);
    styles.append("</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
                  "builtinId=\"0\"/></cellStyles></styleSheet>");
    part("xl/styles.xml", styles);
}

// The workbook, the relationships, the document's properties and the content types.
void XlsxWriter::writePackage()
{
    // The ids rId1 to rId3 connect the workbook to the sheet, styles and strings parts. Their
    // targets must match the entry names written earlier.
    part("xl/workbook.xml",
         QByteArray("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelationships +
             "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"Sheet1\" "
             "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    const QByteArray package = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray office =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    part("xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + package + "\"><Relationship Id=\"rId1\" Type=\"" + office +
             "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             office + "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + office +
             "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    // One UTC instant serves as both the creation and the modification time.
    const QByteArray now =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    part("docProps/core.xml",
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
         "metadata/core-properties\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dcterms:created "
         "xsi:type=\"dcterms:W3CDTF\">" +
             now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
             "</dcterms:modified></cp:coreProperties>");
    part("_rels/.rels",
         "<Relationships xmlns=\"" + package + "\"><Relationship Id=\"rId1\" Type=\"" + office +
             "officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
             "core-properties\" Target=\"docProps/core.xml\"/></Relationships>");
    const QByteArray types = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    part("[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"" +
             types +
             "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"" +
             types +
             "worksheet+xml\"/><Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
             "styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" +
             types +
             "sharedStrings+xml\"/><Override PartName=\"/docProps/core.xml\" "
             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "</Types>");
}

void XlsxWriter::finish()
{
    // The order is required: the sheet's entry must end before the strings reuse m_xml, and each
    // part opens the single ZIP stream again. The directory is written only after every entry.
    endSheet();
    writeStrings();
    writeStyles();
    writePackage();
    m_zip->close();
    QString error;
    // Reached only when every part and the directory were written.
    if (!m_file->commit(error))
        throw Error(cannotCreateMessage(m_path, error));
}

double XlsxWriter::serialDate(int year, int month, int day)
{
    // 1 March 1900 lies 61 days after 30 December 1899 and stays 61. 1 January 1900 lies 2 days
    // after and becomes 1. Both match the sheet's serial numbers.
    const QDate date(year, month, day);
    // The sheet counts 29 February 1900, a day that never was: later dates are a day on.
    qint64 days = QDate(1899, 12, 30).daysTo(date);
    if (date < QDate(1900, 3, 1))
        --days;
    return double(days);
}

double XlsxWriter::serialTime(int hour, int minute, int second)
{
    // A fraction of a day: 12:00:00 gives 43200 / 86400 = 0.5.
    return double(hour * 3600 + minute * 60 + second) / 86400;
}

} // namespace t7::report
