#pragma once

#include <string>

namespace t7 {

// The operator's words for a system error number, in UTF-8: "на диске нет места" for a
// full disk.
std::string systemErrorUtf8(int code);

} // namespace t7
