#pragma once

// The log of one printer reading, for a probe's debug page: the service's
// messages (odomira.device) and every byte on the link (odomira.device.bytes,
// in hex with the time) written on the thread that reads, caught there and
// nowhere else. Once installed, the two categories log on every thread; a
// message from a thread that catches nothing is passed on as before only if
// the user's own rules had it shown.

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// What one reading logged, shared by everyone who waits for the reading.
class ProbeLog
{
public:
    void add(const QString &line);
    QStringList lines() const;

private:
    static constexpr int kMaxLines = 2000; // a printer that floods is cut here
    mutable std::mutex m_mutex;
    QStringList m_lines;
    bool m_cut = false;
};

// Once per program, before the first reading; idempotent.
void installProbeLogCapture();

// While alive, what the calling thread logs in the two categories goes to `log`.
class ProbeLogScope
{
public:
    explicit ProbeLogScope(std::shared_ptr<ProbeLog> log);
    ~ProbeLogScope();
    ProbeLogScope(const ProbeLogScope &) = delete;
    ProbeLogScope &operator=(const ProbeLogScope &) = delete;

private:
    std::shared_ptr<ProbeLog> m_previous;
};
