/*
 * Drives a serial port through QSerialPort, with TCommPortDriver's setters holding the settings
 * that OpenPort applies when it creates and configures the port. The port name and queue-size
 * setters do nothing while the port is open. OpenPort connects readyRead to readWaiting, which
 * hands received bytes in batches to OnReceiveData, and errorOccurred to onError, which closes the
 * port on fatal errors and emits portLost. Names of the form \\.\COMn stay as written on Windows
 * and elsewhere become the path choosePort gives for n, unless a Resolver callback is set.
 */
#include "device/comm_port_driver.h"

#include "device/serial_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace t7 {

namespace {

// Indexed by the TBaudRate value; brCustom keeps whatever setBaudRateValue set.
constexpr quint32 kBaudValues[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                   14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

quint32 clampQueue(quint32 size)
{
    // A request of 50 becomes 128, one of 10000 becomes 8192.
    return std::clamp<quint32>(size, 128, 8192);
}

// Why `device` did not open, by what stands in the way: no such device, a device this user
// may not use, or one another program holds.
QString openFailure(const QString& device, const QSerialPort& serial)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device);
    struct stat info
    {};
    // Before anything else, checks on Unix whether the device file exists and this user may read
    // and write it, so that QSerialPort's error is consulted only once those hold.
    if (::stat(path.constData(), &info) != 0)
        return QStringLiteral("порт %1 не найден: такого устройства нет").arg(device);
    if (::access(path.constData(), R_OK | W_OK) != 0) {
        const group* owner = ::getgrgid(info.st_gid);
        // When the group cannot be looked up, the message falls back to the name dialout.
        const QString name =
            owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
        return QStringLiteral("нет доступа к порту %1: пользователь должен входить в группу %2 "
                              "(и войти в систему заново)")
            .arg(device, name);
    }
#endif
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("порт %1 не найден: такого устройства нет").arg(device);
    case QSerialPort::PermissionError:
        // This user may use the device: another program has it.
        return QStringLiteral("порт %1 занят другой программой").arg(device);
    default:
        return QStringLiteral("порт %1 недоступен: %2").arg(device, serial.errorString());
    }
}

} // namespace

TCommPortDriver::TCommPortDriver(QObject* parent) : QObject(parent)
{
    // The read buffer matches the queue size, since readWaiting reads up to m_inBufSize bytes into
    // it.
    m_readBuffer.resize(m_inBufSize);
}

TCommPortDriver::~TCommPortDriver()
{
    ClosePort();
}

void TCommPortDriver::setPortName(const QString& name)
{
    if (IsOpen())
        return;
    m_portName = name;
    // A custom name marks the port as pnCustom, so setPort's number no longer applies.
    m_port = pnCustom;
}

void TCommPortDriver::setPort(TPortNumber port)
{
    if (IsOpen())
        return;
    m_port = port;
    if (port != pnCustom)
        m_portName = QStringLiteral("\\\\.\\COM%1").arg(int(port));
}

void TCommPortDriver::setBaudRate(TBaudRate rate)
{
    m_baudRate = rate;
    if (rate != brCustom)
        m_baudRateValue = kBaudValues[rate];
}

void TCommPortDriver::setBaudRateValue(quint32 value)
{
    m_baudRateValue = value;
}

void TCommPortDriver::setInBufSize(quint32 size)
{
    if (IsOpen())
        return;
    m_inBufSize = clampQueue(size);
    // The buffer is resized with the queue so readWaiting's reads still fit.
    m_readBuffer.resize(m_inBufSize);
}

void TCommPortDriver::setOutBufSize(quint32 size)
{
    if (IsOpen())
        return;
    m_outBufSize = clampQueue(size);
}

void TCommPortDriver::setPollingDelay(quint16 milliseconds)
{
    // Values under 5 ms become 5.
    m_pollingDelay = std::max<quint16>(milliseconds, 5);
}

bool TCommPortDriver::IsOpen() const
{
    return m_serial != nullptr;
}

