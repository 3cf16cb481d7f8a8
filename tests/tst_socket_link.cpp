// The socket link reaches a printer at whichever of its name's addresses it
// listens on: real sockets on loopback addresses, a connect that is refused
// and one that hangs (a listener whose accept queue is full drops the SYN),
// and the system's own resolver reading an /etc/hosts of the test's making.

#include "socket_address.h"
#include "socket_link.h"

#include <QHostInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP socket on one address, closed when it goes.
class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(Socket &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket &operator=(Socket &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A listener on `address`:`port` (0: any free port); invalid when the
// address cannot be had.
Socket listenOn(const QHostAddress &address, quint16 port, int backlog)
{
    sockaddr_storage local;
    const socklen_t length = toSockaddr(address, port, &local);
    Socket socket(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const int only = 1; // ::1 alone, not the IPv4 loopback through it
        ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (socket.fd() < 0 || ::bind(socket.fd(), reinterpret_cast<sockaddr *>(&local), length) != 0 ||
        ::listen(socket.fd(), backlog) != 0)
        return {};
    return socket;
}

quint16 portOf(const Socket &listener)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr *>(&local), &length);
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
}

// The connection the link made, once it is there.
Socket acceptFrom(const Socket &listener)
{
    pollfd entry{listener.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1)
        return {};
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// What each address the name stands for does with a connect.
enum class Peer { Listens, Refuses, Hangs };

// Listeners for a row's addresses, all on one port as a printer's name has
// one port: 127.0.0.(i + 2) for address i.
struct Peers
{
    QList<QHostAddress> addresses;
    std::vector<Socket> listeners; // by address; invalid where it refuses
    std::vector<Socket> queueFillers;
    quint16 port = 0;

    bool set(const QList<Peer> &peers)
    {
        for (qsizetype i = 0; i < peers.size(); ++i) {
            const QHostAddress address(QStringLiteral("127.0.0.%1").arg(i + 2));
            addresses << address;
            // A refusing address is first bound, for the port, then let go.
            Socket listener = listenOn(address, port, peers[i] == Peer::Hangs ? 0 : 8);
            if (listener.fd() < 0)
                return false;
            port = portOf(listener);
            if (peers[i] == Peer::Hangs && !fillAcceptQueue(address))
                return false;
            listeners.push_back(peers[i] == Peer::Refuses ? Socket() : std::move(listener));
        }
        return true;
    }

    // With a backlog of 0 the queue holds one connection nobody accepts;
    // the kernel then drops every further SYN, and a connect hangs.
    bool fillAcceptQueue(const QHostAddress &address)
    {
        sockaddr_storage peer;
        const socklen_t length = toSockaddr(address, port, &peer);
        Socket filler(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(filler.fd(), reinterpret_cast<sockaddr *>(&peer), length) != 0)
            return false;
        queueFillers.push_back(std::move(filler));
        return true;
    }
};

// Runs `work` on a thread whose mount namespace is its own, with `hosts` as
// its /etc/hosts, so that the system's resolver reads it and nothing else
// on the machine sees it. Needs root; false with the reason otherwise.
bool withHostsFile(const QByteArray &hosts, const std::function<void()> &work, QString *why)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("hosts")));
    if (!file.open(QIODevice::WriteOnly) || file.write(hosts) != hosts.size()) {
        *why = QStringLiteral("cannot write the hosts file");
        return false;
    }
    file.close();
    const QByteArray path = QFile::encodeName(file.fileName());
    bool done = false;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            *why = QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Private first: a bind mount must not reach the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            *why = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        work();
        done = true;
    }).join();
    return done;
}

// The link's bytes reach the listener it says it reached.
void verifyCarries(SocketLink &link, const Socket &listener)
{
    const Socket accepted = acceptFrom(listener);
    QVERIFY(accepted.fd() >= 0);
    QCOMPARE(link.write("\x10\x04\x01", QDeadlineTimer(2000)), LinkStatus::Ok);
    char bytes[3] = {};
    QCOMPARE(::recv(accepted.fd(), bytes, sizeof bytes, MSG_WAITALL), ssize_t(3));
    QCOMPARE(QByteArray(bytes, 3), QByteArray("\x10\x04\x01"));
}

} // namespace

