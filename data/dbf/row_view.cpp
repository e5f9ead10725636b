/*
 * Builds and moves through the list of record indexes a table shows. rebuild fills m_order with
 * the records that passes accepts, in tag order when one is given and in file order otherwise,
 * then places the cursor. The moves change m_pos within m_order. first and last raise the bof or
 * eof flag for their own end, and next and prior raise it when they cannot move further.
 */
#include "data/dbf/row_view.h"

#include <algorithm>

namespace t7::dbf {

bool RowView::passes(const Records& records, quint32 record) const
{
    if (records.deleted(record))
        return false;
    if (!m_condition)
        return true;
    const RowCondition& condition = *m_condition;
    if (condition.matchesNothing)
        return false;
    // A blank or unparsable number field gives nothing, which never equals the wanted number.
    if (condition.number)
        return records.integer(record, condition.field) == condition.number;
    // Only trailing blanks are dropped, and the bytes must equal the stored text exactly, case
    // included.
    QByteArrayView raw = records.raw(record, condition.field);
    while (!raw.isEmpty() && raw.back() == ' ')
        raw.chop(1);
    return raw == QByteArrayView(condition.text);
}

void RowView::rebuild(const Records& records, const std::vector<quint32>* tagOrder,
                      std::optional<quint32> stayOn)
{
    m_order.clear();
    m_order.reserve(size_t(records.count()));
    if (tagOrder) {
        for (quint32 record : *tagOrder) {
            if (passes(records, record))
                m_order.push_back(record);
        }
    } else {
        for (quint32 record = 0; record < quint32(records.count()); ++record) {
            if (passes(records, record))
                m_order.push_back(record);
        }
    }
    if (stayOn) {
        // Keeping the cursor in place costs a linear search of the new order.
        const auto hit = std::find(m_order.begin(), m_order.end(), *stayOn);
        if (hit != m_order.end()) {
            m_pos = hit - m_order.begin();
            m_bof = m_eof = false;
            return;
        }
    }
    first();
}

void RowView::clear()
{
    m_order.clear();
    m_pos = 0;
    m_bof = m_eof = true;
}

void RowView::first()
{
    m_pos = 0;
    // Row 0 is shown with bof raised; eof is raised only when nothing is shown. last() mirrors
    // this at the other end.
    m_bof = true;
    m_eof = m_order.empty();
}

void RowView::last()
{
    m_pos = m_order.empty() ? 0 : qint64(m_order.size()) - 1;
    m_eof = true;
    m_bof = m_order.empty();
}

void RowView::next()
{
    // At the last row the cursor stays where it is and only eof is raised; prior does the same at
    // row 0 with bof.
    if (m_pos + 1 < qint64(m_order.size())) {
        ++m_pos;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

void RowView::prior()
{
    if (m_pos > 0 && !m_order.empty()) {
        --m_pos;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

void RowView::goToPosition(qint64 position)
{
    if (m_order.empty())
        return;
    m_pos = std::clamp<qint64>(position, 0, qint64(m_order.size()) - 1);
    m_bof = m_eof = false;
}

bool RowView::goToRecord(quint32 record)
{
    const auto hit = std::find(m_order.begin(), m_order.end(), record);
    if (hit == m_order.end())
        return false;
    goToPosition(hit - m_order.begin());
    return true;
}

void RowView::removeCurrent()
{
    if (m_order.empty())
        return;
    m_order.erase(m_order.begin() + m_pos);
    if (m_order.empty())
        first();
    else {
        // Erasing shifts the later rows down, so the same position now holds the next row. Only at
        // the end does the cursor step back onto the new last row.
        m_pos = std::min<qint64>(m_pos, qint64(m_order.size()) - 1);
        m_bof = m_eof = false;
    }
}

void RowView::appendShown(quint32 record)
{
    m_order.push_back(record);
    m_pos = qint64(m_order.size()) - 1;
    m_bof = m_eof = false;
}

} // namespace t7::dbf
