#pragma once

#include <QString>

namespace t7::report {

// Whether every XML part of the ZIP package (a workbook) at `path` is whole: it inflates to
// its stored size and closes its first element. The workbook library does not check its
// own temporary files, so where they were cut short (a full disk, a file size limit) a part
// ends early; this finds it.
bool xmlPartsComplete(const QString& path);

} // namespace t7::report
