// The window's way to the socket and serial links: a module loaded the first
// time a device names one, and not before.

#include "device_config.h"
#include "printer_link.h"

#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel lists the path of each file mapped into the process there, so part of a library's
// file name is enough. An unreadable list counts as not mapped.
bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// A listening loopback socket, without Qt Network; its port, 0 on failure.
class Listener
{
public:
    // The port is left at zero, so bind() picks a free one and getsockname() tells which. Any
    // failed step leaves m_port at 0.
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

} // namespace

class TestWireLinksLoader : public QObject
{
    Q_OBJECT

private slots:
    void socketLinkLoadsTheModuleWhenFirstNamed();
};

void TestWireLinksLoader::socketLinkLoadsTheModuleWhenFirstNamed()
{
    // Has to come before any socket link is made, since the later checks would otherwise not show
    // what loaded the library.
    QVERIFY(!mapped("libQt6Network"));
    LinkAddress virtualPrinter;
    virtualPrinter.kind = LinkKind::Virtual;
    QVERIFY(createLink(virtualPrinter));
    QVERIFY(!mapped("odomira-wire-links"));
    QVERIFY(!mapped("libQt6Network"));

    // Nobody calls accept(): the kernel completes the connection from the listen queue and buffers
    // the few bytes written.
    const Listener printer;
    QVERIFY(printer.port() != 0);
    LinkAddress socket;
    socket.kind = LinkKind::Socket;
    socket.host = QStringLiteral("127.0.0.1");
    socket.port = printer.port();
    const std::unique_ptr<PrinterLink> link = createLink(socket);
    QVERIFY(link);
    QCOMPARE(link->open(QDeadlineTimer(5000)), LinkStatus::Ok);
    QVERIFY(link->write("\x10\x04\x01", QDeadlineTimer(5000)) == LinkStatus::Ok);
    // Checked after a real write, so the module is known to work as well as to be loaded.
    QVERIFY(mapped("odomira-wire-links"));
    QVERIFY(mapped("libQt6Network"));
}

QTEST_GUILESS_MAIN(TestWireLinksLoader)
#include "tst_wire_links_loader.moc"
