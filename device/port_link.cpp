/*
 * Acts as the exchange's host over a serial port driver and two Qt timers, all created as children
 * of owner. Bytes from the driver, timer timeouts and a lost port are passed to the exchange
 * inside guarded. A derived host adds the window side and can react to a failed open through
 * portOpenFailed.
 */
#include "device/port_link.h"

#include "common/guard.h"

namespace t7 {

PortLink::PortLink(QObject* owner, Prompts& prompts)
    : CommPortDriver1(new TCommPortDriver(owner)), Timer1(new QTimer(owner)),
      Timer2(new QTimer(owner)), m_exchange(*this), m_guardPrompts(prompts)
{
    CommPortDriver1->setObjectName(QStringLiteral("CommPortDriver1"));
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer2->setTimerType(Qt::PreciseTimer);
    // Timer1 starts with no interval; every start passes the wait the exchange wants.
    Timer1->setInterval(0);
    Timer2->setInterval(Exchange::kRequestDelayMs);

    CommPortDriver1->setPortName(Exchange::com1());
    CommPortDriver1->setBaudRate(TCommPortDriver::br9600);
    CommPortDriver1->setDataBits(TCommPortDriver::db8BITS);
    // The line runs at 9600 baud, 8 data bits, no parity and 2 stop bits, with DTR left down on
    // open.
    CommPortDriver1->setStopBits(TCommPortDriver::sb2BITS);
    CommPortDriver1->setParity(TCommPortDriver::ptNONE);
    CommPortDriver1->setHwFlow(TCommPortDriver::hfNONERTSON);
    CommPortDriver1->setSwFlow(TCommPortDriver::sfNONE);
    CommPortDriver1->setInBufSize(4096);
    CommPortDriver1->setOutBufSize(4096);
    CommPortDriver1->setEnableDTROnOpen(false);
    CommPortDriver1->setPollingDelay(50);
    CommPortDriver1->setOutputTimeout(500);
    // The view wraps the driver's bytes without copying; receive copies what it keeps into its
    // buffer.
    CommPortDriver1->OnReceiveData = [this](TCommPortDriver*, const char* data, quint32 size) {
        guarded(m_guardPrompts,
                [this, data, size] { m_exchange.receive(QByteArrayView(data, size)); });
    };
    // With owner as context, these connections end when owner is destroyed.
    QObject::connect(Timer1, &QTimer::timeout, owner,
                     [this] { guarded(m_guardPrompts, [this] { m_exchange.timer1Tick(); }); });
    QObject::connect(Timer2, &QTimer::timeout, owner,
                     [this] { guarded(m_guardPrompts, [this] { m_exchange.timer2Tick(); }); });
    QObject::connect(CommPortDriver1, &TCommPortDriver::portLost, owner,
                     [this](const QString& reason) {
                         guarded(m_guardPrompts, [this, reason] { m_exchange.portLost(reason); });
                     });
}

PortLink::~PortLink()
{
    // The driver is a child of owner and may outlive this object; with the callback cleared, a
    // late batch cannot reach the destroyed exchange.
    CommPortDriver1->OnReceiveData = nullptr;
}

void PortLink::setPortName(const QString& name)
{
    CommPortDriver1->setPortName(name);
}

QString PortLink::openPort()
{
    if (CommPortDriver1->OpenPort())
        return QString();
    const QString why = CommPortDriver1->lastError();
    // The hook runs before the reason is returned, so a window can show it while the exchange
    // keeps waiting.
    portOpenFailed(why);
    return why;
}

void PortLink::closePort()
{
    CommPortDriver1->ClosePort();
}

void PortLink::writeByte(char letter)
{
    CommPortDriver1->WriteByte(letter);
}

void PortLink::startTimer1(int milliseconds)
{
    // QTimer::start restarts a running timer, so each batch during draining pushes the quiet
    // deadline back.
    Timer1->start(milliseconds);
}

void PortLink::stopTimer1()
{
    Timer1->stop();
    // Stopping also restores the timer setup made in the constructor.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(0);
}

void PortLink::startTimer2(int milliseconds)
{
    // A running delay keeps its deadline, so a repeated start does not push the request back.
    if (!Timer2->isActive())
        Timer2->start(milliseconds);
}

void PortLink::stopTimer2()
{
    Timer2->stop();
}

} // namespace t7
