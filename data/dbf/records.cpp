/*
 * Builds the bytes of a new dBase table, checks and parses the header of an existing one, and
 * implements Records. Records keeps a table's records as one byte array of recordLength-sized
 * slots. declaredHeaderLength checks the first 32 bytes and gives the full header's length, and
 * readLayout turns that full header into a Layout. Records::reset takes the Layout and picks the
 * code page from its language id; load or append then supply the records. Text reads trim the
 * bytes and decode them through that code page.
 */
#include "data/dbf/records.h"

#include "common/error.h"
#include "data/dbf/bytes.h"

#include <charconv>
#include <cstring>

namespace t7::dbf {

namespace {

// Every header error becomes a t7::Error whose text names the file and the reason.
Error damaged(const QString& name, const QString& why)
{
    return Error(QStringLiteral("%1 не является таблицей dBase: %2").arg(name, why));
}

bool knownVersion(unsigned char version)
{
    // dBase III/IV tables, with or without a memo file.
    return version == 0x03 || version == 0x04 || version == 0x83 || version == 0x8B;
}

} // namespace

QByteArray newTableBytes(const std::vector<FieldSpec>& specs, quint8 languageId, QDate today)
{
    // The header is 32 bytes, one descriptor per field, and the 0x0D terminator; a record is the
    // deletion flag plus each field's width. Fields of widths 10 and 5 give a 97-byte header,
    // 16-byte records and a 98-byte file ending in 0x1A.
    const int headerLength = kHeaderSize + kDescriptorSize * int(specs.size()) + 1;
    int recordLength = 1;
    for (const FieldSpec& spec : specs)
        recordLength += spec.width;
    // The buffer is zero-filled, so the record count at byte 4, each name's padding and each
    // descriptor's decimals byte stay 0.
    QByteArray bytes(headerLength + 1, '\0');
    char* data = bytes.data();
    data[0] = 0x03;
    putDate(data + 1, today);
    put16(data + 8, quint32(headerLength));
    put16(data + 10, quint32(recordLength));
    data[29] = char(languageId);
    for (size_t i = 0; i < specs.size(); ++i) {
        char* descriptor = data + kHeaderSize + kDescriptorSize * int(i);
        // Names are cut to 10 bytes, which leaves a zero at byte 10 to end readLayout's 11-byte
        // scan.
        const QByteArray name = specs[i].name.toUpper().toLatin1().left(10);
        std::memcpy(descriptor, name.constData(), size_t(name.size()));
        descriptor[11] = specs[i].type;
        descriptor[16] = char(specs[i].width);
    }
    data[headerLength - 1] = kTerminator;
    data[headerLength] = kEndOfFile;
    return bytes;
}

int declaredHeaderLength(QByteArrayView first, qint64 fileSize, const QString& name)
{
    if (fileSize < kHeaderSize + 1 || first.size() < kHeaderSize)
        throw damaged(name, QStringLiteral("файл слишком короткий"));
    if (!knownVersion(quint8(first[0])))
        throw damaged(name, QStringLiteral("неизвестная версия %1")
                                .arg(int(quint8(first[0])), 2, 16, QLatin1Char('0')));
    const int headerLength = int(get16(first.data() + 8));
    // The smallest header holds the 32-byte block, one descriptor and the terminator, 65 bytes. A
    // record needs the flag and at least one byte.
    if (headerLength < kHeaderSize + kDescriptorSize + 1 || headerLength > fileSize)
        throw damaged(name, QStringLiteral("неверная длина заголовка"));
    if (get16(first.data() + 10) < 2)
        throw damaged(name, QStringLiteral("неверная длина записи"));
    return headerLength;
}

Layout readLayout(QByteArrayView header, const QString& name)
{
    const char* bytes = header.data();
    const int headerLength = int(header.size());
    const auto pastHeader = [&name] {
        return damaged(name, QStringLiteral("описания полей выходят за заголовок"));
    };
    Layout layout;
    layout.headerLength = headerLength;
    layout.recordLength = int(get16(bytes + 10));
    int offset = 1;
    // The terminator is looked for at each 32-byte step. The check before it keeps that byte
    // inside the header, and the check after it lets only a whole descriptor be read.
    for (int at = kHeaderSize;; at += kDescriptorSize) {
        if (at >= headerLength)
            throw pastHeader();
        if (bytes[at] == kTerminator)
            break;
        if (at + kDescriptorSize > headerLength)
            throw pastHeader();
        const char* descriptor = bytes + at;
        Field field;
        // The name runs to its first zero byte, at most 11 bytes. Offsets start at 1, past the
        // deletion flag, and grow by each width.
        field.name = QString::fromLatin1(descriptor, qstrnlen(descriptor, 11));
        field.type = descriptor[11];
        field.width = quint8(descriptor[16]);
        field.decimals = quint8(descriptor[17]);
        field.offset = offset;
        if (field.name.isEmpty() || field.width == 0)
            throw damaged(name, QStringLiteral("неверное описание поля"));
        offset += field.width;
        layout.fields.push_back(std::move(field));
    }
    // The declared record length must be 1 plus the sum of the widths; fields of 10 and 5 need 16.
    if (layout.fields.empty() || offset != layout.recordLength)
        throw damaged(name, QStringLiteral("длина записи не совпадает с полями"));
    layout.languageId = quint8(bytes[29]);
    return layout;
}

void Records::reset(Layout layout)
{
    m_layout = std::move(layout);
    // The code page follows the layout's language id, so clear() falls back to the id of a default
    // Layout.
    m_codePage = &codePageForLanguageId(m_layout.languageId);
    m_bytes.clear();
    m_count = 0;
}

void Records::clear()
{
    reset(Layout{});
}

int Records::fieldIndex(QStringView name) const
{
    const std::vector<Field>& fields = m_layout.fields;
    // Callers name the fields as the file does, in capitals: that match is the quick one.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (name == fields[i].name)
            return int(i);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (name.compare(fields[i].name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void Records::load(QByteArray bytes, qint64 count)
{
    // bytes must hold count records of recordLength each, since data() indexes into it unchecked.
    m_bytes = std::move(bytes);
    m_count = count;
}

void Records::append(QByteArrayView record)
{
    // The record should be recordLength bytes, flag first, so the records after it stay aligned.
    m_bytes.append(record.data(), record.size());
    ++m_count;
}

qint64 Records::liveCount() const
{
    qint64 kept = 0;
    for (quint32 record = 0; record < quint32(m_count); ++record)
        kept += deleted(record) ? 0 : 1;
    return kept;
}

void Records::compact()
{
    const int length = m_layout.recordLength;
    qint64 placed = 0;
    // Live records slide down, in order, over the gaps. Each one's index drops by the number of
    // deleted records before it, so indexes taken before compact no longer name the same records.
    for (quint32 record = 0; record < quint32(m_count); ++record) {
        if (deleted(record))
            continue;
        if (placed != record)
            std::memmove(m_bytes.data() + placed * length, data(record), size_t(length));
        ++placed;
    }
    m_bytes.resize(placed * length);
    m_count = placed;
}

QString Records::text(const char* record, int field) const
{
    const QByteArrayView bytes = cellBytes(record, field);
    return m_codePage->decode(bytes.data(), bytes.size());
}

QString Records::decode(QByteArrayView bytes) const
{
    // Trailing blanks and zero bytes are dropped, as for a text cell; leading bytes are kept.
    return m_codePage->decode(bytes.data(),
                              qsizetype(trimmedLength(bytes.data(), size_t(bytes.size()))));
}

std::optional<int> Records::parseInteger(const char* data, int width)
{
    const char* begin = data;
    const char* end = data + width;
    // Blanks come off both ends, and trailing zero bytes too; what remains must parse whole as an
    // int. "  -42" gives -42, while "1.5", "4 2" or a value beyond int's range gives nothing, and
    // from_chars also refuses a leading plus sign.
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\0'))
        --end;
    if (begin == end)
        return std::nullopt;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace t7::dbf
