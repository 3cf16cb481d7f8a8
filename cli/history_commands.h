#pragma once

// Where the reading history meets the commands: `read --record` and
// `metrics --record` add their readings to it, `read` shows the dates it
// forecasts, `history` lists it and `forecast` fits it.

#include "command_line.h"
#include "history_format.h"
#include "history_store.h"
#include "printer_reading.h"

#include <QList>

// What the history keeps of a reading, taken at `at` (Unix seconds).
HistoryEntry historyEntry(const PrinterReading &reading, qint64 at);

// Each rated part of the printer now under `printer`, fitted over its
// readings since `since`, and `latest` after them when given (a reading not
// recorded yet).
std::optional<QList<ForecastRow>> forecastRows(const HistoryStore &store, const QString &printer,
                                               const RatedLife &life, qint64 since, QString *error,
                                               const HistoryEntry *latest = nullptr);

// The readings added to the history file; false, with the file and the
// reason on stderr, when they could not be.
bool recordReadings(const CliOptions &options, const QList<PrinterReading> &readings);

// read's dates from the history, one reading at a time as they come in.
class HistoryDates
{
public:
    // A history that cannot be read is one line on stderr, and no dates.
    explicit HistoryDates(const CliOptions &options);
    // The reading's rated parts get the date the history forecasts with the
    // reading itself as the latest point, where there is enough history.
    void addTo(PrinterReading &reading) const;

private:
    std::unique_ptr<HistoryStore> m_store;
    qint64 m_now = 0;
    qint64 m_since = 0;
};

int historyCommand(const CliOptions &options);
int forecastCommand(const CliOptions &options);
