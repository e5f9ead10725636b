// Listing an arbitrary data file two ways: as teskar7-cli does before Qt is loaded, and as
// the full command does. Whatever the quick listing lists must come out byte for byte as
// the full command's; whatever the full command refuses, the quick listing must leave to it.

#include "common/error.h"
#include "data/table_print.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/cli/quick_list.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        __builtin_trap();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    std::string quick;
    const bool listed = t7::cli::quickListCsv(QFile::encodeName(path).constData(),
                                              [&quick](std::string_view b) { quick.append(b); });
    std::string full;
    bool refused = false;
    try {
        t7::writeRowsCsv(path, [&full](std::string_view b) { full.append(b); });
    } catch (const t7::Error&) {
        refused = true;
    }
    if (listed ? refused || quick != full : !quick.empty())
        __builtin_trap();
    // Files this small are always read whole: only what the full command refuses is left.
    if (!listed && !refused)
        __builtin_trap();
    return 0;
}
