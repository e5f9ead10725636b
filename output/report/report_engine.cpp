#include "output/report/report_engine.h"

#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/number_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace t7::report {

namespace {

// The reference resolution: ten dots a template unit.
constexpr double kDotsPerUnit = 10;

const QImage& referenceDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = int(std::lround(kUnitsPerInch * kDotsPerUnit / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

} // namespace

QFont fontOf(const FontSpec& spec)
{
    QFont font(spec.family);
    font.setPointSizeF(spec.pointSize);
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    // Outlines as they are, so that widths do not depend on the device's pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

struct TextMeasure::Font
{
    explicit Font(const FontSpec& spec) : metrics(fontOf(spec), &referenceDevice()) {}
    // Widths in dots. Numbers, dates and times are written with digits and a few signs, each
    // as wide wherever it stands (no kerning, nothing joins them): added up from a table. Other
    // texts a report measures again and again (words of comments, headings): shaping each once
    // is enough.
    double width(const QString& text)
    {
        if (!signsMeasured)
            measureSigns();
        double sum = 0;
        for (const QChar c : text) {
            const double sign = c.unicode() < signWidths.size() ? signWidths[c.unicode()] : -1;
            if (sign < 0) {
                sum = -1;
                break;
            }
            sum += sign;
        }
        if (sum >= 0)
            return sum;
        if (text.size() > 24)
            return metrics.horizontalAdvance(text);
        auto found = widths.constFind(text);
        if (found == widths.constEnd())
            found = widths.insert(text, metrics.horizontalAdvance(text));
        return *found;
    }
    void measureSigns()
    {
        signsMeasured = true;
        signWidths.fill(-1);
        for (const char sign : kSigns)
            signWidths[size_t(uchar(sign))] = metrics.horizontalAdvance(QChar::fromLatin1(sign));
        // A font that joins or kerns some of them after all has every text shaped.
        for (const char* probe : {kSigns, "11", "77", "0,0", "-1", "1.1", "1:1", "1/1", "+7"}) {
            double sum = 0;
            for (const char* c = probe; *c; ++c)
                sum += signWidths[size_t(uchar(*c))];
            if (sum != metrics.horizontalAdvance(QLatin1String(probe))) {
                signWidths.fill(-1);
                return;
            }
        }
    }
    static constexpr char kSigns[] = "0123456789 ,.-+:/";
    QFontMetricsF metrics;
    bool signsMeasured = false;
    std::array<double, 128> signWidths{};
    QHash<QString, double> widths;
};

TextMeasure::Font& TextMeasure::font(const FontSpec& spec)
{
    for (const auto& entry : m_fonts)
        if (entry.first == spec)
            return *entry.second;
    m_fonts.emplace_back(spec, std::make_shared<Font>(spec));
    return *m_fonts.back().second;
}

double TextMeasure::lineHeight(const FontSpec& font)
{
    return this->font(font).metrics.height() / kDotsPerUnit;
}

double TextMeasure::width(const FontSpec& font, const QString& text)
{
    return this->font(font).width(text) / kDotsPerUnit;
}

int TextMeasure::wrap(Font& measured, const QString& text, double width, QString& out)
{
    const double limit = width + 1e-9;
    const auto fitsDots = [&](double dots) { return dots / kDotsPerUnit <= limit; };
    const auto fits = [&](const QString& line) { return fitsDots(measured.width(line)); };
    // A line is as wide as its words and the blanks between them: with kerning off, shaping
    // does not reach across a blank, and the advances add up exactly. So each word is
    // measured once, however many lines are tried with it.
    const QChar blank = QLatin1Char(' ');
    const double blankDots = measured.width(QString(blank));
    // Most cells hold one short value: one measurement tells.
    if (!text.contains(QLatin1Char('\n')) && !text.startsWith(blank) && !text.endsWith(blank) &&
        !text.contains(QStringLiteral("  "))) {
        double dots = -blankDots;
        if (!text.contains(blank))
            dots = measured.width(text);
        else
            for (const QStringView word : QStringView(text).split(blank))
                dots += blankDots + measured.width(word.toString());
        if (fitsDots(dots)) {
            out += text;
            return 1;
        }
    }
    int count = 0;
    const auto addLine = [&](const QString& line) {
        if (count++ > 0)
            out += QLatin1Char('\n');
        out += line;
    };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        double lineDots = 0;
        for (const QString& word : paragraph.split(blank, Qt::SkipEmptyParts)) {
            const double wordDots = measured.width(word);
            const double candidate = line.isEmpty() ? wordDots : lineDots + blankDots + wordDots;
            if (fitsDots(candidate)) {
                if (!line.isEmpty())
                    line += blank;
                line += word;
                lineDots = candidate;
                continue;
            }
            if (!line.isEmpty())
                addLine(line);
            line = word;
            lineDots = wordDots;
            // A word wider than the line is broken at its characters.
            if (line.size() > 1 && !fitsDots(lineDots)) {
                while (line.size() > 1 && !fits(line)) {
                    qsizetype taken = 1;
                    while (taken + 1 < line.size() && fits(line.left(taken + 1)))
                        ++taken;
                    addLine(line.left(taken));
                    line = line.mid(taken);
                }
                lineDots = measured.width(line);
            }
        }
        addLine(line);
    }
    return count;
}

namespace {

// A value beyond what 15 digits hold, once rounded (1e308, "inf", "nan" in a foreign file),
// has no printed form in a numbered column that would not be made up: it prints as stored.
bool printable(double value)
{
    return std::abs(value) < 1e15 - 0.5;
}

} // namespace

QString formatValue(const QString& text, ValueFormat format, const NumberReader& reader)
{
    if (format == ValueFormat::Text)
        return text;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const std::optional<double> value = reader.readLocaleThenComma(trimmed);
    if (!value || !printable(*value))
        return text;
    if (format == ValueFormat::General) {
        QString general = QString::number(*value, 'g', 15);
        general.replace(QLatin1Char('.'), QLatin1Char(','));
        return general;
    }
    // Halves away from zero; -0 prints as 0.
    return QString::number(qint64(std::round(*value)));
}

namespace {

// A text object with its expressions read once: literal pieces, page numbers and fields.
struct CompiledObject
{
    struct Piece
    {
        enum Kind { Literal, Page, TotalPages, Field } kind = Literal;
        QString literal;
        int field = -1;
    };
    const TextObject* object = nullptr;
    const ObjectStyle* style = nullptr;
    std::vector<Piece> pieces;
    bool valueOnly = false;  // one expression and nothing else: the value format applies
    bool totalPages = false; // says how many pages there are
    double lineHeight = 0;
    TextMeasure::Font* font = nullptr;
};

struct CompiledBand
{
    const Band* band = nullptr;
    std::vector<CompiledObject> objects;
};

CompiledObject::Piece compileExpression(const QString& inner, const dbf::Table& table)
{
    using Piece = CompiledObject::Piece;
    if (inner == QLatin1String("PAGE#"))
        return {Piece::Page, {}, -1};
    if (inner == QLatin1String("TOTALPAGES"))
        return {Piece::TotalPages, {}, -1};
    static const QRegularExpression field(QStringLiteral("^Dbf1\\.\"([^\"]+)\"$"));
    const QRegularExpressionMatch match = field.match(inner);
    const int index = match.hasMatch() && table.isOpen() ? table.fieldIndex(match.captured(1)) : -1;
    if (index < 0)
        throw Error(QStringLiteral("Выражение [%1] не удалось вычислить").arg(inner));
    return {Piece::Field, {}, index};
}

// The template read once for one preparation: its styles and its objects' expressions.
class CompiledReport
{
public:
    CompiledReport(const ReportTemplate& report, const dbf::Table& table, TextMeasure& measure)
    {
        // Every style is in the table before any object points to it.
        auto styles = std::make_shared<std::vector<ObjectStyle>>();
        for (const Band& band : report.bands)
            for (const TextObject& object : band.objects) {
                const ObjectStyle style = styleOf(object);
                if (std::find(styles->begin(), styles->end(), style) == styles->end())
                    styles->push_back(style);
            }
        m_styles = styles;
        for (const Band& band : report.bands) {
            CompiledBand compiled{&band, {}};
            for (const TextObject& object : band.objects)
                compiled.objects.push_back(compile(object, table, measure));
            m_bands.push_back(std::move(compiled));
        }
    }

    const CompiledBand* band(BandKind kind) const
    {
        for (const CompiledBand& band : m_bands)
            if (band.band->kind == kind)
                return &band;
        return nullptr;
    }
    std::shared_ptr<const std::vector<ObjectStyle>> styles() const { return m_styles; }

private:
    static ObjectStyle styleOf(const TextObject& object)
    {
        return {object.font,     object.hAlign, object.vAlign, object.frame,
                object.wordWrap, object.gapX,   object.gapY,   object.lineSpacing};
    }

    CompiledObject compile(const TextObject& object, const dbf::Table& table,
                           TextMeasure& measure) const
    {
        static const QRegularExpression brackets(QStringLiteral("\\[([^\\]]*)\\]"));
        CompiledObject compiled;
        compiled.object = &object;
        compiled.style = &*std::find(m_styles->begin(), m_styles->end(), styleOf(object));
        compiled.lineHeight = measure.lineHeight(object.font);
        compiled.font = &measure.font(object.font);
        qsizetype at = 0;
        bool whole = false;
        for (auto it = brackets.globalMatch(object.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            whole = match.capturedStart() == 0 && match.capturedEnd() == object.text.size();
            if (match.capturedStart() > at)
                compiled.pieces.push_back({CompiledObject::Piece::Literal,
                                           object.text.mid(at, match.capturedStart() - at), -1});
            compiled.pieces.push_back(compileExpression(match.captured(1), table));
            at = match.capturedEnd();
        }
        if (at < object.text.size())
            compiled.pieces.push_back({CompiledObject::Piece::Literal, object.text.mid(at), -1});
        compiled.valueOnly = whole;
        compiled.totalPages =
            std::any_of(compiled.pieces.begin(), compiled.pieces.end(), [](const auto& piece) {
                return piece.kind == CompiledObject::Piece::TotalPages;
            });
        return compiled;
    }

    std::shared_ptr<const std::vector<ObjectStyle>> m_styles;
    std::vector<CompiledBand> m_bands;
};

// The text of an object with its fields' texts from `fieldText(field)`, formatted.
template <typename FieldText>
QString evaluateWith(const CompiledObject& object, const FieldText& fieldText, int page,
                     int totalPages, const NumberReader& reader)
{
    QString text;
    for (const CompiledObject::Piece& piece : object.pieces) {
        switch (piece.kind) {
        case CompiledObject::Piece::Literal:
            text += piece.literal;
            break;
        case CompiledObject::Piece::Page:
            text += QString::number(page);
            break;
        case CompiledObject::Piece::TotalPages:
            text += QString::number(totalPages);
            break;
        case CompiledObject::Piece::Field:
            text += fieldText(piece.field);
            break;
        }
    }
    return object.valueOnly ? formatValue(text, object.object->format, reader) : text;
}

// The text of an object for one record (-1: the table's current row), formatted.
QString evaluateText(const CompiledObject& object, const dbf::Table& table, qint64 record, int page,
                     int totalPages, const NumberReader& reader)
{
    return evaluateWith(
        object,
        [&](int field) {
            if (record >= 0)
                return table.textOf(quint32(record), field);
            if (table.isOpen() && !table.eof())
                return table.text(table.fields()[size_t(field)].name);
            throw Error(
                QStringLiteral("Выражение [%1] не удалось вычислить").arg(object.object->text));
        },
        page, totalPages, reader);
}

// The record (0-based) whose row is being edited, -1 when none: it shows as edited, from
// the table's current row.
qint64 editedRecord(const dbf::Table& table)
{
    return table.state() == dbf::Table::State::Edit ? qint64(table.recNo()) - 1 : -1;
}

// One preparation pass over the table.
class Builder
{
public:
    Builder(const ReportTemplate& report, const CompiledReport& compiled, const dbf::Table& table,
            TextMeasure& measure)
        : m_report(report), m_compiled(compiled), m_table(table), m_measure(measure)
    {}

    int totalPages = 0;
    std::vector<PreparedPage> pages;
    // Where set, each page goes here once laid out and is let go: `pages` holds one at most.
    std::function<void(const PreparedPage&)> handOver;
    // The pages the last pass laid out.
    int pageCount() const { return m_pageNumber; }

    // Once the first pass has counted the pages, the texts that say how many are written
    // again into its pages. False, with the pages as they were, when one of them then takes
    // another number of lines in a band that grows with its texts: the pages must be laid
    // out again. Every other text is what a second pass would make of it, since nothing else
    // in it depends on the count.
    bool settleTotalPages()
    {
        std::vector<QString> texts;
        texts.reserve(m_totals.size());
        for (const Total& total : m_totals) {
            const TextObject& source = *total.compiled->object;
            const QString text = evaluateText(*total.compiled, m_table, total.record,
                                              total.pageNumber, totalPages, m_reader);
            QString laid;
            const int lines = layText(*total.compiled, text, laid);
            if (source.stretch && lines != total.lines)
                return false;
            texts.push_back(std::move(laid));
        }
        size_t next = 0;
        while (next < m_totals.size()) {
            const size_t at = m_totals[next].page;
            PreparedPage& page = pages[at];
            QString rewritten;
            rewritten.reserve(page.texts.size());
            for (size_t i = 0; i < page.objects.size(); ++i) {
                PreparedObject& object = page.objects[i];
                const bool ours = next < m_totals.size() && m_totals[next].page == at &&
                                  m_totals[next].object == i;
                const QString text = ours ? texts[next++] : page.text(object).toString();
                object.textStart = quint32(rewritten.size());
                object.textLength = quint32(text.size());
                rewritten += text;
            }
            rewritten.squeeze();
            page.texts = std::move(rewritten);
        }
        m_totals.clear();
        return true;
    }

    bool run(int pass, ProgressSink* sink)
    {
        pages.clear();
        m_totals.clear();
        m_pageNumber = 0;
        const double top = m_report.marginTop;
        const double footerHeight = bandHeight(BandKind::PageFooter);
        const double footerTop = m_report.pageHeightUnits() - m_report.marginBottom - footerHeight;
        const CompiledBand* data = m_compiled.band(BandKind::MasterData);

        startPage(top);
        place(BandKind::ReportTitle);
        place(BandKind::PageHeader);
        bool rowsOnPage = false;
        const std::vector<quint32>& order = m_table.order();
        const qint64 rows = qint64(order.size());
        const qint64 edited = editedRecord(m_table);
        if (data) {
            for (qint64 done = 0; done < rows; ++done) {
                if (sink && done % 128 == 0 && !sink->progress(pass, done, rows))
                    return false;
                const quint32 record = order[size_t(done)];
                m_record = qint64(record) == edited ? -1 : qint64(record);
                const double height = evaluate(*data);
                if (rowsOnPage && m_y + height > footerTop + 1e-9) {
                    // The row goes on the next page; its texts go with it.
                    pages.back().texts.truncate(m_bandTextStart);
                    m_band.clear();
                    endPage();
                    startPage(top);
                    place(BandKind::PageHeader);
                    evaluate(*data);
                }
                put(height);
                rowsOnPage = true;
            }
        }
        m_record = -1;
        endPage();
        if (sink && !sink->progress(pass, rows, rows))
            return false;
        return true;
    }

private:
    // An object of the band being placed: its text already in the page's texts, and what it
    // was evaluated for.
    struct Pending
    {
        const CompiledObject* object;
        quint32 textStart, textLength;
        qint64 record;
        int pageNumber;
        int lines;
    };
    // A placed object whose text says how many pages there are: where it stands and what it
    // was evaluated for.
    struct Total
    {
        size_t page;
        size_t object;
        const CompiledObject* compiled;
        qint64 record;
        int pageNumber;
        int lines;
    };

    // The lines of an object's text appended to `out` as it shows them; their number.
    int layText(const CompiledObject& object, const QString& text, QString& out)
    {
        const TextObject& source = *object.object;
        if (source.wordWrap)
            return m_measure.wrap(*object.font, text, source.width - 2 * source.gapX, out);
        out += text;
        return int(text.count(QLatin1Char('\n'))) + 1;
    }

    double bandHeight(BandKind kind) const
    {
        const Band* band = m_report.band(kind);
        return band ? band->height : 0;
    }

    void startPage(double top)
    {
        pages.emplace_back();
        ++m_pageNumber;
        m_y = top;
    }

    void endPage()
    {
        if (const CompiledBand* footer = m_compiled.band(BandKind::PageFooter)) {
            m_y = m_report.pageHeightUnits() - m_report.marginBottom - footer->band->height;
            put(evaluate(*footer));
        }
        if (handOver) {
            handOver(pages.back());
            pages.clear();
            return;
        }
        // A long report holds many pages: none keeps more than it needs.
        pages.back().texts.squeeze();
        pages.back().objects.shrink_to_fit();
    }

    void place(BandKind kind)
    {
        if (const CompiledBand* band = m_compiled.band(kind))
            put(evaluate(*band));
    }

    // Evaluates a band into the current page's texts and returns its height; put() places it.
    double evaluate(const CompiledBand& band)
    {
        QString& texts = pages.back().texts;
        m_band.clear();
        m_bandTextStart = texts.size();
        m_bandHeight = band.band->height;
        double height = m_bandHeight;
        for (const CompiledObject& object : band.objects) {
            const TextObject& source = *object.object;
            const QString text =
                evaluateText(object, m_table, m_record, m_pageNumber, totalPages, m_reader);
            const auto start = quint32(texts.size());
            const int lines = layText(object, text, texts);
            m_band.push_back(
                {&object, start, quint32(texts.size()) - start, m_record, m_pageNumber, lines});
            if (source.stretch) {
                const double needed = double(lines) * object.lineHeight +
                                      double(lines - 1) * source.lineSpacing + 2 * source.gapY;
                height = std::max(height, needed);
            }
        }
        return height;
    }

    void put(double height)
    {
        PreparedPage& page = pages.back();
        for (const Pending& pending : m_band) {
            const TextObject& source = *pending.object->object;
            // The cells of one band stay of one height, so that their frames join.
            const double own = source.stretch ? height : m_bandHeight;
            if (pending.object->totalPages && !handOver)
                m_totals.push_back({pages.size() - 1, page.objects.size(), pending.object,
                                    pending.record, pending.pageNumber, pending.lines});
            page.objects.push_back({float(source.x), float(m_y), float(source.width), float(own),
                                    pending.textStart, pending.textLength, pending.object->style});
        }
        m_band.clear();
        m_y += height;
    }

    const ReportTemplate& m_report;
    const CompiledReport& m_compiled;
    const dbf::Table& m_table;
    TextMeasure& m_measure;
    NumberReader m_reader;
    std::vector<Pending> m_band;
    std::vector<Total> m_totals; // in the order they were placed
    qint64 m_record = -1;        // the record being placed; -1 for the current row
    int m_pageNumber = 0;        // of the page being laid out, from 1
    qsizetype m_bandTextStart = 0;
    double m_bandHeight = 0;
    double m_y = 0;
};

} // namespace

int streamReport(const ReportTemplate& report, const dbf::Table& table,
                 const std::function<void(const PreparedPage& page)>& page)
{
    TextMeasure measure;
    const CompiledReport compiled(report, table, measure);
    Builder builder(report, compiled, table, measure);
    // The first pass counts the pages and keeps none of them.
    builder.handOver = [](const PreparedPage&) {};
    builder.run(1, nullptr);
    builder.totalPages = builder.pageCount();
    builder.handOver = page;
    builder.run(2, nullptr);
    return builder.pageCount();
}

bool prepareReport(const ReportTemplate& report, const dbf::Table& table, PreparedReport& out,
                   ProgressSink* sink)
{
    out = PreparedReport{};
    TextMeasure measure;
    const CompiledReport compiled(report, table, measure);
    Builder builder(report, compiled, table, measure);
    bool done = builder.run(1, sink);
    if (done) {
        builder.totalPages = builder.pageCount();
        if (builder.settleTotalPages()) {
            const auto rows = qint64(table.order().size());
            done = !sink || sink->progress(2, rows, rows);
        } else {
            done = builder.run(2, sink);
        }
    }
    if (!done)
        return false;
    out.pageWidth = report.pageWidthUnits();
    out.pageHeight = report.pageHeightUnits();
    out.landscape = report.landscape;
    out.marginLeft = report.marginLeft;
    out.marginTop = report.marginTop;
    out.marginRight = report.marginRight;
    out.marginBottom = report.marginBottom;
    out.styles = compiled.styles();
    out.pages = std::move(builder.pages);
    return true;
}

void reportLines(const ReportTemplate& report, const dbf::Table& table,
                 const std::function<void(const QStringList&)>& line)
{
    TextMeasure measure;
    const CompiledReport compiled(report, table, measure);
    const NumberReader reader;
    const auto texts = [&](const CompiledBand& band, qint64 record) {
        QStringList values;
        for (const CompiledObject& object : band.objects)
            values.append(evaluateText(object, table, record, 1, 1, reader));
        return values;
    };
    if (const CompiledBand* header = compiled.band(BandKind::PageHeader))
        line(texts(*header, -1));
    const CompiledBand* data = compiled.band(BandKind::MasterData);
    if (!data)
        return;
    const qint64 edited = editedRecord(table);
    for (const quint32 record : table.order())
        line(texts(*data, qint64(record) == edited ? -1 : qint64(record)));
}

namespace {

// One object's cell of a record as UTF-8, read from the record's bytes. Plain cells (one
// field, ASCII where a number is read) are made here without building any QString: the
// code page's letters come from a table, numbers are read and written by hand. Anything
// else goes through the general evaluation, so the texts are the same either way.
class Utf8Cells
{
public:
    Utf8Cells(const dbf::Table& table, const NumberReader& reader)
        : m_table(table), m_reader(reader),
          m_point(reader.decimalPoint().unicode() < 0x80 ? char(reader.decimalPoint().unicode())
                                                         : 0)
    {
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            // The decoder drops trailing blanks and zero bytes; inside a cell both stay.
            m_utf8[size_t(byte)] = byte == ' ' ? std::string(" ")
                                   : byte == 0 ? std::string(1, '\0')
                                               : table.decode(QByteArrayView(&c, 1)).toStdString();
        }
    }

    void cell(const CompiledObject& object, const char* record, std::string& out) const
    {
        out.clear();
        const int field = object.pieces.size() == 1 &&
                                  object.pieces[0].kind == CompiledObject::Piece::Field &&
                                  object.valueOnly
                              ? object.pieces[0].field
                              : -1;
        if (field >= 0) {
            const QByteArrayView bytes = m_table.cellBytes(record, field);
            if (object.object->format == ValueFormat::Text) {
                letters(bytes, out);
                return;
            }
            if (number(bytes, object, out))
                return;
        }
        out = evaluateWith(
                  object,
                  [&](int f) {
                      if (!record)
                          throw Error(QStringLiteral("Выражение [%1] не удалось вычислить")
                                          .arg(object.object->text));
                      return m_table.decode(m_table.cellBytes(record, f));
                  },
                  1, 1, m_reader)
                  .toStdString();
    }

private:
    void letters(QByteArrayView bytes, std::string& out) const
    {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || byte == 0)
                out += m_utf8[byte];
            else
                out.push_back(c); // ASCII is itself in every code page we read
        }
    }

    // A numbered column's cell as formatValue makes it; false when only the general way
    // can tell (letters beyond ASCII, a separator that is no single byte, an exponent form).
    bool number(QByteArrayView bytes, const CompiledObject& object, std::string& out) const
    {
        if (m_point == 0)
            return false;
        // What QString::trimmed() would take for a blank besides the space: \t \n \v \f \r.
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80 || (c >= '\t' && c <= '\r'))
                return false;
        qsizetype begin = 0;
        while (begin < bytes.size() && bytes[begin] == ' ')
            ++begin;
        if (begin == bytes.size())
            return true; // blank: an empty cell
        if (const QByteArrayView printed = asPrinted(bytes.sliced(begin), object.object->format);
            !printed.isEmpty()) {
            for (const char c : printed)
                out.push_back(c == m_point ? ',' : c);
            return true;
        }
        std::optional<double> value = parseDecimal(bytes, m_point);
        if (!value)
            value = parseDecimal(bytes, ',');
        if (!value || !printable(*value)) {
            letters(bytes, out); // printed as stored
            return true;
        }
        char buffer[64];
        std::to_chars_result written;
        if (object.object->format == ValueFormat::General) {
            written = std::to_chars(buffer, buffer + sizeof buffer, *value,
                                    std::chars_format::general, 15);
            if (std::find(buffer, written.ptr, 'e') != written.ptr)
                return false;
            std::replace(buffer, written.ptr, '.', ',');
        } else {
            written = std::to_chars(buffer, buffer + sizeof buffer, qint64(std::round(*value)));
        }
        out.append(buffer, written.ptr);
        return true;
    }

