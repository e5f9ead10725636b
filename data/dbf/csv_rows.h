#pragma once

// Records as CSV lines.

#include "data/dbf/records.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace t7::dbf {

// Every field of each record given, in file order: UTF-8, ',' between fields, no byte order
// mark, the field names first. A value with a comma, a quote or a control character is
// quoted; its bytes are kept. A value a spreadsheet would take for a formula (it starts with
// =, +, -, @, a tab or a carriage return and is no number) gets an apostrophe in front, as
// the export's CSV does, unless `raw`. `write` receives the text in pieces of up to about a
// mebibyte, the last one when finish() is called.
class CsvRowWriter
{
public:
    // `upper`: the upper half of the file's code page (PageTable).
    CsvRowWriter(std::vector<Field> fields, const char16_t* upper,
                 std::function<void(std::string_view)> write, bool raw = false);
    CsvRowWriter(const CsvRowWriter&) = delete;
    CsvRowWriter& operator=(const CsvRowWriter&) = delete;

    void record(const char* data);
    void finish();

private:
    void flush();

    // A byte of the code page as UTF-8: at most three bytes, as the code pages hold only
    // characters of the Basic Multilingual Plane; all four are copied at once.
    struct Utf8
    {
        std::array<char, 4> bytes{};
        unsigned char size = 0;
    };
    std::array<Utf8, 256> m_utf8;
    std::vector<Field> m_fields;
    std::function<void(std::string_view)> m_write;
    bool m_raw = false;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
    std::size_t m_recordRoom = 0;
};

// Whether a spreadsheet opening CSV text would take the cell [begin, end) for a formula.
bool csvFormula(const char* begin, const char* end);

} // namespace t7::dbf
