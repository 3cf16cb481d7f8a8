#pragma once

// `/metrics`: every printer at once, for small set-ups; each printer read
// afresh on a thread of its own (shared_readings.h), never on the thread
// that answers HTTP. It answers within the scrape's own deadline
// (scrape_deadline.h): printers not done by then appear with
// odomira_printer_up 0, their reading goes on and the next scrape shares it.
// Scrapes that overlap share each printer's reading.

#include "http_message.h"
#include "shared_readings.h"

#include <QHash>
#include <QStringList>

#include <functional>

class MetricsEndpoint
{
public:
    using KnownPrinters = std::function<QStringList()>;
    using Changes = std::function<QHash<QString, quint64>()>;

    MetricsEndpoint(SharedReadings &readings, KnownPrinters printers, double timeoutOffsetSeconds,
                    Changes changes);

    HttpResponse scrape(const HttpRequest &request);

private:
    SharedReadings &m_readings;
    KnownPrinters m_printers;
    double m_offsetSeconds;
    Changes m_changes;
};
