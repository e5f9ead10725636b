/*
 * Runs the built simulator, which prints its pseudo-terminal path as its first output line, and
 * points the command line's dump command at that path. Each test then checks the exit code, the
 * bytes written and the text on standard error. Each slot starts its own simulator with the
 * options for one case (generated records, an image file or a fault), and Sim's destructor ends
 * it. runCli waits for the command line and returns -1 when it overruns its time, so a hang can be
 * asserted without blocking the suite.
 */
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tools/sim/archive_gen.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The simulated instrument against the command line, over a real pseudo-terminal.
class TestE2eDump : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Owns one simulator process. The destructor terminates it and waits up to 3 s, so every exit
    // from a slot stops its simulator before the next slot starts one, including an exit through a
    // failed check.
    struct Sim
    {
        QProcess process;
        // The device path the simulator reported, passed to --port.
        QString path;
        ~Sim()
        {
            process.terminate();
            process.waitForFinished(3000);
        }
    };

    // Takes the first line the simulator writes as its device path, polling until a whole line is
    // available.
    void startSim(Sim& sim, const QStringList& arguments)
    {
        sim.process.start(t7::test::builtProgram(QStringLiteral("teskar7-sim")), arguments);
        QVERIFY(sim.process.waitForStarted());
        QTRY_VERIFY(sim.process.canReadLine());
        sim.path = QString::fromLocal8Bit(sim.process.readLine().trimmed());
        // Rejects a first line that is not a device path, such as a message printed in its place.
        QVERIFY(sim.path.startsWith(QLatin1String("/dev/")));
    }

    // Returns the exit code, or -1 after killing a process that ran past timeoutMs. Standard error
    // is collected only when the process finishes in time and errors is given.
    int runCli(const QStringList& arguments, QByteArray* errors = nullptr, int timeoutMs = 30000)
    {
        QProcess cli;
        cli.start(t7::test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
        if (!cli.waitForFinished(timeoutMs)) {
            cli.kill();
            // Waits again after the kill so the process is reaped before the QProcess goes away.
            cli.waitForFinished();
            return -1;
        }
        if (errors)
            *errors = cli.readAllStandardError();
        return cli.exitCode();
    }

private slots:
    void initTestCase() { t7::test::isolateSettings(dir); }

    void generatedArchive()
    {
        Sim sim;
        startSim(sim, {QStringLiteral("--records"), QStringLiteral("40"), QStringLiteral("--seed"),
                       QStringLiteral("7")});
        const QString out = dir.filePath(QStringLiteral("gen.bin"));
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"), sim.path, out}), 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The dump must equal, byte for byte, the archive that the simulator library builds for 40
        // observations with seed 7, the same options the simulator was started with.
        QCOMPARE(file.readAll(), t7::sim::buildArchive(t7::sim::generateObservations(40, 7)));
    }

    void imageFileAndPacedLine()
    {
        QByteArray image;
        // A 300-byte image of multiples of 7 truncated to a char; for example i = 40 gives 280,
        // stored as 24.
        for (int i = 0; i < 300; ++i)
            image.append(char(i * 7));
        const QString in = dir.filePath(QStringLiteral("in.bin"));
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        Sim sim;
        // The image file is served with --pace, and the dump must still reproduce it exactly.
        startSim(sim, {QStringLiteral("--image"), in, QStringLiteral("--pace")});
        const QString out = dir.filePath(QStringLiteral("paced.bin"));
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"), sim.path, out}), 0);
        QFile result(out);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), image);
    }

    void restartMidArchive()
    {
        Sim sim;
        startSim(sim, {QStringLiteral("--records"), QStringLiteral("10"), QStringLiteral("--fault"),
                       QStringLiteral("restart")});
        const QString out = dir.filePath(QStringLiteral("restart.bin"));
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"), sim.path, out}), 0);
        // Despite the restart fault, the file holds exactly 10 records: 4 + 22 * 10 = 224 bytes.
        QCOMPARE(QFileInfo(out).size(), 4 + 22 * 10);
    }

    // Each row pairs a simulator --fault value with a fragment that standard error must contain.
    // The endless row checks a single word, so any message that contains it passes.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong type") << "wrong-type"
                                    << "Вы подключили не тот прибор !";
        QTest::newRow("garbage") << "garbage"
                                 << "Прием прерван";
        QTest::newRow("endless") << "endless"
                                 << "буфер";
        QTest::newRow("silent") << "silent"
                                << "Прибор не обнаружен!";
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Sim sim;
        startSim(sim, {QStringLiteral("--fault"), fault});
        const QString out = dir.filePath(fault + QStringLiteral(".bin"));
        QByteArray errors;
        // Every fault must end with exit code 1 and leave no output file behind.
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"), sim.path, out}, &errors),
                 1);
        QVERIFY2(QString::fromUtf8(errors).contains(message), errors.constData());
        QVERIFY(!QFile::exists(out));
    }

    // Without --timeout, the cut fault leaves dump waiting. runCli kills it after 4 s and returns
    // -1, which is the expected result here.
    void cutReplyWaitsForever()
    {
        Sim sim;
        startSim(sim, {QStringLiteral("--fault"), QStringLiteral("cut")});
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"), sim.path,
                         dir.filePath(QStringLiteral("cut.bin"))},
                        nullptr, 4000),
                 -1);
    }

    // An instrument that stops in the middle of the archive: --timeout ends the wait with
    // a message, and so does a SIGTERM sent by the operator or a lab script.
    void silenceEndsTheTransfer()
    {
        Sim sim;
        startSim(sim, {QStringLiteral("--fault"), QStringLiteral("cut")});
        const QString out = dir.filePath(QStringLiteral("silent.bin"));
        QByteArray errors;
        // With --timeout 1 the program ends the transfer itself with code 1. runCli allows 15 s,
        // so a slow machine does not turn this into -1.
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--timeout"), QStringLiteral("1"),
                         QStringLiteral("--port"), sim.path, out},
                        &errors, 15000),
                 1);
        QVERIFY2(QString::fromUtf8(errors).contains(QStringLiteral("не передает данные уже 1 с")),
                 errors.constData());
        QVERIFY(!QFile::exists(out));
        // The same command with --timeout 0 and no --port must exit with 2.
        QCOMPARE(
            runCli({QStringLiteral("dump"), QStringLiteral("--timeout"), QStringLiteral("0"), out}),
            2);
    }

    // SIGTERM is sent only after a progress text appears on standard error, so it arrives during
    // reception. The errors are accumulated because each read drains what was there.
    void signalStopsTheTransfer()
    {
        Sim sim;
        startSim(sim, {QStringLiteral("--fault"), QStringLiteral("cut")});
        const QString out = dir.filePath(QStringLiteral("term.bin"));
        QProcess cli;
        cli.start(t7::test::builtProgram(QStringLiteral("teskar7-cli")),
                  {QStringLiteral("dump"), QStringLiteral("--port"), sim.path, out});
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += cli.readAllStandardError()).contains("Прием:"), 10000);
        cli.terminate();
        QVERIFY(cli.waitForFinished(5000));
        errors += cli.readAllStandardError();
        // NormalExit with code 1 means the program caught SIGTERM and stopped on its own; a
        // process ended by the signal's default action would report CrashExit.
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(QString::fromUtf8(errors).contains(QStringLiteral("прием прерван по сигналу")),
                 errors.constData());
        QVERIFY(!QFile::exists(out));
    }

    // A device that does not exist must fail with code 1 and report both the port message and the
    // no-instrument message.
    void missingPort()
    {
        QByteArray errors;
        QCOMPARE(runCli({QStringLiteral("dump"), QStringLiteral("--port"),
                         QStringLiteral("/dev/no-such-tty"), dir.filePath(QStringLiteral("x.bin"))},
                        &errors),
                 1);
        QVERIFY(QString::fromUtf8(errors).contains(QStringLiteral("Порт недоступен")));
        QVERIFY(QString::fromUtf8(errors).contains(QStringLiteral("Прибор не обнаружен!")));
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
T7_TEST_GUILESS_MAIN(TestE2eDump)
#include "tst_e2e_dump.moc"
