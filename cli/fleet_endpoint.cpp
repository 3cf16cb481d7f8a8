/*
 * Draws the fleet page and one printer's page from the readings serve holds. latest() gives one
 * reading per name and has printers without one read first; rows() lets shownReading() pick what
 * each row shows, then adds the device file's labels and the history's forecast. list() orders and
 * renders the rows, while printer() adds the counters table and a year of plots. LatestReadings is
 * filled through take() under its mutex; the endpoint holds it and SharedReadings by reference, so
 * both must outlive it.
 */
#include "fleet_endpoint.h"

#include "counter_names.h"
#include "device_config.h"
#include "history_commands.h"
#include "history_store.h"
#include "reading_format.h"
#include "wear.h"

#include <QDeadlineTimer>

namespace {

// One limit for all the printers a page waits for together, not for each in turn.
constexpr int kFirstReadingWaitMs = 5000;
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kPlotDays = 365;
constexpr int kPlotPoints = 600;
const QByteArray kPrefix = "/printers/";

HttpResponse htmlResponse(int status, QByteArray body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = std::move(body);
    response.headers = {{"Content-Security-Policy", kFleetContentSecurityPolicy},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Referrer-Policy", "no-referrer"}};
    return response;
}

// Doubles as a marker: latest() puts it in the placeholder for an unread printer and reasonOf()
// knows it again by its text, so both must use this constant.
const QString kNotReadYet = QStringLiteral("not read yet");

QString reasonOf(const PrinterReading &reading)
{
    if (!reading.failure)
        return QString();
    return reading.failure->reason == kNotReadYet ? kNotReadYet : failureText(*reading.failure);
}

// A reading from the history, as far as the page shows it.
PrinterReading readingOf(const HistoryEntry &entry)
{
    // Leaves condition and rated life unset; shownReading() takes the rated life from the latest
    // reading.
    PrinterReading reading;
    reading.name = entry.printer;
    reading.identity.maker = entry.maker;
    reading.identity.model = entry.model;
    reading.identity.serial = entry.serial;
    // The entry holds both kinds in one array, resettable first: row 2 reads counters[2] and, with
    // the life-time ones starting at 9, counters[11].
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        // 17 significant digits bring back the same double, and 'g' writes a whole count such as
        // 1234567 without a fraction.
        if (const auto &value = entry.counters[row])
            reading.resettable[row].value = QString::number(*value, 'g', 17);
        if (const auto &value = entry.counters[kHistoryLifeTimeStart + row])
            reading.lifeTime[row].value = QString::number(*value, 'g', 17);
    }
    return reading;
}

} // namespace

FleetRow fleetRow(const PrinterReading &reading, const QList<QPair<QString, QString>> &labels,
                  const QMap<QString, QDate> &due, const QMap<QString, QString> &notes)
{
    FleetRow row;
    row.name = reading.name;
    row.labels = labels;
    row.maker = reading.identity.maker.value_or(QString());
    row.model = reading.identity.model.value_or(QString());
    row.serial = reading.identity.serial.value_or(QString());
    row.up = reading.ok();
    row.reason = reasonOf(reading);
    if (reading.condition) {
        for (const auto &[name, on] : namedConditions(*reading.condition)) {
            if (on)
                row.conditions << QString(name);
        }
    }
    for (const WearFigure &figure : wearFigures(reading)) {
        const QString part(figure.part);
        // A part without a note gets a null string here, a part without a date keeps `due` unset.
        FleetPart shown{part, figure.usedFraction, std::nullopt, notes.value(part)};
        if (const auto date = due.find(part); date != due.end())
            shown.due = *date;
        row.parts.append(shown);
    }
    return row;
}

QList<QPair<qint64, double>> thinnedPoints(const QList<QPair<qint64, double>> &points, int most)
{
    // With fewer than two points asked for there would be no span to divide the time into, so the
    // list comes back whole.
    if (points.size() <= most || most < 2)
        return points;
    // The first point stays, then the last of each of most - 1 spans.
    const qint64 first = points.first().first;
    // The added 1 keeps the last point's share below 1 and the divisor above 0. With times 0 to 99
    // and most = 5 the span is 100, and the last point falls in int(0.99 * 4) = 3: four spans, 0
    // to 3, and the first point make five.
    const double span = double(points.last().first - first) + 1;
    QList<QPair<qint64, double>> thinned{points.first()};
    // Matches no span, so the second point is appended and does not overwrite the first. The
    // points must be in order of time, as only neighbours are compared.
    qint64 bucket = -1;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const auto at = qint64(double(points[i].first - first) / span * (most - 1));
        if (at == bucket)
            thinned.last() = points[i];
        else
            thinned.append(points[i]);
        bucket = at;
    }
    return thinned;
}

