#pragma once

#include <string_view>

namespace t7 {

// Where a command takes an output file, this name means standard output, as with other tools.
constexpr std::string_view kStandardOutputName = "-";

// Makes standard output and standard error carry bytes as they are written, in UTF-8, which
// the commands write: on Windows both leave text mode (which would turn every line feed of a
// PDF or a workbook on standard output into two bytes), and a console shows UTF-8 while the
// program runs. Called first thing by the command line's programs.
void settleStandardStreams();
// Bytes on standard output. A write that fails (a full disk under a redirection) is kept,
// so that the program can end with a message instead of a truncated file reported as done.
void writeStandardOutput(std::string_view bytes);
// Flushes standard output: 0 when everything written went out, else the error number of the
// first write that failed.
int finishStandardOutput();

} // namespace t7
