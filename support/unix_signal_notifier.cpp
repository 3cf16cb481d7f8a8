/*
 * Carries Unix signals into the Qt event loop through one process-wide pipe. The handler writes a
 * byte, the socket notifier wakes readSignals(), and that emits activated() once for each byte.
 * The pipe exists before the first handler is installed and outlives the last one.
 */
#include "unix_signal_notifier.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1}; // [0] read by the event loop, [1] written by the handler

void writeSignalNumber(int signalNumber)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void closePipe()
{
    for (int &end : g_pipe) {
        if (end >= 0)
            ::close(end);
        // -1 marks the end as closed, which the constructor's assertion relies on.
        end = -1;
    }
}

} // namespace

UnixSignalNotifier::UnixSignalNotifier(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent), m_signals(signalNumbers)
{
    Q_ASSERT_X(g_pipe[0] < 0, "UnixSignalNotifier", "only one notifier at a time");
    // Non-blocking both ways: a handler never waits on a full pipe, and the
    // loop reads it empty without stalling.
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UnixSignalNotifier::readSignals);

    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : m_signals) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) != 0) {
            // Handlers go back before the pipe is closed, or a signal in between would write to a
            // closed descriptor.
            restorePreviousHandlers();
            m_notifier.reset();
            closePipe();
            return;
        }
        m_previous.push_back(previous);
    }
    m_watching = true;
}

UnixSignalNotifier::~UnixSignalNotifier()
{
    restorePreviousHandlers();
    m_notifier.reset();
    closePipe();
}

void UnixSignalNotifier::restorePreviousHandlers()
{
    // After a failed set-up m_previous is shorter than m_signals, so its size bounds the loop.
    for (std::size_t i = 0; i < m_previous.size(); ++i)
        ::sigaction(m_signals[i], &m_previous[i], nullptr);
    m_previous.clear();
}

void UnixSignalNotifier::readSignals()
{
    // A receiver may delete the notifier; then the rest stays unread.
    const QPointer<UnixSignalNotifier> alive(this);
    unsigned char received[64];
    ssize_t count = 0;
    // Once the pipe is empty the non-blocking read gives -1, which ends the loop.
    while ((count = ::read(g_pipe[0], received, sizeof received)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            emit activated(received[i]);
            if (!alive)
                return;
        }
    }
}
