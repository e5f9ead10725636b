// teskar7-sim: the instrument on a pseudo-terminal, for trying the program without one.

#include "tools/sim/archive_gen.h"
#include "tools/sim/instrument.h"
#include "tools/sim/pty.h"

#include "common/process_locale.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// Written by the signal handler and polled by serve; volatile sig_atomic_t is the type a handler
// may write.
volatile std::sig_atomic_t g_stop = 0;

// Only raises the flag. serve sees it within one wait, at most about 100 ms.
void onSignal(int)
{
    g_stop = 1;
}

// Every startup failure exits with code 2.
int fail(const QString& text)
{
    std::fprintf(stderr, "teskar7-sim: %s\n", qPrintable(text));
    return 2;
}

// The archive to send: the image file named, or one generated; why not, when neither.
QString chosenImage(const QCommandLineParser& parser, const QCommandLineOption& imageOption,
                    const QCommandLineOption& recordsOption, const QCommandLineOption& seedOption,
                    QByteArray& image)
{
    // --image takes precedence, and --records and --seed are then ignored, defaults included.
    if (parser.isSet(imageOption)) {
        QFile file(parser.value(imageOption));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        image = file.readAll();
        // Larger images are refused before any terminal is opened.
        if (image.size() > 65535)
            return QStringLiteral("%1 is longer than 65535 bytes").arg(file.fileName());
        return QString();
    }
    bool ok = false;
    const int records = parser.value(recordsOption).toInt(&ok);
    // The record count is bounded to 0..2978 before any generating starts.
    if (!ok || records < 0 || records > 2978)
        return QStringLiteral("--records takes 0 to 2978");
    const quint32 seed = parser.value(seedOption).toUInt(&ok);
    if (!ok)
        return QStringLiteral("--seed takes a whole number");
    image = t7::sim::buildArchive(t7::sim::generateObservations(records, seed));
    return QString();
}

// Answers the line until a signal stops it; with `pace`, at the rate of 9600 baud, 8N2.
void serve(t7::sim::Pty& pty, t7::sim::Instrument& instrument, bool pace)
{
    // 8N2 sends 1 start, 8 data and 2 stop bits, 11 bits a character: 9600 / 11 ≈ 872.7 characters
    // a second, about 0.873 a millisecond.
    constexpr double kCharsPerMs = 9600.0 / 11.0 / 1000.0;
    QByteArray pending;
    // Pacing: a reply is released at the line's rate from the moment it was queued.
    QElapsedTimer clock;
    clock.start();
    qint64 replyStart = 0;
    qint64 replySent = 0;

    while (!g_stop) {
        // In endless mode the queue is topped up while under 4096 bytes, so it never drains.
        if (instrument.endless() && pending.size() < 4096)
            instrument.more(pending, 4096);
        // Without pacing, everything pending may go. With pacing, the allowance is the elapsed
        // time times the rate minus what was sent: 100 ms after a reply began, with 50 bytes sent,
        // about 87 − 50 = 37 may go. A zero or negative allowance means no write is wanted.
        qsizetype allowed = pending.size();
        if (pace && !pending.isEmpty())
            allowed = std::min<qsizetype>(
                allowed, qsizetype(double(clock.elapsed() - replyStart) * kCharsPerMs) - replySent);
        const bool wantWrite = allowed > 0;
        const t7::sim::PtyReady ready =
            t7::sim::waitPty(pty, wantWrite, pending.isEmpty() ? 100 : 2);
        if (ready.readable) {
            char in[256];
            const qint64 got = t7::sim::readPty(pty, in, sizeof in);
            // The pacing clock restarts only when a reply starts on an empty queue. Requests
            // arriving mid-reply extend the same schedule.
            const bool wasIdle = pending.isEmpty();
            for (qint64 i = 0; i < got; ++i)
                instrument.request(in[i], pending);
            if (wasIdle && !pending.isEmpty()) {
                replyStart = clock.elapsed();
                replySent = 0;
            }
        }
        if (wantWrite && ready.writable) {
            // A partial write removes only the bytes written; the rest waits for the next turn.
            const qint64 put = t7::sim::writePty(pty, pending.constData(), allowed);
            if (put > 0) {
                pending.remove(0, put);
                replySent += put;
            }
        }
    }
}

} // namespace

// Options and the archive are checked before the pseudo-terminal is opened. Its path is printed
// only once it exists. Signals are handled only while serving, and the link and terminal are
// cleaned up after a stop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    t7::pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESKAR7_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The ТЕСКАР-7 instrument on a pseudo-terminal: answers 'V' with its identity and 'N' "
        "with its archive. Prints the terminal's path on the first line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption imageOption(QStringLiteral("image"),
                                         QStringLiteral("Archive image to send (dump format)."),
                                         QStringLiteral("FILE.bin"));
    const QCommandLineOption recordsOption(QStringLiteral("records"),
                                           QStringLiteral("Generate an archive of N records."),
                                           QStringLiteral("N"), QStringLiteral("25"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the generated archive."),
                                        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Also make a symbolic link PATH to it."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption paceOption(QStringLiteral("pace"),
                                        QStringLiteral("Send at the pace of 9600 baud, 8N2."));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Misbehave: silent, wrong-type, restart, garbage, cut or endless."),
        QStringLiteral("MODE"), QStringLiteral("none"));
    parser.addOptions(
        {imageOption, recordsOption, seedOption, linkOption, paceOption, faultOption});
    parser.process(app);

    t7::sim::Fault fault = t7::sim::Fault::None;
    // An unknown fault mode is refused before anything is opened.
    if (!t7::sim::parseFault(parser.value(faultOption), fault))
        return fail(QStringLiteral("unknown fault mode '%1'").arg(parser.value(faultOption)));

    QByteArray image;
    if (const QString why = chosenImage(parser, imageOption, recordsOption, seedOption, image);
        !why.isEmpty())
        return fail(why);

    QString error;
    t7::sim::Pty pty = t7::sim::openPty(error);
    if (pty.path.isEmpty())
        return fail(QStringLiteral("no pseudo-terminal: %1").arg(error));
    const QString link = parser.value(linkOption);
    if (!link.isEmpty()) {
        // Anything already at the link path is removed first, so the link can be created.
        QFile::remove(link);
        if (!QFile::link(pty.path, link))
            return fail(QStringLiteral("cannot make the link %1").arg(link));
    }
    // The path is the first line on standard output and is flushed at once, because standard
    // output may be a block-buffered pipe read by a script.
    std::printf("%s\n", qPrintable(pty.path));
    std::fflush(stdout);

    // Installed only now: an interrupt during setup still ends the process the default way.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    t7::sim::Instrument instrument(image, fault);
    serve(pty, instrument, parser.isSet(paceOption));
    // The link is removed after a signal stop so it does not point at a closed terminal.
    if (!link.isEmpty())
        QFile::remove(link);
    t7::sim::closePty(pty);
    return 0;
}
