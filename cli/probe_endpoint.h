#pragma once

// `/probe?target=NAME`: one printer read live for one scrape, answered with
// that printer's series only and odomira_probe_success,
// odomira_probe_duration_seconds and odomira_probe_timeout_seconds, within
// the scrape's own deadline (scrape_deadline.h). A printer not done by then
// is odomira_probe_success 0 in time, never a late answer; its reading goes
// on and the next probe of it shares it. `&debug=true` answers the same
// probe as plain text: its log lines and every byte exchanged with the
// printer, then its metrics. The last few probes are kept, each with that
// text, for the landing page. An unknown or missing target is a 400 with a
// one-line reason.
//
// The endpoint owns the deadline, the probe's own metrics and its history;
// the reading of the printer knows nothing of HTTP (shared_readings.h).

#include "http_message.h"
#include "shared_readings.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>

class ProbeEndpoint
{
public:
    // The printers of the device file now, as it writes their names.
    using KnownPrinters = std::function<QStringList()>;
    using Changes = std::function<QHash<QString, quint64>()>;

    ProbeEndpoint(SharedReadings &readings, KnownPrinters printers, double timeoutOffsetSeconds,
                  Changes changes);

    HttpResponse probe(const HttpRequest &request);
    // `/logs?id=N`: the debug text of a probe still in the history.
    HttpResponse logs(const HttpRequest &request) const;
    // The recent probes as an HTML list, newest first, for the landing page.
    QByteArray recentProbesHtml() const;

    static constexpr int kHistorySize = 20;

private:
    struct Record
    {
        quint64 id;
        QString target;
        QDateTime at;
        bool success;
        double seconds;
        QByteArray debugText;
    };

    void remember(Record record);

    SharedReadings &m_readings;
    KnownPrinters m_printers;
    double m_offsetSeconds;
    Changes m_changes;
    mutable std::mutex m_mutex;
    std::deque<Record> m_history; // newest last
    quint64 m_nextId = 1;
};
