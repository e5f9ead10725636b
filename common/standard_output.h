#pragma once

// Without Qt, as system_error.h.

#include <string_view>

namespace t7 {

// Where a command takes an output file, this name means standard output, as with other tools.
constexpr std::string_view kStandardOutputName = "-";

// Bytes on standard output. A write that fails (a full disk under a redirection) is kept,
// so that the program can end with a message instead of a truncated file reported as done.
void writeStandardOutput(std::string_view bytes);
// Flushes standard output: 0 when everything written went out, else the error number of the
// first write that failed.
int finishStandardOutput();

} // namespace t7
