/*
 * Lays out a test protocol as a PreparedReport of A4 portrait pages, the same page model the
 * painters draw. A local Flow keeps a running vertical position and appends text objects to the
 * last page. It breaks paragraphs between lines and repeats a table's heading on each page the
 * table runs onto. The free functions turn the protocol content into texts, columns and rows and
 * feed them to Flow in reading order. Page footers and the draft mark are added by page index only
 * after the body is complete, because they need the final page count.
 */
#include "output/report/protocol_document.h"

#include "output/report/report_engine.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace t7::report {

namespace {

// 25.4 mm to the inch; every length below is given in millimetres times this value.
constexpr double kUnitsPerMm = kUnitsPerInch / 25.4;

// The styles of a protocol, made once: the objects point into them.
enum Style { Body, Bold, Title, Cell, NumberCell, HeadCell, Footer, Draft, Header, EndMark };

// The push order must match the Style enum, because Flow::style indexes this vector by the enum's
// value.
std::shared_ptr<const std::vector<ObjectStyle>> protocolStyles()
{
    // Every protocol style is top-aligned with a line spacing of 1; only framed cells get inner
    // padding (2 across, 1 down), while unframed text starts at its object's edge.
    const auto style = [](double size, bool bold, HAlign h, bool frame) {
        ObjectStyle s;
        s.font.pointSize = size;
        s.font.bold = bold;
        s.hAlign = h;
        s.vAlign = VAlign::Top;
        s.frame = frame;
        s.gapX = frame ? 2 : 0;
        s.gapY = frame ? 1 : 0;
        s.lineSpacing = 1;
        return s;
    };
    auto styles = std::make_shared<std::vector<ObjectStyle>>();
    styles->push_back(style(10, false, HAlign::Left, false));  // Body
    styles->push_back(style(10, true, HAlign::Left, false));   // Bold
    styles->push_back(style(13, true, HAlign::Center, false)); // Title
    styles->push_back(style(9, false, HAlign::Left, true));    // Cell
    styles->push_back(style(9, false, HAlign::Center, true));  // NumberCell
    styles->push_back(style(9, true, HAlign::Center, true));   // HeadCell
    styles->push_back(style(8, false, HAlign::Center, false)); // Footer
    styles->push_back(style(16, true, HAlign::Center, false)); // Draft
    styles->push_back(style(9, false, HAlign::Center, false)); // Header
    styles->push_back(style(10, true, HAlign::Center, false)); // EndMark
    // Objects keep pointers into these elements, so the vector is never changed after this point.
    return styles;
}

struct Column
{
    QString title;
    // A weight, not a fraction: the table divides its width by the sum of all shares.
    double share = 1; // of the table's width
    // Used for body rows only; headings always use HeadCell.
    Style style = NumberCell;
};

// Puts text objects one below the other on A4 portrait pages, starting a page where the
// next does not fit.
class Flow
{
public:
    Flow(PreparedReport& out, TextMeasure& measure) : m_out(out), m_measure(measure)
    {
        // A4 portrait in millimetres, with a wider left margin and a bottom margin that leaves
        // room for the footer placed 16 mm above the paper's edge.
        m_out.pageWidth = 210 * kUnitsPerMm;
        m_out.pageHeight = 297 * kUnitsPerMm;
        m_out.landscape = false;
        m_out.marginLeft = 20 * kUnitsPerMm;
        m_out.marginRight = 10 * kUnitsPerMm;
        m_out.marginTop = 15 * kUnitsPerMm;
        m_out.marginBottom = 22 * kUnitsPerMm;
        m_out.styles = protocolStyles();
        // The first page exists from construction on, so put can always use pages.back().
        newPage();
    }

    double left() const { return m_out.marginLeft; }
    double width() const { return m_out.pageWidth - m_out.marginLeft - m_out.marginRight; }
    double bottom() const { return m_out.pageHeight - m_out.marginBottom; }
    // The top of the next object on the current page.
    double y() const { return m_y; }
    const ObjectStyle& style(Style which) const { return (*m_out.styles)[which]; }

