/*
 * Ties the history store, the wear fit and the formatters to the command line. Recording turns
 * readings into entries and hands them to the store in one record() call. Forecasting goes the
 * other way: forecastRows() takes the series of the printer now under a name, turns it into points
 * per rated part and fits them, both for the forecast command and, through HistoryDates, for a
 * reading still in hand.
 */
#include "history_commands.h"

#include "cli_commands.h"
#include "device_config.h"
#include "printer_targets.h"
#include "terminal.h"
#include "wear.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kSecondsPerDay = 86400;

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Text that is not a number counts as missing, so it leaves a gap instead of a false 0.
std::optional<double> counterValue(const CounterReading &reading)
{
    if (!reading.value)
        return std::nullopt;
    bool ok = false;
    const double value = reading.value->toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// An entry covers a run of equal readings, so it gives a point at either end, or one point if the
// run has no length. The start is moved up to `since`: a run from day 1 to day 9 with `since` at
// day 3 gives points at day 3 and day 9. Entries without this counter are skipped.
QList<WearPoint> wearPoints(const QList<HistoryEntry> &series, const RatedPart &part, qint64 since)
{
    QList<WearPoint> points;
    for (const HistoryEntry &entry : series) {
        const auto &value = entry.counters[kHistoryLifeTimeStart + part.row];
        if (!value)
            continue;
        const double used = *value * part.scale;
        const qint64 first = std::max(entry.takenAt, since);
        points.append({first, used});
        if (entry.lastAt > first)
            points.append({entry.lastAt, used});
    }
    return points;
}

std::unique_ptr<HistoryStore> openForReading(const CliOptions &options)
{
    QString error;
    auto store = HistoryStore::open(options.historyFile, HistoryStore::Access::Read, &error);
    if (!store)
        printError(error);
    return store;
}

} // namespace

HistoryEntry historyEntry(const PrinterReading &reading, qint64 at)
{
    HistoryEntry entry;
    entry.takenAt = at;
    entry.lastAt = at;
    entry.printer = reading.name;
    entry.maker = reading.identity.maker;
    entry.model = reading.identity.model;
    entry.serial = reading.identity.serial;
    entry.ok = reading.ok();
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        entry.counters[row] = counterValue(reading.resettable[row]);
        entry.counters[kHistoryLifeTimeStart + row] = counterValue(reading.lifeTime[row]);
    }
    return entry;
}

std::optional<QList<ForecastRow>> forecastRows(const HistoryStore &store, const QString &printer,
                                               const RatedLife &life, qint64 since, QString *error,
                                               const HistoryEntry *latest)
{
    auto series = store.currentSeries(printer, since, error);
    if (!series)
        return std::nullopt;
    // A failed reading neither joins the series nor clears it. A good one with another serial
    // drops the stored points, so that one fit does not mix the counters of two printers.
    if (latest && latest->ok) {
        if (!series->isEmpty() && series->last().serial != latest->serial)
            series->clear(); // another printer answers now: its own series
        series->append(*latest);
    }
    const std::optional<QString> serial = series->isEmpty() ? std::nullopt : series->last().serial;
    QList<ForecastRow> rows;
    for (const RatedPart &part : ratedParts(life)) {
        rows.append({printer, serial, part.part, part.unit,
                     forecastWear(wearPoints(*series, part, since), part.rated)});
    }
    return rows;
}

bool recordReadings(const CliOptions &options, const QList<PrinterReading> &readings)
{
    // Taken once, so the readings of one batch share a time, and the pruning limit counts back
    // from it.
    const qint64 at = now();
    QList<HistoryEntry> entries;
    for (const PrinterReading &reading : readings)
        entries.append(historyEntry(reading, at));
    QString error;
    const auto store = HistoryStore::open(options.historyFile, HistoryStore::Access::Write, &error);
    if (!store || !store->record(entries, at - options.historyKeepDays * kSecondsPerDay, &error)) {
        printError(QStringLiteral("readings not recorded: ") + error);
        return false;
    }
    return true;
}

// m_since is worked out from m_now, so m_now must stay declared before it in the class: members
// are initialised in declaration order.
HistoryDates::HistoryDates(const CliOptions &options)
    : m_store(openForReading(options)), m_now(now()),
      m_since(m_now - options.windowDays * kSecondsPerDay)
{}

void HistoryDates::addTo(PrinterReading &reading) const
{
    if (!m_store || !reading.ratedLife)
        return;
    const HistoryEntry entry = historyEntry(reading, m_now);
    QString error;
    const auto rows =
        forecastRows(*m_store, reading.name, *reading.ratedLife, m_since, &error, &entry);
    if (!rows) {
        printError(error);
        return;
    }
    // Parts without a forecast date add nothing, and what dueByHistory held for them stays.
    for (const ForecastRow &row : *rows) {
        if (row.forecast.dueAt)
            reading.dueByHistory.insert(
                QString(row.part),
                QDateTime::fromSecsSinceEpoch(*row.forecast.dueAt, Qt::UTC).date());
    }
}

int historyCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    const auto store = openForReading(options);
    if (!store)
        return kExitPrinterFailed;
    QString error;
    // An unset options.since becomes 0, the start of Unix time. Just the first of the resolved
    // names is listed.
    const auto entries =
        store->entriesUnder(targets->names.first(), options.since.value_or(0), &error);
    if (!entries) {
        printError(error);
        return kExitPrinterFailed;
    }
    writeStdout(formatHistory(*entries, options.format));
    return kExitDone;
}

// An unusable device file is reported and passed over, so the other printers still get their rows,
// but the exit status keeps the failure. A history that fails midway ends the command with nothing
// on stdout, since the rows are written after the loop.
int forecastCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    const auto store = openForReading(options);
    if (!store)
        return kExitPrinterFailed;
    const qint64 since = now() - options.windowDays * kSecondsPerDay;
    QList<ForecastRow> rows;
    int status = kExitDone;
    for (const QString &name : targets->names) {
        const DeviceLookup lookup = lookUpDevice(name, targets->settings.devicesFile);
        if (!lookup.config) {
            printError(QStringLiteral("%1: unusable: %2").arg(name, lookup.error));
            status = kExitUsage;
            continue;
        }
        // A device without a rated life has nothing to forecast, and that is no error.
        if (!lookup.config->ratedLife)
            continue;
        QString error;
        const auto printerRows =
            forecastRows(*store, name, *lookup.config->ratedLife, since, &error);
        if (!printerRows) {
            printError(error);
            return kExitPrinterFailed;
        }
        rows += *printerRows;
    }
    forecastOrder(rows);
    writeStdout(formatForecast(rows, options.format));
    return status;
}
