/*
 * Maps each FileChange kind to the name the change history stores and back, by position in one
 * table whose order must follow the Kind enumerators.
 */
#include "data/row_change.h"

#include <array>

namespace t7 {

namespace {

constexpr std::array<const char*, 6> kKinds = {"edit",   "delete", "renumber",
                                               "append", "undo",   "redo"};

} // namespace

QString kindName(FileChange::Kind kind)
{
    return QLatin1String(kKinds[size_t(kind)]);
}

std::optional<FileChange::Kind> kindOf(const QString& name)
{
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (name == QLatin1String(kKinds[i]))
            return FileChange::Kind(i);
    return std::nullopt;
}

} // namespace t7
