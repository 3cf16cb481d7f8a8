#pragma once

// How the history keeps a reading's counters. Each life-time counter is kept
// as its change from the row before of the same printer, which takes a byte
// or two in SQLite's record format where a life-time count takes four to six.
// It is kept as its value instead where there is no change to take: the
// first row of a stretch, a counter the row before did not read, and a value
// that is not a whole number. Unread stays unread (NULL), apart from a change
// of 0.
//
// A resettable counter counts the same events as its life-time one, so the
// resettable counters are kept only where they did not move as the life-time
// ones did since the row before (a reset, mostly), and at the first row of a
// stretch: then all nine, as their values.
//
// Plain values in and out; history_store.h reads and writes the rows.

#include "history_entry.h"

#include <array>
#include <optional>
#include <variant>

using HistoryCounters = std::array<std::optional<double>, kHistoryCounters>;

inline constexpr std::size_t kResettableCounters = kHistoryLifeTimeStart;
inline constexpr std::size_t kLifeTimeCounters = kHistoryCounters - kHistoryLifeTimeStart;

// A column as SQLite keeps it: a whole number, or one with a fraction.
using StoredNumber = std::variant<qint64, double>;
template<std::size_t N>
using StoredColumns = std::array<std::optional<StoredNumber>, N>; // unset: not read

struct StoredCounters
{
    StoredColumns<kLifeTimeCounters> lifeTime;
    qint64 values = 0; // bit i set: lifeTime[i] is the counter's value, not its change
    // Their values; unset: each moved as its life-time counter since the row before.
    std::optional<StoredColumns<kResettableCounters>> resettable;

    // Read back without any earlier row.
    bool selfContained() const;
};

// Every life-time counter kept as its value: the first row of a stretch.
inline constexpr qint64 kAllStoredValues = (qint64(1) << kLifeTimeCounters) - 1;

// A row starts a new stretch after this many, so that reading any row back
// reads at most this many.
inline constexpr int kStretchRows = 96;

// `counters` as a row keeps them after `previous` (the row before, read
// back); without one, self-contained, with every bit of `values` set.
StoredCounters storedCounters(const HistoryCounters &counters, const HistoryCounters *previous);

// The counters a row keeps, given the row before read back (null for none).
// Unset when the row needs a row before that it does not have, or a change
// cannot apply: a damaged file.
std::optional<HistoryCounters> readCounters(const StoredCounters &stored,
                                            const HistoryCounters *previous);
