#pragma once

// The code pages dBase language driver ids name, as tables of UTF-16 characters.

#include <cstdint>

namespace t7::dbf {

constexpr std::uint8_t kLanguageIdWindows1251 = 0xC9;

// A single-byte code page: the lower half is ASCII, the upper half (0x80-0xFF) comes from
// `upper`, where 0xFFFD marks a byte the code page leaves undefined.
struct PageTable
{
    int number;
    const char16_t* upper;
};

// The code page a dBase language driver id names; ids this program does not know, and 0,
// read as Windows-1251.
PageTable pageTableForLanguageId(std::uint8_t id);

} // namespace t7::dbf
