#pragma once

// How far each rated part of a printer is through its rated life, from the
// life-time counters alone: the fraction used, and the operating hours left if
// the printer goes on as it has on average since it was new. No history needed.

#include "printer_reading.h"

#include <QDate>
#include <QLatin1String>
#include <QList>

#include <optional>

struct WearFigure
{
    QLatin1String part; // "cutter", "head", "paper_feed"
    QLatin1String unit; // of used and rated: "cuts", "pulses", "km"
    double used = 0;
    double rated = 0;
    double usedFraction = 0;         // may pass 1 on a part kept beyond its rating
    std::optional<double> hoursLeft; // unset while the printer shows no use or no hours
    std::optional<QDate> dueByHistory; // the reading history's forecast, where there is one
};

// A part the device file rates, and where its use is counted.
struct RatedPart
{
    QLatin1String part;
    QLatin1String unit;
    double rated = 0;
    std::size_t row = 0; // catalogue row of its life-time counter
    double scale = 1;    // counter value to the part's unit
};

// Cutter, head, paper feed: those of them that `life` rates.
QList<RatedPart> ratedParts(const RatedLife &life);

// One figure per rated part whose life-time counter was read.
QList<WearFigure> wearFigures(const PrinterReading &reading);
