/*
 * Drives Exchange, the receive protocol, through a FakeHost that logs port and timer requests and
 * stores whatever would be shown. Nothing runs by itself: each test calls show, receive,
 * timer1Tick, timer2Tick, cancel, closed or portLost in turn, then checks the log and the state.
 * On the normal path, show opens COM1, writes 'V' and starts a 3000 ms no-answer timer on timer1.
 * Ten identity characters stop it and start a delay on timer2. The delay's tick writes 'N'. The
 * archive between 'S' and 'P' then closes the port and finishes with 1. Failures show one message
 * and finish with 2.
 */
#include "device/exchange.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace t7;

namespace {

// Records what the exchange asks for; the timers are flags the test fires by hand.
class FakeHost : public ExchangeHost
{
public:
    QStringList log;
    QString port;
    bool open = false;
    bool timer1 = false;
    bool timer2 = false;
    QString status, caption, type, count;
    int progress = -1;
    int result = 0;
    QStringList errors;
    QMap<QString, QString> refused; // port → why it does not open
    // Set in showError to whether the port or either timer was still live when the message
    // appeared. The tests expect false, so the exchange must stop everything before it reports.
    bool portOpenAtError = false;
    // Runs inside showError, so a test can call the exchange while its message is up.
    std::function<void()> duringError;

    void setPortName(const QString& name) override { port = name; }
    QString openPort() override
    {
        log << QStringLiteral("open ") + port;
        if (refused.contains(port))
            return refused.value(port);
        open = true;
        return QString();
    }
    void closePort() override
    {
        if (open)
            log << QStringLiteral("close");
        open = false;
    }
    void writeByte(char letter) override { log << QStringLiteral("write ") + QLatin1Char(letter); }
    void startTimer1(int ms) override
    {
        timer1 = true;
        log << QStringLiteral("t1 %1").arg(ms);
    }
    void stopTimer1() override { timer1 = false; }
    void startTimer2(int ms) override
    {
        QVERIFY(!timer2); // the exchange never restarts a running delay
        timer2 = true;
        log << QStringLiteral("t2 %1").arg(ms);
    }
    void stopTimer2() override { timer2 = false; }
    void setStatus(const QString& text) override { status = text; }
    void setCaption(const QString& text) override { caption = text; }
    void setDeviceType(const QString& text) override { type = text; }
    void setVersion(const QString&) override {}
    void setRecordCount(const QString& text) override { count = text; }
    void setProgress(int percent) override { progress = percent; }
    void showError(const QString& text, const QString& cap) override
    {
        portOpenAtError = open || timer1 || timer2;
        errors << cap + QStringLiteral(": ") + text;
        if (duringError)
            duringError();
    }
    void finish(ModalResult r) override
    {
        result = r;
        log << QStringLiteral("finish %1").arg(int(r));
    }
};

// The first pair "21" decodes to 18 and the second "20" to 2. wrongInstrument refuses 34 in the
// first place and 18 in the second.
const QByteArray kIdentity = "2120100000";

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeHost> host;
    std::unique_ptr<Exchange> exchange;

    // Wraps encoded bytes in the 'S' and 'P' markers, the way an archive reply arrives.
    QByteArray archive(QByteArrayView bytes) { return "S" + EncodeBytes(bytes) + "P"; }

    // Show, identify and request: the exchange then waits for the archive reply.
    void identify()
    {
        exchange->show();
        exchange->receive(kIdentity);
        // The delay started by the identity ends only when the test fires its tick, and only then
        // is 'N' written.
        exchange->timer2Tick();
        QCOMPARE(exchange->lastRequest(), 'N');
    }

private slots:
    // Runs before each test, so every slot starts from a new host and a new exchange.
    void init()
    {
        host = std::make_unique<FakeHost>();
        exchange = std::make_unique<Exchange>(*host);
    }

