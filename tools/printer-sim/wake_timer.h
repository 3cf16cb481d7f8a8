#pragma once

// A single-shot timer to the microsecond for Qt's event loop, whose own
// timers count whole milliseconds: at 115200 baud a byte takes 87 µs, and a
// reply held to the next millisecond would leave well after the line had
// carried it. It is a timerfd the loop watches; should none be had, Qt's
// timer stands in, rounding up.

#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class WakeTimer
{
public:
    explicit WakeTimer(std::function<void()> onTimeout);
    ~WakeTimer();
    WakeTimer(const WakeTimer &) = delete;
    WakeTimer &operator=(const WakeTimer &) = delete;

    // Once, `us` microseconds from now (0: at the loop's next turn); a start
    // replaces the one before.
    void start(qint64 us);
    void stop();

private:
    void expired();

    std::function<void()> m_onTimeout;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_fallback;
};
