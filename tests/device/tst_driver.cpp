/*
 * Exercises TCommPortDriver against a pseudo-terminal pair that stands in for the instrument. Line
 * holds the master end, and the driver opens the slave path. The test writes to the master to feed
 * the driver's OnReceiveData callback, and reads from the master to see what the driver sent.
 * Other tests cover setting clamps, the wording of each kind of open failure, losing the device,
 * and mapping COM names through settings. initTestCase passes a temporary directory, kept for the
 * object's lifetime, to test::isolateSettings before any test runs.
 */
#include "device/comm_port_driver.h"
#include "tests/support/test_main.h"

#include "common/settings.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace t7;

namespace {

// The instrument's end of a pseudo-terminal pair; the driver opens the other end.
struct Line
{
    // Stays -1 once hangUp has closed the master, so a second hangUp or the destructor does not
    // close it again.
    int master = -1;
    QString path;
    Line()
    {
        // O_NONBLOCK makes take return at once when nothing is waiting and lets send retry.
        // grantpt and unlockpt must come before the slave path from ptsname can be opened by the
        // driver.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        path = QString::fromLocal8Bit(ptsname(master));
    }
    ~Line() { hangUp(); }
    // Closing the master hangs up the slave side, which is how vanishingDeviceClosesThePort makes
    // the device disappear under an open driver.
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // Writes may be partial or fail while the terminal is full. Each time that happens, send waits
    // 5 ms through QTest::qWait so the event loop runs and the driver can drain the line, then
    // writes the rest.
    void send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(master, bytes.constData() + done, bytes.size() - done);
            if (put > 0)
                done += put;
            else
                QTest::qWait(5);
        }
    }
    // A single read of at most 256 bytes; an empty array means nothing was waiting or the read
    // failed.
    QByteArray take()
    {
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        return got > 0 ? QByteArray(buffer, got) : QByteArray();
    }
};

} // namespace

