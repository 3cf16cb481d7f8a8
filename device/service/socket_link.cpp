#include "socket_link.h"

#include "link_deadline.h"
#include "open_file_shortage.h"
#include "socket_address.h"

#include <QHostInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A name lookup can take the resolver's own time-outs (many seconds), which
// QTcpSocket would spend inside waitForConnected. The lookup runs on a thread
// of its own so that the caller can give up at its deadline; the thread ends
// when the resolver does.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    // Tells a lookup still running from one that ended without an address, as the list is empty in
    // both cases. Guarded by the mutex, like the list.
    bool finished = false;
    QList<QHostAddress> addresses;
};

QList<QHostAddress> lookUpHost(const QString &host, QDeadlineTimer deadline)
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
    return lookup->finished ? lookup->addresses : QList<QHostAddress>{};
}

QList<QHostAddress> systemResolve(const QString &host, QDeadlineTimer deadline)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    // Without a free descriptor the resolver cannot read /etc/hosts either.
    if (openFileShortage())
        return {};
    return lookUpHost(host, deadline);
}

// An address whose connect hangs gets its fair share of the time left, so
// that those after it still have their turn; the last one has all of it.
QDeadlineTimer fairShare(QDeadlineTimer deadline, qsizetype addressesLeft)
{
    if (deadline.isForever() || addressesLeft <= 1)
        return deadline;
    return QDeadlineTimer(std::chrono::nanoseconds(deadline.remainingTimeNSecs() / addressesLeft));
}

QString shown(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return u'[' + address.toString() + u']';
    return address.toString();
}

// poll() on one descriptor, resumed after a signal; -1 with errno.
int pollFor(int fd, short events, QDeadlineTimer deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

constexpr qsizetype kReadBuffer = 4096;

void setOption(int fd, int level, int option, int value)
{
    ::setsockopt(fd, level, option, &value, sizeof value);
}

} // namespace

SocketLink::SocketLink(QString host, quint16 port, Resolver resolve)
    : m_host(std::move(host)), m_port(port),
      m_resolve(resolve ? std::move(resolve) : Resolver(systemResolve))
{}

SocketLink::~SocketLink()
{
    close();
}

LinkStatus SocketLink::open(QDeadlineTimer deadline)
{
    close();
    const QList<QHostAddress> addresses = m_resolve(m_host, deadline);
    if (addresses.isEmpty()) {
        // Not a name that does not exist: no descriptor was left to look it up.
        if (const int shortage = openFileShortage())
            setErrorString(QStringLiteral("%1:%2: resolve: %3")
                               .arg(m_host)
                               .arg(m_port)
                               .arg(systemErrorText(shortage)));
        else
            setErrorString(QStringLiteral("cannot resolve %1").arg(m_host));
        return LinkStatus::Failed;
    }
    QStringList reasons;
    Attempt last;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        last = connectTo(addresses[i], fairShare(deadline, addresses.size() - i));
        if (last.status == LinkStatus::Ok)
            return LinkStatus::Ok;
        reasons << (addresses.size() == 1 ? last.why
                                          : shown(addresses[i]) + QStringLiteral(": ") + last.why);
        if (isOpenFileShortage(last.error))
            break; // no other address can have a descriptor either
        if (const qsizetype untried = addresses.size() - i - 1;
            untried > 0 && deadline.hasExpired()) {
            reasons << QStringLiteral("no time left for %1 more").arg(untried);
            break;
        }
    }
    setErrorString(QStringLiteral("%1:%2: %3")
                       .arg(m_host)
                       .arg(m_port)
                       .arg(reasons.join(QStringLiteral("; "))));
    return last.status;
}

SocketLink::Attempt SocketLink::connectTo(const QHostAddress &address, QDeadlineTimer deadline)
{
    const auto failed = [this](const QString &what, int error) {
        close();
        return Attempt{LinkStatus::Failed, what + QStringLiteral(": ") + systemErrorText(error),
                       error};
    };
    sockaddr_storage peer;
    const socklen_t length = toSockaddr(address, m_port, &peer);
    m_fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return failed(QStringLiteral("socket"), errno);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&peer), length) != 0) {
        if (errno != EINPROGRESS)
            return failed(QStringLiteral("connect"), errno);
        const int ready = pollFor(m_fd, POLLOUT, deadline);
        if (ready < 0)
            return failed(QStringLiteral("poll"), errno);
        if (ready == 0) {
            close();
            return Attempt{LinkStatus::TimedOut, QStringLiteral("connection timed out"), 0};
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            return failed(QStringLiteral("connect"), error);
    }
    // Requests are a few bytes that want their answer at once.
    setOption(m_fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    m_lowWater = 1;
    return Attempt{};
}

void SocketLink::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool SocketLink::isOpen() const
{
    return m_fd >= 0;
}

LinkStatus SocketLink::fail(const QString &what, int error)
{
    setErrorString(
        QStringLiteral("%1:%2: %3: %4").arg(m_host).arg(m_port).arg(what, systemErrorText(error)));
    close();
    return LinkStatus::Failed;
}

SocketLink::Wait SocketLink::waitFor(short events, QDeadlineTimer deadline)
{
    const int ready = pollFor(m_fd, events, deadline);
    if (ready < 0) {
        fail(QStringLiteral("poll"), errno);
        return Wait::Failed;
    }
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

LinkStatus SocketLink::write(QByteArrayView bytes, QDeadlineTimer deadline)
{
    if (m_fd < 0) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + done, size_t(bytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return fail(QStringLiteral("write"), errno);
        switch (waitFor(POLLOUT, deadline)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return LinkStatus::TimedOut;
        case Wait::Failed:
            return LinkStatus::Failed;
        }
    }
    return LinkStatus::Ok;
}

// poll() reports the socket readable once this many bytes are in (or it
// closed, or failed).
void SocketLink::setLowWater(qsizetype bytes)
{
    const int wanted = int(std::clamp<qsizetype>(bytes, 1, kReadBuffer));
    if (wanted == m_lowWater)
        return;
    setOption(m_fd, SOL_SOCKET, SO_RCVLOWAT, wanted);
    m_lowWater = wanted;
}

LinkStatus SocketLink::read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                            QDeadlineTimer deadline)
{
    if (m_fd < 0) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    setLowWater(std::min(atLeast, maxBytes));
    const qsizetype before = into.size();
    const qsizetype room = std::clamp<qsizetype>(maxBytes, 1, kReadBuffer);
    for (;;) {
        const Wait wait = waitFor(POLLIN, deadline);
        if (wait == Wait::Failed)
            return LinkStatus::Failed;
        // At the deadline, whatever came short of the low-water mark is still taken.
        into.resize(before + room);
        const ssize_t n = ::recv(m_fd, into.data() + before, size_t(room), MSG_DONTWAIT);
        const int error = errno;
        into.resize(before + std::max<ssize_t>(n, 0));
        if (n > 0)
            return LinkStatus::Ok;
        if (n == 0) {
            // What arrived before the peer closed has been read by now.
            setErrorString(QStringLiteral("connection closed by the printer"));
            close();
            return LinkStatus::Failed;
        }
        if (error != EAGAIN && error != EINTR)
            return fail(QStringLiteral("read"), error);
        if (wait == Wait::TimedOut)
            return LinkStatus::TimedOut;
    }
}
