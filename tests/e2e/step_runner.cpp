// Runs one undo or redo of a row command for the crash tests, as the window does it:
//   step_runner FOLDER COMMAND undo|redo [wait]
// makes FOLDER/s.db from a five-row archive (sorted by N, so the index takes part), keeps
// copies of the file and its index as they were before the command (FOLDER/before.*) and
// after it (FOLDER/after.*), then takes the command back (undo) or takes it back and does it
// again (redo). The undo or redo itself starts at the mark a preloaded kill_at_write counts
// its writes from; with "wait" it starts once a line is read, after "ready" is printed (the
// test fills the disk in between). Exits 0 when it was done, 1 when it was refused.

#include "common/error.h"
#include "data/data_file.h"
#include "tests/support/archive_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <cstdio>

using namespace t7;

namespace {

void keep(const QDir& folder, const QString& side)
{
    for (const char* extension : {".db", ".mdx"}) {
        const QString copy = folder.filePath(side + QLatin1String(extension));
        QFile::remove(copy);
        QFile::copy(folder.filePath(QStringLiteral("s") + QLatin1String(extension)), copy);
    }
}

void mark()
{
    using Mark = void (*)();
    if (auto mark = reinterpret_cast<Mark>(dlsym(RTLD_DEFAULT, "kill_at_write_mark")))
        mark();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4) {
        std::fputs("step_runner FOLDER edit|delete|renumber|append undo|redo [wait]\n", stderr);
        return 2;
    }
    const QDir folder(arguments[1]);
    const QString command = arguments[2];
    const bool back = arguments[3] == QLatin1String("undo");
    try {
        dbf::Table table;
        DataFile file(table);
        file.create(folder.filePath(QStringLiteral("s.db")), test::archiveImage(5));
        table.editRecord(0);
        table.setText(u"N", QStringLiteral("9"));
        table.post();
        file.sortBy(QStringLiteral("N"), true);
        file.save();
        keep(folder, QStringLiteral("before"));
        if (command == QLatin1String("edit"))
            file.editRecord(2, {{QStringLiteral("COMMENT"), QStringLiteral("сколот край")}});
        else if (command == QLatin1String("delete"))
            file.deleteRecords({0, 3});
        else if (command == QLatin1String("renumber"))
            file.renumber();
        else
            file.append(test::archiveImage(8));
        keep(folder, QStringLiteral("after"));
        if (!back)
            file.undo();
        if (arguments.size() > 4 && arguments[4] == QLatin1String("wait")) {
            std::puts("ready");
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 2;
        }
        mark();
        back ? file.undo() : file.redo();
        // Ends as a crash would, with nothing more written: the files are as the step left
        // them.
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
