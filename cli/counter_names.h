#pragma once

// The names the program's output gives the nine counted quantities: snake
// case, for JSON keys, CSV columns and metric labels. In catalogue order.

#include "counter_catalogue.h"
#include "printer_condition.h"

#include <QLatin1String>

#include <array>
#include <utility>

inline constexpr std::array<QLatin1String, kCounterCount> kCounterNames{{
    QLatin1String("slip_printed_characters"),
    QLatin1String("roll_printed_characters"),
    QLatin1String("roll_feed_lines"),
    QLatin1String("slip_feed_lines"),
    QLatin1String("roll_head_energizings"),
    QLatin1String("head_carriage_returns"),
    QLatin1String("autocutter_operations"),
    QLatin1String("micr_reads"),
    QLatin1String("hours_of_operation"),
}};

// Each quantity is a metric family of its own; where a quantity is counted
// for both stations, the station is a label. In catalogue order.
struct CounterMetric
{
    QLatin1String family;  // odomira_<family>_total (life-time), _since_reset (resettable)
    QLatin1String station; // empty: the quantity has one station only
    QLatin1String help;
};
inline constexpr std::array<CounterMetric, kCounterCount> kCounterMetrics{{
    {QLatin1String("printed_characters"), QLatin1String("slip"),
     QLatin1String("Characters printed, by station.")},
    {QLatin1String("printed_characters"), QLatin1String("roll"),
     QLatin1String("Characters printed, by station.")},
    {QLatin1String("fed_lines"), QLatin1String("roll"), QLatin1String("Lines fed, by station.")},
    {QLatin1String("fed_lines"), QLatin1String("slip"), QLatin1String("Lines fed, by station.")},
    {QLatin1String("head_energizings"), QLatin1String(),
     QLatin1String("Print head energizings on the roll station.")},
    {QLatin1String("carriage_returns"), QLatin1String(),
     QLatin1String("Print head carriage returns.")},
    {QLatin1String("cuts"), QLatin1String(), QLatin1String("Autocutter operations.")},
    {QLatin1String("micr_reads"), QLatin1String(), QLatin1String("MICR reads.")},
    {QLatin1String("operating_seconds"), QLatin1String(),
     QLatin1String("Hours of operation, in seconds.")},
}};

// Catalogue rows that the wear figures and the metrics' units single out.
inline constexpr std::size_t kRollFeedLinesRow = 2;
inline constexpr std::size_t kHeadEnergizingsRow = 4;
inline constexpr std::size_t kAutocutterRow = 6;
inline constexpr std::size_t kHoursRow = 8;

// The printer's conditions as output and metric labels name them, in the
// order they are shown.
inline constexpr std::array<QLatin1String, 5> kConditionNames{{
    QLatin1String("paper_near_end"),
    QLatin1String("paper_end"),
    QLatin1String("cover_open"),
    QLatin1String("offline"),
    QLatin1String("error"),
}};

inline std::array<std::pair<QLatin1String, bool>, 5> namedConditions(const PrinterCondition &c)
{
    return {{{kConditionNames[0], c.paperNearEnd},
             {kConditionNames[1], c.paperEnd},
             {kConditionNames[2], c.coverOpen},
             {kConditionNames[3], c.offline},
             {kConditionNames[4], c.error}}};
}
