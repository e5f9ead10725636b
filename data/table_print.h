#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace t7 {

// The rows of a data file as plain text for other tools, read a block of records at a time
// so that memory stays small whatever the file's size. Both throw t7::Error as opening the
// file does.

// Every field, in file order, as CSV: UTF-8, ',' between fields, no byte order mark, the
// field names first. A value with a comma, a quote or a control character is quoted; its
// bytes are kept; one a spreadsheet would take for a formula gets an apostrophe in front
// unless `raw`. `write` receives the text in pieces of up to about a megabyte.
void writeRowsCsv(const QString& path, const std::function<void(std::string_view)>& write,
                  bool raw = false);

// Every field as a column as wide as its widest value, one line a row after the names; a
// stored control character shows as an escape (\x1b), so it cannot drive a terminal.
// Returns the row count.
qint64 printRowsTable(const QString& path, const std::function<void(const QString&)>& line);

// A stored text as a terminal may show it: a control character (C0, DEL or C1) as an
// escape (\x1b), so that it cannot drive the terminal; zero bytes left out.
QString terminalSafe(QString text);

} // namespace t7
