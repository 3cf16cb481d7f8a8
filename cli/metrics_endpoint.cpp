/*
 * Turns one scrape into one response: it starts a reading for each known printer, waits for them
 * in turn against one shared deadline, and formats the results in the order the printers were
 * named, with a timeout failure in place of a reading that is late.
 */
#include "metrics_endpoint.h"

#include "metrics_format.h"
#include "printer_control.h"
#include "scrape_deadline.h"

#include <QLocale>

MetricsEndpoint::MetricsEndpoint(SharedReadings &readings, KnownPrinters printers,
                                 double timeoutOffsetSeconds, Changes changes)
    : m_readings(readings), m_printers(std::move(printers)), m_offsetSeconds(timeoutOffsetSeconds),
      m_changes(std::move(changes))
{}

HttpResponse MetricsEndpoint::scrape(const HttpRequest &request)
{
    const double budget = scrapeBudgetSeconds(request, m_offsetSeconds);
    const QDeadlineTimer deadline(qint64(budget * 1000));
    const QStringList names = m_printers();
    // Each reading is started before the first wait; waiting in this loop instead would take the
    // printers one after another out of the same budget.
    QList<SharedReadings::Handle> handles;
    for (const QString &name : names)
        handles << m_readings.start(name);
    QList<PrinterReading> readings;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (auto reading = m_readings.wait(handles[i], deadline)) {
            readings << std::move(*reading);
            continue;
        }
        PrinterReading late;
        late.name = names[i];
        late.failure =
            PrinterFailure{QStringLiteral("read"), OPOS_E_TIMEOUT,
                           QStringLiteral("not done within the scrape's %1 s; the reading goes on")
                               .arg(QString::number(budget, 'g', QLocale::FloatingPointShortest))};
        readings << late;
    }
    // Without a source of changes, formatMetrics gets a null pointer rather than an empty map.
    const QHash<QString, quint64> changes = m_changes ? m_changes() : QHash<QString, quint64>();
    HttpResponse response;
    response.contentType = kMetricsContentType;
    response.body = formatMetrics(readings, m_changes ? &changes : nullptr);
    return response;
}