    // The text itself where it already is the printed form of its value in every numbered
    // format: digits without leading zeros, at most 15 of them, and for the general form a
    // fraction without trailing zeros that a fixed form prints (0,0001 and above); nothing
    // where it takes the long way.
    QByteArrayView asPrinted(QByteArrayView text, ValueFormat format) const
    {
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == ' ')
            --end;
        text = text.first(end);
        const qsizetype sign = text.startsWith('-') ? 1 : 0;
        qsizetype separator = -1, digits = 0;
        for (qsizetype i = sign; i < text.size(); ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9')
                ++digits;
            else if ((c == m_point || c == ',') && separator < 0)
                separator = i;
            else
                return {};
        }
        const qsizetype whole = (separator < 0 ? text.size() : separator) - sign;
        if (digits == 0 || digits > 15 || whole == 0 || (whole > 1 && text[sign] == '0') ||
            (sign && text[sign] == '0'))
            return {};
        if (separator < 0)
            return text;
        const QByteArrayView fraction = text.sliced(separator + 1);
        if (format != ValueFormat::General || fraction.isEmpty() || fraction.endsWith('0') ||
            (text[sign] == '0' && fraction.startsWith("0000")))
            return {};
        return text;
    }

    const dbf::Table& m_table;
    const NumberReader& m_reader;
    const char m_point;
    std::array<std::string, 256> m_utf8;
};

} // namespace

void reportLinesOfFile(const ReportTemplate& report, const QString& path,
                       const std::function<void(const std::vector<std::string>&)>& line)
{
    dbf::Table table;
    TextMeasure measure;
    std::optional<CompiledReport> compiled;
    std::optional<Utf8Cells> cells;
    const CompiledBand* data = nullptr;
    const NumberReader reader;
    std::vector<std::string> values;
    const auto texts = [&](const CompiledBand& band, const char* record) {
        values.resize(band.objects.size());
        for (size_t i = 0; i < band.objects.size(); ++i)
            cells->cell(band.objects[i], record, values[i]);
        line(values);
    };
    table.scan(
        path, measurementRequirements(),
        [&] {
            compiled.emplace(report, table, measure);
            cells.emplace(table, reader);
            if (const CompiledBand* header = compiled->band(BandKind::PageHeader))
                texts(*header, nullptr);
            data = compiled->band(BandKind::MasterData);
        },
        [&](const char* record) {
            if (data)
                texts(*data, record);
        });
}

} // namespace t7::report
