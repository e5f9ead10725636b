#include "common/error.h"
#include "data/dbf/bytes.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/table_print.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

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
    dbf::Table::create(path, fields, dbf::kLanguageIdWindows1251, QDate(2026, 12, 13));
    dbf::Table table;
    table.open(path, measurementRequirements());
    const QString comments[] = {QStringLiteral("проба, \"1\"\x1b"), QString(),
                                QStringLiteral("таб\tи ; точка"), QStringLiteral("удалю")};
    int n = 0;
    for (const QString& comment : comments) {
        table.append();
        table.setInteger(u"N", ++n);
        table.setText(u"T_1", QStringLiteral("12,5"));
        table.setText(u"T_2", QStringLiteral("0,0"));
        table.setText(u"COMMENT", comment);
        table.post();
    }
    table.last();
    table.deleteRecord();
    table.close();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The descriptor of a field in a file's bytes.
char* descriptor(QByteArray& bytes, const char* name)
{
    for (qsizetype at = dbf::kHeaderSize; at + dbf::kDescriptorSize <= bytes.size();
         at += dbf::kDescriptorSize)
        if (std::strncmp(bytes.data() + at, name, 11) == 0)
            return bytes.data() + at;
    return nullptr;
}

using Patch = std::function<void(QByteArray&)>;

} // namespace

// A data file listed as CSV (teskar7-cli list --csv): what it carries over from the bytes,
// which damaged files it refuses, and the program as scripts run it.
class TestListing : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }

    QByteArray sample()
    {
        static const QByteArray bytes =
            sampleFile(path(QStringLiteral("sample.db")), measurementFields());
        return bytes;
    }

    // The sample file changed by `patch`, written to a file of its own.
    QString patched(const Patch& patch)
    {
        QByteArray bytes = sample();
        if (bytes.isEmpty())
            return {};
        patch(bytes);
        const QString file = path(QStringLiteral("patched.db"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes) != bytes.size())
            return {};
        return file;
    }

    // The listing; empty, and `failed` set, when the file is refused.
    static std::string listing(const QString& file, bool& failed)
    {
        std::string text;
        failed = false;
        try {
            writeRowsCsv(file, [&text](std::string_view bytes) { text.append(bytes); });
        } catch (const Error&) {
            failed = true;
            text.clear();
        }
        return text;
    }

