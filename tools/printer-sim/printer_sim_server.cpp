#include "printer_sim_server.h"

#include <algorithm>

namespace {

constexpr int kMaxWaitingHosts = 8;
// Qt stops reading from the kernel beyond this, so a host that floods the
// printer is held back by TCP itself.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// With baud pacing the printer takes bytes in slowly; only this many wait
// inside it, the rest stay in the socket.
constexpr qsizetype kMaxPrinterBacklog = 4096;
// Output the host has not read yet beyond this stays in the printer, which
// then stops taking input: a host that sends and never reads holds at most
// this, the printer's own buffers and the socket's read buffer.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
constexpr qint64 kFullHostRecheckUs = 100 * 1000;
constexpr int kSaveIntervalMs = 60 * 1000; // hours of operation keep counting
constexpr qint64 kMaxPumpWaitUs = 60 * 1000 * 1000;

} // namespace

PrinterSimServer::PrinterSimServer(VirtualPrinterConfig config, ReceiptSink printReceipt)
    : m_printer(std::move(config)), m_printReceipt(std::move(printReceipt)),
      m_pumpTimer([this] { pump(); }) // to the microsecond: a paced byte leaves when due
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { acceptPending(); });
    m_saveTimer.setInterval(kSaveIntervalMs);
    QObject::connect(&m_saveTimer, &QTimer::timeout, &m_server, [this] { m_printer.saveState(); });
    m_saveTimer.start();
    // Each receipt is shown as it finishes, and one that never ends in parts,
    // so that none is kept here.
    m_printer.setReceiptHandler(
        [this](const Receipt &receipt) { m_printReceipt(renderReceiptText(receipt)); });
}

PrinterSimServer::~PrinterSimServer()
{
    // The sockets are the server's children; their last signals must not
    // reach a half-destroyed object.
    m_pumpTimer.stop();
    m_printer.setReceiptHandler({}); // m_printReceipt goes before the printer
    m_server.disconnect();
    m_server.close();
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        socket->disconnect();
        socket->abort();
    }
}

bool PrinterSimServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

quint16 PrinterSimServer::port() const
{
    return m_server.serverPort();
}

QString PrinterSimServer::stateError() const
{
    return m_printer.stateError();
}

bool PrinterSimServer::claimState(QString *error)
{
    if (m_printer.claimState(0) == VirtualPrinter::StateClaim::Taken)
        return true;
    *error = m_printer.stateError();
    return false;
}

void PrinterSimServer::finish()
{
    m_pumpTimer.stop();
    if (m_host)
        m_printer.receive(m_host->readAll());
    m_printer.finishReceipt();
    m_printer.saveState();
}

void PrinterSimServer::acceptPending()
{
    while (m_server.hasPendingConnections()) {
        QTcpSocket *socket = m_server.nextPendingConnection();
        if (!m_host && m_waiting.isEmpty()) {
            adopt(socket);
            continue;
        }
        if (m_waiting.size() >= kMaxWaitingHosts) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Held open but unserved until the host before it has gone, as a
        // printer with one host connection does.
        m_waiting.append(socket);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (socket != m_host)
                forget(socket);
        });
    }
    if (m_host)
        m_server.pauseAccepting();
}

void PrinterSimServer::forget(QTcpSocket *socket)
{
    m_waiting.removeAll(socket);
    socket->deleteLater();
}

void PrinterSimServer::serveNextWaiting()
{
    while (!m_waiting.isEmpty()) {
        const QPointer<QTcpSocket> socket = m_waiting.takeFirst();
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            adopt(socket);
            return;
        }
        if (socket)
            socket->deleteLater();
    }
    m_server.resumeAccepting();
}

void PrinterSimServer::adopt(QTcpSocket *socket)
{
    m_host = socket;
    m_server.pauseAccepting();
    m_printer.connectHost();
    socket->setReadBufferSize(kReadBufferBytes);
    // A printer sends each byte as it leaves its UART; Nagle's algorithm
    // would hold paced reply bytes back until the host acknowledged the last.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { pump(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this] { pump(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        if (socket == m_host)
            hostLeft();
    });
    pump(); // it may have sent while it waited
}

void PrinterSimServer::readInput()
{
    while (m_host && m_host->bytesAvailable() > 0) {
        const qsizetype room = kMaxPrinterBacklog - m_printer.inputBacklog();
        if (room <= 0)
            return;
        const QByteArray bytes = m_host->read(room);
        if (bytes.isEmpty())
            return;
        m_printer.receive(bytes);
    }
}

void PrinterSimServer::hostLeft()
{
    QTcpSocket *socket = m_host;
    m_host = nullptr;
    // What the host sent before it went is still the printer's to print.
    m_printer.receive(socket->readAll());
    socket->deleteLater();
    m_printer.saveState();
    pump();
}

void PrinterSimServer::pump()
{
    readInput();
    // Output the host has not read stays in the printer, which then stops
    // taking input; the host's bytesWritten() pumps again.
    if (!hostIsFull()) {
        const QByteArray output = m_printer.takeOutput();
        if (m_host && !output.isEmpty())
            m_host->write(output);
    }
    if (m_host && m_printer.connectionDropped())
        closeHost();

    if (!m_host && m_printer.inputBacklog() == 0) {
        m_printer.finishReceipt(); // the host's receipt ends with it
        serveNextWaiting();
    }
    if (hostIsFull()) {
        // Its output is due at once but cannot go; only the printer's own
        // clock (an idle close) needs a look now and then.
        m_pumpTimer.start(kFullHostRecheckUs);
        return;
    }
    // Set once a pump, not stopped first: at 115200 baud this runs once a byte.
    const qint64 wait = m_printer.usUntilNextOutput();
    if (wait >= 0)
        m_pumpTimer.start(std::min(wait, kMaxPumpWaitUs));
    else
        m_pumpTimer.stop();
}

void PrinterSimServer::closeHost()
{
    QTcpSocket *socket = m_host;
    m_host = nullptr; // its disconnected() is no longer a host leaving
    if (m_printer.closedForIdle()) {
        // Closed in the ordinary way, as a print server ends an idle connection.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    socket->flush(); // the half reply reaches the host, then the line goes dead
    socket->abort();
    socket->deleteLater();
}

bool PrinterSimServer::hostIsFull() const
{
    return m_host && m_host->bytesToWrite() >= kMaxUnsentBytes;
}
