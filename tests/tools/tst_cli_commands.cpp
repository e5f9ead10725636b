/*
 * Runs the teskar7-cli commands in process against files in a temporary folder, then checks their
 * exit codes and output. Captured swaps the commands' output and error streams for string buffers
 * for as long as it lives. run supplies the program name as the first argument, so each test calls
 * a command as main would. converted builds the starting data file by writing a synthetic device
 * archive and running convert on it. Later tests add rows with dbf::Table, import into an SQLite
 * lab archive or load CSV curves, then read the results back through other commands. Wrong command
 * lines are expected to exit 2, and failing files or archive lookups to exit 1.
 */
#include "archive/archive.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/support/archive_image.h"
#include "tests/support/test_main.h"
#include "tools/cli/cli_common.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <string>

using namespace t7;

namespace {

// Catches what the commands write while it lives.
class Captured
{
public:
    // The current streams are copied before the lambdas replace them, and the destructor puts them
    // back. A Captured made while another lives therefore hands the outer one's buffers back when
    // it ends.
    Captured() : m_saved(cli::streams())
    {
        // The lambdas hold this, so the streams must not outlive the object; restoring them in the
        // destructor ensures that.
        cli::streams().out = [this](std::string_view bytes) { out.append(bytes); };
        cli::streams().err = [this](std::string_view bytes) { err.append(bytes); };
    }
    ~Captured() { cli::streams() = m_saved; }

    std::string out;
    std::string err;

private:
    cli::Streams m_saved;
};

// Commands take the whole argument list with the program name first; tests pass only what follows
// it.
int run(const cli::Command& command, QStringList arguments)
{
    arguments.prepend(QStringLiteral("teskar7-cli"));
    return command(arguments);
}

} // namespace

