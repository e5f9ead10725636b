/*
 * Writes a data file's records out as CSV through a dbf::CsvRowWriter, or as a text table with
 * padded columns. Both go through dbf::Table::scan, which calls an opening callback once the
 * fields are known and then a record callback for each row. printRowsTable scans the file twice,
 * first to find each column's width and then to print. terminalSafe escapes control characters,
 * and the table passes every cell and width through it.
 */
#include "data/table_print.h"

#include "data/dbf/csv_rows.h"
#include "data/dbf/table.h"
#include "data/measurement.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

namespace t7 {

void writeRowsCsv(const QString& path, const std::function<void(std::string_view)>& write, bool raw)
{
    dbf::Table table;
    std::optional<dbf::CsvRowWriter> rows;
    // The writer needs the field list and code page, which exist only once the table has opened,
    // so it is built in the opening callback.
    const auto opened = [&] {
        rows.emplace(table.fields(), dbf::pageTableForLanguageId(table.languageId()).upper, write,
                     raw);
    };
    try {
        table.scan(path, measurementRequirements(), opened,
                   [&](const char* data) { rows->record(data); });
    } catch (...) {
        // Finishes whatever was written before the failure, then passes the error on.
        if (rows)
            rows->finish();
        throw;
    }
    rows->finish();
}

QString terminalSafe(QString text)
{
    // Removed first, so the loop below never meets it.
    text.remove(QChar(0)); // a zero byte is no character
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // C0 controls other than tab, DEL and the C1 range 0x80–0x9f.
        if ((c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f)) {
            const QString escape = QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
            text.replace(i, 1, escape);
            // Moves past the four characters just put in, so they are not scanned again; ESC
            // becomes \x1b.
            i += escape.size() - 1;
        }
    }
    return text;
}

// The file is read twice, once for the widths and once to print.
qint64 printRowsTable(const QString& path, const std::function<void(const QString&)>& line)
{
    dbf::Table table;
    const auto cellText = [&table](const char* data, int field) {
        // Widths and printed cells both use the escaped text, so the columns line up with what is
        // shown.
        return terminalSafe(table.decode(table.cellBytes(data, field)));
    };
    std::vector<qsizetype> widths;
    const auto print = [&widths, &line](const QStringList& cells) {
        QStringList padded;
        for (qsizetype f = 0; f < cells.size(); ++f)
            padded.append(
                cells[f].leftJustified(size_t(f) < widths.size() ? widths[size_t(f)] : 0));
        // trimmed drops the padding after the last column.
        line(padded.join(QLatin1Char(' ')).trimmed());
    };
    qint64 rows = 0;
    table.scan(
        path, measurementRequirements(),
        [&] {
            // Each column starts as wide as its field name.
            for (const auto& field : table.fields())
                widths.push_back(field.name.size());
        },
        [&](const char* data) {
            for (size_t f = 0; f < widths.size(); ++f)
                widths[f] = std::max(widths[f], cellText(data, int(f)).size());
        });
    table.scan(
        path, measurementRequirements(),
        [&] {
            QStringList names;
            for (const auto& field : table.fields())
                names.append(field.name);
            print(names);
        },
        [&](const char* data) {
            QStringList cells;
            for (int f = 0; f < int(table.fields().size()); ++f)
                cells.append(cellText(data, f));
            print(cells);
            // Only the second pass counts, so the row count matches the lines printed after the
            // names.
            ++rows;
        });
    return rows;
}

} // namespace t7
