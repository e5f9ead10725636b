// Undo and redo on generated instrument files of 100,000 and 1,000,000 rows: what a cell edit
// costs with its undo step against the bare edit, what taking it back costs, and what the
// steps hold.

#include "bench/bench_common.h"
#include "data/data_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using t7::bench::report;
using t7::bench::timeMs;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// The comment an operator types into a row, different each time.
std::vector<std::pair<QString, QString>> comment(int i)
{
    return {{QStringLiteral("COMMENT"), QStringLiteral("скол у края, замер %1").arg(i)}};
}

void measure(const QString& path, const char* label)
{
    const qint64 size = QFileInfo(path).size();
    std::printf("\n%s: %.0f MiB\n", label, double(size) / (1 << 20));
    t7::dbf::Table table;
    t7::DataFile file(table);
    file.open(path);
    const auto rows = quint32(table.recordCount());
    constexpr int kEdits = 100;

    // The operator's edit (the post and what the history hears) with no step kept, then
    // with its undo step.
    file.setUndoBudget(0);
    std::vector<double> bare;
    for (int i = 0; i < kEdits; ++i) {
        const quint32 record = quint32(i) * (rows / kEdits);
        bare.push_back(timeMs([&] { file.editRecord(record, comment(i)); }));
    }
    file.setUndoBudget(qint64(256) << 20);
    const double held0 = peakMiB();
    std::vector<double> kept;
    for (int i = 0; i < kEdits; ++i) {
        const quint32 record = quint32(i) * (rows / kEdits) + 1;
        kept.push_back(timeMs([&] { file.editRecord(record, comment(i + kEdits)); }));
    }
    const double bareMs = median(bare);
    const double keptMs = median(kept);
    std::printf("%-44s %10.3f ms\n", "cell edit without undo (median of 100)", bareMs);
    std::printf("%-44s %10.3f ms   target %6.3f ms   %s\n", "cell edit with its undo step", keptMs,
                2 * bareMs, keptMs <= 2 * bareMs ? "ok" : "SLOW");
    std::printf("%-44s %10.1f KiB  (file %.0f MiB; budget %d MiB)\n",
                "held by 100 steps (counted by the file)", double(file.undoMemory()) / 1024,
                double(size) / (1 << 20), 256);
    std::printf("%-44s %10.1f MiB\n", "peak memory grown by the 100 edits", peakMiB() - held0);

    std::vector<double> undos;
    std::vector<double> redos;
    for (int i = 0; i < 20; ++i)
        undos.push_back(timeMs([&] { file.undo(); }));
    for (int i = 0; i < 20; ++i)
        redos.push_back(timeMs([&] { file.redo(); }));
    report("undo of a 1-row edit (median of 20)", median(undos), 5);
    report("redo of a 1-row edit (median of 20)", median(redos), 5);

    // A deletion of one row packs the whole file; taking it back writes it whole again.
    const qint64 held = file.undoMemory();
    const double deleteMs = timeMs([&] { file.deleteRecords({rows / 2}); });
    const qint64 heldByDelete = file.undoMemory() - held;
    const double undoDeleteMs = timeMs([&] { file.undo(); });
    std::printf("%-44s %10.1f ms   (its step holds %.1f KiB)\n", "delete one row (packs the file)",
                deleteMs, double(heldByDelete) / 1024);
    std::printf("%-44s %10.1f ms\n", "undo of that deletion", undoDeleteMs);

    // The same on a sorted file: the deletion drops the sort, so its step keeps the index.
    file.sortBy(QStringLiteral("T_1"), true);
    file.save();
    const qint64 index = QFileInfo(table.indexPath()).size();
    const qint64 sortedHeld = file.undoMemory();
    const double sortedDeleteMs = timeMs([&] { file.deleteRecords({rows / 3}); });
    const qint64 sortedStep = file.undoMemory() - sortedHeld;
    const double sortedUndoMs = timeMs([&] { file.undo(); });
    std::printf("%-44s %10.1f ms   (its step holds %.1f KiB; the index is %.1f MiB)\n",
                "delete one row of the sorted file", sortedDeleteMs, double(sortedStep) / 1024,
                double(index) / (1 << 20));
    std::printf("%-44s %10.1f ms\n", "undo of that deletion", sortedUndoMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString hundred = dir.filePath(QStringLiteral("rows100k.db"));
    const QString million = dir.filePath(QStringLiteral("rows1m.db"));
    std::printf("generating 100,000 rows...\n");
    t7::bench::fillTable(hundred, 100000);
    t7::bench::tenfold(hundred, million);
    measure(hundred, "100,000 rows");
    measure(million, "1,000,000 rows");
    return 0;
}