class TestDriver : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    // test::isolateSettings receives the temporary home before any slot runs;
    // comNamesMapThroughSettings writes settings later.
    void initTestCase() { test::isolateSettings(home); }

    void settingsAreClamped()
    {
        TCommPortDriver driver;
        // With nothing set, the name is COM2 in Windows device form.
        QCOMPARE(driver.PortName(), QStringLiteral("\\\\.\\COM2"));
        driver.setInBufSize(100);
        // Input and output buffer sizes are held to 128..8192 and the polling delay to at least 5.
        QCOMPARE(driver.InBufSize(), 128u);
        driver.setInBufSize(10000);
        QCOMPARE(driver.InBufSize(), 8192u);
        driver.setOutBufSize(1);
        QCOMPARE(driver.OutBufSize(), 128u);
        driver.setPollingDelay(2);
        QCOMPARE(driver.PollingDelay(), quint16(5));
        driver.setPort(TCommPortDriver::pnCOM3);
        QCOMPARE(driver.PortName(), QStringLiteral("\\\\.\\COM3"));
        driver.setBaudRate(TCommPortDriver::br19200);
        QCOMPARE(driver.BaudRateValue(), 19200u);
    }

    void closedPort()
    {
        TCommPortDriver driver;
        driver.setPortName(QStringLiteral("/nonexistent/tty"));
        // Opening a path that does not exist fails, leaves the port closed and sets lastError.
        // Writing to the closed port must then return false.
        QVERIFY(!driver.OpenPort());
        QVERIFY(!driver.IsOpen());
        QVERIFY(!driver.lastError().isEmpty());
        QVERIFY(!driver.WriteByte('V'));
        driver.ClosePort(); // closing a closed port does nothing
    }

    // Why a port does not open, by what stands in the way: it is not there, another
    // program has it, or this user may not use it (told by the device's group).
    void openFailuresSayWhy()
    {
        TCommPortDriver missing;
        missing.setPortName(QStringLiteral("/dev/ttyNOSUCH9"));
        QVERIFY(!missing.OpenPort());
        QCOMPARE(missing.lastError(),
                 QStringLiteral("порт /dev/ttyNOSUCH9 не найден: такого устройства нет"));

        Line line;
        TCommPortDriver first;
        first.setPortName(line.path);
        QVERIFY(first.OpenPort());
        TCommPortDriver second;
        second.setPortName(line.path);
        // While the first driver holds the line, a second open of the same path is refused as
        // busy.
        QVERIFY(!second.OpenPort());
        QCOMPARE(second.lastError(),
                 QStringLiteral("порт %1 занят другой программой").arg(line.path));
        first.ClosePort();

        // A user outside the device's group, as root makes itself one in a child process.
        const bool root = ::geteuid() == 0;
        QFile device(line.path);
        if (!root)
            QVERIFY(device.setPermissions(QFileDevice::ReadOwner)); // not writable any more
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        // The child does the refused open, so any change of user and group stays out of the test
        // process.
        const pid_t child = ::fork();
        if (child == 0) {
            // Exit status 3 marks a failed change of ids, which the parent's status check turns
            // into a failure.
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            TCommPortDriver refused;
            refused.setPortName(line.path);
            // A successful open sends an empty text, which cannot equal the expected message.
            const QByteArray why = refused.OpenPort() ? QByteArray() : refused.lastError().toUtf8();
            // Exit status 4 marks a short write of the message into the pipe.
            const bool written =
                ::write(pipe[1], why.constData(), size_t(why.size())) == why.size();
            ::_exit(written ? 0 : 4);
        }
        ::close(pipe[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        char buffer[512];
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        ::close(pipe[0]);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QString why = QString::fromUtf8(buffer, got > 0 ? got : 0);
        struct stat info
        {};
        // The expected text names the group that owns the device, taken from stat and getgrgid.
        QVERIFY(::stat(QFile::encodeName(line.path).constData(), &info) == 0);
        const group* owner = ::getgrgid(info.st_gid);
        QVERIFY(owner);
        QCOMPARE(why, QStringLiteral("нет доступа к порту %1: пользователь должен входить в группу "
                                     "%2 (и войти в систему заново)")
                          .arg(line.path, QString::fromLocal8Bit(owner->gr_name)));
    }

    void openWriteReadClose()
    {
        Line line;
        TCommPortDriver driver;
        // At 128, every batch handed to OnReceiveData must be between 1 and 128 bytes, as checked
        // below.
        driver.setInBufSize(128);
        QList<quint32> batches;
        QByteArray received;
        driver.OnReceiveData = [&](TCommPortDriver* sender, const char* data, quint32 size) {
            QCOMPARE(sender, &driver);
            batches.append(size);
            received.append(data, size);
        };
        driver.setPortName(line.path);
        // These bytes arrive while the port is closed, and the final comparison shows they never
        // reach the callback.
        line.send("stale"); // arrives while closed: never delivered
        QTest::qWait(20);
        QVERIFY(driver.OpenPort());
        // Opening an already open port succeeds again.
        QVERIFY(driver.OpenPort());
        // Renaming while open is ignored; PortName still reports the line's path.
        driver.setPortName(QStringLiteral("/dev/other"));
        QCOMPARE(driver.PortName(), line.path);

        QVERIFY(driver.WriteByte('V'));
        QByteArray written;
        // The 'V' may come in more than one read, so reads are appended until the end matches.
        QTRY_VERIFY((written += line.take()).endsWith('V'));

        QByteArray sent;
        // 3000 bytes span many 128-byte batches and must arrive whole and in order.
        for (int i = 0; i < 3000; ++i)
            sent.append(char('0' + i % 16));
        line.send(sent);
        QTRY_COMPARE(received.size(), sent.size());
        QCOMPARE(received, sent);
        for (quint32 size : batches)
            QVERIFY(size >= 1 && size <= 128);

        driver.ClosePort();
        QVERIFY(!driver.IsOpen());
        // Bytes sent after ClosePort must not be delivered; the count still equals the 3000 sent.
        line.send("late");
        QTest::qWait(50);
        QCOMPARE(received.size(), sent.size());
    }

    void vanishingDeviceClosesThePort()
    {
        auto line = std::make_unique<Line>();
        TCommPortDriver driver;
        driver.setPortName(line->path);
        QSignalSpy lost(&driver, &TCommPortDriver::portLost);
        QVERIFY(driver.OpenPort());
        line->hangUp();
        // When the master closes, the driver must close itself and emit portLost exactly once.
        QTRY_VERIFY(!driver.IsOpen());
        QCOMPARE(lost.size(), 1);
    }

    void comNamesMapThroughSettings()
    {
        auto settings = openSettings();
        // sync makes the stored mapping visible to resolvePortName, which reads the settings
        // itself.
        settings->setValue(QStringLiteral("Port_COM1"), QStringLiteral("/dev/pts/77"));
        settings->sync();
        QCOMPARE(resolvePortName(QStringLiteral("\\\\.\\COM1")), QStringLiteral("/dev/pts/77"));
        // A name not in COM form comes back unchanged.
        QCOMPARE(resolvePortName(QStringLiteral("/dev/ttyUSB3")), QStringLiteral("/dev/ttyUSB3"));
        // COM2 has no entry in the settings, yet it still resolves to a /dev/tty path.
        const QString second = resolvePortName(QStringLiteral("\\\\.\\COM2"));
        QVERIFY(second.startsWith(QLatin1String("/dev/tty")));
    }
};

T7_TEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
