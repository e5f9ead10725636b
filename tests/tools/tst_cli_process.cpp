// The command line as a lab script meets it: the real teskar7-cli in its own process, its exit
// codes, its standard output and error, under the locale the suite runs it in.

#include "data/measurement.h"
#include "tests/support/archive_image.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include "data/dbf/table.h"
#include "tools/cli/command_table.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace dbf = t7::dbf;
namespace test = t7::test;
using t7::measurementRequirements;

namespace {

struct Run
{
    int code = -1;
    QByteArray out;
    QString err;
};

Run cli(const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestCliProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString data; // three rows; the comments of a script author's nightmares
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        const QString image = path(QStringLiteral("three.bin"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(test::archiveImage(3, -1));
        file.close();
        data = path(QStringLiteral("three.db"));
        QCOMPARE(cli({QStringLiteral("convert"), image, data}).code, 0);
        dbf::Table table;
        table.open(data, measurementRequirements());
        const QStringList comments{QStringLiteral("=1+1"),
                                   QStringLiteral("@SUM(A1) и \rвозврат каретки"),
                                   QStringLiteral("-5")};
        for (quint32 record = 0; record < 3; ++record) {
            table.editRecord(record);
            table.setText(u"COMMENT", comments[int(record)]);
            table.post();
        }
        table.close();
    }

    // A file that is not there is said to be missing, not damaged, with its own exit code;
    // a wrong command line is 2 for every command.
    void missingFilesAndWrongCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        const QString none = QDir::temp().filePath(QStringLiteral("teskar7-no-such-file.db"));
        QTest::newRow("list") << QStringList{"list", none} << 4 << "не найден";
        QTest::newRow("list --csv") << QStringList{"list", "--csv", none} << 4 << "не найден";
        QTest::newRow("report") << QStringList{"report", none, "x.pdf"} << 4 << "не найден";
        QTest::newRow("export") << QStringList{"export", none, "x.csv"} << 4 << "не найден";
        QTest::newRow("export xlsx") << QStringList{"export", none, "x.xlsx"} << 4 << "не найден";
        QTest::newRow("import without a file") << QStringList{"archive", "import"} << 2 << "usage";
        QTest::newRow("a limit that is no number")
            << QStringList{"archive", "search", "--limit", "x"} << 2 << "--limit";
        QTest::newRow("a condition that is none")
            << QStringList{"archive", "search", "--where", "T_1>=x"} << 2 << "не число";
        QTest::newRow("history without a file")
            << QStringList{"archive", "history"} << 2 << "usage";
        QTest::newRow("export to an unknown kind")
            << QStringList{"export", "x.db", "x.xls"} << 2 << "окончание";
        QTest::newRow("an unknown command") << QStringList{"frobnicate"} << 2 << "";
    }
    void missingFilesAndWrongCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, said);
        // Nothing reaches the user's archive: each command that would open one names a
        // file of its own.
        if (arguments.first() == QLatin1String("archive"))
            arguments << QStringLiteral("--archive") << path(QStringLiteral("unused.sqlite"));
        const Run run = cli(arguments);
        QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + run.err));
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("повреждена")), qPrintable(run.err));
        QVERIFY(!QFile::exists(QStringLiteral("x.pdf")) && !QFile::exists(QStringLiteral("x.xls")));
    }

    // "-" is standard output for the report and the export: the output streams there, the
    // count goes to standard error, and no file named "-" is made.
    void dashIsStandardOutput()
    {
        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        QDir::setCurrent(dir.path());
        const Run pdf = cli({QStringLiteral("report"), data, QStringLiteral("-")});
        QCOMPARE(pdf.code, 0);
        QVERIFY(pdf.out.startsWith("%PDF-"));
        QVERIFY(pdf.out.trimmed().endsWith("%%EOF"));
        QVERIFY2(pdf.err.contains(QStringLiteral("Страниц: 1")), qPrintable(pdf.err));
        const Run csv = cli({QStringLiteral("export"), data, QStringLiteral("-")});
        QCOMPARE(csv.code, 0);
        QCOMPARE(csv.out.count("\r\n"), 4); // the headings and three rows
        QVERIFY(csv.out.startsWith("\xEF\xBB\xBF"));
        QVERIFY(csv.err.contains(QStringLiteral("Строк: 3")));
        QVERIFY(!QFile::exists(path(QStringLiteral("-"))));
    }

    // CSV for spreadsheets keeps a text that looks like a formula a text (an apostrophe in
    // front, as the export does), quotes a bare carriage return, and gives the text as
    // stored with --raw.
    void formulasStayText()
    {
        const Run guarded = cli({QStringLiteral("list"), data, QStringLiteral("--csv")});
        QCOMPARE(guarded.code, 0);
        const QString text = QString::fromUtf8(guarded.out);
        QVERIFY2(text.contains(QStringLiteral(",'=1+1,")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(",\"'@SUM(A1) и \rвозврат каретки\",")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(",-5,")), qPrintable(text)); // a number
        const Run raw =
            cli({QStringLiteral("list"), data, QStringLiteral("--csv"), QStringLiteral("--raw")});
        QCOMPARE(raw.code, 0);
        QVERIFY(QString::fromUtf8(raw.out).contains(QStringLiteral(",=1+1,")));

        const QString store = path(QStringLiteral("formulas.sqlite"));
        QCOMPARE(cli({"archive", "import", "--archive", store, data}).code, 0);
        const Run search = cli({"archive", "search", "--archive", store, "--csv"});
        QCOMPARE(search.code, 0);
        const QString found = QString::fromUtf8(search.out);
        QVERIFY2(found.contains(QStringLiteral(",'=1+1,")), qPrintable(found));
        QVERIFY2(found.contains(QStringLiteral(",\"'@SUM(A1) и \rвозврат каретки\",")),
                 qPrintable(found));
        const Run rawSearch = cli({"archive", "search", "--archive", store, "--csv", "--raw"});
        QVERIFY(QString::fromUtf8(rawSearch.out).contains(QStringLiteral(",=1+1,")));
    }

    // The archive's commands speak JSON for scripts: one object a line, numbers as numbers,
    // ISO dates.
    void archiveAsJson()
    {
        const QString store = path(QStringLiteral("json.sqlite"));
        QCOMPARE(cli({"archive", "import", "--archive", store, data}).code, 0);
        const Run search = cli({"archive", "search", "--archive", store, "--json"});
        QCOMPARE(search.code, 0);
        const QList<QByteArray> lines = search.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QJsonParseError error{};
        const QJsonObject first = QJsonDocument::fromJson(lines[0], &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(first.value(QStringLiteral("taken")).toString(),
                 QStringLiteral("2020-01-01T12:00:00"));
        const QJsonObject fields = first.value(QStringLiteral("fields")).toObject();
        QVERIFY(fields.value(QStringLiteral("T_1")).isDouble());
        QCOMPARE(fields.value(QStringLiteral("T_1")).toDouble(), 100.0);
        QCOMPARE(fields.value(QStringLiteral("DATE")).toString(), QStringLiteral("2020-01-01"));
        QCOMPARE(fields.value(QStringLiteral("COMMENT")).toString(), QStringLiteral("=1+1"));
        QCOMPARE(first.value(QStringLiteral("record")).toInt(), 1);

        const Run stats = cli({"archive", "stats", "--archive", store, "--json"});
        QCOMPARE(stats.code, 0);
        const QJsonObject figures = QJsonDocument::fromJson(stats.out).object();
        QCOMPARE(figures.value(QStringLiteral("observations")).toInteger(), 3);
        QCOMPARE(figures.value(QStringLiteral("files")).toInteger(), 1);
        const Run transfers = cli({"archive", "transfers", "--archive", store, "--json"});
        QCOMPARE(transfers.code, 0);
        QVERIFY(transfers.out.isEmpty()); // none received
        const Run both = cli({"archive", "search", "--archive", store, "--json", "--csv"});
        QCOMPARE(both.code, 2);
    }

    // Rows appended to a file keep its decimal separator, whatever the locale of the script
    // that appends them; a new file takes the locale's.
    void appendKeepsTheFilesSeparator_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("appended");
        QTest::addColumn<QString>("fraction");
        QTest::newRow("Russian file, plain script") << "ru_RU.UTF-8"
                                                    << "C.UTF-8"
                                                    << "1,5";
        QTest::newRow("plain file, Russian script") << "C.UTF-8"
                                                    << "ru_RU.UTF-8"
                                                    << "1.5";
    }
    void appendKeepsTheFilesSeparator()
    {
        QFETCH(QString, made);
        QFETCH(QString, appended);
        QFETCH(QString, fraction);
#ifdef Q_OS_WIN
        QSKIP("The locale is the user's regional settings on Windows, not the environment's");
#endif
        // Archives of 2 and 4 records whose P_2 reads 1.5 (15 tenths).
        const auto image = [this](int records) {
            QByteArray bytes = test::archiveImage(records, -1);
            for (int i = 0; i < records; ++i)
                bytes[4 + 22 * i + 8] = char(15);
            const QString name = path(QStringLiteral("fractions%1.bin").arg(records));
            QFile file(name);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? name
                                                                                        : QString();
        };
        const auto inLocale = [](const QString& locale) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("LANG"));
            environment.remove(QStringLiteral("LANGUAGE"));
            environment.insert(QStringLiteral("LC_ALL"), locale);
            return environment;
        };
        const QString file = path(QStringLiteral("fractions-%1.db").arg(made.left(2)));
        QFile::remove(file);
        QCOMPARE(cli({QStringLiteral("convert"), image(2), file}, inLocale(made)).code, 0);
        QCOMPARE(cli({QStringLiteral("convert"), QStringLiteral("--append"), image(4), file},
                     inLocale(appended))
                     .code,
                 0);
        dbf::Table table;
        table.open(file, measurementRequirements(), true);
        QCOMPARE(table.recordCount(), 4);
        for (quint32 record = 0; record < 4; ++record)
            QCOMPARE(table.textOf(record, table.fieldIndex(u"P_2")).trimmed(), fraction);
    }

    // The command table is the one list of commands: the usage shows each with its synopsis,
    // each runs (its --help answers), and the manual page describes exactly these.
    void oneListOfCommands()
    {
        const Run help = cli({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        QSet<QString> names;
        for (const t7::cli::CommandInfo& command : t7::cli::kCommands) {
            const QString name = QString::fromUtf8(command.name.data(), command.name.size());
            names << name;
            QVERIFY2(help.out.contains(
                         QByteArray(command.synopsis.data(), qsizetype(command.synopsis.size()))),
                     qPrintable(name));
            const Run own = cli({name, QStringLiteral("--help")});
            QVERIFY2(own.code == 0, qPrintable(name + own.err));
        }
        QFile manual(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../packaging/man/teskar7-cli.1.in"));
        QVERIFY(manual.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(manual.readAll()).split(QLatin1Char('\n'));
        const qsizetype start = lines.indexOf(QStringLiteral(".SH COMMANDS"));
        QVERIFY(start >= 0);
        QSet<QString> described;
        for (qsizetype i = start + 1; i + 1 < lines.size() && !lines[i].startsWith(".SH"); ++i) {
            if (lines[i] != QLatin1String(".TP"))
                continue;
            // ".BR list ..." or ".BR \"archive search\" ...": the first word is the command.
            QString entry = lines[i + 1].section(QLatin1Char(' '), 1);
            entry.remove(QLatin1Char('"'));
            described << entry.section(QLatin1Char(' '), 0, 0);
        }
        QCOMPARE(described, names);
    }

    // Run from cron or ssh: no session's runtime folder and a desktop's QT_QPA_PLATFORM
    // with no display. The report is written and nothing but its count is said.
    void quietWithoutASession()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const QString pdf = path(QStringLiteral("cron.pdf"));
        const Run report = cli({QStringLiteral("report"), data, pdf}, environment);
        QVERIFY2(report.code == 0, qPrintable(report.err));
        QVERIFY(QFile::exists(pdf));
        QCOMPARE(report.err, QString());
        const Run book =
            cli({QStringLiteral("export"), data, path(QStringLiteral("cron.xlsx"))}, environment);
        QVERIFY2(book.code == 0, qPrintable(book.err));
        QCOMPARE(book.err, QString());
    }
};

T7_TEST_MAIN(TestCliProcess)
#include "tst_cli_process.moc"
