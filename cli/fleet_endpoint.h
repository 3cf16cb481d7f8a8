#pragma once

// `/printers` and `/printers/NAME`: the fleet page (http/fleet_page.h) drawn
// from serve's latest reading of each printer, its device-file labels and
// the reading history's forecast and series. A printer serve has not read
// yet is read for the page, each for at most a few seconds.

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

// The latest reading of each printer, whoever asked for it.
class LatestReadings
{
public:
    void take(const PrinterReading &reading); // from any thread
    std::optional<PrinterReading> of(const QString &name) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, PrinterReading> m_latest;
};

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
    QList<FleetRow> rows(const QList<PrinterReading> &readings);

    const LatestReadings &m_latest;
    SharedReadings &m_readings;
    KnownPrinters m_printers;
    DevicesFile m_devicesFile;
    QString m_historyFile;
    int m_windowDays;
};
