#pragma once

#include <functional>
#include <string_view>

namespace t7::cli {

// `list --csv` of an ordinary data file before any of Qt is loaded: lab scripts list many
// small files, and for them loading Qt would take most of the time. Writes exactly what the
// full command writes and returns true; returns false, having written nothing, for anything
// else: a file it cannot read whole at once, one larger than a few mebibytes, one that is no
// measurement table. The full command then runs, and says what is wrong.
bool quickListCsv(const char* path, const std::function<void(std::string_view)>& write);

} // namespace t7::cli
