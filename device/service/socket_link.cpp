#include "socket_link.h"

#include "link_deadline.h"
#include "open_file_shortage.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A name lookup can take the resolver's own time-outs (many seconds), which
// QTcpSocket would spend inside waitForConnected. The lookup runs on a thread
// of its own so that the caller can give up at its deadline; the thread ends
// when the resolver does.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QList<QHostAddress> addresses;
};

std::optional<QHostAddress> lookUpHost(const QString &host, QDeadlineTimer deadline)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        const QHostInfo info = QHostInfo::fromName(host);
        const std::lock_guard lock(lookup->mutex);
        lookup->addresses = info.addresses();
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    lookup->done.wait_for(lock, std::chrono::milliseconds(remainingMs(deadline)),
                          [&] { return lookup->finished; });
    if (!lookup->finished || lookup->addresses.isEmpty())
        return std::nullopt;
    return lookup->addresses.first();
}

} // namespace

SocketLink::SocketLink(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {}

SocketLink::~SocketLink() = default;

std::optional<QHostAddress> SocketLink::resolve(QDeadlineTimer deadline)
{
    QHostAddress literal;
    if (literal.setAddress(m_host))
        return literal;
    return lookUpHost(m_host, deadline);
}

LinkStatus SocketLink::open(QDeadlineTimer deadline)
{
    close();
    const auto address = resolve(deadline);
    if (!address) {
        setErrorString(QStringLiteral("cannot resolve %1").arg(m_host));
        return LinkStatus::Failed;
    }
    m_socket = std::make_unique<QTcpSocket>();
    // A printer's raw port is reached directly: the system's proxy settings
    // (libproxy may even look for a proxy on the network) are for web traffic.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->connectToHost(*address, m_port);
    if (!m_socket->waitForConnected(remainingMs(deadline))) {
        QString why = m_socket->errorString();
        if (m_socket->error() == QAbstractSocket::SocketResourceError) {
            if (const int shortage = openFileShortage())
                why = systemErrorText(shortage);
        }
        setErrorString(QStringLiteral("%1:%2: %3").arg(m_host).arg(m_port).arg(why));
        const bool timedOut = m_socket->error() == QAbstractSocket::SocketTimeoutError;
        close();
        return timedOut ? LinkStatus::TimedOut : LinkStatus::Failed;
    }
    // Requests are a few bytes that want their answer at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    return LinkStatus::Ok;
}

void SocketLink::close()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

bool SocketLink::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

LinkStatus SocketLink::waitFailed(const QString &what)
{
    if (m_socket->error() == QAbstractSocket::SocketTimeoutError &&
        m_socket->state() == QAbstractSocket::ConnectedState)
        return LinkStatus::TimedOut;
    setErrorString(QStringLiteral("%1: %2").arg(what, m_socket->errorString()));
    close();
    return LinkStatus::Failed;
}

LinkStatus SocketLink::write(QByteArrayView bytes, QDeadlineTimer deadline)
{
    if (!isOpen()) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    if (m_socket->write(bytes.data(), bytes.size()) != bytes.size())
        return waitFailed(QStringLiteral("write"));
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(remainingMs(deadline)))
            return waitFailed(QStringLiteral("write"));
    }
    return LinkStatus::Ok;
}

LinkStatus SocketLink::read(QByteArray &into, qsizetype maxBytes, QDeadlineTimer deadline)
{
    if (!m_socket) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    // What arrived before the peer closed is still worth reading.
    if (m_socket->bytesAvailable() == 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            setErrorString(QStringLiteral("connection closed by the printer"));
            close();
            return LinkStatus::Failed;
        }
        if (!m_socket->waitForReadyRead(remainingMs(deadline)))
            return waitFailed(QStringLiteral("read"));
    }
    into.append(m_socket->read(maxBytes));
    return LinkStatus::Ok;
}
