#pragma once

// The reading history and the forecast as text for people, JSON or CSV for
// scripts, like `read`'s readings. Plain values in, text out.

#include "history_entry.h"
#include "reading_format.h"
#include "wear_forecast.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>

struct ForecastRow
{
    QString printer;
    std::optional<QString> serial; // of the printer now under that name
    QLatin1String part;            // "cutter", "head", "paper_feed"
    QLatin1String unit;            // of per_day: "cuts", "pulses", "km"
    WearForecast forecast;
};

// Oldest first, as given; a change of serial is marked in text.
QByteArray formatHistory(const QList<HistoryEntry> &entries, ReadingFormat format);

// As given; forecastOrder() sorts them.
QByteArray formatForecast(const QList<ForecastRow> &rows, ReadingFormat format);

// Soonest due first; those without a date after them, by printer, in the
// order given otherwise.
void forecastOrder(QList<ForecastRow> &rows);

// ISO 8601 date (UTC) of Unix seconds.
QString isoDate(qint64 at);
