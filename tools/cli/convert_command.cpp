// convert: a saved archive image into a new data file, or added to one.

#include "tools/cli/cli_common.h"

#include "device/codec.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

namespace t7::cli {

int convertCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(appendOption());
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Converts a saved archive image (dump format) into a new data file, "
                           "or with --append extends an existing one."),
            QStringLiteral("convert [--append] IMAGE.bin FILE.db"), 2))
        return *stop;
    QFile file(parser.positionalArguments().at(0));
    // A path that exists but is a directory or a device is refused before it is opened.
    if (QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isFile())
        return fail(QStringLiteral("%1 — не обычный файл").arg(file.fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("Не удалось открыть %1: %2").arg(file.fileName(), file.errorString()));
    // At most one byte beyond a device image is read, so an oversized file is never loaded whole;
    // the size is then compared with kMaxArchiveBytes.
    const QByteArray image = file.read(kDeviceImageSize + 1);
    if (image.size() > kMaxArchiveBytes)
        return fail(
            QStringLiteral("%1 длиннее %2 байт").arg(file.fileName()).arg(kMaxArchiveBytes));
    // The image stands in for the received archive, so convert and receive share fillDataFile and
    // its New and Append behaviour.
    return fillDataFile(parser.positionalArguments().at(1), parser.isSet(appendOption()),
                        [&image] { return image; });
}

} // namespace t7::cli
