/*
 * Drives a serial port through QSerialPort and reports how each step ended as a LinkStatus.
 * Opening makes a fresh port object and retries while another process holds the device; reads and
 * writes need that port open and wait no longer than the caller's deadline. Both clear the old
 * error first and hand a failed wait to one place, which keeps the port after a time-out and
 * closes it after other errors. Reads also raise or lower the port's VMIN, remembering the last
 * value so that it is set only when it must change.
 */
#include "serial_link.h"

#include "link_deadline.h"
#include "open_file_shortage.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <termios.h>

namespace {

constexpr int kBusyRetryMs = 20;
constexpr qsizetype kMaxLowWater = 255; // VMIN is one byte

QSerialPort::Parity toQt(SerialSettings::Parity parity)
{
    switch (parity) {
    case SerialSettings::Parity::None:
        return QSerialPort::NoParity;
    case SerialSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case SerialSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case SerialSettings::Parity::Mark:
        return QSerialPort::MarkParity;
    case SerialSettings::Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl toQt(SerialSettings::Flow flow)
{
    switch (flow) {
    case SerialSettings::Flow::None:
        return QSerialPort::NoFlowControl;
    case SerialSettings::Flow::Soft:
        return QSerialPort::SoftwareControl;
    case SerialSettings::Flow::Hard:
        return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace

SerialLink::SerialLink(QString path, SerialSettings settings)
    : m_path(std::move(path)), m_settings(settings)
{}

SerialLink::~SerialLink() = default;

void SerialLink::applySettings()
{
    // Called before the port is opened: QSerialPort keeps these values and applies them as it
    // opens.
    m_port->setBaudRate(m_settings.baud);
    m_port->setDataBits(static_cast<QSerialPort::DataBits>(m_settings.dataBits));
    m_port->setStopBits(m_settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_port->setParity(toQt(m_settings.parity));
    m_port->setFlowControl(toQt(m_settings.flow));
}

LinkStatus SerialLink::open(QDeadlineTimer deadline)
{
    close();
    for (;;) {
        m_port = std::make_unique<QSerialPort>();
        m_port->setPortName(m_path);
        applySettings();
        if (m_port->open(QIODevice::ReadWrite)) {
            m_lowWater = 0; // as QSerialPort leaves it: VMIN 0
            // Whatever the printer sent before we came is no answer of ours.
            m_port->clear(QSerialPort::Input);
            return LinkStatus::Ok;
        }
        const QSerialPort::SerialPortError error = m_port->error();
        setErrorString(QStringLiteral("%1: %2").arg(m_path, m_port->errorString()));
        m_port.reset();
        // Checked before the permission test: waiting for another holder would not help against a
        // shortage of open files, so this returns at once, with the system's text in place of
        // Qt's.
        if (const int shortage = openFileShortage()) {
            setErrorString(QStringLiteral("%1: %2").arg(m_path, systemErrorText(shortage)));
            return LinkStatus::Failed;
        }
        const QFileInfo node(m_path);
        // Qt reports a port held by another process as a permission error;
        // only a node we may open tells the two apart.
        const bool heldElsewhere =
            error == QSerialPort::PermissionError && node.isReadable() && node.isWritable();
        if (error == QSerialPort::PermissionError && !heldElsewhere) {
            setErrorString(errorString() + QStringLiteral(" (is the user in the dialout group?)"));
            return LinkStatus::Failed;
        }
        if (!heldElsewhere)
            return LinkStatus::Failed;
        // Tested after an attempt, so even an expired deadline gets one try. With 7 ms left the
        // pause is 7 ms, not 20, and one more try follows.
        if (deadline.hasExpired())
            return LinkStatus::Busy;
        QThread::msleep(std::min(kBusyRetryMs, remainingMs(deadline)));
    }
}

void SerialLink::close()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
}

bool SerialLink::isOpen() const
{
    return m_port && m_port->isOpen();
}

LinkStatus SerialLink::waitFailed(const QString &what)
{
    // A wait that ended without any recorded error counts as a time-out too. The port stays open
    // then, so the caller may go on using it.
    if (m_port->error() == QSerialPort::TimeoutError || m_port->error() == QSerialPort::NoError) {
        m_port->clearError();
        return LinkStatus::TimedOut;
    }
    setErrorString(QStringLiteral("%1 %2: %3").arg(what, m_path, m_port->errorString()));
    close();
    return LinkStatus::Failed;
}

LinkStatus SerialLink::write(QByteArrayView bytes, QDeadlineTimer deadline)
{
    if (!isOpen()) {
        setErrorString(QStringLiteral("%1 not open").arg(m_path));
        return LinkStatus::Failed;
    }
    m_port->clearError();
    if (m_port->write(bytes.data(), bytes.size()) != bytes.size())
        return waitFailed(QStringLiteral("write"));
    // write() only fills QSerialPort's buffer; this loop gets it out to the device. After a
    // time-out the port is still open, with the unsent rest buffered.
    while (m_port->bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return LinkStatus::TimedOut;
        if (!m_port->waitForBytesWritten(remainingMs(deadline)))
            return waitFailed(QStringLiteral("write"));
    }
    return LinkStatus::Ok;
}

// poll() on the port reports it readable once this many bytes are in: with
// VTIME 0, the line discipline takes VMIN as poll's low-water mark. Reads
// stay non-blocking and take whatever is there.
void SerialLink::setLowWater(qsizetype bytes)
{
    // A wait for 300 bytes is cut to 255, so a read may return with fewer than its caller needs,
    // and the caller has to read again.
    const int wanted = int(std::clamp<qsizetype>(bytes, 1, kMaxLowWater));
    if (wanted == std::max(m_lowWater, 1)) // VMIN 0 and 1 wait alike for poll()
        return;
    termios settings{};
    if (::tcgetattr(m_port->handle(), &settings) != 0)
        return;
    settings.c_cc[VMIN] = cc_t(wanted);
    settings.c_cc[VTIME] = 0;
    // TCSANOW leaves input that has already arrived in place. The field follows only a successful
    // change, so after a failed one the next read that wants this mark tries again.
    if (::tcsetattr(m_port->handle(), TCSANOW, &settings) == 0)
        m_lowWater = wanted;
}

LinkStatus SerialLink::read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                            QDeadlineTimer deadline)
{
    if (!isOpen()) {
        setErrorString(QStringLiteral("%1 not open").arg(m_path));
        return LinkStatus::Failed;
    }
    m_port->clearError();
    // Bytes already in QSerialPort's buffer count: asked for 10 with 4 buffered, the wait is for
    // 6. At zero or less there is no wait at all.
    const qsizetype missing = std::min(atLeast, maxBytes) - m_port->bytesAvailable();
    if (missing > 0) {
        setLowWater(missing);
        if (!m_port->waitForReadyRead(remainingMs(deadline))) {
            const LinkStatus status = waitFailed(QStringLiteral("read"));
            if (status != LinkStatus::TimedOut)
                return status;
            // At the deadline, whatever came short of the low-water mark is still taken.
            if (m_port->bytesAvailable() == 0 && m_lowWater > 1) {
                // With VMIN at 10 and only 3 bytes in, poll() stayed silent. A mark of 1 makes
                // them readable, a wait of zero fetches them, and the error that wait may leave is
                // cleared.
                setLowWater(1);
                m_port->waitForReadyRead(0);
                m_port->clearError();
            }
            if (m_port->bytesAvailable() == 0)
                return LinkStatus::TimedOut;
        }
    }
    into.append(m_port->read(maxBytes));
    return LinkStatus::Ok;
}
