/*
 * Tests protocol issuing end to end. It runs the built command-line program as a child process and
 * reads the PDFs it writes back as text with pdftotext, and it also calls the numbering, template
 * and field-parsing functions directly. The test class owns one temporary directory, and
 * initTestCase writes a shared measurement file once. Each test then calls freshArchive, which
 * points the archive at a new SQLite file, or drops and reuses the PostgreSQL schema named by the
 * PG* variables, and stores lab details, a logo and a curve through the program. Every cli call
 * appends the current archive, so freshArchive must come before any cli call in a test.
 */
#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/protocol.h"
#include "output/report/protocol_document.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;

namespace {

// True only when the variable holds exactly the lowercase engine name; any other value, or none,
// means the tests use SQLite files.
bool onPostgres()
{
    return qEnvironmentVariable("TESKAR7_TEST_ENGINE") == QLatin1String("postgresql");
}

// Outcome of one child process; code stays -1 unless the process exited normally within the wait.
struct Run
{
    int code = -1;
    QByteArray out;
    QString err;
};

// Starts the program, waits up to two minutes, then collects the exit code and both streams.
// Standard error is decoded as UTF-8, while standard output stays as bytes because callers parse
// it as JSON or compare it as bytes.
Run runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    // On a timeout or a failed start the default Run goes back with code -1 and empty streams, so
    // any check for code 0 fails.
    if (!process.waitForFinished(120000))
        return run;
    // A crash is reported as -1 so that exitCode after a crash is never taken as a real status.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The pages of a PDF as pdftotext reads them.
QStringList pdfPages(const QString& pdf)
{
    // -layout keeps table columns on their lines, and the trailing dash sends the text to standard
    // output, where runProgram collects it.
    const Run text = runProgram(QStringLiteral("/usr/bin/pdftotext"),
                                {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // pdftotext ends every page with a form feed, so splitting on it gives one string per page
    // plus an empty tail.
    QStringList pages = QString::fromUtf8(text.out).split(QLatin1Char('\f'));
    // Dropping the tail and any blank trailing pages makes size() the page count used in the
    // page-number checks.
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// A lab with one instrument verified until `validUntil` and two people, one who authorises.
QJsonObject labJson(const QString& validUntil)
{
    // The instrument serial and certificate here reappear in fieldsJson and in the expected
    // protocol text. Only the second person has may_authorise set, which the wrong-authoriser case
    // relies on.
    return QJsonObject{{"name", "Испытательная лаборатория ООО «СтройКонтроль»"},
                       {"address", "г. Самара, ул. Строителей, 7"},
                       {"phone", "+7 846 000-00-00"},
                       {"accreditation", "RA.RU.21АБ01"},
                       {"register", "реестр аккредитованных лиц"},
                       {"instruments", QJsonArray{QJsonObject{{"type", "ТЕСКАР-7"},
                                                              {"serial", "0042"},
                                                              {"certificate", "С-ГКШ/01-12-2026/1"},
                                                              {"valid_until", validUntil}}}},
                       {"people", QJsonArray{QJsonObject{{"name", "Петров П. П."},
                                                         {"position", "инженер"},
                                                         {"may_authorise", false}},
                                             QJsonObject{{"name", "Сидорова А. В."},
                                                         {"position", "начальник лаборатории"},
                                                         {"may_authorise", true}}}}};
}

// Base fields for a protocol, matching labJson's instrument serial and authoriser. tested_from is
// day-first and tested_to is ISO, so both date forms pass through the parser. rule selects Grubbs
// rejection, and curve names the curve that freshArchive imports.
QJsonObject fieldsJson()
{
    return QJsonObject{{"customer", "АО «Заказчик»"},
                       {"object", "Монолитный каркас, секция 2"},
                       {"place", "г. Самара, ул. Новая, 1"},
                       {"items", "колонны К-1…К-12, этаж 3"},
                       {"standard", "ГОСТ 22690-2015"},
                       {"conditions", "t = +18 °C, φ = 60 %"},
                       {"tested_from", "10.12.2026"},
                       {"tested_to", "2026-12-11"},
                       {"issued_on", "2026-12-14"},
                       {"required", 25},
                       {"performer", "Петров П. П."},
                       {"authoriser", "Сидорова А. В."},
                       {"instrument", "0042"},
                       {"rule", "grubbs"},
                       {"curve", "Бетон В25"}};
}

} // namespace

// The test protocol as a lab issues it from the command line: on SQLite, and on a real
// PostgreSQL when run in a throwaway cluster.
class TestProtocol : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Either a SQLite file path or a PostgreSQL URL; freshArchive sets it and cli passes it on.
    QString archive;
    // Measurement file written once by initTestCase and given to the program by every test.
    QString data;
    // Shared by freshArchive and fieldsFile and never reset, so no archive or fields file is
    // reused within a run.
    int serial = 0;

    QString path(const QString& name) { return dir.filePath(name); }

    // The archive option always goes last, after whatever command the caller built.
    Run cli(QStringList arguments)
    {
        arguments << QStringLiteral("--archive") << archive;
        return runProgram(test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
    }

    QString fieldsFile(const QJsonObject& fields)
    {
        // Pre-incrementing gives each fields file a name no earlier call has used.
        const QString file = path(QStringLiteral("fields%1.json").arg(++serial));
        // An empty path on a failed write makes the later cli call fail instead of this helper.
        return test::writeBytes(file, QJsonDocument(fields).toJson()) ? file : QString();
    }

    // A fresh archive with the lab's details (and a logo) and a curve made on H 20…37.
    void freshArchive(const QString& validUntil = QStringLiteral("2027-06-30"))
    {
        // A new number each time means a new SQLite file, so no test sees another's protocols.
        ++serial;
        if (onPostgres()) {
            // Builds a connection URL from the PG* variables of the throwaway cluster, with SSL
            // turned off.
            archive = QStringLiteral("postgresql://%1@%2:%3/%4?sslmode=disable")
                          .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGHOST"),
                               qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
            // Dropping the schema with CASCADE removes every table of the previous test, so the
            // archive starts empty and numbering starts again at 001.
            QVERIFY(runProgram(QStringLiteral("psql"),
                               {QStringLiteral("-qc"),
                                QStringLiteral("DROP SCHEMA IF EXISTS teskar7 CASCADE")})
                        .code == 0);
        } else {
            archive = path(QStringLiteral("archive%1.sqlite").arg(serial));
        }
        const QString lab = path(QStringLiteral("lab.json"));
        QVERIFY(test::writeBytes(lab, QJsonDocument(labJson(validUntil)).toJson()));
        // A plain 120×60 image is enough to exercise the --logo option.
        QImage logo(120, 60, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        QVERIFY(logo.save(path(QStringLiteral("logo.png"))));
        // Lab details are stored once per archive, which is why the kept inputs later report lab
        // version 1.
        Run kept = cli({QStringLiteral("protocol"), QStringLiteral("lab"), lab,
                        QStringLiteral("--logo"), path(QStringLiteral("logo.png"))});
        QVERIFY2(kept.code == 0, qPrintable(kept.err));
        const QString pairs = path(QStringLiteral("pairs.csv"));
        // Eleven H;R pairs with decimal commas. H runs from 20,1 to 37,0, which sets the curve
        // range that the out-of-range case expects to see as 20,1…37.
        QVERIFY(test::writeBytes(pairs,
                                 "H;R\n20,1;18,9\n22,4;21,6\n24,0;23,2\n25,7;24,8\n27,3;27,1\n"
                                 "29,0;28,7\n30,8;30,9\n32,5;33,1\n34,1;34,6\n35,9;37,0\n"
                                 "37,0;38,2\n"));
        // The curve is tied to the instrument serial and given an end of validity. A test day past
        // that end triggers the expired-curve problem.
        kept = cli({QStringLiteral("curve"), QStringLiteral("import"), QStringLiteral("Бетон В25"),
                    pairs, QStringLiteral("--serial"), QStringLiteral("0042"),
                    QStringLiteral("--valid-until"), QStringLiteral("2027-06-30")});
        QVERIFY2(kept.code == 0, qPrintable(kept.err));
    }

    // A data file of `count` series of six readings of T_2 each, around 24…33, one reading
    // in the third series far off; a series 99 of two readings and a series 98 above the
    // curve's range.
    QString seriesFile(int count)
    {
        // Named after count, so calls with different counts do not collide.
        const QString db = path(QStringLiteral("series%1.db").arg(count));
        // The file is created with the measurement layout first, and then opened against the same
        // requirements so the columns used below exist.
        createMeasurementFile(db, QDate(2026, 12, 10));
        dbf::Table table;
        table.open(db, measurementRequirements());
        table.beginBatch();
        // One row per reading; COMMENT carries the series number so rows can be told apart in the
        // report.
        const auto add = [&table](int number, const QString& t2) {
            table.append();
            table.setInteger(u"N", number);
            table.setText(u"T_2", t2);
            table.setText(u"COMMENT", QStringLiteral("колонна К-%1").arg(number));
            table.post();
        };
        for (int number = 1; number <= count; ++number)
            for (int i = 0; i < 6; ++i) {
                // Series n centres on 24 + n mod 10, so series 1 sits near 25 and series 10 drops
                // back to 24. The six readings step 0, 0.3, 0.6 and repeat. For series 3 with i =
                // 5, the value is 27 + 9 = 36, the far-off reading.
                const double base = 24 + (number % 10);
                const double value = number == 3 && i == 5 ? base + 9 : base + 0.3 * (i % 3);
                // One decimal with a comma, because T_2 is stored as text in that form.
                add(number,
                    QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')));
            }
        // Series 99 gets two readings, fewer than three, so the program cannot evaluate it.
        add(99, QStringLiteral("30,0"));
        add(99, QStringLiteral("30,5"));
        // Series 98 averages (40,0 + 40,5 + 41,0) / 3 = 40,50, above the curve's top H of 37,0.
        for (const char* t2 : {"40,0", "40,5", "41,0"})
            add(98, QString::fromLatin1(t2));
        // The batch is closed before the table, so all rows are written before the file is used.
        table.endBatch();
        table.close();
        return db;
    }

private slots:
    // Forty series are written once and reused by every test.
    void initTestCase() { data = seriesFile(40); }

    // Every field the protocol must hold is read back from its PDF, every page says which
    // page of how many it is, the results table's heading starts each page it runs onto,
    // and the archive gives the same bytes back.
    void issuedProtocolSaysEverything()
    {
        // Every check below reads the PDF as text.
        if (!test::hasHostTool(QStringLiteral("/usr/bin/pdftotext")))
            QSKIP("pdftotext (poppler-utils) is not installed");
        freshArchive();
        QJsonObject fields = fieldsJson();
        QJsonArray series;
        // All forty series, enough rows to push the results table onto a second page.
        for (int number = 1; number <= 40; ++number)
            series.append(number);
        fields.insert("series", series);
        // Row 2 is left out by hand with a reason; it must be listed beside the readings Grubbs
        // rejects.
        fields.insert("leave_out", QJsonArray{QJsonObject{{"row", 2}, {"reason", "скол"}}});
        const QString pdf = path(QStringLiteral("protocol.pdf"));
        const Run issued = cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"),
                                fieldsFile(fields)});
        QVERIFY2(issued.code == 0, qPrintable(issued.err));
        // In a fresh archive the first number ends in 001.
        QCOMPARE(QString::fromUtf8(issued.out).trimmed(),
                 QStringLiteral("Протокол № ИЛ-001/2026 выпущен и сохранен в архиве"));
        const QStringList pages = pdfPages(pdf);
        QVERIFY2(pages.size() >= 2, qPrintable(QString::number(pages.size())));
        // simplified() collapses the layout's runs of spaces and line breaks, so phrases split
        // across columns or lines still match.
        const QString all = pages.join(QLatin1Char('\n')).simplified();
        // The expected text includes dates rewritten day-first, the test days joined by an en
        // dash, and the instrument and certificate lines built from the lab details.
        for (const char* expected : {"ПРОТОКОЛ ИСПЫТАНИЙ № ИЛ-001/2026",
                                     "Дата выпуска: 14.12.2026",
                                     "Испытательная лаборатория ООО «СтройКонтроль»",
                                     "г. Самара, ул. Строителей, 7",
                                     "RA.RU.21АБ01",
                                     "АО «Заказчик»",
                                     "Монолитный каркас, секция 2",
                                     "колонны К-1…К-12, этаж 3",
                                     "г. Самара, ул. Новая, 1",
                                     "ГОСТ 22690-2015",
                                     "10.12.2026 – 11.12.2026",
                                     "ТЕСКАР-7, заводской № 0042",
                                     "С-ГКШ/01-12-2026/1, действительно до 30.06.2027",
                                     "«Бетон В25», версия 1",
                                     "t = +18 °C, φ = 60 %",
                                     "критерий Граббса",
                                     "Результаты испытаний",
                                     "R, МПа",
                                     "Отбракованные показания",
                                     "вручную: скол",
                                     "по критерию Граббса",
                                     "Заключение",
                                     "Правило принятия решения",
                                     "Rтреб = 25 МПа",
                                     "Результаты относятся только к образцам",
                                     "Испытания провел:",
                                     "инженер",
                                     "Петров П. П.",
                                     "Протокол утвердил:",
                                     "начальник лаборатории",
                                     "Сидорова А. В.",
                                     "Конец протокола № ИЛ-001/2026"})
            QVERIFY2(all.contains(QString::fromUtf8(expected)), expected);
        // An issued protocol carries no draft mark.
        QVERIFY(!all.contains(QStringLiteral("ПРОЕКТ")));
        // Each page must read page N of the total, with N counting from 1, and must repeat the
        // protocol number.
        for (int page = 0; page < pages.size(); ++page) {
            const QString text = pages[page].simplified();
            QVERIFY2(text.contains(QStringLiteral("Стр. %1 из %2").arg(page + 1).arg(pages.size())),
                     qPrintable(text.right(200)));
            QVERIFY(text.contains(QStringLiteral("Протокол № ИЛ-001/2026")));
        }
        // The results run onto the second page under their heading again.
        QVERIFY(pages[1].contains(QStringLiteral("Выбыло")));
        // The closing line appears once, at the end, and is not repeated per page.
        QCOMPARE(all.count(QStringLiteral("Конец протокола")), 1);

        // Kept with its PDF and inputs, and listed.
        const QString again = path(QStringLiteral("again.pdf"));
        // show with a number and a path writes the stored PDF, which must match the issued file
        // byte for byte.
        QCOMPARE(cli({QStringLiteral("protocol"), QStringLiteral("show"),
                      QStringLiteral("ИЛ-001/2026"), again})
                     .code,
                 0);
        QCOMPARE(test::fileBytes(again), test::fileBytes(pdf));
        // --inputs prints the kept inputs as JSON: the fields, one verdict per series (forty), and
        // version 1 of both the curve and the lab details, since each was stored once.
        const Run inputs = cli({QStringLiteral("protocol"), QStringLiteral("show"),
                                QStringLiteral("ИЛ-001/2026"), QStringLiteral("--inputs")});
        const QJsonObject kept = QJsonDocument::fromJson(inputs.out).object();
        QCOMPARE(kept.value("fields").toObject().value("customer").toString(),
                 QStringLiteral("АО «Заказчик»"));
        QCOMPARE(kept.value("verdicts").toArray().size(), 40);
        QCOMPARE(kept.value("curve").toObject().value("version").toInt(), 1);
        QCOMPARE(kept.value("lab_version").toInt(), 1);
    }

    // What stops a protocol: each problem is named, nothing is numbered or kept; a draft
    // is written all the same, marked on every page.
    void problemsStopTheIssue_data()
    {
        // Each row gives the instrument's verification end, the changes merged into fieldsJson,
        // and the phrases that must all appear in standard error.
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QStringList>("named");
        // The verification ends before the last test day, so the instrument problem is named
        // together with both days.
        QTest::newRow("verification expired")
            << QStringLiteral("2026-12-01") << QJsonObject{}
            << QStringList{"поверка прибора ТЕСКАР-7 № 0042 (свидетельство С-ГКШ/01-12-2026/1) "
                           "действительна до 01.12.2026, испытания 11.12.2026"};
        // Empty strings and a null required value each count as unfilled; the test body drops the
        // null key before writing the file.
        QTest::newRow("empty fields")
            << QStringLiteral("2027-06-30")
            << QJsonObject{{"customer", ""}, {"conditions", ""}, {"required", QJsonValue()}}
            << QStringList{"не заполнено: заказчик, условия, требуемое значение"};
        // Series 1 is fine and series 99 is refused, so one bad series is enough to stop the
        // issue.
        QTest::newRow("small series, reading off the curve")
            << QStringLiteral("2027-06-30") << QJsonObject{{"series", QJsonArray{1, 99}}}
            << QStringList{"серия 99: показаний меньше 3: серия не оценивается"};
        // tested_to is empty, so the last test day is tested_from, which falls after both the
        // curve's and the instrument's validity. Naming the non-authorising person adds a third
        // problem, and all three are reported together.
        QTest::newRow("curve expired, wrong authoriser")
            << QStringLiteral("2027-06-30")
            << QJsonObject{{"tested_from", "2027-07-01"},
                           {"tested_to", ""},
                           {"issued_on", "2027-07-02"},
                           {"authoriser", "Петров П. П."}}
            << QStringList{"срок действия зависимости «Бетон В25» истек 30.06.2027, испытания "
                           "01.07.2027",
                           "поверка прибора", "Петров П. П. не утверждает протоколы"};
        // Series 98 averages 40,50, which lies outside the curve's H range of 20,1…37.
        QTest::newRow("H outside the curve")
            << QStringLiteral("2027-06-30") << QJsonObject{{"series", QJsonArray{9, 98}}}
            << QStringList{"серия 98: H = 40,50 вне диапазона зависимости «Бетон В25» (20,1…37)"};
    }
    void problemsStopTheIssue()
    {
        QFETCH(QString, validUntil);
        QFETCH(QJsonObject, changes);
        QFETCH(QStringList, named);
        freshArchive(validUntil);
        QJsonObject fields = fieldsJson();
        // Inserting over the base fields replaces any key the row names.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            fields.insert(it.key(), it.value());
        // A null change stands for a missing field, so the key is removed and not written as null.
        if (fields.value("required").isNull())
            fields.remove("required");
        const QString given = fieldsFile(fields);
        const QString pdf = path(QStringLiteral("refused.pdf"));
        // Removed first, so the existence check below shows the refused run wrote nothing.
        QFile::remove(pdf);
        const Run refused =
            cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"), given});
        // Exit code 1 marks a refusal.
        QCOMPARE(refused.code, 1);
        QVERIFY(refused.err.contains(QStringLiteral("Протокол не выпущен")));
        // Figures as the command's locale writes them, which under Wine need not be the
        // test's own when programs of two locales run at once.
        for (const QString& problem : named) {
            // The same problem is also accepted with decimal points.
            QString plain = problem;
            plain.replace(QStringLiteral("40,50"), QStringLiteral("40.50"))
                .replace(QStringLiteral("20,1"), QStringLiteral("20.1"));
            QVERIFY2(refused.err.contains(problem) || refused.err.contains(plain),
                     qPrintable(refused.err));
        }
        QVERIFY(!QFile::exists(pdf));
        // An empty list shows that no number was taken and nothing was kept.
        QVERIFY(cli({QStringLiteral("protocol"), QStringLiteral("list")}).out.isEmpty());

        // The same inputs with --draft succeed with a warning and write a PDF, yet the archive
        // stays empty.
        const Run draft = cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"),
                               given, QStringLiteral("--draft")});
        QCOMPARE(draft.code, 0);
        QVERIFY(draft.err.contains(QStringLiteral("внимание: ")));
        QVERIFY(test::fileBytes(pdf).startsWith("%PDF"));
        QVERIFY(cli({QStringLiteral("protocol"), QStringLiteral("list")}).out.isEmpty());
        // The page marks can only be read with pdftotext.
        if (!test::hasHostTool(QStringLiteral("/usr/bin/pdftotext")))
            return;
        const QStringList pages = pdfPages(pdf);
        QVERIFY(!pages.isEmpty());
        // Every page, not just the first, must carry the draft mark.
        for (const QString& page : pages)
            QVERIFY(page.contains(QStringLiteral("ПРОЕКТ")));
    }

    // Two programs issuing at once never get the same number, and the numbers run on
    // without a gap; a re-issue names the protocol it replaces, which is replaced once.
    void numbersAreGivenOnce()
    {
        if (!test::hasHostTool(QStringLiteral("/usr/bin/pdftotext")))
            QSKIP("the two programs run from a POSIX shell, the text read by pdftotext");
        freshArchive();
        QJsonObject fields = fieldsJson();
        // Two series keep each protocol short, so the loops finish well within the wait.
        fields.insert("series", QJsonArray{1, 2});
        const QString given = fieldsFile(fields);
        // Two programs issue four protocols each, eight in all.
        const int each = 4;
        std::vector<std::unique_ptr<QProcess>> running;
        for (int program = 0; program < 2; ++program) {
            // Each process is held in a unique_ptr so it outlives the loop and all can be waited
            // on together. In sh -c the arguments after the script become $0 to $4: program, data
            // file, PDF prefix, fields file and archive. The || exit 1 ends a loop at its first
            // failed issue.
            auto process = std::make_unique<QProcess>();
            // A shell loop: each of the two issues `each` protocols one after the other.
            process->start(QStringLiteral("sh"),
                           {QStringLiteral("-c"),
                            QStringLiteral("for i in $(seq %1); do \"$0\" protocol \"$1\" "
                                           "\"$2$i.pdf\" --fields \"$3\" --archive \"$4\" || exit "
                                           "1; done")
                                .arg(each),
                            test::builtProgram(QStringLiteral("teskar7-cli")), data,
                            path(QStringLiteral("p%1-").arg(program)), given, archive});
            running.push_back(std::move(process));
        }
        for (auto& process : running) {
            // Five minutes per loop, since each loop runs four issues in sequence.
            QVERIFY(process->waitForFinished(300000));
            // A nonzero exit shows that loop's standard error.
            QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
        }
        // --json prints one object per line, and each line is parsed on its own.
        const Run listed =
            cli({QStringLiteral("protocol"), QStringLiteral("list"), QStringLiteral("--json")});
        // A set collapses duplicates, so a shared number leaves fewer than eight entries and the
        // comparison with exactly eight expected numbers fails; a gap fails it too.
        QSet<QString> numbers;
        for (const QByteArray& line : listed.out.trimmed().split('\n'))
            numbers << QJsonDocument::fromJson(line).object().value("number").toString();
        QSet<QString> expected;
        // Padded to three digits: n = 7 gives a number ending in 007.
        for (int n = 1; n <= 2 * each; ++n)
            expected << QStringLiteral("ИЛ-%1/2026").arg(n, 3, 10, QLatin1Char('0'));
        QCOMPARE(numbers, expected);

        // Re-issues the second protocol; it receives the next number, 009.
        fields.insert("replaces", "ИЛ-002/2026");
        const QString replacing = fieldsFile(fields);
        const QString pdf = path(QStringLiteral("replacing.pdf"));
        const Run replaced =
            cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"), replacing});
        QVERIFY2(replaced.code == 0, qPrintable(replaced.err));
        QVERIFY(pdfPages(pdf)
                    .join(QLatin1Char(' '))
                    .simplified()
                    .contains(QStringLiteral("взамен протокола № ИЛ-002/2026")));
        // Replacing the same protocol a second time is refused with exit 1, and the message names
        // the protocol that already replaced it.
        const Run twice =
            cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"), replacing});
        QCOMPARE(twice.code, 1);
        QVERIFY2(twice.err.contains(
                     QStringLiteral("Протокол № ИЛ-002/2026 уже заменен протоколом № ИЛ-009/2026")),
                 qPrintable(twice.err));
        // The replaced protocol stays listed, marked with the number of its replacement.
        const QString list =
            QString::fromUtf8(cli({QStringLiteral("protocol"), QStringLiteral("list")}).out);
        QVERIFY(list.contains(QStringLiteral("ИЛ-002/2026")));
        QVERIFY2(list.contains(QStringLiteral("заменен протоколом № ИЛ-009/2026")),
                 qPrintable(list));
        // The number given up by the refused re-issue comes back.
        fields.insert("replaces", "");
        // Clearing replaces with an empty string lets the same inputs issue normally; the expected
        // 010 follows 009 directly.
        QCOMPARE(cli({QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"),
                      fieldsFile(fields)})
                     .out.trimmed(),
                 QStringLiteral("Протокол № ИЛ-010/2026 выпущен и сохранен в архиве").toUtf8());
    }

    // The lab's form of a number and its templates, and fields a script may get wrong.
    void numbersTemplatesAndFields()
    {
        // Default lab details give the ИЛ prefix, a zero-padded three-digit counter and the year.
        LabDetails lab;
        QCOMPARE(protocolNumber(lab, 7, 2026), QStringLiteral("ИЛ-007/2026"));
        lab.numberPrefix = QStringLiteral("СК");
        // In this custom form the counter goes in as given: 1234 follows the prefix unpadded.
        lab.numberForm = QStringLiteral("{year}/{prefix}{n}");
        QCOMPARE(protocolNumber(lab, 1234, 2027), QStringLiteral("2027/СК1234"));
        lab.numberForm = QStringLiteral("{prefix}"); // no counter: the program's form
        QCOMPARE(protocolNumber(lab, 3, 2027), QStringLiteral("СК-003/2027"));
        lab.name = QStringLiteral("ИЛ");
        // {number}, {page} and {pages} take the passed number, page and page count, and {lab}
        // takes the lab name.
        QCOMPARE(fillTemplate(QStringLiteral("{lab}: № {number}, {page}/{pages}"), lab,
                              QStringLiteral("7"), 2, 5),
                 QStringLiteral("ИЛ: № 7, 2/5"));
        // What the lab left empty leaves no dangling words.
        lab.address = QStringLiteral("Самара");
        // The default header filled with only a name and an address yields just those two lines.
        QCOMPARE(fillTemplate(LabDetails().header, lab, QString(), 1, 1),
                 QStringLiteral("ИЛ\nСамара"));
        // The JSON round trip keeps the prefix, while a JSON array is not lab details and gives an
        // empty result.
        const QByteArray json = toJson(lab);
        QCOMPARE(labDetailsFromJson(json)->numberPrefix, QStringLiteral("СК"));
        QVERIFY(!labDetailsFromJson("[]"));

        // Each input must throw Error: broken JSON, an impossible date, a non-numeric required
        // value, a column set to COMMENT, a fractional series number, a number where text is
        // expected, and a left-out row with no reason.
        for (const QByteArray& wrong :
             {QByteArray("{"), QByteArray("{\"tested_from\": \"31.02.2026\"}"),
              QByteArray("{\"required\": \"много\"}"), QByteArray("{\"column\": \"COMMENT\"}"),
              QByteArray("{\"series\": [1.5]}"), QByteArray("{\"customer\": 5}"),
              QByteArray("{\"leave_out\": [{\"row\": 3}]}")}) {
            bool thrown = false;
            try {
                protocolFieldsFromJson(wrong);
            } catch (const Error&) {
                thrown = true;
            }
            QVERIFY2(thrown, wrong.constData());
        }
        // A decimal comma inside a string is read as a number, a day-first date is parsed, and the
        // series order is kept.
        const ProtocolFields read = protocolFieldsFromJson(
            "{\"required\": \"22,5\", \"tested_from\": \"01.12.2026\", \"series\": [4, 2]}");
        QCOMPARE(*read.required, 22.5);
        QCOMPARE(read.testedFrom, QDate(2026, 12, 1));
        // With no end day, lastDay falls back to the first test day.
        QCOMPARE(read.lastDay(), QDate(2026, 12, 1));
        QCOMPARE(read.series, std::vector<int>({4, 2}));
        // Writing the fields to JSON and reading them back keeps the series unchanged.
        QCOMPARE(protocolFieldsFromJson(toJson(read)).series, read.series);
    }
};

T7_TEST_MAIN(TestProtocol)
#include "tst_protocol.moc"
