#pragma once

// How far each rated part of a printer is through its rated life, from the
// life-time counters alone: the fraction used, and the operating hours left if
// the printer goes on as it has on average since it was new. No history needed.

#include "printer_reading.h"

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
};

// One figure per rated part whose life-time counter was read.
QList<WearFigure> wearFigures(const PrinterReading &reading);
