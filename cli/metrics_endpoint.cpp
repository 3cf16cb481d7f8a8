#include "metrics_endpoint.h"

#include "metrics_format.h"
#include "reading_format.h"
#include "event_log.h"

MetricsEndpoint::MetricsEndpoint(ReadAll readAll) : m_readAll(std::move(readAll)) {}

MetricsEndpoint::~MetricsEndpoint()
{
    if (m_reader.joinable())
        m_reader.join();
}

HttpResponse MetricsEndpoint::scrape(const HttpRequest &)
{
    std::unique_lock lock(m_mutex);
    if (!m_reading) {
        if (m_reader.joinable())
            m_reader.join(); // ended: it cleared m_reading on its way out
        m_reading = true;
        m_reader = std::thread([this] { read(); });
    }
    const quint64 awaited = m_readingsDone + 1;
    m_done.wait(lock, [&] { return m_readingsDone >= awaited; });
    HttpResponse response;
    response.contentType = kMetricsContentType;
    response.body = m_body;
    return response;
}

void MetricsEndpoint::read()
{
    QList<PrinterReading> readings = m_readAll();
    reportChanges(readings);
    const QHash<QString, quint64> changes = m_changes.counts();
    QByteArray body = formatMetrics(readings, &changes);
    {
        const std::lock_guard lock(m_mutex);
        m_body = std::move(body);
        ++m_readingsDone;
        m_reading = false;
    }
    m_done.notify_all();
}

// A printer that stays down would otherwise fill the log at every scrape.
// Only the reader thread calls it, one reading at a time.
void MetricsEndpoint::reportChanges(QList<PrinterReading> &readings)
{
    for (PrinterReading &reading : readings) {
        m_changes.note(reading);
        if (reading.change)
            logEvent(LogLevel::Warn, QStringLiteral("another printer answers"),
                     {{QStringLiteral("printer"), reading.name},
                      {QStringLiteral("change"), *reading.change}});
        const QString line =
            reading.failure ? failureLine(reading.name, *reading.failure) : QString();
        const auto last = m_lastFailure.constFind(reading.name);
        const bool known = last != m_lastFailure.constEnd();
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
        m_lastFailure.insert(reading.name, line);
    }
}