// The commands called in process, as the programs call them.
class TestCliCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }

    // A data file of three rows from a converted image, the first row's comment set.
    QString converted(const QString& name, const QString& comment)
    {
        // With size -1, archiveImage returns just the archive as a dump holds it: 4 + 22·3 = 70
        // bytes.
        const QString image = path(name + QStringLiteral(".bin"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(test::archiveImage(3, -1));
        file.close();
        const QString db = path(name + QStringLiteral(".db"));
        // Keeps convert's report in this local buffer instead of the real streams.
        Captured captured;
        // Any failure returns an empty path, which each caller checks with isEmpty.
        if (run(cli::convertCommand, {image, db}) != 0)
            return {};
        dbf::Table table;
        table.open(db, measurementRequirements());
        // Only the first row gets the comment; the other two keep theirs empty.
        table.first();
        table.edit();
        table.setText(u"COMMENT", comment);
        table.post();
        table.close();
        return db;
    }

private slots:
    void convertThenList()
    {
        // The comment mixes Cyrillic, a comma, quotes and an ESC byte. Both output forms must
        // therefore quote the field, double its quotes and deal with the control character.
        const QString db = converted(QStringLiteral("rows"), QStringLiteral("проба, \"1\"\x1b"));
        QVERIFY(!db.isEmpty());
        Captured captured;
        QCOMPARE(run(cli::listCommand, {db, QStringLiteral("--csv")}), 0);
        const QString csv = QString::fromStdString(captured.out);
        QVERIFY(csv.startsWith(QStringLiteral("N,")));
        // A header plus three rows, each ended by a newline.
        QCOMPARE(csv.count(QLatin1Char('\n')), 4);
        // Quoted, quotes doubled, the control byte kept inside the quotes.
        QVERIFY(csv.contains(QStringLiteral(",\"проба, \"\"1\"\"\x1b\"")));
        captured.out.clear();
        QCOMPARE(run(cli::listCommand, {db}), 0);
        const QString table = QString::fromStdString(captured.out);
        // The table form writes the ESC as the four characters \x1b and never as the raw byte.
        QVERIFY(table.contains(QStringLiteral("проба, \"1\"\\x1b")));
        QVERIFY(!table.contains(QLatin1Char('\x1b')));
        // The table form ends with the row count line.
        QVERIFY(table.endsWith(QStringLiteral("Строк: 3\n")));
        // Neither listing writes anything to the error stream.
        QVERIFY(captured.err.empty());
    }

    // Rows whose text grows most on the way out (each letter two bytes, each quote doubled)
    // across the writer's first megabyte: every line whole, none lost at the seam.
    void longListing()
    {
        const QString db = converted(QStringLiteral("long"), QString());
        QVERIFY(!db.isEmpty());
        // Sixteen quote-letter-quote groups are 48 characters; two more letters make 50.
        const QString comment = QStringLiteral("\"Ж\"").repeated(16) + QStringLiteral("ЖЖ");
        QCOMPARE(comment.size(), 50);
        const int rows = 12000;
        dbf::Table table;
        table.open(db, measurementRequirements());
        table.beginBatch();
        for (int row = 0; row < rows; ++row) {
            table.append();
            table.setText(u"COMMENT", comment);
            table.post();
        }
        table.endBatch();
        table.close();
        Captured captured;
        QCOMPARE(run(cli::listCommand, {db, QStringLiteral("--csv")}), 0);
        // Each added row's CSV line has 16 commas, 2 enclosing quotes, 32 doubled quotes (64
        // bytes) and 18 two-byte letters: 118 bytes plus the newline. 12000 such lines come to
        // 1,428,000 bytes, well past the first 1,048,576.
        QVERIFY(captured.out.size() > (1u << 20) + 20000);
        const QStringList lines = QString::fromStdString(captured.out).split(QLatin1Char('\n'));
        // The count is 1 header + 3 converted rows + 12000 added rows + the empty piece after the
        // final newline = 12005.
        QCOMPARE(lines.size(), 3 + rows + 2); // the header, and nothing after the last end
        QVERIFY(lines.last().isEmpty());
        // The rows added have nothing but their comment.
        const QString expected =
            QStringLiteral(",,,,,,,,\"") +
            QString(comment).replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
            QStringLiteral("\",,,,,,,,");
        // Added rows start at index 4, after the header and the three converted rows. The message
        // names the first row that differs and shows its text.
        for (int row = 0; row < rows; ++row)
            QVERIFY2(lines[4 + row] == expected,
                     qPrintable(QStringLiteral("row %1: %2").arg(row).arg(lines[4 + row])));
    }

    void appendAndExport()
    {
        const QString db = converted(QStringLiteral("more"), QStringLiteral("x"));
        // Five records from the same kind of image the file was converted from, which already gave
        // it three rows. The test expects two rows to be added.
        const QString image = path(QStringLiteral("five.bin"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(test::archiveImage(5, -1));
        file.close();
        Captured captured;
        QCOMPARE(run(cli::convertCommand, {QStringLiteral("--append"), image, db}), 0);
        QCOMPARE(captured.out, std::string("Добавлено строк: 2\n"));
        const QString csv = path(QStringLiteral("more.csv"));
        // T_1 runs 100 to 104 over the five records, so a descending sort must place 104 before
        // 100.
        QCOMPARE(run(cli::exportCommand, {QStringLiteral("--sort"), QStringLiteral("T_1"),
                                          QStringLiteral("--descending"), db, csv}),
                 0);
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QByteArray text = exported.readAll();
        QVERIFY(text.startsWith("\xEF\xBB\xBF")); // for spreadsheets: a BOM and ';'
        // With ';' between fields, a T_1 value shows as ;104; inside its line.
        QVERIFY(text.indexOf(";104;") < text.indexOf(";100;"));
    }

    // The lab archive from the command line: import twice, search with the data file's dates.
    void archiveImportAndSearch()
    {
        const QString db = converted(QStringLiteral("kept"), QStringLiteral("плита, П-1"));
        QVERIFY(!db.isEmpty());
        const QString store = path(QStringLiteral("lab.sqlite"));
        Captured captured;
        // A fresh store counts all three rows as new.
        QCOMPARE(run(cli::archiveCommand,
                     {QStringLiteral("import"), QStringLiteral("--archive"), store, db}),
                 0);
        QVERIFY(captured.out.find("новых 3, известных 0, измененных 0") != std::string::npos);
        captured.out.clear();
        // Importing the same file again finds all three already known and none changed.
        QCOMPARE(run(cli::archiveCommand,
                     {QStringLiteral("import"), QStringLiteral("--archive"), store, db}),
                 0);
        QVERIFY(captured.out.find("новых 0, известных 3, измененных 0") != std::string::npos);
        captured.out.clear();
        // --from takes 01.01.2020 and --to the ISO form 2020-01-01; both name the day the records
        // were taken. With the comment filter, only the first row remains.
        QCOMPARE(
            run(cli::archiveCommand,
                {QStringLiteral("search"), QStringLiteral("--archive"), store,
                 QStringLiteral("--from"), QStringLiteral("01.01.2020"), QStringLiteral("--to"),
                 QStringLiteral("2020-01-01"), QStringLiteral("--comment"), QStringLiteral("плита"),
                 QStringLiteral("--csv")}),
            0);
        const QStringList lines =
            QString::fromStdString(captured.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header and the one matching row.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("ID,TAKEN,MODE,")));
        QVERIFY(lines[1].contains(QStringLiteral(",\"плита, П-1\",")));
        // ID 1 and the time of the first record, minute 0 at 12:00 on that day.
        QVERIFY(lines[1].startsWith(QStringLiteral("1,2020-01-01 12:00:00,")));
        captured.err.clear();
        // A --where whose right side is not a number is a wrong command line: exit 2, with the
        // reason on the error stream.
        QCOMPARE(
            run(cli::archiveCommand, {QStringLiteral("search"), QStringLiteral("--archive"), store,
                                      QStringLiteral("--where"), QStringLiteral("T_1>=x")}),
            2); // a wrong command line
        QVERIFY(captured.err.find("справа не число") != std::string::npos);
        // Month 13 is not a date, so this is also exit 2.
        QCOMPARE(
            run(cli::archiveCommand, {QStringLiteral("search"), QStringLiteral("--archive"), store,
                                      QStringLiteral("--from"), QStringLiteral("2020-13-01")}),
            2);
        // An unknown subcommand exits 2 as well.
        QCOMPARE(run(cli::archiveCommand, {QStringLiteral("frobnicate")}), 2);
    }

    // Control characters stored in the archive (a comment, a change's texts) cannot drive the
    // operator's terminal: search in table form and the history show them as escapes.
    void archiveOutputIsTerminalSafe()
    {
        // Between a and b sit an OSC sequence ended by BEL and an ESC [ sequence, both of which a
        // terminal would act on if printed raw.
        const QString hostile = QStringLiteral("a\x1b]0;title\x07\x1b[2Jb");
        const QString db = converted(QStringLiteral("hostile"), hostile);
        QVERIFY(!db.isEmpty());
        const QString store = path(QStringLiteral("hostile.sqlite"));
        {
            archive::Archive archive(archive::parseLocation(store));
            archive.importFile(db);
            FileChange change;
            change.kind = FileChange::Kind::Edit;
            change.path = QFileInfo(db).absoluteFilePath();
            // Appends the C1 control U+009B, which a terminal can treat like ESC [, after the
            // hostile text.
            change.what = hostile + QStringLiteral("\u009b31m");
            change.rows = {
                {0, QStringLiteral("1"), {{QStringLiteral("COMMENT"), QString(), hostile}}}};
            // A recorded edit whose description and COMMENT change both hold the hostile text
            // gives history something to print.
            archive.recordChange(archive::changeRecord(change));
        }
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("search"), QStringLiteral("--archive"), store},
              QStringList{QStringLiteral("history"), QStringLiteral("--archive"), store, db}}) {
            Captured captured;
            QCOMPARE(run(cli::archiveCommand, arguments), 0);
            const QString out = QString::fromStdString(captured.out);
            // Each escape must appear written out as \x text.
            QVERIFY2(out.contains(QStringLiteral("a\\x1b]0;title\\x07\\x1b[2Jb")), qPrintable(out));
            if (arguments.first() == QLatin1String("history"))
                QVERIFY2(out.contains(QStringLiteral("b\\x9b31m")), qPrintable(out));
            // Only newline, tab, printable ASCII and characters above U+009F may appear, so every
            // C0 control, DEL and C1 control must have been escaped.
            for (const QChar c : out)
                QVERIFY2(c == u'\n' || c == u'\t' || (c >= u' ' && (c < u'\x7f' || c > u'\x9f')),
                         qPrintable(arguments.first()));
        }
    }

    // The series of a file as a lab script reads them: each form gives the figures, the
    // readings left out with the rule's statistic or the operator's reason, and the verdict.
    void seriesOfAFile()
    {
        const QString db = path(QStringLiteral("series.db"));
        // A new, empty measurement file. The rows added below give series 7 ten T_2 readings and
        // series 3 two.
        createMeasurementFile(db, QDate(2026, 12, 14));
        {
            dbf::Table table;
            table.open(db, measurementRequirements());
            const auto add = [&table](int number, const char* t2) {
                table.append();
                table.setInteger(u"N", number);
                table.setText(u"T_2", QString::fromLatin1(t2));
                table.post();
            };
            for (const char* t2 :
                 {"312", "305", "298", "320", "301", "295", "310", "388", "303", "307"})
                add(7, t2);
            // Decimal commas, as an operator types them.
            add(3, "1,5");
            add(3, "0,0");
        }
        Captured captured;
        // Grubbs drops 388, in row 8. The nine left sum to 2751, giving mean 305.667, median 305
        // and minimum 295, which is the row checked below.
        QCOMPARE(run(cli::seriesCommand, {db, QStringLiteral("--rule"), QStringLiteral("grubbs"),
                                          QStringLiteral("--required"), QStringLiteral("300")}),
                 0);
        const QString table = QString::fromStdString(captured.out);
        // The table form follows the locale's decimal point, so each expected text swaps '.' for
        // it; the CSV checked later keeps '.'.
        const QChar point = QLocale().decimalPoint().front();
        const auto local = [point](QString text) { return text.replace(u'.', point); };
        QVERIFY2(table.contains(local(QStringLiteral(
                     "    7     9      1     305.67      7.65    2.50     305.00        295"))),
                 qPrintable(table));
        QVERIFY(table.contains(
            QStringLiteral("строка 8: 388 — по критерию Граббса: G = %1 > G крит. = %2")
                .arg(local(QStringLiteral("2.743")), local(QStringLiteral("2.290")))));
        // A mean of 305.667 meets the required 300.
        QVERIFY(table.contains(local(QStringLiteral("R = 305.667 ≥ Rтреб = 300: соответствует"))));
        // Series 3 has two readings, fewer than the three a verdict needs.
        QVERIFY(table.contains(QStringLiteral("показаний меньше 3: серия не оценивается")));

        captured.out.clear();
        // Row 1 is left out by the operator with a reason, and Grubbs still takes row 8, so 10 − 2
        // = 8 readings are kept.
        QCOMPARE(run(cli::seriesCommand,
                     {db, QStringLiteral("--rule=grubbs"), QStringLiteral("--leave-out"),
                      QStringLiteral("1:скол у края"), QStringLiteral("--json")}),
                 0);
        const QList<QByteArray> lines =
            QByteArray::fromStdString(captured.out).trimmed().split('\n');
        // One JSON object per series: series 3 first, then 7.
        QCOMPARE(lines.size(), 2);
        const QJsonObject seven = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(seven.value(QStringLiteral("series")).toInt(), 7);
        QCOMPARE(seven.value(QStringLiteral("n")).toInt(), 8);
        const QJsonArray out = seven.value(QStringLiteral("left_out")).toArray();
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].toObject().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("скол у края"));
        QCOMPARE(out[1].toObject().value(QStringLiteral("row")).toInt(), 8);
        // A reading the operator left out carries no statistic.
        QVERIFY(out[0].toObject().value(QStringLiteral("statistic")).isNull());
        // Series 3 gets no verdict, but its standard deviation is still given as a number.
        QVERIFY(QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("sd")).isDouble());

        captured.out.clear();
        QCOMPARE(run(cli::seriesCommand, {db, QStringLiteral("--rule"),
                                          QStringLiteral("percent:5:40"), QStringLiteral("--csv")}),
                 0);
        const QStringList csv = QString::fromStdString(captured.out).split(QLatin1Char('\n'));
        QCOMPARE(csv[0], QStringLiteral("series,n,left_out,mean,sd,cv,median,min,max,range,judged,"
                                        "rejected,result,pass,note"));
        // Of 1,5 and 0,0 the second is further than 5 % from their median 0,75, and so is
        // the first: every reading goes and the series with them.
        QVERIFY2(csv[1].startsWith(QStringLiteral("3,0,2,,,,,,,,1,1,,,")), qPrintable(csv[1]));
        // The CSV gives the mean at full precision with '.', whatever the locale: 2751 / 9 =
        // 305.666666666667.
        QVERIFY(csv[2].startsWith(QStringLiteral("7,9,1,305.666666666667,")));

        // A wrong command line ends with 2; a missing file with its own code.
        for (const QStringList& wrong :
             {QStringList{db, QStringLiteral("--rule"), QStringLiteral("percent:5")},
              QStringList{db, QStringLiteral("--column"), QStringLiteral("COMMENT")},
              QStringList{db, QStringLiteral("--leave-out"), QStringLiteral("8")},
              QStringList{db, QStringLiteral("--required"), QStringLiteral("много")},
              QStringList{db, QStringLiteral("--minimum"), QStringLiteral("0")},
              QStringList{db, QStringLiteral("--csv"), QStringLiteral("--json")}})
            QCOMPARE(run(cli::seriesCommand, wrong), 2);
        // A missing file returns cli::kNoSuchFile rather than 1 or 2.
        QCOMPARE(run(cli::seriesCommand, {path(QStringLiteral("nosuch.db"))}), cli::kNoSuchFile);
    }

    // A lab's curve from a spreadsheet's CSV into the archive, shown with the pair it left out,
    // and series turned into strengths through it, their verdicts kept.
    void curvesAndVerdicts()
    {
        const QString store = path(QStringLiteral("curves.sqlite"));
        const QString pairs = path(QStringLiteral("pairs.csv"));
        QFile csv(pairs);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Written as a spreadsheet exports it: a BOM, ';' between fields, decimal commas and CRLF
        // endings. Twelve pairs of H and R follow a header.
        csv.write("\xEF\xBB\xBFH;R\r\n20,1;18,5\r\n22,5;21,0\r\n24,0;23,8\r\n25,2;24,1\r\n"
                  "26,8;27,5\r\n28,0;27,0\r\n29,5;30,2\r\n31,0;31,5\r\n32,4;36,9\r\n34,0;34,0\r\n"
                  "35,5;36,2\r\n37,0;38,1\r\n");
        csv.close();
        Captured captured;
        // The valid-until date is already past, yet the import succeeds and the curve is still
        // reported usable.
        QCOMPARE(
            run(cli::curveCommand, {QStringLiteral("import"), QStringLiteral("плита"), pairs,
                                    QStringLiteral("--valid-until"), QStringLiteral("01.01.2020"),
                                    QStringLiteral("--archive"), store}),
            0);
        const QString shown = QString::fromStdString(captured.out);
        QVERIFY2(shown.contains(QStringLiteral("«плита», версия 1")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("пригодна")));
        // One pair of the twelve is left out of the fit; the JSON below shows it is the ninth,
        // 32,4;36,9.
        QVERIFY(shown.contains(QStringLiteral("пар в расчете 11 из 12")));
        captured.out.clear();
        QCOMPARE(
            run(cli::curveCommand, {QStringLiteral("show"), QStringLiteral("плита"),
                                    QStringLiteral("--json"), QStringLiteral("--archive"), store}),
            0);
        const QJsonObject curve =
            QJsonDocument::fromJson(QByteArray::fromStdString(captured.out)).object();
        QCOMPARE(curve.value(QStringLiteral("version")).toInt(), 1);
        QVERIFY(curve.value(QStringLiteral("usable")).toBool());
        QCOMPARE(curve.value(QStringLiteral("left_out"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("pair"))
                     .toInt(),
                 9);
        // The fit's slope is checked to within 5e-5 of 1.1418.
        QVERIFY(qAbs(curve.value(QStringLiteral("fit"))
                         .toObject()
                         .value(QStringLiteral("a1"))
                         .toDouble() -
                     1.1418) < 5e-5);

        // Series of readings inside the curve's range of H.
        const QString db = path(QStringLiteral("cores.db"));
        createMeasurementFile(db, QDate(2026, 12, 14));
        {
            dbf::Table table;
            table.open(db, measurementRequirements());
            // Series 1 reads 30, 31 and 29, series 2 reads 22, 23 and 24, both inside the curve's
            // H range of 20.1 to 37.0.
            for (const auto& [number, t2] : std::vector<std::pair<int, const char*>>{
                     {1, "30"}, {1, "31"}, {1, "29"}, {2, "22"}, {2, "23"}, {2, "24"}}) {
                table.append();
                table.setInteger(u"N", number);
                table.setText(u"T_2", QString::fromLatin1(t2));
                table.post();
            }
        }
        captured.out.clear();
        // The name:version form picks version 1 of the curve; --record stores each series' verdict
        // in the archive.
        QCOMPARE(run(cli::seriesCommand,
                     {db, QStringLiteral("--curve"), QStringLiteral("плита:1"),
                      QStringLiteral("--required"), QStringLiteral("25"),
                      QStringLiteral("--record"), QStringLiteral("--archive"), store}),
                 0);
        const QString table = QString::fromStdString(captured.out);
        // 30 and 23 through the second fit (−4.1984 + 1.1418·H): 30.057 and 22.064.
        const QChar point = QLocale().decimalPoint().front();
        // The strength is printed with the locale's decimal point, unlike the curve's CSV, which
        // used commas whatever the locale.
        QVERIFY2(table.contains(QStringLiteral("R = 30") + point +
                                QStringLiteral("057 МПа ≥ Rтреб = 25 МПа: соответствует")),
                 qPrintable(table));
        QVERIFY(table.contains(QStringLiteral("R = 22") + point +
                               QStringLiteral("064 МПа < Rтреб = 25 МПа")));
        QVERIFY(table.contains(QStringLiteral("не соответствует")));
        // The expired curve gives a warning, not a failure: the run still exits 0.
        QVERIFY(table.contains(
            QStringLiteral("внимание: срок действия зависимости «плита» истек 01.01.2020")));
        QVERIFY(table.contains(QStringLiteral("По 2 сериям")));
        // Opened after the command has finished, to read back what --record stored.
        archive::Archive kept(archive::parseLocation(store));
        const auto verdicts = kept.verdicts(QFileInfo(db).absoluteFilePath());
        QCOMPARE(verdicts.size(), size_t(2));
        // Each stored verdict keeps the curve version and the required strength it was made with.
        QCOMPARE(verdicts[0].verdict.curve->version, 1);
        QCOMPARE(verdicts[0].verdict.required, 25.0);
        // Shown again as they were given.
        captured.out.clear();
        // The verdicts are printed from the archive alone, the expiry warning included.
        QCOMPARE(run(cli::archiveCommand,
                     {QStringLiteral("verdicts"), db, QStringLiteral("--archive"), store}),
                 0);
        const QString again = QString::fromStdString(captured.out);
        QVERIFY2(again.contains(QStringLiteral("серия 1 по T_2: R = 30")), qPrintable(again));
        QVERIFY(again.contains(QStringLiteral("зависимость «плита», версия 1")));
        QVERIFY(
            again.contains(QStringLiteral("внимание: срок действия зависимости «плита» истек")));

        // What cannot be done is said, and nothing is kept.
        QFile bad(path(QStringLiteral("bad.csv")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The third line of this file has a word where H should be a number. The import must exit
        // 1 and name that line.
        bad.write("H;R\n20;18\nпятьдесят;40\n");
        bad.close();
        captured.err.clear();
        QCOMPARE(run(cli::curveCommand, {QStringLiteral("import"), QStringLiteral("x"),
                                         bad.fileName(), QStringLiteral("--archive"), store}),
                 1);
        QVERIFY(captured.err.find("строка 3") != std::string::npos);
        // The failed import kept no curve named x.
        QCOMPARE(run(cli::curveCommand, {QStringLiteral("show"), QStringLiteral("x"),
                                         QStringLiteral("--archive"), store}),
                 1);
        // Naming a curve the archive does not hold exits 1.
        QCOMPARE(run(cli::seriesCommand, {db, QStringLiteral("--curve"), QStringLiteral("нет"),
                                          QStringLiteral("--archive"), store}),
                 1);
        // Exit 2 means --min-r 2 is refused as a wrong command line.
        QCOMPARE(run(cli::curveCommand, {QStringLiteral("import"), QStringLiteral("x"), pairs,
                                         QStringLiteral("--min-r"), QStringLiteral("2"),
                                         QStringLiteral("--archive"), store}),
                 2);
        // After all these failures, the archive still holds only the first curve.
        QCOMPARE(kept.curves().size(), size_t(1));

        // A rule of the lab's, by its name, on every PC that shares the archive.
        captured.out.clear();
        // Stores a named rule in the archive, percent:5:50 with --minimum 2, which series can then
        // use by name.
        QCOMPARE(run(cli::ruleCommand, {QStringLiteral("add"), QStringLiteral("П5"),
                                        QStringLiteral("percent:5:50"), QStringLiteral("--minimum"),
                                        QStringLiteral("2"), QStringLiteral("--archive"), store}),
                 0);
        QVERIFY(captured.out.find("«П5», версия 1") != std::string::npos);
        captured.out.clear();
        QCOMPARE(
            run(cli::seriesCommand, {db, QStringLiteral("--rule"), QStringLiteral("П5"),
                                     QStringLiteral("--json"), QStringLiteral("--archive"), store}),
            0);
        // The first JSON line is series 1, and its object names the rule and its version.
        const QJsonObject first =
            QJsonDocument::fromJson(QByteArray::fromStdString(captured.out).split('\n').front())
                .object();
        QCOMPARE(first.value(QStringLiteral("rule")).toString(), QStringLiteral("П5"));
        QCOMPARE(first.value(QStringLiteral("rule_version")).toInt(), 1);
        // An unknown rule name exits 1.
        QCOMPARE(run(cli::seriesCommand, {db, QStringLiteral("--rule"), QStringLiteral("П6"),
                                          QStringLiteral("--archive"), store}),
                 1);
        // Adding a rule named grubbs with spec none, or one whose spec is percent:5 alone, is a
        // wrong command line: exit 2.
        QCOMPARE(
            run(cli::ruleCommand, {QStringLiteral("add"), QStringLiteral("grubbs"),
                                   QStringLiteral("none"), QStringLiteral("--archive"), store}),
            2);
        QCOMPARE(run(cli::ruleCommand,
                     {QStringLiteral("add"), QStringLiteral("П7"), QStringLiteral("percent:5"),
                      QStringLiteral("--archive"), store}),
                 2);
    }

    // --help, wrong arguments and a file that is no data file end the command, not the
    // program, and say why.
    void helpAndFailures()
    {
        Captured captured;
        // --help prints the usage to the output stream and succeeds.
        QCOMPARE(run(cli::listCommand, {QStringLiteral("--help")}), 0);
        QVERIFY(captured.out.find("list FILE.db [--csv [--raw]]") != std::string::npos);
        // With no file, the usage goes to the error stream and the command exits 2.
        QCOMPARE(run(cli::listCommand, {}), 2);
        QVERIFY(captured.err.find("usage: teskar7-cli list FILE.db [--csv [--raw]]") !=
                std::string::npos);
        // A --timeout that is not a whole number fails as a wrong command line, and the message
        // quotes the bad value.
        QCOMPARE(run(cli::dumpCommand, {QStringLiteral("--timeout"), QStringLiteral("soon"),
                                        path(QStringLiteral("x.bin"))}),
                 2);
        QVERIFY(captured.err.find("--timeout takes a whole number of seconds, not 'soon'") !=
                std::string::npos);
        captured.err.clear();
        const QString junk = path(QStringLiteral("junk.db"));
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a table");
        file.close();
        // A file that is not a table exits 1. Its message, prefixed with the program name, is the
        // very first thing on the error stream.
        QCOMPARE(run(cli::listCommand, {junk}), 1);
        QVERIFY(captured.err.find("teskar7-cli: База данных повреждена !") == 0);
        // A report from a broken file leaves no PDF behind.
        QCOMPARE(run(cli::reportCommand, {junk, path(QStringLiteral("junk.pdf"))}), 1);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("junk.pdf"))));
    }
};

// Pins the C numeric locale at start-up, then runs the test object with QTEST_MAIN.
T7_TEST_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
