#pragma once

// `/metrics`: every printer read afresh for each scrape, on worker threads of
// their own and never on the thread that answers HTTP; a scrape that comes
// while a reading runs waits for that reading and shares it, so overlapping
// scrapes never queue readings behind each other.

#include "http_message.h"
#include "printer_changes.h"
#include "printer_reading.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class MetricsEndpoint
{
public:
    // readAll runs on a thread of its own; it reads every printer and returns.
    using ReadAll = std::function<QList<PrinterReading>()>;

    explicit MetricsEndpoint(ReadAll readAll);
    ~MetricsEndpoint(); // waits for a reading still running
    MetricsEndpoint(const MetricsEndpoint &) = delete;
    MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

    // Blocks until a reading that started after the call ends, or the one
    // already running does.
    HttpResponse scrape(const HttpRequest &request);

private:
    void read();
    void reportChanges(QList<PrinterReading> &readings);

    ReadAll m_readAll;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::thread m_reader;
    bool m_reading = false;
    quint64 m_readingsDone = 0;
    QByteArray m_body; // of the last reading
    QHash<QString, QString> m_lastFailure; // by printer, so the log says what changed
    PrinterChanges m_changes;
};
