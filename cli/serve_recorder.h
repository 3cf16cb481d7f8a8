#pragma once

// serve --record: each printer's readings go into the history, at most one
// row per printer per --record-interval however often Prometheus scrapes it,
// and serve reads by itself a printer that nobody scraped within that
// interval, so a shop without Prometheus gets its history too. Rows are
// written on the recorder's own thread, several in one transaction, never
// on a reading's or a scrape's. A history that cannot be written is logged
// at most once a minute; serving goes on.

#include "history_entry.h"
#include "printer_reading.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct RecorderSettings
{
    QString historyFile;
    int keepDays = 800;
    qint64 intervalMs = 15 * 60 * 1000;
};

class ServeRecorder
{
public:
    using KnownPrinters = std::function<QStringList()>;
    // Starts a reading of that printer that ends in take(), as a scrape does.
    using StartReading = std::function<void(const QString &name)>;

    ServeRecorder(RecorderSettings settings, KnownPrinters printers, StartReading startReading);
    ~ServeRecorder(); // stop()s
    ServeRecorder(const ServeRecorder &) = delete;
    ServeRecorder &operator=(const ServeRecorder &) = delete;

    // Starts the readings of its own and the writing; startReading must work by then.
    void start();
    // Every reading serve made, as it ends, from whichever thread made it.
    void take(const PrinterReading &reading);
    // Writes what is pending and starts no more readings. Readings that end
    // afterwards are not recorded.
    void stop();

private:
    void run();
    void write(const QList<HistoryEntry> &entries);
    qint64 takeDue(QStringList *due); // ms to the next; m_mutex held

    RecorderSettings m_settings;
    KnownPrinters m_printers;
    StartReading m_startReading;
    QElapsedTimer m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    QHash<QString, qint64> m_recordedMs;  // on m_clock, by printer
    QHash<QString, qint64> m_requestedMs; // our own readings started
    QList<HistoryEntry> m_pending;
    qint64 m_lastErrorLogMs = -1;
    std::thread m_thread;
};
