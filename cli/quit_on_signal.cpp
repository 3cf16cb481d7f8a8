/*
 * Turns a signal into an ordinary event: the handler writes to one socket, and a notifier on the
 * other quits from the event loop. The sockets and the notifier exist before the handlers are
 * installed, and the old handlers are back before the sockets close.
 */
#include "quit_on_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 2> kSignals{SIGTERM, SIGINT};
// Global because a signal handler is given no object to work on.
int g_signalSockets[2] = {-1, -1}; // [0] written by the handler, [1] read by the loop

void noteSignal(int)
{
    // write() may change errno, and the interrupted code may be just about to check its own.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitOnSignal::QuitOnSignal()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalSockets) !=
        0) {
        qWarning("odomira-cli: SIGTERM will end the program without giving the printers back");
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_signalSockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] {
        char drained[64];
        // Empties the socket of the bytes of several signals; being non-blocking, it ends the loop
        // with -1.
        while (::read(g_signalSockets[1], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &m_previous[i]);
    m_installed = true;
}

QuitOnSignal::~QuitOnSignal()
{
    // Without the socket pair no handler was replaced, so there is none to restore.
    if (!m_installed)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &m_previous[i], nullptr);
    m_notifier.reset();
    for (int &socket : g_signalSockets) {
        ::close(socket);
        socket = -1;
    }
}
