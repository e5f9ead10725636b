/*
 * Checks that the quick listing, cli::quickListCsv, either writes a data file's CSV byte for byte
 * as writeRowsCsv does, or refuses it and writes nothing so the full command can take over. A
 * sample file is built once through dbf::Table and cached. Each data row edits a copy of its bytes
 * with a Patch lambda, writes the result to patched.db, and runs both listers on that file. Two
 * slots also start the built teskar7-cli as its own process to check exit codes, messages and
 * linked libraries, and to check behaviour when standard output is /dev/full.
 */
#include "common/error.h"
#include "data/dbf/bytes.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/table_print.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tools/cli/quick_list.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <string>

using namespace t7;

namespace {

// The bytes of a data file whose rows hold what the listing must carry over: Cyrillic,
// commas, quotes, control bytes, blank fields and a deleted row.
QByteArray sampleFile(const QString& path, const std::vector<dbf::FieldSpec>& fields)
{
    // The file starts with the Windows-1251 language id, and each row's comment adds one awkward
    // case: an ESC byte after a comma and quotes, an empty text, a tab beside a semicolon, and a
    // row that is deleted below.
    dbf::Table::create(path, fields, dbf::kLanguageIdWindows1251, QDate(2026, 12, 13));
    dbf::Table table;
    table.open(path, measurementRequirements());
    const QString comments[] = {QStringLiteral("проба, \"1\"\x1b"), QString(),
                                QStringLiteral("таб\tи ; точка"), QStringLiteral("удалю")};
    // N numbers the rows 1 to 4 in the order they are appended.
    int n = 0;
    for (const QString& comment : comments) {
        table.append();
        table.setInteger(u"N", ++n);
        table.setText(u"T_1", QStringLiteral("12,5"));
        table.setText(u"T_2", QStringLiteral("0,0"));
        table.setText(u"COMMENT", comment);
        table.post();
    }
    // The fourth row ("удалю") is marked deleted, so the bytes hold three live rows and one
    // deleted row.
    table.last();
    table.deleteRecord();
    table.close();
    QFile file(path);
    // Empty bytes when the file cannot be reopened; callers check isEmpty before patching.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed QVERIFY or QCOMPARE here returns from put only; the calling slot keeps running and
    // finds the failure in its own checks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The descriptor of a field in a file's bytes.
char* descriptor(QByteArray& bytes, const char* name)
{
    // Walks the descriptors from the end of the fixed header, in steps of one descriptor, while a
    // whole one fits. strncmp over the 11 name bytes stops at the NUL padding, so "N" matches only
    // a field named exactly N. The result is nullptr when no name matches.
    for (qsizetype at = dbf::kHeaderSize; at + dbf::kDescriptorSize <= bytes.size();
         at += dbf::kDescriptorSize)
        if (std::strncmp(bytes.data() + at, name, 11) == 0)
            return bytes.data() + at;
    return nullptr;
}

using Patch = std::function<void(QByteArray&)>;

} // namespace

// The listing teskar7-cli makes before Qt is loaded against the full command's.
class TestQuickList : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }

    QByteArray sample()
    {
        // A static local is built on the first call and shared by every slot afterwards, so later
        // writes to sample.db or patched.db never change these bytes.
        static const QByteArray bytes =
            sampleFile(path(QStringLiteral("sample.db")), measurementFields());
        return bytes;
    }

    // The sample file changed by `patch`, written to a file of its own.
    QString patched(const Patch& patch)
    {
        // Patches work on a copy, so no test's edit reaches the cached sample.
        QByteArray bytes = sample();
        if (bytes.isEmpty())
            return {};
        patch(bytes);
        // Every patched case reuses the same file name; Truncate keeps a longer earlier file from
        // leaving bytes behind.
        const QString file = path(QStringLiteral("patched.db"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes) != bytes.size())
            return {};
        return file;
    }

    static std::string quick(const QString& file, bool& listed)
    {
        std::string text;
        // listed is quickListCsv's own verdict: true when it made the listing, false when it left
        // the file alone.
        listed = cli::quickListCsv(QFile::encodeName(file).constData(),
                                   [&text](std::string_view bytes) { text.append(bytes); });
        return text;
    }

    // What the full command writes; empty, and `failed` set, when it refuses the file.
    static std::string full(const QString& file, bool& failed)
    {
        std::string text;
        failed = false;
        // Only t7::Error is counted as a refusal; any other exception propagates out of the test.
        try {
            writeRowsCsv(file, [&text](std::string_view bytes) { text.append(bytes); });
        } catch (const Error&) {
            failed = true;
            text.clear();
        }
        return text;
    }

