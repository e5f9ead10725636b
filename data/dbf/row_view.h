#pragma once

#include "data/dbf/records.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace t7::dbf {

// A filter on one field: only the rows whose field holds one value pass.
struct RowCondition
{
    int field = -1;
    QByteArray text;           // a text field's value, as stored
    std::optional<int> number; // a numeric field's value
    bool matchesNothing = false;
};

// The rows a table shows: its live records that pass the filter, in file order or in a
// tag's order, and a cursor on one of them.
class RowView
{
public:
    // Fetches the rows afresh; the cursor stays on `stayOn` where that is still shown, and
    // goes to the first row otherwise.
    void rebuild(const Records& records, const std::vector<quint32>* tagOrder,
                 std::optional<quint32> stayOn);
    void clear();
    void setCondition(std::optional<RowCondition> condition) { m_condition = std::move(condition); }
    bool passes(const Records& records, quint32 record) const;

    const std::vector<quint32>& order() const { return m_order; }
    bool empty() const { return m_order.empty(); }
    // The record (0-based) under the cursor; nothing when no row is shown.
    std::optional<quint32> current() const
    {
        if (m_order.empty())
            return std::nullopt;
        return m_order[size_t(m_pos)];
    }
    qint64 position() const { return m_order.empty() ? -1 : m_pos; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    void first();
    void last();
    void next();
    void prior();
    void goToPosition(qint64 position);
    bool goToRecord(quint32 record);
    // The row under the cursor is gone (deleted); the cursor stays where it was, or on the
    // new last row.
    void removeCurrent();
    // A new record shown at the end, with the cursor on it.
    void appendShown(quint32 record);

private:
    std::optional<RowCondition> m_condition;
    std::vector<quint32> m_order;
    qint64 m_pos = 0;
    bool m_bof = true;
    bool m_eof = true;
};

} // namespace t7::dbf
