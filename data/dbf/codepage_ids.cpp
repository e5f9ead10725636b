#include "data/dbf/codepage_ids.h"

#include "data/dbf/codepage_tables.h"

namespace t7::dbf {

namespace {

struct Known
{
    std::uint8_t id;
    int page;
};

// The published dBase language driver ids of the code pages this program reads.
constexpr Known kIds[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x09, 437},  {0x0A, 850},  {0x0B, 437}, {0x0D, 437},
    {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},  {0x12, 850},  {0x14, 850}, {0x15, 437},
    {0x16, 850},  {0x17, 850},  {0x18, 437},  {0x19, 437},  {0x1A, 850},  {0x1B, 437}, {0x1D, 850},
    {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},  {0x25, 850},  {0x26, 866}, {0x37, 850},
    {0x40, 852},  {0x4D, 936},  {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x64, 852}, {0x65, 866},
    {0xC8, 1250}, {0xC9, 1251}, {0x00, 1251},
};

constexpr PageTable kTables[] = {
    {437, tables::cp437},   {850, tables::cp850},   {866, tables::cp866},
    {1250, tables::cp1250}, {1251, tables::cp1251}, {1252, tables::cp1252},
};

const PageTable* tableOf(int number)
{
    for (const PageTable& table : kTables)
        if (table.number == number)
            return &table;
    return nullptr;
}

} // namespace

PageTable pageTableForLanguageId(std::uint8_t id)
{
    // An id whose code page this program has no table of (852, 860, 936) reads as an
    // unknown one does.
    for (const Known& known : kIds)
        if (known.id == id)
            if (const PageTable* table = tableOf(known.page))
                return *table;
    return *tableOf(1251);
}

} // namespace t7::dbf
