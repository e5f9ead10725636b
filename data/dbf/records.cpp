#include "data/dbf/records.h"

#include "common/error.h"
#include "data/dbf/bytes.h"

#include <charconv>
#include <cstring>

namespace t7::dbf {

namespace {

Error damaged(const QString& name, const QString& why)
{
    return Error(QStringLiteral("%1 не является таблицей dBase: %2").arg(name, why));
}

// Throws when bytes of the file `name` are no dBase header.
void require(HeaderFault fault, const QString& name, QByteArrayView header)
{
    switch (fault) {
    case HeaderFault::None:
        return;
    case HeaderFault::TooShort:
        throw damaged(name, QStringLiteral("файл слишком короткий"));
    case HeaderFault::UnknownVersion:
        throw damaged(name, QStringLiteral("неизвестная версия %1")
                                .arg(int(quint8(header[0])), 2, 16, QLatin1Char('0')));
    case HeaderFault::BadHeaderLength:
        throw damaged(name, QStringLiteral("неверная длина заголовка"));
    case HeaderFault::BadRecordLength:
        throw damaged(name, QStringLiteral("неверная длина записи"));
    case HeaderFault::DescriptorsPastHeader:
        throw damaged(name, QStringLiteral("описания полей выходят за заголовок"));
    case HeaderFault::BadDescriptor:
        throw damaged(name, QStringLiteral("неверное описание поля"));
    case HeaderFault::RecordLengthMismatch:
        throw damaged(name, QStringLiteral("длина записи не совпадает с полями"));
    }
}

} // namespace

QByteArray newTableBytes(const std::vector<FieldSpec>& specs, quint8 languageId, QDate today)
{
    const int headerLength = kHeaderSize + kDescriptorSize * int(specs.size()) + 1;
    int recordLength = 1;
    for (const FieldSpec& spec : specs)
        recordLength += spec.width;
    QByteArray bytes(headerLength + 1, '\0');
    char* data = bytes.data();
    data[0] = 0x03;
    putDate(data + 1, today);
    put16(data + 8, quint32(headerLength));
    put16(data + 10, quint32(recordLength));
    data[29] = char(languageId);
    for (size_t i = 0; i < specs.size(); ++i) {
        char* descriptor = data + kHeaderSize + kDescriptorSize * int(i);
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
    int headerLength = 0;
    require(dbf::declaredHeaderLength(first.data(), size_t(first.size()), fileSize, headerLength),
            name, first);
    return headerLength;
}

Layout readLayout(QByteArrayView header, const QString& name)
{
    HeaderLayout read;
    require(parseLayout(header.data(), int(header.size()), read), name, header);
    Layout layout;
    layout.headerLength = read.headerLength;
    layout.recordLength = read.recordLength;
    layout.languageId = read.languageId;
    for (const HeaderField& field : read.fields)
        layout.fields.push_back({QString::fromLatin1(field.name), field.type, field.width,
                                 field.decimals, field.offset});
    return layout;
}

void Records::reset(Layout layout)
{
    m_layout = std::move(layout);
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
    m_bytes = std::move(bytes);
    m_count = count;
}

void Records::append(QByteArrayView record)
{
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
    return m_codePage->decode(bytes.data(),
                              qsizetype(trimmedLength(bytes.data(), size_t(bytes.size()))));
}

std::optional<int> Records::parseInteger(const char* data, int width)
{
    const char* begin = data;
    const char* end = data + width;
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
