#pragma once

// The names the program's output gives the nine counted quantities: snake
// case, for JSON keys, CSV columns and metric labels. In catalogue order.

#include "counter_catalogue.h"

#include <QLatin1String>

#include <array>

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

// Catalogue rows that the wear figures and the metrics' units single out.
inline constexpr std::size_t kRollFeedLinesRow = 2;
inline constexpr std::size_t kHeadEnergizingsRow = 4;
inline constexpr std::size_t kAutocutterRow = 6;
inline constexpr std::size_t kHoursRow = 8;
