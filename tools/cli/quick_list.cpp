/*
 * Lists a small data file as CSV straight from its bytes. The file is read whole, its header is
 * parsed, and the header must hold every measurement field with a fitting type and width. Each
 * record not marked deleted then goes to a CSV writer, which decodes text with the code page the
 * header's language id names. quickListCsv returns false with nothing written if the file is not a
 * regular file, is larger than kQuickLimit, cannot be read whole, or fails any header check.
 */
#include "tools/cli/quick_list.h"

#include "data/dbf/codepage_ids.h"
#include "data/dbf/csv_rows.h"
#include "data/dbf/header.h"
#include "data/measurement_fields.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace t7::cli {

namespace {

// Files up to this size are read whole, so that nothing can fail once the output has begun.
constexpr std::int64_t kQuickLimit = std::int64_t(8) << 20;

bool sameLetters(std::string_view a, std::string_view b)
{
    // Only ASCII capitals fold, so names that differ in any other byte never match.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The field a name finds, as the table finds it: the file's capitals first, then any case.
const dbf::HeaderField* fieldNamed(const dbf::HeaderLayout& layout, std::string_view name)
{
    // The exact pass comes first, so with fields Ab and AB in that order, the name AB finds the
    // second field and not the first.
    for (const dbf::HeaderField& field : layout.fields)
        if (field.name == name)
            return &field;
    for (const dbf::HeaderField& field : layout.fields)
        if (sameLetters(field.name, name))
            return &field;
    return nullptr;
}

bool readWhole(const char* path, std::string& bytes)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"),
                                                               &std::fclose);
    struct stat info
    {};
    // A folder, a pipe or a device is left to the full command, which refuses it.
    if (!file || ::fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kQuickLimit)
        return false;
    // st_size is already bounded by kQuickLimit, 8 << 20 = 8388608 bytes, so it fits size_t.
    bytes.resize(std::size_t(info.st_size));
    // A short read counts as failure, so a file that shrank after fstat is not listed.
    return std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

} // namespace

bool quickListCsv(const char* path, const std::function<void(std::string_view)>& write)
{
    std::string bytes;
    if (!readWhole(path, bytes))
        return false;
    const auto size = std::int64_t(bytes.size());
    int headerLength = 0;
    dbf::HeaderLayout layout;
    if (dbf::declaredHeaderLength(bytes.data(), bytes.size(), size, headerLength) !=
            dbf::HeaderFault::None ||
        dbf::parseLayout(bytes.data(), headerLength, layout) != dbf::HeaderFault::None)
        return false;
    for (const MeasurementField& need : kMeasurementFields) {
        const dbf::HeaderField* field = fieldNamed(layout, need.name);
        if (!field || !dbf::fieldMeets(field->type, field->width, field->decimals, need.type,
                                       maxOpenWidth(need.type)))
            return false;
    }
    const int recordLength = layout.recordLength;
    // Integer division drops trailing bytes short of a record. For example, 1000 bytes, a 200-byte
    // header and 60-byte records give 800 / 60 = 13 records, with 20 bytes left unread.
    const std::int64_t count = (size - headerLength) / recordLength;
    dbf::CsvRowWriter rows(std::move(layout.fields),
                           dbf::pageTableForLanguageId(layout.languageId).upper, write);
    for (std::int64_t i = 0; i < count; ++i) {
        const char* record = bytes.data() + headerLength + i * recordLength;
        // Records with the deletion mark are skipped, but the scan still steps over them by
        // recordLength.
        if (record[0] != dbf::kDeleted)
            rows.record(record);
    }
    // Without finish, whatever the writer still holds would not reach write.
    rows.finish();
    return true;
}

} // namespace t7::cli
