#include "data/table_print.h"

#include "data/dbf/table.h"
#include "data/measurement.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace t7 {

// Each byte of the file's code page goes out as UTF-8 straight from a table into a buffer
// that has room for the longest record, quoting is decided on the way, and the text leaves in
// large pieces.
void writeRowsCsv(const QString& path, const std::function<void(std::string_view)>& write)
{
    // A byte of the code page as UTF-8: at most three bytes, as the code pages hold only
    // characters of the Basic Multilingual Plane; all four are copied at once.
    struct Utf8
    {
        std::array<char, 4> bytes{};
        quint8 size = 0;
    };
    dbf::Table table;
    std::array<Utf8, 256> utf8;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t used = 0;
    size_t recordRoom = 0;
    const auto flush = [&] {
        write(std::string_view(buffer.get(), used));
        used = 0;
    };
    std::vector<dbf::Field> fields;
    const auto opened = [&] {
        fields = table.fields();
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            // Blanks inside a value stay; a zero byte is no character.
            const QByteArray bytes = byte == ' ' ? QByteArray(" ")
                                     : byte == 0 ? QByteArray()
                                                 : table.decode(QByteArrayView(&c, 1)).toUtf8();
            Utf8& entry = utf8[size_t(byte)];
            entry.size = quint8(std::min<qsizetype>(bytes.size(), 3));
            std::copy_n(bytes.constData(), entry.size, entry.bytes.begin());
        }
        std::string header;
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                header += ',';
            header += fields[f].name.toStdString();
            // Every byte three of UTF-8 or a doubled quote, the quotes around and a comma.
            recordRoom += 3 * size_t(fields[f].width) + 3;
        }
        header += '\n';
        // The line's end, and the last copy's spare byte.
        recordRoom += 2;
        // Not filled in: the pages are touched only as the text reaches them.
        capacity = std::max<size_t>(size_t(1) << 20, header.size()) + recordRoom;
        buffer = std::make_unique_for_overwrite<char[]>(capacity);
        used = header.copy(buffer.get(), header.size());
    };
    const auto record = [&](const char* data) {
        char* out = buffer.get() + used;
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                *out++ = ',';
            const QByteArrayView bytes = table.cellBytes(data, int(f));
            const char* cell = bytes.data();
            const char* end = cell + bytes.size();
            // A control character keeps its byte, inside quotes.
            const bool quoted = std::any_of(cell, end, [](char c) {
                return c == ',' || c == '"' || (c >= 0 && c < 0x20 && c != 0) || c == 0x7f;
            });
            if (quoted)
                *out++ = '"';
            for (; cell != end; ++cell) {
                if (*cell == '"')
                    *out++ = '"';
                const Utf8& entry = utf8[static_cast<unsigned char>(*cell)];
                std::memcpy(out, entry.bytes.data(), entry.bytes.size());
                out += entry.size;
            }
            if (quoted)
                *out++ = '"';
        }
        *out++ = '\n';
        used = size_t(out - buffer.get());
        if (used + recordRoom > capacity)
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
