/*
 * Runs the instrument exchange from the command line. CliExchange is a PortLink whose window
 * callbacks become lines on standard error, and whose finish() ends a local event loop that run()
 * spins. While the archive is being requested ('N'), a one-second timer counts the seconds without
 * newly received bytes and cancels the exchange once the limit is reached. receiveArchive() turns
 * one run into a Received value, and keepTransfer() stores that value in the lab archive unless
 * --no-archive is given. The option helpers return function-static objects, so each call hands
 * back the same instance.
 */
#include "tools/cli/cli_exchange.h"

#include "tools/cli/cli_common.h"

#include "archive/archive.h"
#include "tools/cli/signal_catcher.h"

#include <QCommandLineParser>

namespace t7::cli {

namespace {

// Writes without adding a line ending, so the progress updates can rewrite one line with '\r' and
// later end it with "\n".
void err(std::string_view text)
{
    streams().err(text);
}

// What goes wrong in an event of the exchange is told on standard error.
class StderrPrompts : public Prompts
{
public:
    void message(const QString& text, const QString&, Icon) override { say(text); }
    // With nobody to ask, each question is answered No and each file, colour or text prompt comes
    // back empty, so the exchange takes its declining path.
    Answer question(const QString&, const QString&, Icon) override { return Answer::No; }
    QString saveFileName(const FileDialogSpec&) override { return {}; }
    QString openFileName(const FileDialogSpec&) override { return {}; }
    std::optional<quint32> chooseColor(quint32) override { return std::nullopt; }
    std::optional<QString> askText(const QString&, const QString&) override { return std::nullopt; }
};

// One instance for the whole process, made on first use, so the reference given to PortLink
// outlives every CliExchange.
Prompts& stderrPrompts()
{
    static StderrPrompts prompts;
    return prompts;
}

} // namespace

CliExchange::CliExchange(const QStringList& ports, int silenceSeconds)
    : PortLink(this, stderrPrompts()), m_silenceSeconds(silenceSeconds)
{
    // A tick each second, so m_silentFor counts seconds.
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, [this] { watchSilence(); });
    if (!ports.isEmpty()) {
        // With one port, every name resolves to it. With two, COM2 resolves to the second and any
        // other name to the first; ports beyond the second are not used. An empty list leaves the
        // resolver as it was.
        CommPortDriver1->Resolver = [ports](const QString& name) {
            if (name == Exchange::com2() && ports.size() > 1)
                return ports.at(1);
            return ports.at(0);
        };
    }
}

ModalResult CliExchange::run()
{
    // Reset on each run so that a second run inherits no failure or count; -1 makes the first tick
    // see a change.
    m_failure.clear();
    m_silentFor = 0;
    m_lastCount = -1;
    // Deferred until the loop below is running, because QEventLoop::exit only ends a loop that is
    // already in exec().
    QTimer::singleShot(0, this, [this] { exchange().show(); });
    m_watch.start();
    // Lives for the whole run; a signal goes through stop(), so the reason ends up in failure().
    SignalCatcher catcher(this, [this] { stop(QStringLiteral("прием прерван по сигналу")); });
    const auto result = ModalResult(m_loop.exec());
    m_watch.stop();
    exchange().closed();
    closePort();
    if (m_progressShown)
        err("\n");
    return result;
}

void CliExchange::watchSilence()
{
    // The identity check has its own time-outs; this watches the archive itself.
    if (!exchange().active() || exchange().lastRequest() != 'N')
        return;
    // With a limit of 30, the count must stay the same on 30 ticks in a row before the exchange
    // stops; any growth resets the counter to 0.
    const qint64 count = exchange().receivedCount();
    m_silentFor = count == m_lastCount ? m_silentFor + 1 : 0;
    m_lastCount = count;
    if (m_silentFor >= m_silenceSeconds)
        stop(QStringLiteral("прибор не передает данные уже %1 с, прием прерван")
                 .arg(m_silenceSeconds));
}

void CliExchange::stop(const QString& why)
{
    // Does nothing once the exchange is over, so a late signal or tick cannot overwrite the reason
    // already recorded.
    if (!exchange().active())
        return;
    if (m_progressShown) {
        err("\n");
        m_progressShown = false;
    }
    m_failure = why;
    exchange().cancel();
}

void CliExchange::setStatus(const QString& text)
{
    say(text);
}

