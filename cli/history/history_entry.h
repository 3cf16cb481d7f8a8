#pragma once

// One row of the reading history: what one reading of one printer found, as
// plain values. A run of readings that found exactly the same is kept as one
// entry from its first to its last time, so that an idle printer read every
// 15 minutes does not grow the file.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// The nine resettable counters, then the nine life-time ones, each in the
// counter catalogue's order.
inline constexpr std::size_t kHistoryCounters = 18;
inline constexpr std::size_t kHistoryLifeTimeStart = 9;

struct HistoryEntry
{
    qint64 takenAt = 0; // Unix seconds, UTC: the first reading of the run
    qint64 lastAt = 0;  // the last reading that found the same; == takenAt for one
    QString printer;    // the device file's name at the time
    std::optional<QString> maker;
    std::optional<QString> model;
    std::optional<QString> serial; // unset: the printer did not tell one
    bool ok = false;
    std::array<std::optional<double>, kHistoryCounters> counters; // unset: not read

    // Same printer and same findings: a later reading only extends the run.
    bool sameFindings(const HistoryEntry &other) const
    {
        return printer == other.printer && maker == other.maker && model == other.model &&
               serial == other.serial && ok == other.ok && counters == other.counters;
    }
};
