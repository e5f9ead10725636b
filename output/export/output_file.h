#pragma once

// The file an export writes, below both of its writers (the workbook's and the CSV's).

#include <QString>

#include <memory>

namespace t7 {
class FileBeside;
}

namespace t7::report {

// Checks that a file of this name can be written without touching one that is there:
// nothing when it can, else the reason in the program's words (a folder of that name, a
// missing or read-only folder, a workbook held open by a spreadsheet application).
QString cannotCreateReason(const QString& path);

// "Cannot create file "NAME". Reason."
QString cannotCreateMessage(const QString& path, const QString& reason);

// The new file an output is written to beside `path`, put in its place when whole; throws
// t7::Error with cannotCreateMessage() when the output cannot be written there.
std::unique_ptr<FileBeside> createOutput(const QString& path);

} // namespace t7::report
