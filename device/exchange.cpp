/*
 * Runs one receive exchange as a state machine driven from outside. show starts it, receive takes
 * each batch of bytes, and timer1Tick and timer2Tick react to the host's two timers. The identity
 * request 'V' goes to COM1, and to COM2 after a silent wait; a valid reply schedules the archive
 * request 'N' one request delay later. That reply is collected into the receive buffer until a 'P'
 * arrives, then decoded into the device image. receive, the ticks, cancel and portLost do nothing
 * unless the phase is Active. A cancelled transfer leaves a count of characters still due, which
 * the next show drains before asking again.
 */
#include "device/exchange.h"

#include "common/error.h"

#include <algorithm>
#include <cstring>

namespace t7 {

Exchange::Exchange(ExchangeHost& host)
    : m_host(host), m_buffer(std::make_unique<ReceiveBuffer>()),
      m_image(std::make_unique<DeviceImage>())
{}

Exchange::~Exchange() = default;

void Exchange::reset()
{
    // Forgets only the reply collected so far; the last request letter, the port and any leftover
    // count from a cancelled transfer are kept.
    m_endSeen = false;
    m_receivedCount = 0;
    m_archiveStart = -1;
    m_archiveRecords = -1;
}

void Exchange::setPortName(const QString& name)
{
    m_portName = name;
    // A copy is kept because timer1Tick compares it with com1() and openPort reports its last
    // part.
    m_host.setPortName(name);
}

void Exchange::openPort()
{
    const QString why = m_host.openPort();
    // Keeps what follows the last backslash, so \\.\COM1 is reported as COM1.
    const QString port = m_portName.section(QLatin1Char('\\'), -1);
    const QString failure = port + QStringLiteral(": ") + why;
    // An empty reason means the port opened; each port and reason is listed once, however often it
    // is retried in one exchange.
    if (!why.isEmpty() && !m_portFailures.contains(failure))
        m_portFailures << failure;
}

void Exchange::send(char letter)
{
    // Recorded before writing, because receive and stillToCome read every reply by the request it
    // answers.
    m_lastRequest = letter;
    m_host.writeByte(letter);
}

void Exchange::show()
{
    m_phase = Phase::Active;
    m_portFailures.clear();
    m_archiveLength = 0;
    m_timer2Running = false;
    m_host.stopTimer2();
    setPortName(com1());
    reset();
    m_host.setProgress(0);
    m_host.setRecordCount(QString());
    m_host.setDeviceType(QString());
    m_host.setVersion(QString());
    m_host.setCaption(QStringLiteral("Прием данных"));
    // m_leftToCome is set only by cancel and cleared when a transfer completes or draining ends.
    if (m_leftToCome > 0) {
        // The rest of a cancelled transfer would be taken for the identity reply: let it
        // pass first, on the port it comes from.
        m_settling = true;
        setPortName(m_leftPort);
        m_host.setStatus(QStringLiteral("Ожидание окончания передачи прибора ..."));
        openPort();
        // Here timer1 measures quiet: each batch restarts it in receive, and its tick ends the
        // draining.
        m_timer1Running = true;
        m_host.startTimer1(kQuietMs);
        return;
    }
    askIdentity();
}

void Exchange::askIdentity()
{
    m_host.setStatus(QStringLiteral("Ожидание готовности прибора ..."));
    openPort();
    send('V');
    m_timer1Running = true;
    // If no reply stops this timer within kNoAnswerMs, timer1Tick moves to COM2 or gives up.
    m_host.startTimer1(kNoAnswerMs);
}

// The line has been quiet, or the rest has come: the exchange begins as always, on COM1.
void Exchange::endSettling()
{
    m_settling = false;
    // Whether the rest fully arrived or the line just went quiet, nothing more is expected.
    m_leftToCome = 0;
    m_timer1Running = false;
    m_host.stopTimer1();
    // The draining may have run on COM2; that port is closed before switching back to COM1.
    m_host.closePort();
    setPortName(com1());
    askIdentity();
}

// What the instrument still sends after the last request, as far as the exchange knows.
qint64 Exchange::stillToCome() const
{
    // The identity reply is the first kIdentityLength characters; for example, 4 received leaves
    // 6.
    if (m_lastRequest == 'V')
        return std::max<qint64>(0, kIdentityLength - m_receivedCount);
    // For n = 3, total is 2·(4+66)+1 = 141; with the 'S' at 0 and 51 received, 50 are past it and
    // 91 remain. A damaged head sets m_archiveStart to kReceiveBufferSize and falls through.
    if (m_archiveRecords >= 0 && m_archiveStart < kReceiveBufferSize) {
        const qint64 total = 2 * (4 + 22 * qint64(m_archiveRecords)) + 1; // with the 'P'
        return std::max<qint64>(0, total - (m_receivedCount - m_archiveStart - 1));
    }
    return kReceiveBufferSize; // the head not seen yet: at most a full buffer
}

void Exchange::receive(QByteArrayView batch)
{
    // Batches before show, after the end, or while the error message is open are dropped.
    if (m_phase != Phase::Active || batch.isEmpty())
        return;
    if (m_settling) {
        // The rest of the cancelled transfer: let it pass, and wait for quiet again.
        m_leftToCome -= batch.size();
        if (m_leftToCome <= 0) {
            endSettling();
            return;
        }
        m_host.startTimer1(kQuietMs);
        return;
    }
    const qint64 n = batch.size();
    // The batch is refused whole when it would reach the buffer size, so at most
    // kReceiveBufferSize − 1 characters are ever held.
    if (m_receivedCount + n >= kReceiveBufferSize) {
        abandon(QStringLiteral("Прибор передал больше данных, чем может поместиться в буфер "
                               "приема. Прием прерван."),
                errorCaption());
        return;
    }
    std::memcpy(m_buffer->bytes.data() + m_receivedCount, batch.data(), size_t(n));
    for (qint64 i = 0; i < n; ++i) {
        switch (batch[i]) {
        case 'P':
            m_endSeen = true;
            break;
        case 'S':
            m_timer1Running = false;
            m_host.stopTimer1();
            break;
        // The return skips the count, so the collected reply and the rest of this batch are
        // dropped before the new identity request.
        case 'Z':
            m_timer1Running = false;
            m_host.stopTimer1();
            reset();
            send('V');
            return;
        default:
            break;
        }
    }
    m_receivedCount += n;

    // Judged on every batch once ten characters are in, until timer2Tick switches the request to
    // 'N'.
    if (m_lastRequest == 'V' && m_receivedCount >= kIdentityLength) {
        bool stop = false;
        judgeIdentity(stop);
        if (stop)
            return;
    }
    if (m_lastRequest == 'N')
        trackProgress();
    if (m_endSeen)
        complete();
}

void Exchange::judgeIdentity(bool& stop)
{
    int type = 0;
    int code = 0;
    try {
        type = DecodeByte(*m_buffer, 0);
        code = DecodeByte(*m_buffer, 2);
    } catch (const DecodeError& e) {
        // stop keeps receive from tracking progress or completing after the exchange has ended.
        stop = true;
        abandon(
            QStringLiteral("Ответ прибора не удалось разобрать (%1). Прием прерван.").arg(e.text()),
            errorCaption());
        return;
    }
    if (type != kDeviceType || code != kSecondCode) {
        stop = true;
        m_endSeen = false;
        abandon(QStringLiteral("Вы подключили не тот прибор !"), errorCaption());
        return;
    }
    m_timer1Running = false;
    m_host.stopTimer1();
    m_host.setDeviceType(QStringLiteral("КВ-73-ЛР2(Тин)"));
    m_host.setVersion(QString());
    // A 'P' within the identity reply must not be taken for the end of the archive.
    m_endSeen = false;
    m_host.setStatus(QStringLiteral("Идет прием информации ..."));
    // Later batches judged again find the delay already running, so 'N' goes out one delay after
    // the first good reply.
    if (!m_timer2Running) {
        m_timer2Running = true;
        m_host.startTimer2(kRequestDelayMs);
    }
}

// The archive head tells how long the reply will be: after the 'S' come the record count n
// (four characters) and then 2 + 22·n bytes more, two characters each.
void Exchange::trackProgress()
{
    // The search runs from the buffer start, because timer2Tick reset the count when 'N' was sent.
    if (m_archiveStart < 0) {
        const void* hit = std::memchr(m_buffer->bytes.data(), 'S', size_t(m_receivedCount));
        if (!hit)
            return;
        m_archiveStart = static_cast<const unsigned char*>(hit) - m_buffer->bytes.data();
    }
    if (m_archiveRecords < 0) {
        // The 'S' and its four count characters must all be in, even when a batch boundary splits
        // them.
        if (m_receivedCount < m_archiveStart + 5)
            return;
        try {
            m_archiveRecords = DecodeWord(*m_buffer, m_archiveStart + 1);
        } catch (const DecodeError&) {
            m_archiveStart = kReceiveBufferSize; // the head is damaged: no progress to show
            m_archiveRecords = 0;
            return;
        }
        m_host.setRecordCount(QString::number(m_archiveRecords));
    }
    if (m_archiveStart >= kReceiveBufferSize)
        return;
    // For n = 10, total is 448, so 224 characters past the 'S' show 50%; the closing 'P' is not
    // counted, hence the clamp.
    const qint64 total = 2 * (4 + 22 * qint64(m_archiveRecords));
    const qint64 got = m_receivedCount - m_archiveStart - 1;
    m_host.setProgress(int(std::clamp<qint64>(got * 100 / total, 0, 100)));
}

void Exchange::complete()
{
    m_endSeen = false;
    // The transfer finished, so the next exchange has nothing to drain.
    m_leftToCome = 0;
    restTimers();
    m_host.closePort();
    try {
        // m_archiveLength is how many bytes of the image a dump writes.
        m_archiveLength = DecodeArchive(*m_buffer, *m_image);
    } catch (const DecodeError& e) {
        abandon(
            QStringLiteral("Архив прибора принят с ошибками (%1). Прием прерван.").arg(e.text()),
            errorCaption());
        return;
    }
    m_host.setProgress(100);
    // A dump that throws turns the good transfer into an abandoned one, with the error's text.
    if (m_host.dumpRequested()) {
        try {
            m_host.writeDump(m_archiveLength);
        } catch (const Error& e) {
            abandon(e.text(), errorCaption());
            return;
        }
    }
    finish(mrOk);
}

void Exchange::restTimers()
{
    m_timer1Running = false;
    m_timer2Running = false;
    m_host.stopTimer1();
    m_host.stopTimer2();
}

void Exchange::abandon(const QString& text, const QString& caption)
{
    // Nothing may act while the message is open, and nothing after it.
    m_phase = Phase::Finished;
    restTimers();
    // The port and the timers are at rest before the modal message, as showError expects.
    m_host.closePort();
    m_host.showError(text, caption);
    finish(mrCancel);
}

void Exchange::finish(ModalResult result)
{
    // Set before the host's finish, which may close the window and call closed() at once, moving
    // the phase on to Idle.
    m_phase = Phase::Finished;
    m_host.finish(result);
}

void Exchange::timer1Tick()
{
    // The running flag drops a tick that the event loop delivered after the timer was stopped.
    if (m_phase != Phase::Active || !m_timer1Running)
        return;
    if (m_settling) {
        endSettling();
        return;
    }
    m_timer1Running = false;
    m_host.stopTimer1();
    // No answer on COM1: the same request is tried on COM2 with a fresh wait.
    if (m_portName == com1()) {
        m_host.closePort();
        setPortName(com2());
        openPort();
        reset();
        m_host.setProgress(0);
        send('V');
        m_timer1Running = true;
        m_host.startTimer1(kNoAnswerMs);
        return;
    }
    // No answer on COM2 either: the port name returns to COM1 and the exchange ends with the
    // not-found message.
    m_host.closePort();
    setPortName(com1());
    reset();
    m_host.setProgress(0);
    // A port that did not open is the reason no answer came: said under the described text.
    QString text = QStringLiteral("Прибор не обнаружен! Проверте правильность подключения "
                                  "согласно инструкции!");
    if (!m_portFailures.isEmpty())
        text += QStringLiteral("\n\n") + m_portFailures.join(QLatin1Char('\n'));
    abandon(text, errorCaption());
}

void Exchange::timer2Tick()
{
    if (m_phase != Phase::Active || !m_timer2Running)
        return;
    m_timer2Running = false;
    m_host.stopTimer2();
    send('N');
    // The archive reply is collected from the buffer's start, over the identity reply.
    m_receivedCount = 0;
    m_archiveStart = -1;
    m_archiveRecords = -1;
}

void Exchange::cancel()
{
    if (m_phase != Phase::Active)
        return;
    // While draining, the reduced remainder and its port stay as they are, so the next show goes
    // on draining the same leftover.
    if (!m_settling) {
        m_leftToCome = stillToCome();
        m_leftPort = m_portName;
    }
    m_settling = false;
    reset();
    m_host.setProgress(0);
    restTimers();
    m_host.closePort();
    finish(mrCancel);
}

void Exchange::portLost(const QString& reason)
{
    if (m_phase != Phase::Active)
        return;
    abandon(QStringLiteral("Связь с прибором потеряна (%1). Прием прерван.").arg(reason),
            errorCaption());
}

void Exchange::closed()
{
    // Idle until the next show; timers are stopped even if the exchange had already finished.
    if (m_phase == Phase::Idle)
        return;
    m_phase = Phase::Idle;
    restTimers();
}

} // namespace t7
