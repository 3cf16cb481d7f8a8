/*
 * Logs a finished reading only where something changed, by comparing its failure text with the one
 * kept for that printer from the reading before.
 */
#include "reading_watch.h"

#include "event_log.h"
#include "reading_format.h"

void ReadingWatch::ended(PrinterReading &reading)
{
    m_changes.note(reading);
    if (reading.change)
        logEvent(LogLevel::Warn, QStringLiteral("another printer answers"),
                 {{QStringLiteral("printer"), reading.name},
                  {QStringLiteral("change"), *reading.change}});
    // Empty stands for a reading without a failure, in the hash as well.
    const QString line = reading.failure ? failureLine(reading.name, *reading.failure) : QString();
    const auto last = m_lastFailure.constFind(reading.name);
    const bool known = last != m_lastFailure.constEnd();
    // Failures A, A, B and then a success give three events: A, B and the answer again.
    if (!line.isEmpty() && (!known || *last != line)) {
        const PrinterFailure &failure = *reading.failure;
        logEvent(LogLevel::Warn, QStringLiteral("reading failed"),
                 {{QStringLiteral("printer"), reading.name},
                  {QStringLiteral("step"), failure.step},
                  {QStringLiteral("code"), QString::number(failure.code)},
                  {QStringLiteral("reason"), failure.reason}});
    } else if (line.isEmpty() && known && !last->isEmpty()) {
        logEvent(LogLevel::Info, QStringLiteral("printer answers again"),
                 {{QStringLiteral("printer"), reading.name}});
    }
    // Comes last, because `last` points into this hash and an insert may invalidate it.
    m_lastFailure.insert(reading.name, line);
}
