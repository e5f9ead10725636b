#include "data/table_print.h"

#include "data/dbf/table.h"
#include "data/measurement.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace t7 {

// Each byte of the file's code page goes out as UTF-8 straight from a table, quoting is
// decided on the way, and the text leaves in large pieces.
void writeRowsCsv(const QString& path, const std::function<void(std::string_view)>& write)
{
    dbf::Table table;
    std::array<std::string, 256> utf8;
    std::string buffer;
    const auto flush = [&buffer, &write] {
        write(buffer);
        buffer.clear();
    };
    std::vector<dbf::Field> fields;
    const auto opened = [&] {
        fields = table.fields();
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            // Blanks inside a value stay; a zero byte is no character.
            utf8[size_t(byte)] = byte == ' ' ? std::string(" ")
                                 : byte == 0 ? std::string()
                                             : table.decode(QByteArrayView(&c, 1)).toStdString();
        }
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                buffer += ',';
            buffer += fields[f].name.toStdString();
        }
        buffer += '\n';
    };
    const auto record = [&](const char* data) {
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                buffer += ',';
            const QByteArrayView bytes = table.cellBytes(data, int(f));
            const char* cell = bytes.data();
            const qsizetype width = bytes.size();
            // A control character keeps its byte, inside quotes.
            const bool quoted = std::any_of(cell, cell + width, [](char c) {
                return c == ',' || c == '"' || (c >= 0 && c < 0x20 && c != 0) || c == 0x7f;
            });
            if (quoted)
                buffer += '"';
            for (qsizetype i = 0; i < width; ++i) {
                if (cell[i] == '"')
                    buffer += '"';
                buffer += utf8[static_cast<unsigned char>(cell[i])];
            }
            if (quoted)
                buffer += '"';
        }
        buffer += '\n';
        if (buffer.size() >= (1u << 20))
            flush();
    };
    try {
        table.scan(path, measurementRequirements(), opened, record);
    } catch (...) {
        flush();
        throw;
    }
    flush();
}

// The file is read twice, once for the widths and once to print.
qint64 printRowsTable(const QString& path, const std::function<void(const QString&)>& line)
{
    dbf::Table table;
    const auto cellText = [&table](const char* data, int field) {
        QString text = table.decode(table.cellBytes(data, field));
        text.remove(QChar(0)); // a zero byte is no character
        // A stored control character must not drive the terminal: it shows as an escape.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if ((c < 0x20 && c != u'\t') || c == 0x7f) {
                const QString escape = QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
                text.replace(i, 1, escape);
                i += escape.size() - 1;
            }
        }
        return text;
    };
    std::vector<qsizetype> widths;
    const auto print = [&widths, &line](const QStringList& cells) {
        QStringList padded;
        for (qsizetype f = 0; f < cells.size(); ++f)
            padded.append(
                cells[f].leftJustified(size_t(f) < widths.size() ? widths[size_t(f)] : 0));
        line(padded.join(QLatin1Char(' ')).trimmed());
    };
    qint64 rows = 0;
    table.scan(
        path, measurementRequirements(),
        [&] {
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
            ++rows;
        });
    return rows;
}

} // namespace t7
