/*
 * Checks a dBase header in two stages. declaredHeaderLength checks the fixed part and sets the
 * header length. parseLayout then reads the field descriptors up to the terminator, giving each
 * field an offset that starts after the record's first byte.
 */
#include "data/dbf/header.h"

#include <algorithm>
#include <utility>

namespace t7::dbf {

namespace {

bool knownVersion(unsigned char version)
{
    // dBase III/IV tables, with or without a memo file.
    return version == 0x03 || version == 0x04 || version == 0x83 || version == 0x8B;
}

} // namespace

HeaderFault declaredHeaderLength(const char* first, std::size_t size, std::int64_t fileSize,
                                 int& headerLength)
{
    // The file must be at least one byte longer than the fixed header part.
    if (fileSize < kHeaderSize + 1 || size < std::size_t(kHeaderSize))
        return HeaderFault::TooShort;
    if (!knownVersion(static_cast<unsigned char>(first[0])))
        return HeaderFault::UnknownVersion;
    headerLength = int(get16(first + 8));
    // The header must hold the fixed part, at least one descriptor and the terminator byte.
    if (headerLength < kHeaderSize + kDescriptorSize + 1 || headerLength > fileSize)
        return HeaderFault::BadHeaderLength;
    if (get16(first + 10) < 2)
        return HeaderFault::BadRecordLength;
    return HeaderFault::None;
}

HeaderFault parseLayout(const char* header, int headerLength, HeaderLayout& layout)
{
    layout = HeaderLayout{};
    layout.headerLength = headerLength;
    layout.recordLength = int(get16(header + 10));
    int offset = 1;
    for (int at = kHeaderSize;; at += kDescriptorSize) {
        // Reaching the declared header end without a terminator is a fault.
        if (at >= headerLength)
            return HeaderFault::DescriptorsPastHeader;
        if (header[at] == kTerminator)
            break;
        if (at + kDescriptorSize > headerLength)
            return HeaderFault::DescriptorsPastHeader;
        const char* descriptor = header + at;
        HeaderField field;
        field.name.assign(descriptor, std::find(descriptor, descriptor + 11, 0));
        field.type = descriptor[11];
        field.width = static_cast<unsigned char>(descriptor[16]);
        field.decimals = static_cast<unsigned char>(descriptor[17]);
        field.offset = offset;
        if (field.name.empty() || field.width == 0)
            return HeaderFault::BadDescriptor;
        offset += field.width;
        layout.fields.push_back(std::move(field));
    }
    // For example, fields of widths 10 and 5 end at offset 16, so the declared record length must
    // be 16.
    if (layout.fields.empty() || offset != layout.recordLength)
        return HeaderFault::RecordLengthMismatch;
    layout.languageId = static_cast<unsigned char>(header[29]);
    return HeaderFault::None;
}

} // namespace t7::dbf