bool TCommPortDriver::OpenPort()
{
    // Opening an open port does nothing and reports success.
    if (IsOpen())
        return true;
    // A Resolver callback, when set, takes the place of resolvePortName.
    m_device = Resolver ? Resolver(m_portName) : resolvePortName(m_portName);
    auto* serial = new QSerialPort(this);
    serial->setPortName(m_device);
    serial->setReadBufferSize(m_inBufSize);
    // On failure the message is built while the port object still holds its error, then the object
    // is deleted and the driver stays closed.
    if (!serial->open(QIODevice::ReadWrite)) {
        m_lastError = openFailure(m_device, *serial);
        delete serial;
        return false;
    }
    // The data-bits value is offset by five, so 0 gives QSerialPort::Data5. RTS/CTS flow takes
    // precedence over XON/XOFF.
    const bool settingsOk =
        serial->setBaudRate(qint32(m_baudRateValue)) &&
        serial->setDataBits(QSerialPort::DataBits(5 + int(m_dataBits))) &&
        serial->setParity(m_parity == ptNONE   ? QSerialPort::NoParity
                          : m_parity == ptODD  ? QSerialPort::OddParity
                          : m_parity == ptEVEN ? QSerialPort::EvenParity
                          : m_parity == ptMARK ? QSerialPort::MarkParity
                                               : QSerialPort::SpaceParity) &&
        serial->setStopBits(m_stopBits == sb1BITS       ? QSerialPort::OneStop
                            : m_stopBits == sb1HALFBITS ? QSerialPort::OneAndHalfStop
                                                        : QSerialPort::TwoStop) &&
        serial->setFlowControl(m_hwFlow == hfRTSCTS    ? QSerialPort::HardwareControl
                               : m_swFlow == sfXONXOFF ? QSerialPort::SoftwareControl
                                                       : QSerialPort::NoFlowControl);
    // clear drops any bytes left queued from before the open; a failure here closes the port like
    // a rejected setting.
    if (!settingsOk || !serial->clear(QSerialPort::AllDirections)) {
        m_lastError =
            QStringLiteral("порт %1 не принял настройки: %2").arg(m_device, serial->errorString());
        serial->close();
        delete serial;
        return false;
    }
    // Pseudo-terminals and some adapters have no modem lines; that is no reason to fail.
    serial->setDataTerminalReady(m_enableDtrOnOpen);
    // Under RTS/CTS the port drives RTS itself; otherwise RTS is raised only for hfNONERTSON.
    if (m_hwFlow != hfRTSCTS)
        serial->setRequestToSend(m_hwFlow == hfNONERTSON);
    // Drops any error left by the modem-line calls, so it does not reach onError as a fault.
    serial->clearError();
    m_lastError.clear();
    // The port counts as open only once every setting has taken; the signals are connected after
    // that.
    m_serial = serial;
    connect(serial, &QSerialPort::readyRead, this, &TCommPortDriver::readWaiting);
    connect(serial, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(int(error)); });
    return true;
}

void TCommPortDriver::ClosePort()
{
    if (!m_serial)
        return;
    QSerialPort* serial = m_serial;
    // Cleared before closing, so IsOpen is false and readWaiting and onError see a closed port
    // during the close.
    m_serial = nullptr;
    serial->disconnect(this);
    serial->close();
    // deleteLater, because ClosePort can run inside one of this port's own signals, as onError
    // does.
    serial->deleteLater();
}

bool TCommPortDriver::WriteByte(char value)
{
    if (!m_serial)
        return false;
    // A closed port or a short write returns false.
    if (m_serial->write(&value, 1) != 1)
        return false;
    // Hand the byte to the driver now without waiting in a nested loop, where the receive
    // handler could run in the middle of the caller's step.
    m_serial->flush();
    return true;
}

void TCommPortDriver::readWaiting()
{
    // The handler may close the port, or open a nested event loop; no batch is handed over
    // twice and none after the close.
    if (m_reading)
        return;
    m_reading = true;
    // Checks m_serial on each pass, since OnReceiveData may close the port.
    while (m_serial && m_serial->bytesAvailable() > 0) {
        const qint64 got = m_serial->read(m_readBuffer.data(), m_inBufSize);
        if (got <= 0)
            break;
        if (OnReceiveData)
            OnReceiveData(this, m_readBuffer.constData(), quint32(got));
    }
    m_reading = false;
}

void TCommPortDriver::onError(int error)
{
    if (!m_serial)
        return;
    switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError: {
        // The reason is read before ClosePort, which closes the port and schedules its deletion.
        const QString reason = m_serial->errorString();
        ClosePort();
        // Emitted after the close, so listeners already see the port closed.
        emit portLost(QStringLiteral("%1: %2").arg(m_device, reason));
        break;
    }
    default:
        // Line errors and unsupported modem-line calls are cleared silently.
        m_serial->clearError();
        break;
    }
}

QString resolvePortName(const QString& name)
{
    // Matches \\.\COM followed by digits, in any letter case; any other name is returned as it is.
    static const QRegularExpression comName(QStringLiteral("^\\\\\\\\\\.\\\\COM(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = comName.match(name);
    if (!match.hasMatch())
        return name;
#ifdef Q_OS_WIN
    return name;
#else
    return choosePort(match.captured(1).toInt()).path;
#endif
}

} // namespace t7
