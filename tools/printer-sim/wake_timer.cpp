/*
 * Turns the expiry of a one-shot kernel timer into a callback on the event loop, through a
 * notifier watching the timer's descriptor. Whether the descriptor or the Qt timer serves is
 * settled at construction, and starting and stopping follow that choice.
 */
#include "wake_timer.h"

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

WakeTimer::WakeTimer(std::function<void()> onTimeout)
    : m_onTimeout(std::move(onTimeout)),
      m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { expired(); });
    }
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_fallback, &QTimer::timeout, &m_fallback, [this] { m_onTimeout(); });
}

WakeTimer::~WakeTimer()
{
    // Goes before the descriptor is closed, so the loop never watches a closed or reused number.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeTimer::start(qint64 us)
{
    if (m_fd < 0) {
        // Adding 999 rounds up: 87 µs becomes 1 ms, 1001 µs becomes 2.
        m_fallback.start(int((std::max<qint64>(us, 0) + 999) / 1000));
        return;
    }
    // An all-zero expiry would disarm the timer rather than fire it.
    const qint64 ns = std::max<qint64>(us, 0) * 1000 + 1;
    itimerspec due{};
    due.it_value.tv_sec = time_t(ns / 1000000000);
    // Must stay below one second: 1500000 µs splits into 1 s and 500000001 ns.
    due.it_value.tv_nsec = long(ns % 1000000000);
    ::timerfd_settime(m_fd, 0, &due, nullptr);
}

void WakeTimer::stop()
{
    m_fallback.stop();
    if (m_fd < 0)
        return;
    const itimerspec disarmed{};
    ::timerfd_settime(m_fd, 0, &disarmed, nullptr);
    uint64_t expirations = 0; // one that fired but was not yet seen is void too
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
}

void WakeTimer::expired()
{
    uint64_t expirations = 0;
    // Reading also clears the count; left unread, the descriptor would stay readable and activate
    // the notifier again.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return; // stopped after it fired, before the loop saw it
    m_onTimeout();
}