private slots:
    // Files listed: the rows but the deleted one, each field as the file's code page reads
    // it, quoted where a spreadsheet needs it, and what a damaged end leaves.
    void lists_data()
    {
        QTest::addColumn<Patch>("patch");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray names =
            "N,MODE,EN_CH,DATE,TIME,T_1,T_2,T_3,COMMENT,P_1,P_2,F,SER,ST,D,A,P\n";
        // The three live rows, their comments' words as the code page reads them.
        const auto rows = [](const QString& sample, const QString& tab, const QString& and_,
                             const QString& dot) {
            return QStringLiteral("1,,,,,\"12,5\",\"0,0\",,\"%1, \"\"1\"\"\x1b\",,,,,,,,\n"
                                  "2,,,,,\"12,5\",\"0,0\",,,,,,,,,,\n"
                                  "3,,,,,\"12,5\",\"0,0\",,\"%2\t%3 ; %4\",,,,,,,,\n")
                .arg(sample, tab, and_, dot)
                .toUtf8();
        };
        const QByteArray written = names + rows(QStringLiteral("проба"), QStringLiteral("таб"),
                                                QStringLiteral("и"), QStringLiteral("точка"));
        QTest::newRow("as written") << Patch([](QByteArray&) {}) << written;
        QTest::newRow("code page 866")
            << Patch([](QByteArray& b) { b[29] = char(0x26); })
            << names + rows(QStringLiteral("яЁюср"), QStringLiteral("Єрс"), QStringLiteral("ш"),
                            QStringLiteral("Єюўър"));
        QTest::newRow("code page 1252")
            << Patch([](QByteArray& b) { b[29] = char(0x03); })
            << names + rows(QStringLiteral("ïðîáà"), QStringLiteral("òàá"), QStringLiteral("è"),
                            QStringLiteral("òî÷êà"));
        QTest::newRow("unknown code page, read as 1251")
            << Patch([](QByteArray& b) { b[29] = char(0x7F); }) << written;
        QTest::newRow("field names in small letters") << Patch([](QByteArray& b) {
            std::memcpy(descriptor(b, "COMMENT"), "comment", 7);
            std::memcpy(descriptor(b, "N"), "n", 1);
        }) << QByteArray(written).replace("N,MODE", "n,MODE").replace("COMMENT", "comment");
        // The last record is the deleted one: what is torn off it leaves the live rows.
        QTest::newRow("a torn last record") << Patch([](QByteArray& b) { b.chop(40); }) << written;
        QTest::newRow("no end mark") << Patch([](QByteArray& b) { b.chop(1); }) << written;
        QTest::newRow("no rows") << Patch([](QByteArray& b) {
            b.truncate(int(dbf::get16(b.constData() + 8)));
        }) << names;
    }

    void lists()
    {
        QFETCH(Patch, patch);
        QFETCH(QByteArray, expected);
        const QString file = patched(patch);
        QVERIFY(!file.isEmpty());
        bool failed = true;
        const std::string text = listing(file, failed);
        QVERIFY(!failed);
        QCOMPARE(QByteArray::fromStdString(text), expected);
    }
    // A field more than the table needs is listed too.
    void extraField()
    {
        std::vector<dbf::FieldSpec> fields = measurementFields();
        fields.push_back({QStringLiteral("EXTRA"), 'C', 3});
        const QString file = path(QStringLiteral("extra.db"));
        QVERIFY(!sampleFile(file, fields).isEmpty());
        bool failed = true;
        const std::string text = listing(file, failed);
        QVERIFY(!failed);
        QVERIFY(text.find(",EXTRA\n") != std::string::npos);
    }

    // A damaged header or a file without the measurement's fields is refused before
    // anything is written.
    void refused_data()
    {
        QTest::addColumn<Patch>("patch");
        QTest::newRow("too short") << Patch([](QByteArray& b) { b.truncate(20); });
        QTest::newRow("unknown version") << Patch([](QByteArray& b) { b[0] = char(0x05); });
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
        QTest::newRow("field missing")
            << Patch([](QByteArray& b) { std::memcpy(descriptor(b, "SER"), "SEX", 3); });
        QTest::newRow("number as text")
            << Patch([](QByteArray& b) { descriptor(b, "EN_CH")[11] = 'C'; });
        QTest::newRow("text as number")
            << Patch([](QByteArray& b) { descriptor(b, "DATE")[11] = 'N'; });
        QTest::newRow("number with decimals")
            << Patch([](QByteArray& b) { descriptor(b, "N")[17] = 1; });
    }

    void refused()
    {
        QFETCH(Patch, patch);
        const QString file = patched(patch);
        QVERIFY(!file.isEmpty());
        std::string text;
        try {
            writeRowsCsv(file, [&text](std::string_view bytes) { text.append(bytes); });
            QFAIL("listed");
        } catch (const Error& error) {
            QVERIFY2(error.text().contains(QStringLiteral("patched.db")), qPrintable(error.text()));
        }
        QVERIFY(text.empty());
    }

    // The program as scripts run it: the listing, the message for a damaged file, and
    // standard output on a full disk.
    void program()
    {
        const QString cli = test::builtProgram(QStringLiteral("teskar7-cli"));
        const QString file = path(QStringLiteral("program.db"));
        put(file, sample());
        QProcess process;
        process.start(cli, {QStringLiteral("list"), QStringLiteral("--csv"), file});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        bool failed = true;
        QCOMPARE(process.readAllStandardOutput().toStdString(), listing(file, failed));
        QVERIFY(process.readAllStandardError().isEmpty());

        QByteArray damaged = sample();
        damaged[0] = char(0x05);
        put(file, damaged);
        process.start(cli, {QStringLiteral("list"), file, QStringLiteral("--csv")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("teskar7-cli: База данных повреждена ! program.db не является "
                                "таблицей dBase: неизвестная версия 05\n"));
    }

    // Standard output on a full disk: the program says so and fails, whatever wrote.
    void fullDisk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString file = path(QStringLiteral("full.db"));
        put(file, sample());
        QTest::newRow("the listing as CSV")
            << QStringList{QStringLiteral("list"), file, QStringLiteral("--csv")};
        QTest::newRow("the listing as a table") << QStringList{QStringLiteral("list"), file};
        QTest::newRow("the version") << QStringList{QStringLiteral("--version")};
    }

    void fullDisk()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("teskar7-cli: Не удалось записать стандартный вывод: на диске "
                                "нет места\n"));
    }
};

T7_TEST_GUILESS_MAIN(TestListing)
#include "tst_listing.moc"
