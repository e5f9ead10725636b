/*
 * Keeps record indexes ordered by one field of a table, ascending or descending, with ties broken
 * by record index so the order is total and repeatable. sort builds the whole order at once, while
 * place and unplace adjust it for a single record and need it already sorted. info and indexFile
 * turn the order into an index file through buildMdx. fromIndex accepts a tag read from such a
 * file only when its field still fits, then sorts the records afresh.
 */
#include "data/dbf/sort_tag.h"

#include <algorithm>
#include <cstring>

namespace t7::dbf {

SortTag::SortTag(QString name, int field, bool descending)
    : m_name(name.toUpper()), m_field(field), m_descending(descending)
{}

bool SortTag::less(const Records& records, quint32 a, quint32 b) const
{
    const Field& f = records.fields()[size_t(m_field)];
    int order = 0;
    if (f.type == 'N') {
        // A blank or unparsable number sorts as 0. Text is compared byte by byte over the full
        // width.
        const int x = records.integer(a, m_field).value_or(0);
        const int y = records.integer(b, m_field).value_or(0);
        order = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        order =
            std::memcmp(records.data(a) + f.offset, records.data(b) + f.offset, size_t(f.width));
    }
    if (m_descending)
        order = -order;
    // Ties go to the lower record index in both directions, because this step comes after the
    // flip.
    return order != 0 ? order < 0 : a < b;
}

void SortTag::sort(const Records& records)
{
    // The order less() defines, found faster: each record's key (of a text, its first eight
    // bytes) as one number that orders as the key does, beside the record, so the sort runs
    // over this compact array rather than reaching into the records for every comparison.
    struct Entry
    {
        quint64 key;
        quint32 record;
    };
    const Field& f = records.fields()[size_t(m_field)];
    const bool numeric = f.type == 'N';
    const bool descending = m_descending;
    const int prefix = std::min(f.width, 8);
    const auto count = quint32(records.count());
    std::vector<Entry> entries(count);
    for (quint32 i = 0; i < count; ++i) {
        quint64 key = 0;
        if (numeric) {
            // Flipping the sign bit makes unsigned order match signed order: -1 becomes
            // 0x7FFFFFFF, which sorts below 0 as 0x80000000.
            key = quint32(records.integer(i, m_field).value_or(0)) ^ 0x80000000u;
        } else {
            const auto* bytes = reinterpret_cast<const unsigned char*>(records.data(i) + f.offset);
            for (int b = 0; b < prefix; ++b)
                key = key << 8 | bytes[b];
            // Moving a short prefix to the top keeps the unsigned comparison in memcmp order; a
            // 3-byte field moves up by 40 bits.
            key <<= 8 * (8 - prefix);
        }
        // ~key reverses the order of the keys, matching the flip in less().
        entries[i] = {descending ? ~key : key, i};
    }
    const int rest = numeric ? 0 : f.width - prefix;
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.key != b.key)
            return a.key < b.key;
        // Equal prefixes fall back to the remaining bytes, reversed for descending, then to the
        // record index, ending exactly as less() does.
        if (rest > 0) {
            const int order = std::memcmp(records.data(a.record) + f.offset + prefix,
                                          records.data(b.record) + f.offset + prefix, size_t(rest));
            if (order != 0)
                return descending ? order > 0 : order < 0;
        }
        return a.record < b.record;
    });
    m_entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        m_entries[i] = entries[i].record;
}

void SortTag::place(const Records& records, quint32 record)
{
    // lower_bound with less() needs m_entries sorted over the records' current bytes, including
    // this record's own. The record goes before the first entry that less() does not put before
    // it.
    const auto at = std::lower_bound(
        m_entries.begin(), m_entries.end(), record,
        [this, &records](quint32 entry, quint32 value) { return less(records, entry, value); });
    m_entries.insert(at, record);
}

void SortTag::unplace(quint32 record)
{
    // A linear search; a record that is not in the order is ignored.
    const auto at = std::find(m_entries.begin(), m_entries.end(), record);
    if (at != m_entries.end())
        m_entries.erase(at);
}

MdxTag SortTag::info(const Records& records) const
{
    const Field& field = records.fields()[size_t(m_field)];
    MdxTag info;
    info.name = m_name.toUpper();
    info.expression = field.name.toUpper();
    info.keyType = field.type == 'N' ? 'N' : 'C';
    info.descending = m_descending;
    info.keyLength = field.type == 'N' ? kNumericKeyLength : field.width;
    return info;
}

QByteArray SortTag::indexFile(const Records& records, const QString& tableBaseName,
                              QDate today) const
{
    const Field& f = records.fields()[size_t(m_field)];
    return buildMdx(
        tableBaseName, info(records), m_entries,
        [this, &records, &f](quint32 record, char* out) {
            // Numbers become the 12-byte BCD key. Text keys are the raw field bytes, whose width
            // equals the keyLength that info() reports.
            if (f.type == 'N')
                encodeNumericKey(records.integer(record, m_field).value_or(0), out);
            else
                std::memcpy(out, records.data(record) + f.offset, size_t(f.width));
        },
        today);
}

std::optional<SortTag> SortTag::fromIndex(const MdxTag& found, const Records& records)
{
    const int field = records.fieldIndex(found.expression);
    if (field < 0)
        return std::nullopt;
    const Field& f = records.fields()[size_t(field)];
    // A numeric key needs a numeric field; a text key needs a non-numeric field of exactly the
    // key's width.
    const bool fits =
        found.keyType == 'N' ? f.type == 'N' : f.type != 'N' && found.keyLength == f.width;
    if (!fits)
        return std::nullopt;
    // The order comes from the records themselves, so it is true even if the file is stale.
    SortTag tag(found.name, field, found.descending);
    // Keeps the name as the file spells it, replacing the constructor's upper-cased copy.
    tag.m_name = found.name;
    tag.sort(records);
    return tag;
}

} // namespace t7::dbf
