/*
 * Queues readings that end on other threads and writes them to the history from one thread of its
 * own. take() drops what comes too soon after a printer's last row and queues the rest; run()
 * writes the queue and starts readings of printers that are due, which come back through take().
 * One mutex guards the queue, the times and the stop flag, and is released while writing and while
 * starting readings.
 */
#include "serve_recorder.h"

#include "event_log.h"
#include "history_commands.h"
#include "history_store.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 kErrorLogEveryMs = 60 * 1000;
constexpr qint64 kSecondsPerDay = 86400;

} // namespace

ServeRecorder::ServeRecorder(RecorderSettings settings, KnownPrinters printers,
                             StartReading startReading)
    : m_settings(std::move(settings)), m_printers(std::move(printers)),
      m_startReading(std::move(startReading))
{
    // Started here and not in start(), because take() already needs it.
    m_clock.start();
}

void ServeRecorder::start()
{
    m_thread = std::thread([this] { run(); });
}

ServeRecorder::~ServeRecorder()
{
    stop();
}

void ServeRecorder::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined without holding the mutex, which run() needs to write the rest and return. Not
    // joinable if start() was never called.
    if (m_thread.joinable())
        m_thread.join();
}

void ServeRecorder::take(const PrinterReading &reading)
{
    const std::lock_guard lock(m_mutex);
    const qint64 now = m_clock.elapsed();
    const auto recorded = m_recordedMs.constFind(reading.name);
    if (m_stopping ||
        (recorded != m_recordedMs.constEnd() && now - *recorded < m_settings.intervalMs))
        return;
    // Counts from queueing, not from writing, so a row whose write fails is not replaced before
    // the interval is over.
    m_recordedMs.insert(reading.name, now);
    m_pending.append(historyEntry(reading, QDateTime::currentSecsSinceEpoch()));
    m_wake.notify_all();
}

// A printer is due once its interval has passed since its last row and
// since the last reading we started of it ourselves.
qint64 ServeRecorder::takeDue(QStringList *due)
{
    const qint64 now = m_clock.elapsed();
    qint64 next = m_settings.intervalMs;
    for (const QString &name : m_printers()) {
        // A name in neither hash gets a wait of -now and is due at once. With an interval of
        // 900000 ms, a last row at 100000 and now at 700000, the wait is 300000.
        const qint64 since = std::max(m_recordedMs.value(name, -m_settings.intervalMs),
                                      m_requestedMs.value(name, -m_settings.intervalMs));
        const qint64 wait = since + m_settings.intervalMs - now;
        if (wait <= 0) {
            m_requestedMs.insert(name, now);
            due->append(name);
        } else {
            next = std::min(next, wait);
        }
    }
    return next;
}

void ServeRecorder::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Looked at before the stop flag, so that rows queued before stop() are still written.
        if (!m_pending.isEmpty()) {
            const QList<HistoryEntry> entries = std::exchange(m_pending, {});
            lock.unlock();
            write(entries);
            lock.lock();
            continue;
        }
        if (m_stopping)
            return;
        QStringList due;
        const qint64 wait = takeDue(&due);
        if (!due.isEmpty()) {
            // Outside the lock: a reading that ends at once comes to take().
            lock.unlock();
            for (const QString &name : due)
                m_startReading(name);
            lock.lock();
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

void ServeRecorder::write(const QList<HistoryEntry> &entries)
{
    const qint64 at = QDateTime::currentSecsSinceEpoch();
    QString error;
    const auto store =
        HistoryStore::open(m_settings.historyFile, HistoryStore::Access::Write, &error);
    // The cutoff lies keepDays back: 800 days are 800 * 86400 = 69120000 s.
    if (store && store->record(entries, at - m_settings.keepDays * kSecondsPerDay, &error))
        return;
    const qint64 now = m_clock.elapsed();
    // -1 means that nothing was logged yet, so the first failure is logged even in the clock's
    // first minute.
    if (m_lastErrorLogMs >= 0 && now - m_lastErrorLogMs < kErrorLogEveryMs)
        return;
    m_lastErrorLogMs = now;
    logEvent(LogLevel::Error, QStringLiteral("readings not recorded"),
             {{QStringLiteral("file"), m_settings.historyFile}, {QStringLiteral("reason"), error}});
}