    void normalExchange()
    {
        exchange->show();
        QCOMPARE(host->log, QStringList({"open \\\\.\\COM1", "write V", "t1 3000"}));
        QCOMPARE(host->status, QStringLiteral("Ожидание готовности прибора ..."));
        QCOMPARE(host->caption, QStringLiteral("Прием данных"));
        exchange->receive(kIdentity);
        QVERIFY(!host->timer1);
        QVERIFY(host->timer2);
        QCOMPARE(host->type, QStringLiteral("КВ-73-ЛР2(Тин)"));
        QCOMPARE(host->status, QStringLiteral("Идет прием информации ..."));
        host->log.clear();
        exchange->timer2Tick();
        QCOMPARE(host->log, QStringList({"write N"}));
        QCOMPARE(exchange->receivedCount(), 0);

        // The reply has 98 characters: 'S', 96 characters for 48 bytes, and 'P'. The first header
        // byte is 2.
        const QByteArray reply = archive(QByteArray("\x02\x00\x00\x00", 4) + QByteArray(44, 7));
        exchange->receive(reply.left(9));
        // The first four body characters "2000" decode to the word 2, shown as the record count.
        // Progress counts 8 of the 96 body characters, 8 * 100 / 96 = 8 in integer division.
        QCOMPARE(host->count, QStringLiteral("2"));
        QCOMPARE(host->progress, 8 * 100 / 96);
        exchange->receive(reply.mid(9));
        // mid(1) skips the "write N" logged at the tick; the end marker then closes the port and
        // finishes with 1.
        QCOMPARE(host->log.mid(1), QStringList({"close", "finish 1"}));
        QCOMPARE(host->progress, 100);
        QCOMPARE(exchange->archiveLength(), 48);
        QCOMPARE(exchange->image().bytes[0], 2);
        QCOMPARE(exchange->image().bytes[47], 7);
        QVERIFY(host->errors.isEmpty());
    }

    void identityJudgedAtTenCharacters()
    {
        exchange->show();
        // Nine characters are not judged yet, so the no-answer timer keeps running and no delay
        // starts.
        exchange->receive(kIdentity.left(9));
        QVERIFY(host->timer1);
        QVERIFY(!host->timer2);
        exchange->receive(kIdentity.mid(9));
        QVERIFY(host->timer2);
    }

    void identityOneByteAtATime()
    {
        exchange->show();
        for (char c : kIdentity)
            exchange->receive(QByteArray(1, c));
        QVERIFY(host->timer2);
        exchange->timer2Tick();
        const QByteArray reply = archive(QByteArray("\x01\x00\x00\x00", 4) + QByteArray(22, 1));
        for (char c : reply)
            exchange->receive(QByteArray(1, c));
        QCOMPARE(host->result, 1);
        QCOMPARE(exchange->archiveLength(), 26);
    }

