/*
 * Reads an .xlsx file back into a flat Workbook so that tests can check what was written. Each XML
 * part is pulled out by running unzip -p and then walked with QXmlStreamReader. read() takes the
 * shared strings and styles before the first worksheet, because each cell finds its text by
 * shared-string index and its format, font and border through its style index. A cell's s
 * attribute picks a cellXfs entry, which points into the numFmt, font and border lists built
 * earlier from styles.xml. A missing part reads as empty, so a file without a first sheet leaves
 * valid false.
 */
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace t7::test {

// What a written workbook holds, read back from its XML parts with unzip.
struct Workbook
{
    // One cell as read back. format, bold, fontSize and border all come from the cell's style, and
    // a cell with no v element keeps an empty value.
    struct Cell
    {
        QString value; // the shared string, or the stored number as written
        // True when the cell's t attribute is "s", meaning value was looked up in the shared
        // strings by index.
        bool text = false;
        QString format; // number format code; "General" when none
        bool bold = false;
        // Point size from the font's sz element; 0 when the font has none or the style's font id
        // is unknown.
        double fontSize = 0;
        // Only the left edge is looked at: true when the style's border has a left element with a
        // non-empty style attribute.
        bool border = false;
    };
    QMap<QString, Cell> cells; // by reference: "A1"
    QStringList merged;        // "A1:D1"
    QList<int> breaks;         // rows after which a page ends (1-based)
    // One entry per col element in the order they appear, so index 0 is the first col element and
    // not necessarily column A.
    QList<double> columnWidths;
    QMap<int, double> rowHeights; // 1-based
    QString orientation;
    int paperSize = 0;
    // Stays 100 unless pageSetup carries a scale attribute.
    int printScale = 100;
    double marginLeft = 0;

    bool valid = false;

    // Prints the named archive member to stdout with unzip -p. A non-zero exit, including a
    // missing member, yields an empty array, and QXmlStreamReader finds no elements in that.
    static QByteArray part(const QString& file, const QString& name)
    {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, name});
        unzip.waitForFinished(30000);
        return unzip.exitCode() == 0 ? unzip.readAllStandardOutput() : QByteArray();
    }

    static Workbook read(const QString& file)
    {
        Workbook book;
        // Indexed by position, so the n-th t element is shared string n, which is what a text
        // cell's v holds.
        QStringList strings;
        {
            QXmlStreamReader xml(part(file, QStringLiteral("xl/sharedStrings.xml")));
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement &&
                    xml.name() == QLatin1String("t"))
                    strings.append(xml.readElementText());
        }
        // Styles: the number format, font and border of every cell format.
        struct Style
        {
            QString format = QStringLiteral("General");
            int font = 0;
            bool border = false;
        };
        QList<Style> styles;
        QMap<int, QString> formats;
        QList<QPair<bool, double>> fonts;
        QList<bool> borders;
        {
            QXmlStreamReader xml(part(file, QStringLiteral("xl/styles.xml")));
            // Holds the name of the last fonts, borders, cellXfs or cellStyleXfs element opened.
            // It decides whether a font, b, sz, left or xf belongs to the lists built here, so xf
            // entries under cellStyleXfs are skipped.
            QString section;
            while (!xml.atEnd()) {
                xml.readNext();
                if (!xml.isStartElement())
                    continue;
                const auto name = xml.name();
                const auto attributes = xml.attributes();
                if (name == QLatin1String("fonts") || name == QLatin1String("borders") ||
                    name == QLatin1String("cellXfs") || name == QLatin1String("cellStyleXfs"))
                    section = name.toString();
                else if (name == QLatin1String("numFmt"))
                    formats[attributes.value(QLatin1String("numFmtId")).toInt()] =
                        attributes.value(QLatin1String("formatCode")).toString();
                else if (name == QLatin1String("font") && section == QLatin1String("fonts"))
                    fonts.append({false, 0});
                else if (name == QLatin1String("b") && section == QLatin1String("fonts"))
                    fonts.back().first = true;
                else if (name == QLatin1String("sz") && section == QLatin1String("fonts"))
                    fonts.back().second = attributes.value(QLatin1String("val")).toDouble();
                else if (name == QLatin1String("border"))
                    borders.append(false);
                else if (name == QLatin1String("left") && section == QLatin1String("borders"))
                    borders.back() = !attributes.value(QLatin1String("style")).isEmpty();
                else if (name == QLatin1String("xf") && section == QLatin1String("cellXfs")) {
                    Style style;
                    const int id = attributes.value(QLatin1String("numFmtId")).toInt();
                    // numFmtId 0 keeps General. An id absent from the custom numFmt map comes out
                    // as "builtin N"; for example, id 14 gives "builtin 14".
                    if (id != 0)
                        style.format = formats.value(id, QStringLiteral("builtin %1").arg(id));
                    style.font = attributes.value(QLatin1String("fontId")).toInt();
                    // A borderId past the list gives false from QList::value.
                    style.border =
                        borders.value(attributes.value(QLatin1String("borderId")).toInt());
                    styles.append(style);
                }
            }
        }
        const QByteArray sheet = part(file, QStringLiteral("xl/worksheets/sheet1.xml"));
        // valid depends only on the sheet part. Missing shared strings or styles just leave text
        // empty and formats at their defaults.
        book.valid = !sheet.isEmpty();
        QXmlStreamReader xml(sheet);
        // Reference of the last c element; a following v writes into that cell.
        QString reference;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto name = xml.name();
            const auto attributes = xml.attributes();
            if (name == QLatin1String("c")) {
                reference = attributes.value(QLatin1String("r")).toString();
                Cell cell;
                // A missing s attribute reads as 0, the first cellXfs entry. An index past the
                // list gives a default Style: General, font 0 and no border.
                const Style style = styles.value(attributes.value(QLatin1String("s")).toInt());
                cell.format = style.format;
                cell.bold = fonts.value(style.font).first;
                cell.fontSize = fonts.value(style.font).second;
                cell.border = style.border;
                cell.text = attributes.value(QLatin1String("t")) == QLatin1String("s");
                book.cells[reference] = cell;
            } else if (name == QLatin1String("v")) {
                // operator[] creates the cell if no c came first; text is then false, so the value
                // is stored as written.
                Cell& cell = book.cells[reference];
                const QString value = xml.readElementText();
                // For a text cell, v holds a shared-string index: "2" picks the third t element
                // read above. A bad index gives an empty string.
                cell.value = cell.text ? strings.value(value.toInt()) : value;
            } else if (name == QLatin1String("mergeCell")) {
                book.merged.append(attributes.value(QLatin1String("ref")).toString());
            } else if (name == QLatin1String("brk")) {
                book.breaks.append(attributes.value(QLatin1String("id")).toInt());
            } else if (name == QLatin1String("col")) {
                book.columnWidths.append(attributes.value(QLatin1String("width")).toDouble());
            } else if (name == QLatin1String("row") &&
                       attributes.hasAttribute(QLatin1String("ht"))) {
                // Only rows with an explicit ht are recorded, keyed by their r attribute.
                book.rowHeights[attributes.value(QLatin1String("r")).toInt()] =
                    attributes.value(QLatin1String("ht")).toDouble();
            } else if (name == QLatin1String("pageSetup")) {
                book.orientation = attributes.value(QLatin1String("orientation")).toString();
                book.paperSize = attributes.value(QLatin1String("paperSize")).toInt();
                if (attributes.hasAttribute(QLatin1String("scale")))
                    book.printScale = attributes.value(QLatin1String("scale")).toInt();
            } else if (name == QLatin1String("pageMargins")) {
                book.marginLeft = attributes.value(QLatin1String("left")).toDouble();
            }
        }
        return book;
    }

    // Empty for a reference that has no cell.
    QString text(const QString& reference) const { return cells.value(reference).value; }
};

} // namespace t7::test
