#pragma once

#include "device/port_link.h"
#include "tools/cli/cli_archive.h"

#include <QByteArray>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <optional>

class QCommandLineOption;
class QCommandLineParser;

namespace t7::cli {

// The exchange without windows: texts go to standard error, the result ends a local loop.
class CliExchange : public QObject, public PortLink
{
public:
    // ports: the first serves COM1, a second one COM2; one alone serves both; none means
    // the settings and the serial devices found. Once the archive is requested, a silence of
    // more than `silenceSeconds` ends the exchange.
    explicit CliExchange(const QStringList& ports, int silenceSeconds = 30);

    // Runs one exchange; mrOk when the archive is in the device image.
    ModalResult run();
    qint64 archiveLength() { return exchange().archiveLength(); }
    const DeviceImage& image() { return exchange().image(); }
    // The message that ended the exchange, if any.
    QString failure() const { return m_failure; }

    void setStatus(const QString& text) override;
    void setCaption(const QString&) override {}
    void setDeviceType(const QString& text) override;
    void setVersion(const QString& text) override { m_version = text; }
    void setRecordCount(const QString& text) override;
    // What the instrument said of itself during the last exchange.
    QString deviceType() const { return m_deviceType; }
    QString version() const { return m_version; }
    void setProgress(int percent) override;
    void showError(const QString& text, const QString& caption) override;
    void finish(ModalResult result) override;

protected:
    void portOpenFailed(const QString& reason) override;

private:
    void watchSilence();
    void stop(const QString& why);

    QEventLoop m_loop;
    QTimer m_watch;
    int m_silenceSeconds;
    int m_silentFor = 0;
    qint64 m_lastCount = -1;
    int m_lastProgress = -1;
    bool m_progressShown = false;
    QString m_failure;
    QString m_deviceType;
    QString m_version;
};

// --port PATH and --timeout SECONDS of the commands that receive.
const QCommandLineOption& portOption();
const QCommandLineOption& timeoutOption();
// The --timeout value; nothing (and has printed why) when it is no whole number of seconds.
std::optional<int> silenceSeconds(const QCommandLineParser& parser);
// What one exchange received: the archive (the device image's first L bytes) and where from.
struct Received
{
    QByteArray archive;
    QString port;
    QString deviceType;
    QString version;
};
// Runs one exchange; nothing (and has printed why) when no archive came.
std::optional<Received> receiveArchive(const QStringList& ports, int timeout);
// --no-archive of the commands that receive (with --archive URI).
const QCommandLineOption& noArchiveOption();
// Keeps the transfer in the lab archive unless --no-archive; a failure is told as a warning
// (the data file or dump is written already). Returns the exit code to end with.
int keepTransfer(const QCommandLineParser& parser, const Received& received);

} // namespace t7::cli