private slots:
    // Files the quick listing lists, byte for byte as the full command does.
    void listsAsTheFullCommand_data()
    {
        QTest::addColumn<Patch>("patch");
        QTest::newRow("as written") << Patch([](QByteArray&) {});
        // Byte 29 of the dBase header is the language id, and the next rows set it to the code
        // page the row name gives.
        QTest::newRow("code page 866") << Patch([](QByteArray& b) { b[29] = char(0x26); });
        QTest::newRow("code page 1252") << Patch([](QByteArray& b) { b[29] = char(0x03); });
        QTest::newRow("unknown code page") << Patch([](QByteArray& b) { b[29] = char(0x7F); });
        QTest::newRow("field names in small letters") << Patch([](QByteArray& b) {
            std::memcpy(descriptor(b, "COMMENT"), "comment", 7);
            std::memcpy(descriptor(b, "N"), "n", 1);
        });
        // Cutting 40 bytes removes the end mark and the tail of the last record, as the row name
        // says.
        QTest::newRow("a torn last record") << Patch([](QByteArray& b) { b.chop(40); });
        QTest::newRow("no end mark") << Patch([](QByteArray& b) { b.chop(1); });
        // Bytes 8 and 9 hold the header length. Truncating to it keeps the header and descriptors
        // and drops every record and the end mark.
        QTest::newRow("no rows") << Patch(
            [](QByteArray& b) { b.truncate(int(dbf::get16(b.constData() + 8))); });
    }

    void listsAsTheFullCommand()
    {
        QFETCH(Patch, patch);
        const QString file = patched(patch);
        QVERIFY(!file.isEmpty());
        bool listed = false;
        // Both flags start at the value that would fail the checks, so neither check can pass
        // unless the helper sets its flag.
        bool failed = true;
        const std::string quickText = quick(file, listed);
        const std::string fullText = full(file, failed);
        QVERIFY(!failed);
        QVERIFY(listed);
        QCOMPARE(quickText, fullText);
    }

    // A field more than the table needs is listed too.
    void extraField()
    {
        std::vector<dbf::FieldSpec> fields = measurementFields();
        fields.push_back({QStringLiteral("EXTRA"), 'C', 3});
        const QString file = path(QStringLiteral("extra.db"));
        QVERIFY(!sampleFile(file, fields).isEmpty());
        bool listed = false;
        bool failed = true;
        const std::string quickText = quick(file, listed);
        QVERIFY(listed);
        QCOMPARE(quickText, full(file, failed));
        QVERIFY(quickText.find(",EXTRA\n") != std::string::npos);
    }

    // Whatever the full command refuses, the quick listing leaves to it, having written
    // nothing.
    void leavesTheRefusedToTheFullCommand_data()
    {
        QTest::addColumn<Patch>("patch");
        QTest::newRow("too short") << Patch([](QByteArray& b) { b.truncate(20); });
        QTest::newRow("unknown version") << Patch([](QByteArray& b) { b[0] = char(0x05); });
        // The header length is set one byte past the file's end.
        QTest::newRow("header longer than the file")
            << Patch([](QByteArray& b) { dbf::put16(b.data() + 8, quint32(b.size() + 1)); });
        QTest::newRow("record length 1")
            << Patch([](QByteArray& b) { dbf::put16(b.data() + 10, 1); });
        QTest::newRow("no end of the descriptors")
            << Patch([](QByteArray& b) { b[int(dbf::get16(b.constData() + 8)) - 1] = 'X'; });
        QTest::newRow("field of no width")
            << Patch([](QByteArray& b) { descriptor(b, "MODE")[16] = 0; });
        QTest::newRow("record length not the fields'") << Patch(
            [](QByteArray& b) { dbf::put16(b.data() + 10, dbf::get16(b.constData() + 10) + 1); });
        // Renaming SER to SEX leaves the file without a field the table requires.
        QTest::newRow("field missing")
            << Patch([](QByteArray& b) { std::memcpy(descriptor(b, "SER"), "SEX", 3); });
        QTest::newRow("number as text")
            << Patch([](QByteArray& b) { descriptor(b, "EN_CH")[11] = 'C'; });
        QTest::newRow("text as number")
            << Patch([](QByteArray& b) { descriptor(b, "DATE")[11] = 'N'; });
        QTest::newRow("number with decimals")
            << Patch([](QByteArray& b) { descriptor(b, "N")[17] = 1; });
    }

    void leavesTheRefusedToTheFullCommand()
    {
        QFETCH(Patch, patch);
        const QString file = patched(patch);
        QVERIFY(!file.isEmpty());
        bool failed = false;
        // Both listers must refuse the file: the full command by throwing, and the quick listing
        // by returning false with nothing written.
        QVERIFY(full(file, failed).empty());
        QVERIFY(failed);
        bool listed = true;
        QVERIFY(quick(file, listed).empty());
        QVERIFY(!listed);
    }

    // Neither a missing file nor a folder is read; a large file is left to the full command,
    // which streams it.
    void notReadWhole()
    {
        bool listed = true;
        QVERIFY(quick(path(QStringLiteral("missing.db")), listed).empty());
        QVERIFY(!listed);
        QVERIFY(quick(dir.path(), listed).empty());
        QVERIFY(!listed);

        QByteArray bytes = sample();
        // The header length is at offset 8 and the record length at offset 10, each two bytes.
        const int headerLength = int(dbf::get16(bytes.constData() + 8));
        const int recordLength = int(dbf::get16(bytes.constData() + 10));
        const QByteArray record = bytes.mid(headerLength, recordLength);
        bytes.truncate(headerLength);
        // This yields about 9 MiB of records. With a record length of 100, for example, 9437184 /
        // 100 = 94371 copies of the first record.
        const int count = (9 << 20) / recordLength;
        bytes.reserve(headerLength + qsizetype(count) * recordLength);
        for (int i = 0; i < count; ++i)
            bytes.append(record);
        const QString large = path(QStringLiteral("large.db"));
        put(large, bytes);
        // At this size the quick listing declines, while the full command still lists the file
        // without refusing it.
        QVERIFY(quick(large, listed).empty());
        QVERIFY(!listed);
        bool failed = true;
        QVERIFY(!full(large, failed).empty());
        QVERIFY(!failed);
    }

    // The program as scripts run it: the listing it makes itself, and the messages of the
    // full command for a file it leaves to it. It loads no Qt.
    void program()
    {
        const QString cli = test::builtProgram(QStringLiteral("teskar7-cli"));
        const QString file = path(QStringLiteral("program.db"));
        put(file, sample());
        QProcess process;
        process.start(cli, {QStringLiteral("list"), QStringLiteral("--csv"), file});
        // Only the standard output must match writeRowsCsv, and standard error must stay empty.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        bool failed = true;
        QCOMPARE(process.readAllStandardOutput().toStdString(), full(file, failed));
        QVERIFY(process.readAllStandardError().isEmpty());

        QByteArray damaged = sample();
        damaged[0] = char(0x05);
        put(file, damaged);
        process.start(cli, {QStringLiteral("list"), file, QStringLiteral("--csv")});
        QVERIFY(process.waitForFinished(30000));
        // A file with an unknown version is left to the full command, which exits with 1 and
        // reports the damage on standard error only.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("teskar7-cli: База данных повреждена ! program.db не является "
                                "таблицей dBase: неизвестная версия 05\n"));

        // An unknown command exits with 2, prints the usage on standard output and names the
        // command on standard error.
        process.start(cli, {QStringLiteral("frob")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().startsWith("usage: teskar7-cli COMMAND"));
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("teskar7-cli: unknown command 'frob'\n"));

