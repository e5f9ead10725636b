#pragma once

#include "data/dbf/mdx.h"
#include "data/dbf/records.h"

#include <QString>

#include <optional>
#include <vector>

namespace t7::dbf {

// The one index tag of a table: every record, deleted ones too, in the order of one field's
// key (texts by their bytes, numbers by value), ties in file order.
class SortTag
{
public:
    SortTag(QString name, int field, bool descending);

    const QString& name() const { return m_name; }
    int field() const { return m_field; }
    bool descending() const { return m_descending; }
    const std::vector<quint32>& entries() const { return m_entries; }

    // Puts every record in key order afresh.
    void sort(const Records& records);
    // Puts one record (a new one, or one whose key changed) in its place.
    void place(const Records& records, quint32 record);
    void unplace(quint32 record);

    // The tag as the production index describes it, and the whole index file.
    MdxTag info(const Records& records) const;
    QByteArray indexFile(const Records& records, const QString& tableBaseName, QDate today) const;
    // The tag an index file describes, sorted; nothing when it does not fit the fields.
    static std::optional<SortTag> fromIndex(const MdxTag& found, const Records& records);

private:
    bool less(const Records& records, quint32 a, quint32 b) const;

    QString m_name;
    int m_field = 0;
    bool m_descending = false;
    std::vector<quint32> m_entries;
};

} // namespace t7::dbf
