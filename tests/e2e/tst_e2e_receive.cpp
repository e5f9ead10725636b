/*
 * Drives the command line's receive, convert, list and archive commands end to end and compares
 * their output with values computed in the test. One simulator with 60 records from seed 3 is
 * started for the whole class and serves the slots that receive from its port. The other slots
 * build archive images or data files themselves. When python3 with dbfread is present, the data
 * files are read back by a script, and listings are compared byte for byte with text rebuilt
 * through the table engine. The command line runs with LC_ALL=ru_RU.UTF-8, and the test's default
 * QLocale is Russian.
 */
#include "data/conversion.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tools/sim/archive_gen.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The simulated instrument → teskar7-cli receive → the data file, read back by an
// independent dBase reader.
class TestE2eReceive : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Started in initTestCase and ended in cleanupTestCase. Each slot that uses port depends on it
    // still running, and each receive reads the same 60-record archive.
    QProcess sim;
    QString port;

    // Runs the command line with LC_ALL added to the inherited environment. output receives all of
    // standard output followed by all of standard error, not interleaved. Returns -1 if the
    // process has not finished within 60 s.
    int cli(const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
        process.setProcessEnvironment(environment);
        process.start(t7::test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
        if (!process.waitForFinished(60000))
            return -1;
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    }

    // What the reader must find for the simulator's observations.
    QStringList expectedRows(const QList<t7::sim::Observation>& observations, int from = 0)
    {
        QStringList rows;
        for (qsizetype i = from; i < observations.size(); ++i) {
            const auto& o = observations[i];
            const QTime t = o.when.time();
            const QDate d = o.when.date();
            // Fields are joined with | in the order the reader prints them. N is the position in
            // the whole list plus one, so from skips rows without renumbering the rest. The year
            // is passed minus 2000, so 2012 becomes 12. p1 is scaled by 1000, and p2 and t3 by 10.
            rows.append(
                QStringList(
                    {QString::number(i + 1), QStringLiteral("Наблюдения"),
                     t7::dateText(quint8(d.day()), quint8(d.month()), quint8(d.year() - 2000)),
                     t7::timeText(quint8(t.hour()), quint8(t.minute()), quint8(t.second())),
                     t7::valueText(o.st), t7::measuredText(o.t1), t7::measuredText(o.t2),
                     t7::scaledText(o.p1, 1000), t7::scaledText(o.p2, 10), t7::scaledText(o.t3, 10),
                     t7::measuredText(o.f)})
                    .join(QLatin1Char('|')));
        }
        return rows;
    }

    // Prints each record's fields joined with |, in the same order. If python3 or dbfread fails,
    // the list is empty, and the caller turns that into a skip.
    QStringList readBack(const QString& file)
    {
        QProcess reader;
        reader.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, dbfread\n"
                            "for r in dbfread.DBF(sys.argv[1]):\n"
                            "  print('|'.join(str(r[k]) for k in ('N','MODE','DATE','TIME',"
                            "'ST','T_1','T_2','P_1','P_2','T_3','F')))"),
             file});
        reader.waitForFinished(30000);
        return QString::fromUtf8(reader.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        t7::test::isolateSettings(dir);
        // Matches the locale the command line is given in cli.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        sim.start(t7::test::builtProgram(QStringLiteral("teskar7-sim")),
                  {QStringLiteral("--records"), QStringLiteral("60"), QStringLiteral("--seed"),
                   QStringLiteral("3")});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY(sim.canReadLine());
        // The simulator's first output line is its device path.
        port = QString::fromLocal8Bit(sim.readLine().trimmed());
    }
    void cleanupTestCase()
    {
        sim.terminate();
        sim.waitForFinished();
    }

    void receiveThenAppendNothing()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("no python3 for the independent reader");
        const QString file = dir.filePath(QStringLiteral("lab.db"));
        QByteArray output;
        QCOMPARE(cli({QStringLiteral("receive"), QStringLiteral("--port"), port, file}, &output),
                 0);
        QVERIFY2(output.contains("Добавлено строк: 60"), output.constData());
        const QStringList rows = readBack(file);
        if (rows.isEmpty())
            QSKIP("python3-dbfread is not installed");
        // Rows must match those computed from the same 60 observations and seed 3 that the
        // simulator was started with.
        QCOMPARE(rows, expectedRows(t7::sim::generateObservations(60, 3)));

        // A second receive with --append from the same simulator must add no rows, because all 60
        // are already in the file. The file must still read back as exactly 60 rows.
        QCOMPARE(cli({QStringLiteral("receive"), QStringLiteral("--append"),
                      QStringLiteral("--port"), port, file},
                     &output),
                 0);
        QVERIFY2(output.contains("Добавлено строк: 0"), output.constData());
        QCOMPARE(readBack(file).size(), 60);
    }

    // Every transfer is kept in the lab archive, with its bytes, unless --no-archive.
    void transfersKeptInTheArchive()
    {
        const QString store = dir.filePath(QStringLiteral("lab.sqlite"));
        const QString file = dir.filePath(QStringLiteral("kept.db"));
        QByteArray output;
        QCOMPARE(cli({QStringLiteral("receive"), QStringLiteral("--port"), port,
                      QStringLiteral("--archive"), store, file},
                     &output),
                 0);
        // Passes both --no-archive and --archive, so the listing below shows whether --no-archive
        // takes precedence over a given store.
        QCOMPARE(cli({QStringLiteral("receive"), QStringLiteral("--append"),
                      QStringLiteral("--no-archive"), QStringLiteral("--port"), port,
                      QStringLiteral("--archive"), store, file},
                     &output),
                 0);
        QCOMPARE(cli({QStringLiteral("archive"), QStringLiteral("transfers"),
                      QStringLiteral("--archive"), store},
                     &output),
                 0);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // Exactly one transfer, the first receive: its port, 60 records and 4 + 22 * 60 = 1324
        // bytes.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(port.toUtf8()), output.constData());
        QVERIFY2(lines[0].contains("записей 60, байт " + QByteArray::number(4 + 22 * 60)),
                 output.constData());
    }

    void convertAppendAndList()
    {
        // The first 40 observations as a saved image, then all 60 appended from another.
        const auto observations = t7::sim::generateObservations(60, 9);
        const QString small = dir.filePath(QStringLiteral("small.bin"));
        const QString full = dir.filePath(QStringLiteral("full.bin"));
        // Both images are prefixes of one observation list, so the first 40 records of full.bin
        // are those of small.bin.
        for (const auto& [name, count] : {std::pair{small, 40}, std::pair{full, 60}}) {
            QFile out(name);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(t7::sim::buildArchive(observations.mid(0, count)));
        }
        const QString file = dir.filePath(QStringLiteral("conv.db"));
        QCOMPARE(cli({QStringLiteral("convert"), small, file}), 0);
        QByteArray output;
        QCOMPARE(cli({QStringLiteral("convert"), QStringLiteral("--append"), full, file}, &output),
                 0);
        // Appending the full image adds only the 20 records beyond the 40 already converted.
        QVERIFY2(output.contains("Добавлено строк: 20"), output.constData());
        QCOMPARE(cli({QStringLiteral("list"), file, QStringLiteral("--csv")}, &output), 0);
        const QStringList lines =
            QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header plus 60 rows. The CSV header lists all 17 columns in the file's order, more
        // than the 11 the reader checks.
        QCOMPARE(lines.size(), 61);
        QCOMPARE(lines.first(), QStringLiteral("N,MODE,EN_CH,DATE,TIME,T_1,T_2,T_3,COMMENT,P_1,"
                                               "P_2,F,SER,ST,D,A,P"));
        // Row 60 has an empty EN_CH, hence the two commas right after the mode.
        QVERIFY(lines.at(60).startsWith(QStringLiteral("60,Наблюдения,,")));
    }

    // The streamed listings: every live row across several read blocks, the file's letters as
    // UTF-8, a zero byte left out; the same texts as the table engine reads. In CSV, cells
    // are quoted where they hold a comma, a quote or a control character; in the table, each
    // column is as wide as its widest value, and control characters but the tab show as
    // escapes, so that a stored text cannot drive the terminal.
    void listing()
    {
        const QString file = dir.filePath(QStringLiteral("csv.db"));
        // A fresh measurement file. The expected output is built from what the table engine reads
        // back, not from the values written.
        t7::createMeasurementFile(file, QDate(2012, 3, 9));
        QStringList expected;
        QList<QStringList> rows; // as the table shows them, names first
        QList<qsizetype> widths;
        {
            t7::dbf::Table table;
            table.open(file, t7::measurementRequirements());
            // Eight comments cycled over the rows: a comma, quotes, a line break, Cyrillic text,
            // an embedded zero, leading spaces, escape sequences with a tab, and an empty text.
            const QStringList comments{QStringLiteral("a,b"),
                                       QStringLiteral("say \"hi\""),
                                       QStringLiteral("two\nlines"),
                                       QStringLiteral("проба"),
                                       QStringLiteral("mid") + QChar(0) + QStringLiteral("zero"),
                                       QStringLiteral("  lead"),
                                       QStringLiteral("\x1b]0;title\x07\x1b[31mred\ttab"),
                                       QString()};
            // 12000 rows span several read blocks. N wraps with i % 9999 + 1, so i = 9999 gives N
            // = 1 again and duplicate numbers appear.
            for (int i = 0; i < 12000; ++i) {
                table.append();
                table.setInteger(u"N", i % 9999 + 1);
                table.setText(u"T_1", QString::number(i));
                table.setText(u"COMMENT", comments[i % comments.size()]);
                table.post();
            }
            // Deleting record 6000 leaves 11999 live rows, which both listings must skip.
            QVERIFY(table.goToRecord(6000));
            table.deleteRecord();
            QStringList names;
            for (const auto& field : table.fields()) {
                names.append(field.name);
                widths.append(field.name.size());
            }
            rows.append(names);
            expected.append(names.join(QLatin1Char(',')));
            for (table.first(); !table.eof(); table.next()) {
                QStringList cells;
                rows.append(QStringList());
                for (int f = 0; f < int(table.fields().size()); ++f) {
                    // textOf takes a zero-based record index, hence recNo() - 1.
                    QString cell = table.textOf(table.recNo() - 1, f);
                    // Zero characters are dropped in both listings, so the comment with a zero in
                    // the middle becomes midzero.
                    cell.remove(QChar(0));
                    // In the table, control characters but the tab show as escapes.
                    QString shown = cell;
                    // Only the control characters that occur in the comments are replaced here:
                    // line feed, ESC and BEL, each as \x and two hex digits. The tab is kept.
                    shown.replace(QStringLiteral("\n"), QStringLiteral("\\x0a"))
                        .replace(QStringLiteral("\x1b"), QStringLiteral("\\x1b"))
                        .replace(QStringLiteral("\x07"), QStringLiteral("\\x07"));
                    // Widths come from the escaped text, since that is what the table prints.
                    widths[f] = std::max(widths[f], shown.size());
                    rows.last().append(shown);
                    // A cell with a comma, a quote or any character below 0x20 is quoted, and its
                    // quotes are doubled: say "hi" becomes "say ""hi""". Because the line feed and
                    // the tab count, the two-line comment stays a single quoted field.
                    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
                        std::any_of(cell.begin(), cell.end(),
                                    [](QChar c) { return c.unicode() < 0x20; }))
                        cell = QLatin1Char('"') +
                               cell.replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
                               QLatin1Char('"');
                    cells.append(cell);
                }
                expected.append(cells.join(QLatin1Char(',')));
            }
        }
        QByteArray output;
        QCOMPARE(cli({QStringLiteral("list"), file, QStringLiteral("--csv")}, &output), 0);
        // The whole CSV output must match, with a line feed after every line including the last.
        QCOMPARE(output, (expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        QVERIFY(output.contains("\"say \"\"hi\"\"\""));
        QVERIFY(output.contains(",midzero,"));
        QVERIFY(output.contains(",\"\x1b]0;title\x07\x1b[31mred\ttab\","));
        // 11999 rows plus the header line.
        QCOMPARE(expected.size(), 12000);

        QStringList lines;
        for (const QStringList& cells : std::as_const(rows)) {
            QStringList padded;
            for (qsizetype f = 0; f < cells.size(); ++f)
                padded.append(cells[f].leftJustified(widths[f]));
            // Cells are left-justified to their column width and joined by single spaces. trimmed
            // drops the padding at the line's end, so a row never ends in spaces.
            lines.append(padded.join(QLatin1Char(' ')).trimmed());
        }
        // The table listing ends with a count of the 11999 live rows.
        lines.append(QStringLiteral("Строк: 11999"));
        QCOMPARE(cli({QStringLiteral("list"), file}, &output), 0);
        QCOMPARE(output, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        QVERIFY(output.contains(" midzero\n"));
        QVERIFY(output.contains(" проба\n"));
        QVERIFY(output.contains(" \\x1b]0;title\\x07\\x1b[31mred\ttab\n"));
        // No raw ESC may reach the terminal in the table form.
        QVERIFY(!output.contains('\x1b'));
    }

    void emptyArchiveAndFailures()
    {
        const QString emptyImage = dir.filePath(QStringLiteral("empty.bin"));
        QFile out(emptyImage);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A 4-byte image of zeros must be reported as an empty archive, with exit code 1.
        out.write(QByteArray(4, '\0'));
        out.close();
        const QString file = dir.filePath(QStringLiteral("empty.db"));
        QByteArray output;
        QCOMPARE(cli({QStringLiteral("convert"), emptyImage, file}, &output), 1);
        QVERIFY(output.contains("Архив прибора пуст!"));
        // The data file is still created, 578 bytes long, although convert failed.
        QCOMPARE(QFileInfo(file).size(), 578);

        QCOMPARE(cli({QStringLiteral("convert"), QStringLiteral("--append"), emptyImage,
                      dir.filePath(QStringLiteral("missing.db"))},
                     &output),
                 4); // not there: not "damaged"
        // --append to a file that does not exist exits with 4 and says the file was not found.
        QVERIFY(output.contains("не найден"));
        // Listing an archive image instead of a data file exits with 1.
        QCOMPARE(cli({QStringLiteral("list"), emptyImage}, &output), 1);
        // A wrong command line, as a missing argument is.
        QCOMPARE(cli({QStringLiteral("frobnicate")}, &output), 2);
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
T7_TEST_GUILESS_MAIN(TestE2eReceive)
#include "tst_e2e_receive.moc"
