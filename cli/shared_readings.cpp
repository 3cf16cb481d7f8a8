/*
 * start() hands out the Reading that is running or puts a new one on its own thread; that thread
 * waits for a turn, reads, calls m_onEnded and then publishes the result, for which wait() sleeps.
 * m_mutex guards the lists, the counts and a Reading's done and result. m_changed serves both
 * those waiting for a turn and those waiting for a result, so it is notified with notify_all.
 */
#include "shared_readings.h"

#include "printer_control.h"

#include <algorithm>

struct SharedReadings::Reading
{
    QString name;
    std::shared_ptr<ProbeLog> log = std::make_shared<ProbeLog>();
    bool done = false; // with m_mutex
    PrinterReading result;
};

// At least one turn must exist, or takeTurn() would block until the destructor runs.
SharedReadings::SharedReadings(ReadOne readOne, int atOnce, Ended ended)
    : m_readOne(std::move(readOne)), m_onEnded(std::move(ended)), m_atOnce(std::max(1, atOnce))
{
    installProbeLogCapture();
}

SharedReadings::~SharedReadings()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The joins run without m_mutex, because a thread needs it to give back its turn and to
    // publish its result.
    for (std::thread &thread : m_threads)
        thread.join();
}

SharedReadings::Handle SharedReadings::start(const QString &name)
{
    std::list<std::thread> finished;
    Handle reading;
    {
        const std::lock_guard lock(m_mutex);
        // Threads whose reading has ended are joined here, outside the lock.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            const auto ended =
                std::find(m_endedThreads.begin(), m_endedThreads.end(), it->get_id());
            if (ended == m_endedThreads.end()) {
                ++it;
                continue;
            }
            // The id must go with its thread: a later thread may get the same one, and would then
            // be joined while still reading.
            m_endedThreads.erase(ended);
            finished.splice(finished.end(), m_threads, it++);
        }
        const auto current = m_current.constFind(name);
        // An ended reading is not handed out again; its handles stay usable after the map entry is
        // replaced.
        if (current != m_current.cend() && !(*current)->done) {
            reading = *current;
        } else {
            reading = std::make_shared<Reading>();
            reading->name = name;
            m_current.insert(name, reading);
            m_threads.emplace_back([this, reading] { run(reading); });
        }
    }
    for (std::thread &thread : finished)
        thread.join();
    return reading;
}

bool SharedReadings::takeTurn()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_running < m_atOnce || m_stopping; });
    if (m_stopping)
        return false;
    ++m_running;
    return true;
}

void SharedReadings::giveTurn()
{
    {
        const std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_changed.notify_all();
}

void SharedReadings::run(const Handle &reading)
{
    PrinterReading result;
    {
        const ProbeLogScope scope(reading->log);
        // A reading still waiting for its turn when serve stops is not begun.
        if (takeTurn()) {
            result = m_readOne(reading->name);
            // The turn goes back first, so a slow m_onEnded does not keep another reading from
            // starting.
            giveTurn();
            if (m_onEnded) {
                const std::lock_guard lock(m_onEndedMutex);
                // The result is not yet published, so changes the callback makes reach the callers
                // of wait().
                m_onEnded(result);
            }
        } else {
            result.name = reading->name;
            result.failure = PrinterFailure{QStringLiteral("read"), OPOS_E_CLOSED,
                                            QStringLiteral("serve stops")};
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        reading->result = std::move(result);
        reading->done = true;
        m_endedThreads.push_back(std::this_thread::get_id());
    }
    m_changed.notify_all();
}

std::optional<PrinterReading> SharedReadings::wait(const Handle &reading, QDeadlineTimer deadline)
{
    std::unique_lock lock(m_mutex);
    const auto done = [&] { return reading->done; };
    // remainingTime() is -1 for a deadline without end, which the clamp below would turn into no
    // wait at all.
    if (deadline.isForever())
        m_changed.wait(lock, done);
    else
        m_changed.wait_for(
            lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())), done);
    if (!done())
        return std::nullopt;
    return reading->result;
}

QStringList SharedReadings::log(const Handle &reading)
{
    return reading->log->lines();
}