ShownReading shownReading(const PrinterReading &latest, const std::optional<TimedReading> &lastGood,
                          const std::optional<HistoryEntry> &recorded)
{
    ShownReading shown{latest, std::nullopt, false};
    if (latest.ok())
        return shown;
    // A run's last reading found what its first did.
    if (recorded && (!lastGood || recorded->lastAt > lastGood->at)) {
        // Taken only where it is newer than serve's own last good reading, or where serve has
        // none, as after a restart.
        shown.reading = readingOf(*recorded);
        shown.earlierAt = recorded->lastAt;
        shown.fromHistory = true;
    } else if (lastGood) {
        shown.reading = lastGood->reading;
        shown.earlierAt = lastGood->at;
    } else {
        return shown;
    }
    shown.reading.name = latest.name;
    shown.reading.ratedLife = latest.ratedLife; // the device file's as it is now
    shown.reading.condition.reset();            // what holds now is not known
    return shown;
}

void LatestReadings::take(const PrinterReading &reading)
{
    const std::lock_guard lock(m_mutex);
    // A failed reading replaces the latest one but leaves the last good one, which shownReading()
    // falls back on.
    m_latest.insert(reading.name, reading);
    if (reading.ok())
        m_lastGood.insert(reading.name, {reading, QDateTime::currentSecsSinceEpoch()});
}

std::optional<TimedReading> LatestReadings::lastGood(const QString &name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_lastGood.constFind(name);
    // A copy, so that nothing refers into the map once the lock is released.
    return found == m_lastGood.constEnd() ? std::nullopt : std::optional(*found);
}

std::optional<PrinterReading> LatestReadings::of(const QString &name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_latest.constFind(name);
    return found == m_latest.constEnd() ? std::nullopt : std::optional(*found);
}

FleetEndpoint::FleetEndpoint(const LatestReadings &latest, SharedReadings &readings,
                             KnownPrinters printers, DevicesFile devicesFile, QString historyFile,
                             int windowDays)
    : m_latest(latest), m_readings(readings), m_printers(std::move(printers)),
      m_devicesFile(std::move(devicesFile)), m_historyFile(std::move(historyFile)),
      m_windowDays(windowDays)
{}

// A printer never read is read now; the page waits a few seconds at most.
QList<PrinterReading> FleetEndpoint::latest(const QStringList &names)
{
    // Every missing reading is started before the first wait, so that a slow printer does not hold
    // back the start of the others.
    QList<SharedReadings::Handle> started;
    for (const QString &name : names) {
        if (!m_latest.of(name))
            started.append(m_readings.start(name));
    }
    // Shared by the waits below: what the first one uses up is gone for the rest.
    const QDeadlineTimer deadline(kFirstReadingWaitMs);
    for (const SharedReadings::Handle &reading : started)
        m_readings.wait(reading, deadline);
    QList<PrinterReading> readings;
    for (const QString &name : names) {
        // Looked up again after the waiting, so it also finds a reading that someone else asked
        // for meanwhile.
        std::optional<PrinterReading> reading = m_latest.of(name);
        if (!reading) {
            // Still none by the deadline: a placeholder with a failure, so that each name gets a
            // reading, in the order of `names`.
            reading.emplace();
            reading->name = name;
            reading->failure = PrinterFailure{QStringLiteral("read"), 0, kNotReadYet};
        }
        readings.append(*reading);
    }
    return readings;
}

QList<CounterLine> counterLines(const ShownReading &shown)
{
    const QString na = QStringLiteral("n/a");
    const bool known = shown.reading.ok();
    QList<CounterLine> lines;
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        lines.append({QString(kCounterNames[row]).replace(QLatin1Char('_'), QLatin1Char(' ')),
                      known ? shown.reading.resettable[row].value.value_or(na) : na,
                      known ? shown.reading.lifeTime[row].value.value_or(na) : na});
    }
    return lines;
}

