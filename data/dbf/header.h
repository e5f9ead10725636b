#pragma once

// The bytes of the dBase format: the header's numbers, the marks, a field's bytes in a record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t7::dbf {

// The dBase file format (version 0x03, no memo): a 32-byte header, 32-byte field
// descriptors ended by 0x0D, the records each led by its deletion flag, and 0x1A at the end.
constexpr int kHeaderSize = 32;
constexpr int kDescriptorSize = 32;
constexpr char kLive = ' ';
constexpr char kDeleted = '*';
constexpr char kTerminator = 0x0D;
constexpr char kEndOfFile = 0x1A;

// Little-endian numbers inside file headers.
inline void put16(char* at, std::uint32_t value)
{
    at[0] = char(value & 0xFF);
    at[1] = char((value >> 8) & 0xFF);
}

inline void put32(char* at, std::uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

inline std::uint32_t get16(const char* at)
{
    return std::uint32_t(static_cast<unsigned char>(at[0])) |
           std::uint32_t(static_cast<unsigned char>(at[1])) << 8;
}

inline std::uint32_t get32(const char* at)
{
    return get16(at) | get16(at + 2) << 16;
}

// Whether a field of the file serves where the program requires one of `needType` with at
// most `maxWidth` bytes; a number must be whole.
constexpr bool fieldMeets(char type, int width, int decimals, char needType, int maxWidth)
{
    return type == needType && width <= maxWidth && !(needType == 'N' && decimals != 0);
}

// Length without the trailing blanks and zero bytes.
inline std::size_t trimmedLength(const char* data, std::size_t width)
{
    while (width > 0 && (data[width - 1] == ' ' || data[width - 1] == '\0'))
        --width;
    return width;
}

// A field's bytes in a record as its text is read: without the blanks around a number and
// the trailing blanks of a text.
struct Cell
{
    const char* data;
    std::size_t size;
};
inline Cell cellOf(const char* record, char type, int offset, int width)
{
    const char* data = record + offset;
    std::size_t size = std::size_t(width);
    if (type == 'N') // numbers stand right-aligned
        while (size > 0 && *data == ' ') {
            ++data;
            --size;
        }
    return {data, trimmedLength(data, size)};
}

} // namespace t7::dbf
