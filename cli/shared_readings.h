#pragma once

// serve's readings of its printers, at most one at a time per printer: a
// scrape that asks for a printer while its reading runs shares that reading,
// so a slow printer is never asked twice at once. Each reading runs on a
// thread of its own, never on one that answers HTTP; at most `atOnce` run at
// the same time, the others waiting for a turn. Waiting is bounded by the
// caller's deadline: a reading not done by then goes on, and the next scrape
// of that printer shares it. Every reading gets its own log (probe_log.h).

#include "printer_reading.h"
#include "probe_log.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SharedReadings
{
public:
    using ReadOne = std::function<PrinterReading(const QString &name)>;
    // Called once per reading as it ends, on its thread, one at a time: for
    // what must see each reading once (a changed printer, a failure to log).
    using Ended = std::function<void(PrinterReading &reading)>;

    SharedReadings(ReadOne readOne, int atOnce, Ended ended = {});
    ~SharedReadings(); // waits for the readings still running
    SharedReadings(const SharedReadings &) = delete;
    SharedReadings &operator=(const SharedReadings &) = delete;

    struct Reading; // one reading of one printer
    using Handle = std::shared_ptr<Reading>;

    // The reading of `name` that runs now, or one started for the call.
    Handle start(const QString &name);
    // Its result once it has ended; nullopt when the deadline came first.
    std::optional<PrinterReading> wait(const Handle &reading, QDeadlineTimer deadline);
    // What the reading has logged so far.
    static QStringList log(const Handle &reading);

private:
    void run(const Handle &reading);
    bool takeTurn(); // false: serve stops
    void giveTurn();

    ReadOne m_readOne;
    Ended m_onEnded;
    const int m_atOnce;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_running = 0;
    bool m_stopping = false;
    QHash<QString, Handle> m_current;          // by printer: the latest reading
    std::list<std::thread> m_threads;          // ended ones are joined at the next start
    std::list<std::thread::id> m_endedThreads; // whose reading has ended
    std::mutex m_onEndedMutex;                 // one Ended call at a time
};