// Appends one row per reading and, where asked, one ShownReading, in the same order, so that the
// two lists match index by index.
QList<FleetRow> FleetEndpoint::rows(const QList<PrinterReading> &readings,
                                    QList<ShownReading> *shownReadings)
{
    QString error;
    // Without a store the rows are still drawn, just without forecasts and without the history's
    // earlier readings.
    const auto store = HistoryStore::open(m_historyFile, HistoryStore::Access::Read, &error);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString devicesFile = m_devicesFile();
    QList<FleetRow> rows;
    // A copy, so the rated life filled in below does not reach the caller's list.
    for (PrinterReading reading : readings) {
        const DeviceLookup lookup = lookUpDevice(reading.name, devicesFile);
        if (!reading.ratedLife && lookup.config)
            reading.ratedLife = lookup.config->ratedLife; // a printer not reached yet
        // Asked of the history only for a printer whose latest reading failed; otherwise it stays
        // unset and shownReading() does not need it.
        std::optional<HistoryEntry> recorded;
        if (!reading.ok() && store &&
            !store->latestUnder(reading.name, HistoryStore::Which::Succeeded, &recorded, &error))
            recorded.reset(); // then only serve's own earlier reading
        const ShownReading shown = shownReading(reading, m_latest.lastGood(reading.name), recorded);
        QMap<QString, QDate> due;
        QMap<QString, QString> notes;
        if (store && shown.reading.ratedLife) {
            const HistoryEntry entry = historyEntry(shown.reading, shown.earlierAt.value_or(now));
            // The shown reading goes in as an extra entry, since the file may not have it yet. One
            // that came from the history is there already, hence the null.
            const auto forecasts = forecastRows(*store, reading.name, *shown.reading.ratedLife,
                                                now - m_windowDays * kSecondsPerDay, &error,
                                                shown.fromHistory ? nullptr : &entry);
            // Unset after a failed read of the history; the empty list then leaves the row without
            // dates and notes.
            for (const ForecastRow &forecast : forecasts.value_or(QList<ForecastRow>{})) {
                const WearForecast &f = forecast.forecast;
                if (f.dueAt)
                    due.insert(QString(forecast.part),
                               QDateTime::fromSecsSinceEpoch(*f.dueAt, Qt::UTC).date());
                else
                    notes.insert(QString(forecast.part), f.note);
            }
        }
        const auto labels =
            lookup.config ? lookup.config->labels : QList<QPair<QString, QString>>{};
        FleetRow row = fleetRow(shown.reading, labels, due, notes);
        // fleetRow() was given the earlier good reading and marked the row by it. The printer is
        // down all the same, so state and reason come from the latest reading again, and the parts
        // get the earlier time.
        if (shown.earlierAt) {
            row.up = false;
            row.reason = reasonOf(reading);
            row.partsReadAt = QDateTime::fromSecsSinceEpoch(*shown.earlierAt, Qt::UTC);
        }
        rows.append(row);
        if (shownReadings)
            shownReadings->append(shown);
    }
    return rows;
}

HttpResponse FleetEndpoint::list(const HttpRequest &)
{
    QList<FleetRow> fleet = rows(latest(m_printers()));
    fleetOrder(fleet);
    return htmlResponse(200, fleetPageHtml(fleet, QDateTime::currentDateTimeUtc()));
}

HttpResponse FleetEndpoint::printer(const HttpRequest &request)
{
    // Expects a path that begins with the prefix, and takes the rest as it stands, with no
    // percent-decoding here.
    const QString wanted = QString::fromUtf8(request.path.mid(kPrefix.size()));
    const QStringList known = m_printers();
    // Compares with regard to case, unlike the device file's lookup.
    const auto found = std::find(known.begin(), known.end(), wanted);
    // The name comes from the request, so it is escaped before it goes into the page.
    if (found == known.end())
        return htmlResponse(404, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>"
                                 "No such printer</title></head><body><p>No printer named " +
                                     htmlEscaped(wanted).toUtf8() +
                                     " in the device file. <a href=\"/printers\">All printers"
                                     "</a></p></body></html>\n");
    const QList<PrinterReading> readings = latest({*found});
    QList<ShownReading> shown;
    PrinterPage page;
    // One name gives one reading and so one row, which is why first() has an element both here and
    // for `shown`.
    page.row = rows(readings, &shown).first();
    page.counters = counterLines(shown.first());
    if (shown.first().earlierAt)
        page.countersReadAt = QDateTime::fromSecsSinceEpoch(*shown.first().earlierAt, Qt::UTC);
    QString error;
    if (const auto store = HistoryStore::open(m_historyFile, HistoryStore::Access::Read, &error)) {
        const qint64 since = QDateTime::currentSecsSinceEpoch() - kPlotDays * kSecondsPerDay;
        const auto series = store->currentSeries(*found, since, &error);
        // An unset series, after a failed read, ends the loop at once and leaves the page without
        // plots.
        for (std::size_t row = 0; row < kCounterCount && series; ++row) {
            PlotSeries plot{QString(kCounterNames[row]), {}};
            for (const HistoryEntry &entry : *series) {
                const auto &value = entry.counters[kHistoryLifeTimeStart + row];
                if (!value)
                    continue;
                // A run is one entry with two times; a point at each end draws it as a level line.
                // The same count from 1000 to 4600 gives two points, a single reading gives one.
                plot.points.append({entry.takenAt, *value});
                if (entry.lastAt > entry.takenAt)
                    plot.points.append({entry.lastAt, *value});
            }
            // Thinned for each counter by itself, after its unread entries were left out.
            plot.points = thinnedPoints(plot.points, kPlotPoints);
            if (!plot.points.isEmpty())
                page.series.append(plot);
        }
    }
    return htmlResponse(200, printerPageHtml(page, QDateTime::currentDateTimeUtc()));
}