    void newPage()
    {
        m_out.pages.emplace_back();
        m_y = m_out.marginTop;
    }
    void gap(double units) { m_y += units; }
    // Starts a page unless `units` fit on this one.
    void keep(double units)
    {
        // On a page that is still empty nothing is gained by another, so a block taller than a
        // whole page stays where it is.
        if (m_y + units > bottom() && m_y > m_out.marginTop)
            newPage();
    }

    // The lines of `text` in `width` in a style, and the height they take.
    QStringList lines(const QString& text, Style which, double width)
    {
        const ObjectStyle& s = style(which);
        QString wrapped;
        // The width less the left and right padding, so that wrapped lines fit inside the gap
        // paintPage leaves around the text.
        m_measure.wrap(m_measure.font(s.font), text, width - 2 * s.gapX, wrapped);
        // Splitting always yields at least one element, so even empty text gets one empty line.
        return wrapped.split(QLatin1Char('\n'));
    }
    double height(qsizetype lines, Style which)
    {
        const ObjectStyle& s = style(which);
        // Example for Cell (gapY 1, spacing 1) with 3 lines of height L: 3L + 2·1 + 2·1.
        return double(lines) * m_measure.lineHeight(s.font) + double(lines - 1) * s.lineSpacing +
               2 * s.gapY;
    }

    // Places an object on the current page, or on page `on` (0-based).
    void put(double x, double y, double w, double h, const QStringList& lines, Style which,
             int on = -1)
    {
        // `on` lets footers go onto pages that are already finished once the body is laid out.
        PreparedPage& page = on < 0 ? m_out.pages.back() : m_out.pages[size_t(on)];
        PreparedObject object;
        object.x = float(x);
        object.y = float(y);
        object.width = float(w);
        object.height = float(h);
        // The object's text is a slice of its page's texts, recorded by offset before the text is
        // appended and by length after.
        object.textStart = quint32(page.texts.size());
        const QString text = lines.join(QLatin1Char('\n'));
        page.texts += text;
        object.textLength = quint32(text.size());
        // Points into the style vector that the report shares through out.styles.
        object.style = &style(which);
        page.objects.push_back(object);
    }

    // A paragraph across the width, from `indent`, broken across pages by its lines.
    void paragraph(const QString& text, Style which = Body, double indent = 0)
    {
        QStringList all = lines(text, which, width() - indent);
        while (!all.isEmpty()) {
            // Takes as many lines as fit above the bottom, down to one. If even one does not fit
            // and the page is not empty, a new page starts and the search repeats. On an empty
            // page a single line is placed even if it runs over.
            qsizetype fit = all.size();
            while (fit > 1 && m_y + height(fit, which) > bottom())
                --fit;
            if (m_y + height(fit, which) > bottom() && m_y > m_out.marginTop) {
                newPage();
                continue;
            }
            const double h = height(fit, which);
            put(left() + indent, m_y, width() - indent, h, all.mid(0, fit), which);
            // 2 units between the pieces of a paragraph and after it.
            m_y += h + 2;
            all = all.mid(fit);
        }
    }

