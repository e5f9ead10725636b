#pragma once

#include "data/dbf/table.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace t7 {

constexpr int kArchiveRecordSize = 22;
constexpr int kArchiveHeadSize = 4;
constexpr int kMaxArchiveRecords = 2978; // the last one ends at offset 65,519

// The texts a record's values become.
QString valueText(quint16 value);    // ST: "0,0" only for 0
QString measuredText(quint16 value); // T_1, T_2, F
// P_1 (1000), P_2 and T_3 (10), with the regional settings' decimal separator unless one is
// given.
QString scaledText(quint16 value, int div, QChar separator = QChar());
QString timeText(quint8 hours, quint8 minutes, quint8 seconds);
QString dateText(quint8 day, quint8 month, quint8 year);

// The decimal separator the rows of an open measurement table already use in their fractions
// (P_1, P_2, T_3), the latest row first; nothing when none shows one ("0,0" is written with a
// comma whatever the settings, so it tells nothing).
std::optional<QChar> separatorInUse(const dbf::Table& table);

// Turns the archive in the device image into rows of the open measurement table: every
// record (fresh mode) or those later than the table's last row (append mode), an appended
// row's fractions written with the separator the file's rows already use. Sets
// `archiveCount` to the archive's record count n; returns how many rows were appended.
// Throws t7::Error on a record beyond the image and, in append mode, on a date or time that
// is not a real one; rows posted before stay in the file.
int flash2pvk01(dbf::Table& table, QByteArrayView image, bool append, quint16& archiveCount);

} // namespace t7