void CliExchange::setDeviceType(const QString& text)
{
    m_deviceType = text;
    if (!text.isEmpty())
        say(QStringLiteral("Тип прибора: ") + text);
}

void CliExchange::setRecordCount(const QString& text)
{
    if (!text.isEmpty())
        say(QStringLiteral("Количество записей: ") + text);
}

void CliExchange::setProgress(int percent)
{
    // Skips a repeated percentage, and a 0 before any progress has been shown.
    if (percent == m_lastProgress || (percent == 0 && !m_progressShown))
        return;
    m_lastProgress = percent;
    m_progressShown = true;
    // '\r' returns to the start of the line; a width of 3 keeps "  5%" in line with "100%".
    const QByteArray line = QStringLiteral("\rПрием: %1%").arg(percent, 3).toUtf8();
    err(std::string_view(line.constData(), size_t(line.size())));
}

// Only records the text, after ending any progress line; receiveArchive prints it through fail().
void CliExchange::showError(const QString& text, const QString&)
{
    if (m_progressShown) {
        err("\n");
        m_progressShown = false;
    }
    m_failure = text;
}

void CliExchange::finish(ModalResult result)
{
    m_loop.exit(result);
}

void CliExchange::portOpenFailed(const QString& reason)
{
    say(QStringLiteral("Порт недоступен: ") + reason);
}

const QCommandLineOption& portOption()
{
    static const QCommandLineOption option(
        QStringLiteral("port"),
        QStringLiteral("Serial device; the first serves COM1, a second one COM2."),
        QStringLiteral("PATH"));
    return option;
}

const QCommandLineOption& timeoutOption()
{
    static const QCommandLineOption option(
        QStringLiteral("timeout"),
        QStringLiteral("Longest silence of the instrument during the transfer, in seconds "
                       "(default 30)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    return option;
}

std::optional<int> silenceSeconds(const QCommandLineParser& parser)
{
    bool ok = false;
    // toInt rejects fractions such as "2.5", and zero or negative values are refused below;
    // absent, the option gives its default of "30".
    const int seconds = parser.value(timeoutOption()).toInt(&ok);
    if (ok && seconds > 0)
        return seconds;
    fail(QStringLiteral("--timeout takes a whole number of seconds, not '%1'")
             .arg(parser.value(timeoutOption())));
    return std::nullopt;
}

std::optional<Received> receiveArchive(const QStringList& ports, int timeout)
{
    CliExchange exchange(ports, timeout);
    if (exchange.run() != mrOk) {
        // Any result other than mrOk fails, with a general message when nothing recorded a reason.
        fail(exchange.failure().isEmpty() ? QStringLiteral("прием прерван") : exchange.failure());
        return std::nullopt;
    }
    Received received;
    received.archive = exchange.image().view().first(exchange.archiveLength()).toByteArray();
    // The port as the instrument's software names it, and the device behind it.
    received.port = exchange.exchange().portName();
    if (!exchange.CommPortDriver1->DevicePath().isEmpty())
        received.port +=
            QStringLiteral(" (") + exchange.CommPortDriver1->DevicePath() + QLatin1Char(')');
    received.deviceType = exchange.deviceType();
    received.version = exchange.version();
    return received;
}

const QCommandLineOption& noArchiveOption()
{
    static const QCommandLineOption option(
        QStringLiteral("no-archive"),
        QStringLiteral("Do not keep the transfer in the lab archive."));
    return option;
}

int keepTransfer(const QCommandLineParser& parser, const Received& received)
{
    if (parser.isSet(noArchiveOption()))
        return 0;
    try {
        archive::Archive store(chosenArchive(parser));
        archive::Transfer transfer;
        transfer.receivedAt = QDateTime::currentDateTime();
        transfer.port = received.port;
        transfer.deviceType = received.deviceType;
        transfer.version = received.version;
        // The first two bytes, low byte first: 0x2C then 0x01 gives 300. An archive shorter than
        // two bytes counts 0.
        transfer.recordCount =
            received.archive.size() >= 2
                ? int(quint8(received.archive[0]) | quint8(received.archive[1]) << 8)
                : 0;
        transfer.image = received.archive;
        store.storeTransfer(transfer);
    } catch (const Error& e) {
        say(QStringLiteral("teskar7-cli: передача не сохранена в архиве: ") + e.text());
        // 3 even though the data file or dump has already been written, so scripts can tell that
        // only the archiving failed.
        return 3;
    }
    return 0;
}

} // namespace t7::cli