#ifdef Q_OS_LINUX
        // readelf -d prints the dynamic section, whose NEEDED entries must include libc and no Qt
        // library.
        process.start(QStringLiteral("readelf"), {QStringLiteral("-d"), cli});
        QVERIFY(process.waitForFinished(30000));
        const QString needed = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY(needed.contains(QStringLiteral("libc.so")));
        QVERIFY2(!needed.contains(QStringLiteral("Qt")), qPrintable(needed));
#endif
    }

    // Standard output on a full disk: the program says so and fails, whichever part writes.
    void fullDisk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString file = path(QStringLiteral("full.db"));
        put(file, sample());
        QTest::newRow("the quick listing")
            << QStringList{QStringLiteral("list"), file, QStringLiteral("--csv")};
        QTest::newRow("the full command") << QStringList{QStringLiteral("list"), file};
        QTest::newRow("the version") << QStringList{QStringLiteral("--version")};
    }

    void fullDisk()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        QProcess process;
        // Every write to /dev/full fails with no space left. Each row, including --version, must
        // therefore report the failure and exit with 1.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("teskar7-cli: Не удалось записать стандартный вывод: на диске "
                                "нет места\n"));
    }
};

// The test runs without a GUI application object.
T7_TEST_GUILESS_MAIN(TestQuickList)
#include "tst_quick_list.moc"
