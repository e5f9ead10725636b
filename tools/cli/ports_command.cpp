// ports: the serial devices found, and which serve COM1 and COM2.

#include "tools/cli/cli_common.h"

#include "device/serial_devices.h"

#include <QCommandLineParser>

namespace t7::cli {

// The serial devices found and which ones serve COM1 and COM2, as "Сервис → Порты…" shows.
int portsCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    if (const auto stop = parseCommand(parser, arguments,
                                       QStringLiteral("Lists the serial devices found and the "
                                                      "devices that serve COM1 and COM2."),
                                       QStringLiteral("ports"), 0))
        return *stop;
    for (int number : {1, 2}) {
        const PortChoice choice = choosePort(number);
        out(QStringLiteral("COM%1: %2 (%3)").arg(number).arg(choice.path, describe(choice.from)));
    }
    const std::vector<SerialDevice> devices = serialDevices();
    if (devices.empty())
        out(QStringLiteral("Последовательные порты не найдены"));
    for (const SerialDevice& device : devices)
        out(QStringLiteral("%1  %2  %3")
                .arg(device.path,
                     device.description.isEmpty() ? QStringLiteral("-") : device.description,
                     device.problem.isEmpty() ? QStringLiteral("доступ есть") : device.problem));
    return 0;
}

} // namespace t7::cli