class TestSocketLink : public QObject
{
    Q_OBJECT

private slots:
    void eachAddressInTurn_data();
    void eachAddressInTurn();
    void localhostOnEitherLoopback_data();
    void localhostOnEitherLoopback();
};

void TestSocketLink::eachAddressInTurn_data()
{
    QTest::addColumn<QList<Peer>>("peers");
    QTest::addColumn<int>("reached"); // the address opened; -1: none
    QTest::addColumn<QStringList>("reasons");

    QTest::newRow("the first refuses") << QList{Peer::Refuses, Peer::Listens} << 1 << QStringList{};
    QTest::newRow("the first hangs, for its share only")
        << QList{Peer::Hangs, Peer::Listens} << 1 << QStringList{};
    QTest::newRow("two dead before it")
        << QList{Peer::Hangs, Peer::Refuses, Peer::Listens} << 2 << QStringList{};
    QTest::newRow("all dead, each says why")
        << QList{Peer::Hangs, Peer::Refuses} << -1
        << QStringList{"127.0.0.2: connection timed out", "127.0.0.3: connect: Connection refused"};
    QTest::newRow("one address, as before")
        << QList{Peer::Refuses} << -1 << QStringList{"printer:%1: connect: Connection refused"};
}

void TestSocketLink::eachAddressInTurn()
{
    QFETCH(QList<Peer>, peers);
    QFETCH(int, reached);
    QFETCH(QStringList, reasons);

    Peers lab;
    if (!lab.set(peers))
        QSKIP("loopback addresses beyond 127.0.0.1 cannot be had here");
    int resolved = 0;
    SocketLink link(QStringLiteral("printer"), lab.port, [&](const QString &host, QDeadlineTimer) {
        ++resolved;
        return host == u"printer" ? lab.addresses : QList<QHostAddress>{};
    });
    // Long enough for any machine to connect on loopback within the share
    // left after the hanging ones; a hang that took all of it would fail.
    const LinkStatus status = link.open(QDeadlineTimer(1200));
    QCOMPARE(resolved, 1);
    if (reached < 0) {
        QVERIFY(status != LinkStatus::Ok);
        QVERIFY(!link.isOpen());
        for (const QString &reason : reasons) {
            const QString expected = reason.contains(u"%1") ? reason.arg(lab.port) : reason;
            QVERIFY2(link.errorString().contains(expected), qPrintable(link.errorString()));
        }
        return;
    }
    QCOMPARE(status, LinkStatus::Ok);
    verifyCarries(link, lab.listeners[size_t(reached)]);
}

void TestSocketLink::localhostOnEitherLoopback_data()
{
    QTest::addColumn<QString>("listening");
    QTest::addColumn<QByteArray>("hosts");

    // Whichever order the resolver puts them in, one row has the dead one first.
    QTest::newRow("IPv6 loopback only")
        << "::1" << QByteArray("127.0.0.1 localhost\n::1 localhost\n");
    QTest::newRow("IPv4 loopback only")
        << "127.0.0.1" << QByteArray("::1 localhost\n127.0.0.1 localhost\n");
}

void TestSocketLink::localhostOnEitherLoopback()
{
    QFETCH(QString, listening);
    QFETCH(QByteArray, hosts);

    const Socket listener = listenOn(QHostAddress(listening), 0, 8);
    if (listener.fd() < 0)
        QSKIP("this machine has no such loopback address");
    SocketLink link(QStringLiteral("localhost"), portOf(listener));
    QList<QHostAddress> resolved;
    LinkStatus status = LinkStatus::Failed;
    QString why;
    const bool ran = withHostsFile(
        hosts,
        [&] {
            resolved = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
            status = link.open(QDeadlineTimer(5000));
        },
        &why);
    if (!ran)
        QSKIP(qPrintable(QStringLiteral("no /etc/hosts of the test's own: ") + why));
    // Both, so that one is tried in vain; a resolver that leaves out IPv6 on
    // a machine with no IPv6 address but the loopback gives one.
    if (resolved.size() < 2)
        QSKIP("the resolver gives localhost one address here");
    QVERIFY2(status == LinkStatus::Ok, qPrintable(link.errorString()));
    verifyCarries(link, listener);
}

QTEST_GUILESS_MAIN(TestSocketLink)
#include "tst_socket_link.moc"
