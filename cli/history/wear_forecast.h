#pragma once

// When a part reaches its rated life: the use per day fitted by least squares
// over the readings of one printer, carried forward from its latest reading.
// Plain numbers in and out; the readings come from the history.

#include <QList>
#include <QString>

#include <optional>

struct WearPoint
{
    qint64 at = 0;   // Unix seconds
    double used = 0; // in the part's unit (cuts, pulses, km)
};

struct WearForecast
{
    std::optional<double> usedRatio; // at the latest point; unset without one
    std::optional<double> perDay;    // fitted; unset without enough history
    std::optional<qint64> dueAt;     // Unix seconds; unset: see note
    QString note;                    // empty when there is a date
};

// Two points at least 24 h apart are the least history a rate is told from.
inline constexpr qint64 kLeastHistorySeconds = 24 * 3600;

// `points` oldest first. Where the counter went backwards (the printer's
// memory was replaced, or the counter wrapped), only the points after the
// last such step are fitted, and the note says so.
WearForecast forecastWear(const QList<WearPoint> &points, double rated);
