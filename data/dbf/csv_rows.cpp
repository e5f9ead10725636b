#include "data/dbf/csv_rows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace t7::dbf {

namespace {

// A character of the Basic Multilingual Plane as UTF-8; returns the byte count.
unsigned char putUtf8(char16_t c, char* out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | c >> 12);
    out[1] = char(0x80 | (c >> 6 & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
}

} // namespace

// Each byte of the file's code page goes out as UTF-8 straight from a table into a buffer
// that has room for the longest record, quoting is decided on the way, and the text leaves in
// large pieces.
bool csvFormula(const char* begin, const char* end)
{
    if (begin == end)
        return false;
    const char first = *begin;
    if (first != '=' && first != '+' && first != '-' && first != '@' && first != '\t' &&
        first != '\r')
        return false;
    // A signed number, such as -0,25, stays as it is (blanks after it are no part of it).
    while (end - begin > 1 && (end[-1] == ' ' || end[-1] == '\0'))
        --end;
    const char* at = begin + 1;
    int digits = 0;
    bool point = false;
    for (; at != end; ++at) {
        if (*at >= '0' && *at <= '9')
            ++digits;
        else if ((*at == ',' || *at == '.') && !point)
            point = true;
        else
            break;
    }
    return !((first == '+' || first == '-') && at == end && digits > 0);
}

CsvRowWriter::CsvRowWriter(std::vector<Field> fields, const char16_t* upper,
                           std::function<void(std::string_view)> write, bool raw)
    : m_fields(std::move(fields)), m_write(std::move(write)), m_raw(raw)
{
    // A zero byte is no character.
    for (int byte = 1; byte < 256; ++byte) {
        Utf8& entry = m_utf8[std::size_t(byte)];
        entry.size = putUtf8(byte < 0x80 ? char16_t(byte) : upper[byte - 0x80], entry.bytes.data());
    }
    std::string header;
    for (std::size_t f = 0; f < m_fields.size(); ++f) {
        if (f > 0)
            header += ',';
        header += m_fields[f].name.toStdString();
        // Every byte three of UTF-8 or a doubled quote, the quotes around, the formula's
        // apostrophe and a comma.
        m_recordRoom += 3 * std::size_t(m_fields[f].width) + 4;
    }
    header += '\n';
    // The line's end, and the last copy's spare byte.
    m_recordRoom += 2;
    // Not filled in: the pages are touched only as the text reaches them.
    m_capacity = std::max<std::size_t>(std::size_t(1) << 20, header.size()) + m_recordRoom;
    m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
    m_used = header.copy(m_buffer.get(), header.size());
}

void CsvRowWriter::record(const char* data)
{
    char* out = m_buffer.get() + m_used;
    for (std::size_t f = 0; f < m_fields.size(); ++f) {
        if (f > 0)
            *out++ = ',';
        const Field& field = m_fields[f];
        const Cell bytes = cellOf(data, field.type, field.offset, field.width);
        const char* cell = bytes.data;
        const char* end = cell + bytes.size;
        // A control character keeps its byte, inside quotes.
        const bool quoted = std::any_of(cell, end, [](char c) {
            return c == ',' || c == '"' || (c >= 0 && c < 0x20 && c != 0) || c == 0x7f;
        });
        if (quoted)
            *out++ = '"';
        if (!m_raw && csvFormula(cell, end))
            *out++ = '\'';
        for (; cell != end; ++cell) {
            if (*cell == '"')
                *out++ = '"';
            const Utf8& entry = m_utf8[static_cast<unsigned char>(*cell)];
            std::memcpy(out, entry.bytes.data(), entry.bytes.size());
            out += entry.size;
        }
        if (quoted)
            *out++ = '"';
    }
    *out++ = '\n';
    m_used = std::size_t(out - m_buffer.get());
    if (m_used + m_recordRoom > m_capacity)
        flush();
}

void CsvRowWriter::finish()
{
    flush();
}

void CsvRowWriter::flush()
{
    const std::size_t used = std::exchange(m_used, 0);
    m_write(std::string_view(m_buffer.get(), used));
}

} // namespace t7::dbf
