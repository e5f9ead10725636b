// Listing an arbitrary data file as CSV, as teskar7-cli list --csv does: the file is refused
// with the program's message, or listed; a listing is CSV with the same number of fields on
// every line (quotes balanced, no field split by a comma or a line break inside it).

#include "common/error.h"
#include "data/table_print.h"
#include "tests/fuzz/fuzz_target.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// The number of fields on each line of CSV text; nothing when the quotes do not close.
bool sameFieldCounts(const std::string& text)
{
    bool quoted = false;
    int fields = 1;
    int first = -1;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted; // a doubled quote turns it off and on again
        else if (!quoted && c == ',')
            ++fields;
        else if (!quoted && c == '\n') {
            if (first < 0)
                first = fields;
            else if (fields != first)
                return false;
            fields = 1;
        }
    }
    return !quoted && fields == 1; // the text ends with a line's end
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        __builtin_trap();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    std::string text;
    try {
        t7::writeRowsCsv(path, [&text](std::string_view b) { text.append(b); });
    } catch (const t7::Error& error) {
        if (!text.empty() || !error.text().contains(QStringLiteral("f.db")))
            __builtin_trap();
        return 0;
    }
    if (!sameFieldCounts(text))
        __builtin_trap();
    return 0;
}