    // A table across the width; its heading starts it and every page it runs onto.
    void table(const std::vector<Column>& columns, const std::vector<QStringList>& rows)
    {
        // Example: shares of 1, 1 and 2 split a 170 mm width into 42.5, 42.5 and 85 mm.
        double shares = 0;
        for (const Column& column : columns)
            shares += column.share;
        std::vector<double> widths;
        for (const Column& column : columns)
            widths.push_back(width() * column.share / shares);
        // A row is as tall as its cell with the most lines; heading rows are measured in HeadCell
        // and other rows in Cell, whatever the column's style.
        const auto row = [&](const QStringList& cells, bool heading) {
            std::vector<QStringList> texts;
            qsizetype most = 1;
            for (size_t i = 0; i < columns.size(); ++i) {
                const Style which = heading ? HeadCell : columns[i].style;
                texts.push_back(lines(cells.value(qsizetype(i)), which, widths[i]));
                most = std::max(most, texts.back().size());
            }
            const double h = height(most, heading ? HeadCell : Cell);
            return std::pair{texts, h};
        };
        QStringList titles;
        for (const Column& column : columns)
            titles << column.title;
        // The heading is wrapped once and reused on every page the table reaches.
        const auto [headTexts, headHeight] = row(titles, true);
        const auto place = [&](const std::vector<QStringList>& texts, double h, bool heading) {
            double x = left();
            for (size_t i = 0; i < columns.size(); ++i) {
                put(x, m_y, widths[i], h, texts[i], heading ? HeadCell : columns[i].style);
                x += widths[i];
            }
            m_y += h;
        };
        bool headed = false;
        // With no rows nothing is placed, not even the heading.
        for (const QStringList& cells : rows) {
            const auto [texts, h] = row(cells, false);
            // A row that does not fit moves to a new page, counting the heading when the page has
            // none yet; the new page then gets the heading again.
            if (m_y + h + (headed ? 0 : headHeight) > bottom()) {
                newPage();
                headed = false;
            }
            if (!headed) {
                place(headTexts, headHeight, true);
                headed = true;
            }
            place(texts, h, false);
        }
        // Leaves 4 units below the table.
        m_y += 4;
    }

private:
    PreparedReport& m_out;
    TextMeasure& m_measure;
    double m_y = 0;
};

QString day(QDate date)
{
    // An invalid date shows as a dash.
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("—");
}

QString figure(double value, int decimals)
{
    // Uses the default locale, so the decimal separator follows that locale.
    return QLocale().toString(value, 'f', decimals);
}

QString numberOf(const ProtocolContent& content)
{
    // Without a number, one fixed text is used in every place where the number appears.
    return content.number.isEmpty() ? QStringLiteral("б/н (проект)") : content.number;
}

// The lab's header and logo at the top of the first page.
void labHeader(Flow& flow, PreparedReport& out, const ProtocolContent& content)
{
    const LabDetails& lab = content.lab;
    double textLeft = 0;
    double logoHeight = 0;
    // Example: a 700×220 px logo gets min(35/700, 22/220) = 0.05 mm per pixel, so it is drawn at
    // 35 × 11 mm.
    if (!lab.logo.isEmpty()) {
        auto logo = std::make_shared<QImage>(QImage::fromData(lab.logo));
        // A logo that cannot be decoded is dropped, and the header text then takes the full width.
        if (!logo->isNull()) {
            const double maxWidth = 35 * kUnitsPerMm, maxHeight = 22 * kUnitsPerMm;
            const double scale = std::min(maxWidth / logo->width(), maxHeight / logo->height());
            const double w = logo->width() * scale;
            logoHeight = logo->height() * scale;
            out.pages.back().images.push_back(
                {QRectF(flow.left(), flow.y(), w, logoHeight), std::move(logo)});
            textLeft = w + 4 * kUnitsPerMm;
        }
    }
    const double top = flow.y();
    // Filled as page 1 of 1, since the header appears once, on the first page, before the page
    // count is known.
    const QString header = fillTemplate(lab.header, lab, numberOf(content), 1, 1);
    const QStringList lines = flow.lines(header, Header, flow.width() - textLeft);
    const double h = flow.height(lines.size(), Header);
    flow.put(flow.left() + textLeft, top, flow.width() - textLeft, h, lines, Header);
    // Moves below whichever is taller, the logo or the text, plus 6 mm.
    flow.gap(std::max(h, logoHeight) + 6 * kUnitsPerMm);
}

QString instrumentWords(const ProtocolContent& content)
{
    const ProtocolFields& fields = content.fields;
    // A serial found among the lab's instruments brings its type and verification details;
    // otherwise only the serial from the fields is shown.
    if (const Instrument* instrument = content.lab.instrument(fields.instrument))
        return QStringLiteral("%1, заводской № %2; свидетельство о поверке %3, действительно до %4")
            .arg(instrument->type, instrument->serial, instrument->certificate,
                 day(instrument->validUntil));
    return QStringLiteral("заводской № %1").arg(fields.instrument);
}

QString curveWords(const ProtocolContent& content)
{
    // Without a curve, the instrument reading itself is the result.
    if (!content.curve)
        return QStringLiteral("не применялась: результат — показание прибора %1")
            .arg(content.fields.column);
    const Calibration& curve = *content.curve;
    QString words = QStringLiteral("«%1», версия %2 от %3")
                        .arg(curve.name)
                        .arg(curve.version)
                        .arg(day(curve.madeOn));
    // The validity date, the method and the fitted line are each appended only when present.
    if (curve.validUntil.isValid())
        words += QStringLiteral(", действительна до %1").arg(day(curve.validUntil));
    if (!curve.method.isEmpty())
        words += QStringLiteral("; R определено: %1").arg(curve.method);
    if (content.fit)
        if (const QString line = lineWords(curve, *content.fit); !line.isEmpty())
            words += QStringLiteral("; ") + line;
    return words;
}

QString unitOf(const ProtocolContent& content)
{
    // Empty without a curve, so the columns and the limit get no unit suffix.
    return content.curve ? content.curve->unit : QString();
}

void results(Flow& flow, const ProtocolContent& content)
{
    // Chooses both the heading and the value taken: the median or the mean.
    const bool median = content.fields.fromMedian;
    std::vector<Column> columns{
        {QStringLiteral("Серия"), 0.8},
        {QStringLiteral("n"), 0.6},
        {QStringLiteral("Выбыло"), 0.9},
        {median ? QStringLiteral("H, медиана") : QStringLiteral("H, среднее"), 1.2},
        {QStringLiteral("s"), 0.9},
        {QStringLiteral("V, %"), 0.8}};
    const QString unit = unitOf(content);
    const QString withUnit = unit.isEmpty() ? QString() : QStringLiteral(", ") + unit;
    columns.push_back({QStringLiteral("R") + withUnit, 1.1});
    // Columns and cells are built in step: the required column and its cell are added only when a
    // required value is set.
    if (content.fields.required)
        columns.push_back({QStringLiteral("Rтреб") + withUnit, 1.1});
    // Wide and left-aligned, for free text.
    columns.push_back({QStringLiteral("Вывод"), 2.2, Cell});
    std::vector<QStringList> rows;
    for (const Verdict& verdict : content.verdicts) {
        const Series& series = verdict.series;
        const stats::Sample& s = series.accepted;
        const int given = readingDecimals(series.readings);
        // Two more decimals than the readings carry, at most 4: readings with 1 decimal give 3,
        // readings with 3 give 4.
        const int worked = std::min(given + 2, 4);
        // Statistics that need more readings stay blank: the mean or median needs one reading, the
        // deviation and variation need two.
        QStringList cells{QString::number(series.number),
                          QString::number(s.n),
                          QString::number(series.leftOut.size()),
                          s.n > 0 ? figure(median ? s.median : s.mean, worked) : QString(),
                          s.n > 1 ? figure(s.deviation, worked) : QString(),
                          s.n > 1 && s.variation ? figure(*s.variation, 1) : QString(),
                          verdict.result ? figure(*verdict.result, 1) : QString()};
        if (content.fields.required)
            cells << QLocale().toString(*content.fields.required);
        const std::optional<bool> pass = verdict.pass();
        // A series note takes precedence over the verdict; with neither, the cell is empty.
        cells << (!series.note.isEmpty() ? series.note
                  : pass                 ? (*pass ? QStringLiteral("соответствует")
                                                  : QStringLiteral("не соответствует"))
                                         : QString());
        rows.push_back(cells);
    }
    flow.table(columns, rows);
}

void leftOut(Flow& flow, const ProtocolContent& content)
{
    std::vector<QStringList> rows;
    // One row per rejected reading; out.index picks both the file record and the reading of that
    // series.
    for (const Verdict& verdict : content.verdicts)
        for (const Series::Out& out : verdict.series.leftOut)
            rows.push_back({QString::number(verdict.series.number),
                            QString::number(verdict.series.records[out.index]),
                            QLocale().toString(verdict.series.readings[out.index], 'g', 15),
                            leftOutWords(out, content.rule)});
    // With no rejections, an indented sentence replaces the table.
    if (rows.empty()) {
        flow.paragraph(QStringLiteral("Показания не отбраковывались."), Body, 6 * kUnitsPerMm);
        return;
    }
    flow.table({{QStringLiteral("Серия"), 0.8},
                {QStringLiteral("Строка файла"), 1},
                {QStringLiteral("Показание"), 1.1},
                {QStringLiteral("Причина"), 5, Cell}},
               rows);
}

QString conformity(const ProtocolContent& content)
{
    // Without a required value no conformity is stated.
    if (!content.fields.required)
        return QStringLiteral("Требуемое значение не задано; заключение о соответствии не "
                              "дается.");
    const QString unit = unitOf(content);
    const QString limit = QLocale().toString(*content.fields.required) +
                          (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
    QStringList failed;
    int passed = 0;
    for (const Verdict& verdict : content.verdicts) {
        const std::optional<bool> pass = verdict.pass();
        // A series whose verdict is unknown counts as not conforming; for example, 5 series with 3
        // passing list the other 2 by number.
        if (pass && *pass)
            ++passed;
        else
            failed << QString::number(verdict.series.number);
    }
    QString words =
        failed.isEmpty()
            ? QStringLiteral("Все %1 серий (серии) соответствуют требованию R ≥ Rтреб = %2.")
                  .arg(content.verdicts.size())
                  .arg(limit)
            : QStringLiteral("Соответствуют требованию R ≥ Rтреб = %1: %2 из %3 серий; не "
                             "соответствуют: серии %4.")
                  .arg(limit)
                  .arg(passed)
                  .arg(content.verdicts.size())
                  .arg(failed.join(QStringLiteral(", ")));
    // The decision rule is always appended.
    return words + QStringLiteral(" Правило принятия решения: серия соответствует, если ее "
                                  "результат R не меньше требуемого значения Rтреб (простая "
                                  "приемка, неопределенность измерений не учитывается).");
}

void signature(Flow& flow, const QString& role, const Person* person, const QString& name)
{
    // Keeps two body lines plus 8 mm together, so the signature does not begin at the foot of a
    // page.
    flow.keep(flow.height(2, Body) + 8 * kUnitsPerMm);
    flow.gap(4 * kUnitsPerMm);
    const double w = flow.width();
    const double h = flow.height(1, Body);
    // An unknown person leaves the position blank.
    const QString position = person ? person->position : QString();
    // The role, position, signing line and name split the width 35/25/20/20 %.
    flow.put(flow.left(), flow.y(), w * 0.35, h, {role}, Body);
    flow.put(flow.left() + w * 0.35, flow.y(), w * 0.25, h, {position}, Body);
    flow.put(flow.left() + w * 0.6, flow.y(), w * 0.2, h, {QStringLiteral("____________")}, Body);
    flow.put(flow.left() + w * 0.8, flow.y(), w * 0.2, h, {name}, Body);
    flow.gap(h + 2);
}

} // namespace

QString protocolTitle(const ProtocolContent& content)
{
    return QStringLiteral("Протокол испытаний № %1").arg(numberOf(content));
}

PreparedReport layoutProtocol(const ProtocolContent& content)
{
    // Flow writes into `out` and borrows `measure`; both live until this function returns.
    PreparedReport out;
    TextMeasure measure;
    Flow flow(out, measure);
    const ProtocolFields& fields = content.fields;
    const LabDetails& lab = content.lab;
    // The header comes first, at the top of page one.
    labHeader(flow, out, content);
    flow.paragraph(QStringLiteral("ПРОТОКОЛ ИСПЫТАНИЙ № %1").arg(numberOf(content)), Title);
    if (!fields.replaces.isEmpty())
        flow.paragraph(QStringLiteral("взамен протокола № %1").arg(fields.replaces), Header);
    flow.paragraph(QStringLiteral("Дата выпуска: %1").arg(day(fields.issuedOn)), Header);
    flow.gap(4 * kUnitsPerMm);

    // Shown as a range only when the end date is valid and differs from the start.
    const QString tested =
        fields.testedTo.isValid() && fields.testedTo != fields.testedFrom
            ? QStringLiteral("%1 – %2").arg(day(fields.testedFrom), day(fields.testedTo))
            : day(fields.testedFrom);
    const QString method =
        QStringLiteral("%1; правило отбраковки: %2; результат серии — по %3 показаний %4")
            .arg(fields.standard, content.rule.words(),
                 fields.fromMedian ? QStringLiteral("медиане") : QStringLiteral("среднему"),
                 fields.column);
    // Numbered in this order; the result sections continue the count.
    const std::pair<QString, QString> sections[] = {
        {QStringLiteral("Заказчик"), fields.customer},
        {QStringLiteral("Объект испытаний"), fields.object},
        {QStringLiteral("Образцы (участки)"), fields.items},
        {QStringLiteral("Место проведения испытаний"), fields.place},
        {QStringLiteral("Метод испытаний"), method},
        {QStringLiteral("Даты проведения испытаний"), tested},
        {QStringLiteral("Средство измерений"), instrumentWords(content)},
        {QStringLiteral("Градуировочная зависимость"), curveWords(content)},
        {QStringLiteral("Условия проведения испытаний"), fields.conditions},
        {QStringLiteral("Исходные данные"),
         QStringLiteral("файл %1, серии: %2").arg(QFileInfo(fields.file).fileName()).arg([&] {
             QStringList numbers;
             for (const Verdict& verdict : content.verdicts)
                 numbers << QString::number(verdict.series.number);
             return numbers.join(QStringLiteral(", "));
         }())},
    };
    int section = 0;
    for (const auto& [title, text] : sections)
        flow.paragraph(QStringLiteral("%1. %2: %3").arg(++section).arg(title, text));

    flow.gap(2 * kUnitsPerMm);
    // Each heading below is kept with room for a few of the lines that follow it (6 or 4), so it
    // is not left alone at the foot of a page.
    flow.keep(flow.height(6, Cell));
    flow.paragraph(QStringLiteral("%1. Результаты испытаний").arg(++section), Bold);
    results(flow, content);
    flow.keep(flow.height(4, Cell));
    flow.paragraph(QStringLiteral("%1. Отбракованные показания").arg(++section), Bold);
    leftOut(flow, content);
    flow.keep(flow.height(4, Body));
    flow.paragraph(QStringLiteral("%1. Заключение").arg(++section), Bold);
    flow.paragraph(conformity(content));
    flow.gap(2 * kUnitsPerMm);
    flow.paragraph(QStringLiteral("Результаты относятся только к образцам (участкам), прошедшим "
                                  "испытания. Частичное воспроизведение протокола без "
                                  "разрешения лаборатории не допускается."));
    signature(flow, QStringLiteral("Испытания провел:"), lab.person(fields.performer),
              fields.performer);
    signature(flow, QStringLiteral("Протокол утвердил:"), lab.person(fields.authoriser),
              fields.authoriser);
    flow.gap(6 * kUnitsPerMm);
    flow.paragraph(QStringLiteral("Конец протокола № %1").arg(numberOf(content)), EndMark);

    // Every page says which protocol it belongs to and where it stands in it.
    QString footer = lab.footer;
    // A placeholder missing from the lab's footer is added on its own line.
    if (!footer.contains(QLatin1String("{number}")))
        footer += QStringLiteral("\nПротокол № {number}");
    // If either page placeholder is missing, both are added on a new line.
    if (!footer.contains(QLatin1String("{page}")) || !footer.contains(QLatin1String("{pages}")))
        footer += QStringLiteral("\nСтр. {page} из {pages}");
    // The page count is fixed here; footers go onto existing pages by index and start no new ones.
    const int pages = int(out.pages.size());
    for (int page = 0; page < pages; ++page) {
        const QString text = fillTemplate(footer, lab, numberOf(content), page + 1, pages);
        const QStringList lines = flow.lines(text, Footer, flow.width());
        // 16 mm above the paper's bottom edge, inside the 22 mm bottom margin.
        flow.put(flow.left(), out.pageHeight - 16 * kUnitsPerMm, flow.width(),
                 flow.height(lines.size(), Footer), lines, Footer, page);
        if (content.draft)
            flow.put(flow.left(), 5 * kUnitsPerMm, flow.width(), flow.height(1, Draft),
                     {QStringLiteral("ПРОЕКТ")}, Draft, page);
    }
    return out;
}

} // namespace t7::report