    void wrongInstrument_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // 34 in the first place and 18 in the second are each refused as the wrong instrument.
        QTest::newRow("type 34") << QByteArray("2220100000");
        QTest::newRow("second code 18") << QByteArray("2121100000");
    }
    void wrongInstrument()
    {
        QFETCH(QByteArray, reply);
        exchange->show();
        exchange->receive(reply);
        QCOMPARE(host->errors, QStringList({"Ошибка: Вы подключили не тот прибор !"}));
        QVERIFY(!host->portOpenAtError);
        QCOMPARE(host->result, 2);
        // The refused reply ends the exchange without any end marker being recorded.
        QVERIFY(!exchange->endSeen());
    }

    void restartMidBatch()
    {
        exchange->show();
        // The 'Z' in the middle of the batch makes the exchange start over. It writes 'V' again,
        // drops the characters counted so far and starts no no-answer timer.
        exchange->receive("21Z2010P00000");
        QCOMPARE(host->log.last(), QStringLiteral("write V"));
        QCOMPARE(exchange->receivedCount(), 0);
        QVERIFY(!exchange->endSeen());
        QVERIFY(!host->timer1); // no no-answer timer after a restart
        // With no timer running, a tick must not move to the second port.
        exchange->timer1Tick();
        QCOMPARE(host->port, QStringLiteral("\\\\.\\COM1"));
        exchange->receive(kIdentity);
        QVERIFY(host->timer2);
    }

    void startMarkerStopsNoAnswerTimer()
    {
        exchange->show();
        // An 'S' alone is enough to stop the no-answer timer.
        exchange->receive("S");
        QVERIFY(!host->timer1);
        exchange->timer1Tick(); // a late tick changes nothing
        QCOMPARE(host->port, QStringLiteral("\\\\.\\COM1"));
        QCOMPARE(host->result, 0);
    }

    void cancelDuringDelaySendsNoN()
    {
        exchange->show();
        exchange->receive(kIdentity);
        // Cancelling during the delay closes the port, so the tick that follows must not send 'N'.
        exchange->cancel();
        exchange->timer2Tick();
        QVERIFY(!host->log.contains(QStringLiteral("write N")));
        QCOMPARE(host->result, 2);
        QVERIFY(!host->open);
    }

    void restartAfterArchiveRequest()
    {
        identify();
        // The same restart happens after 'N' was sent, and a new identity, request and archive
        // then succeed.
        exchange->receive("S0000Z");
        QCOMPARE(host->log.last(), QStringLiteral("write V"));
        exchange->receive(kIdentity);
        QVERIFY(host->timer2);
        exchange->timer2Tick();
        QCOMPARE(host->log.last(), QStringLiteral("write N"));
        exchange->receive(archive(QByteArray(4, 0)));
        QCOMPARE(host->result, 1);
    }

    void noAnswerTriesSecondPortThenGivesUp()
    {
        exchange->show();
        // The first missed answer closes COM1 and tries COM2 with a new 'V' and a 3000 ms timer.
        exchange->timer1Tick();
        QCOMPARE(host->log, QStringList({"open \\\\.\\COM1", "write V", "t1 3000", "close",
                                         "open \\\\.\\COM2", "write V", "t1 3000"}));
        exchange->receive("21"); // a partial answer does not stop the timer
        // The second missed answer gives up, shows the not-found message with the port closed,
        // finishes with 2, and goes back to COM1 for the next exchange.
        exchange->timer1Tick();
        QCOMPARE(host->port, QStringLiteral("\\\\.\\COM1"));
        QCOMPARE(host->errors,
                 QStringList({"Ошибка: Прибор не обнаружен! Проверте правильность подключения "
                              "согласно инструкции!"}));
        QVERIFY(!host->portOpenAtError);
        QCOMPARE(host->result, 2);
        QCOMPARE(exchange->receivedCount(), 0);
    }

    // A port that does not open is why no answer comes: the message that ends the wait says
    // so under the described text, once for each port, whole.
    void portsThatDoNotOpenAreNamed()
    {
        host->refused.insert(QStringLiteral("\\\\.\\COM1"),
                             QStringLiteral("порт /dev/ttyS0 занят другой программой"));
        host->refused.insert(QStringLiteral("\\\\.\\COM2"),
                             QStringLiteral("порт /dev/ttyUSB0 не найден: такого устройства нет"));
        exchange->show();
        exchange->timer1Tick();
        exchange->timer1Tick();
        // Each refusal is added after a blank line as "COMn: reason", in port order.
        QCOMPARE(host->errors,
                 QStringList({"Ошибка: Прибор не обнаружен! Проверте правильность подключения "
                              "согласно инструкции!\n\nCOM1: порт /dev/ttyS0 занят другой "
                              "программой\nCOM2: порт /dev/ttyUSB0 не найден: такого устройства "
                              "нет"}));
        // The next exchange starts with a clean slate.
        host->refused.clear();
        // With no refusals this time, the message must not carry the reasons from the previous
        // exchange.
        host->errors.clear();
        exchange->show();
        exchange->timer1Tick();
        exchange->timer1Tick();
        QCOMPARE(host->errors,
                 QStringList({"Ошибка: Прибор не обнаружен! Проверте правильность подключения "
                              "согласно инструкции!"}));
    }

    void charactersAfterEndNotDecoded()
    {
        // A first transfer leaves 0x55 at offset 2; the second one is a byte shorter.
        identify();
        exchange->receive(archive(QByteArray("\x01\x00\x55", 3)));
        // closed stands for the dialog being closed before identify shows it again.
        exchange->closed();
        identify();
        // Characters after 'P' are not decoded, so index 2 keeps the 0x55 from the first transfer.
        exchange->receive("S1000P1111");
        QCOMPARE(exchange->archiveLength(), 2);
        QCOMPARE(exchange->image().bytes[0], 1);
        QCOMPARE(exchange->image().bytes[2], 0x55);
    }

    void endMarkerDuringIdentityIsCleared()
    {
        exchange->show();
        // A 'P' inside the identity is not taken as the end of an archive.
        exchange->receive("2120P00000");
        QCOMPARE(host->result, 0);
        QVERIFY(!exchange->endSeen());
    }

    void twoExchangesInOneRun()
    {
        identify();
        exchange->receive(archive(QByteArray(30, 3)));
        QCOMPARE(host->result, 1);
        exchange->closed();
        host->log.clear();
        identify();
        QCOMPARE(host->log.first(), QStringLiteral("open \\\\.\\COM1"));
        // The first reply's characters are still in the buffer beyond the new count.
        QCOMPARE(exchange->buffer().bytes[21], '3');
        exchange->receive(archive(QByteArray("\x09\x00\x00\x00", 4)));
        QCOMPARE(exchange->archiveLength(), 4);
        QCOMPARE(exchange->image().bytes[0], 9);
    }

    void overflowEndsTheExchange()
    {
        identify();
        // One character short of full, the exchange keeps going; the next character overflows the
        // buffer and ends it.
        exchange->receive(QByteArray(kReceiveBufferSize - 1, '0'));
        QCOMPARE(exchange->receivedCount(), kReceiveBufferSize - 1);
        QCOMPARE(host->result, 0);
        exchange->receive("0");
        QCOMPARE(host->result, 2);
        QCOMPARE(host->errors.size(), 1);
        QVERIFY(!host->portOpenAtError);
    }

    void damagedArchiveEndsTheExchange()
    {
        identify();
        // A pair that does not decode inside the archive ends the exchange with one message saying
        // reception was cut off.
        exchange->receive("S10/0P");
        QCOMPARE(host->result, 2);
        QCOMPARE(host->errors.size(), 1);
        QVERIFY(host->errors.first().contains(QStringLiteral("Прием прерван")));
    }

    void damagedIdentityEndsTheExchange()
    {
        exchange->show();
        // The '/' in the first pair cannot be decoded, so the identity ends the exchange with one
        // message.
        exchange->receive("/120100000");
        QCOMPARE(host->result, 2);
        QCOMPARE(host->errors.size(), 1);
    }

    void nothingActsWhileTheMessageIsOpen()
    {
        exchange->show();
        // While the message is up, a new identity, a no-answer tick and a cancel must all be
        // ignored. The log then holds one "finish 2", and a later delay tick writes no 'N'.
        host->duringError = [this] {
            exchange->receive(kIdentity);
            exchange->timer1Tick();
            exchange->cancel();
        };
        exchange->receive("2220100000");
        QCOMPARE(host->errors.size(), 1);
        QCOMPARE(host->log.count(QStringLiteral("finish 2")), 1);
        exchange->timer2Tick();
        QVERIFY(!host->log.contains(QStringLiteral("write N")));
    }

    // After "Отмена" in the middle of the archive the instrument goes on sending its rest:
    // the next exchange lets it pass, on the port it comes from, until the line is quiet or
    // the rest has come, and only then asks for the identity.
    void cancelledTransferIsLetPass()
    {
        identify();
        const QByteArray reply = archive(QByteArray("\x02\x00\x00\x00", 4) + QByteArray(44, 7));
        // 20 of the 98 characters have arrived, so 78 are still owed when the archive is
        // cancelled.
        exchange->receive(reply.left(20));
        exchange->cancel();
        QCOMPARE(host->result, 2);
        QCOMPARE(exchange->leftToCome(), qint64(reply.size() - 20));

        host->log.clear();
        exchange->show();
        QVERIFY(exchange->settling());
        // With characters still owed, show opens COM1 and starts a 300 ms quiet timer instead of
        // writing 'V'.
        QCOMPARE(host->log, QStringList({"open \\\\.\\COM1", "t1 300"}));
        QCOMPARE(host->status, QStringLiteral("Ожидание окончания передачи прибора ..."));
        // Incoming characters are counted against the rest and restart the quiet timer instead of
        // being judged as an identity.
        exchange->receive(reply.mid(20, 30)); // not taken for an identity
        QVERIFY(host->errors.isEmpty());
        QCOMPARE(host->log.last(), QStringLiteral("t1 300")); // quiet counted afresh
        host->log.clear();
        // The quiet tick closes and reopens the port, then starts the normal wait with 'V' and
        // 3000 ms.
        exchange->timer1Tick();
        QVERIFY(!exchange->settling());
        QCOMPARE(host->log, QStringList({"close", "open \\\\.\\COM1", "write V", "t1 3000"}));
        QCOMPARE(host->status, QStringLiteral("Ожидание готовности прибора ..."));
        exchange->receive(kIdentity);
        QVERIFY(host->errors.isEmpty());
        QCOMPARE(host->type, QStringLiteral("КВ-73-ЛР2(Тин)"));
    }

    // The whole rest come ends the wait at once; a cancel while waiting keeps what is still
    // to come; a head never seen bounds the wait by the buffer; a finished transfer or an
    // identity already read leaves nothing to wait for.
    void waitingForTheRest()
    {
        identify();
        // Only "S0" arrived, so the header was never seen and the whole buffer size is owed.
        exchange->receive("S0");
        exchange->cancel();
        QCOMPARE(exchange->leftToCome(), qint64(kReceiveBufferSize));
        exchange->show();
        // Characters received while letting the rest pass are subtracted, and a second cancel
        // keeps the remainder: buffer size minus 100.
        exchange->receive(QByteArray(100, '7'));
        exchange->cancel();
        QCOMPARE(exchange->leftToCome(), qint64(kReceiveBufferSize - 100));
        exchange->show();
        QVERIFY(exchange->settling());
        host->log.clear();
        // Once the whole remainder has come, the wait ends at once, without a quiet tick, with 'V'
        // and the 3000 ms timer.
        exchange->receive(QByteArray(kReceiveBufferSize - 100, '7'));
        QCOMPARE(host->log.last(), QStringLiteral("t1 3000"));
        QVERIFY(host->log.contains(QStringLiteral("write V")));
        QCOMPARE(exchange->leftToCome(), qint64(0));

        exchange->receive(kIdentity);
        // A cancel after the identity but before 'N' leaves nothing owed, so the next show writes
        // 'V' immediately.
        exchange->cancel(); // between identity and request: nothing more comes
        QCOMPARE(exchange->leftToCome(), qint64(0));
        host->log.clear();
        exchange->show();
        QCOMPARE(host->log, QStringList({"open \\\\.\\COM1", "write V", "t1 3000"}));
    }

    void lostPortEndsTheExchange()
    {
        identify();
        // A lost port ends the exchange with its reason in the message; a second loss report adds
        // nothing.
        exchange->portLost(QStringLiteral("/dev/ttyUSB0: Input/output error"));
        QCOMPARE(host->result, 2);
        QVERIFY(host->errors.first().contains(QStringLiteral("Input/output error")));
        exchange->portLost(QStringLiteral("again"));
        QCOMPARE(host->errors.size(), 1);
    }
};

T7_TEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
