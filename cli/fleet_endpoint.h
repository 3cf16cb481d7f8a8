#pragma once

// `/printers` and `/printers/NAME`: the fleet page (http/fleet_page.h) drawn
// from serve's latest reading of each printer, its device-file labels and
// the reading history's forecast and series. A printer serve has not read
// yet is read for the page, each for at most a few seconds. A printer that
// is down shows its parts and counters from its latest good reading, serve's
// own or the history's, marked with that reading's time.

#include "fleet_page.h"
#include "history_entry.h"
#include "http_message.h"
#include "printer_reading.h"
#include "shared_readings.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// A reading as the page's row shows it; `due` and `notes` by part, from the
// history's forecast.
FleetRow fleetRow(const PrinterReading &reading, const QList<QPair<QString, QString>> &labels,
                  const QMap<QString, QDate> &due, const QMap<QString, QString> &notes);

// At most `most` points, the last of each of `most` equal spans of time, so a
// year of readings draws as one point a pixel.
QList<QPair<qint64, double>> thinnedPoints(const QList<QPair<qint64, double>> &points, int most);

// A reading and when it was taken (Unix seconds).
struct TimedReading
{
    PrinterReading reading;
    qint64 at = 0;
};

// The latest reading of each printer, whoever asked for it, and its latest
// good one.
class LatestReadings
{
public:
    void take(const PrinterReading &reading); // from any thread
    std::optional<PrinterReading> of(const QString &name) const;
    std::optional<TimedReading> lastGood(const QString &name) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, PrinterReading> m_latest;
    QHash<QString, TimedReading> m_lastGood;
};

// What a printer's row shows its parts from: the latest reading where it
// succeeded; else the newer of serve's last good reading and the history's
// (`recorded`), with its time; else the latest, which has no parts.
struct ShownReading
{
    PrinterReading reading;
    std::optional<qint64> earlierAt; // set: not the latest reading, but this one
    bool fromHistory = false;
};
ShownReading shownReading(const PrinterReading &latest, const std::optional<TimedReading> &lastGood,
                          const std::optional<HistoryEntry> &recorded);

// The counters table of `/printers/NAME` from the reading its row shows: all
// "n/a" where that is a failed one (the printer was never read well), so a
// probe that failed half-way never shows the counters it got before it did.
QList<CounterLine> counterLines(const ShownReading &shown);

class FleetEndpoint
{
public:
    using KnownPrinters = std::function<QStringList()>;
    using DevicesFile = std::function<QString()>;

    FleetEndpoint(const LatestReadings &latest, SharedReadings &readings, KnownPrinters printers,
                  DevicesFile devicesFile, QString historyFile, int windowDays);

    HttpResponse list(const HttpRequest &request);
    HttpResponse printer(const HttpRequest &request);

private:
    QList<PrinterReading> latest(const QStringList &names);
    // `shown`, where given, gets the reading each row was drawn from.
    QList<FleetRow> rows(const QList<PrinterReading> &readings,
                         QList<ShownReading> *shown = nullptr);

    const LatestReadings &m_latest;
    SharedReadings &m_readings;
    KnownPrinters m_printers;
    DevicesFile m_devicesFile;
    QString m_historyFile;
    int m_windowDays;
};
