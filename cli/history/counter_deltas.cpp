/*
 * Turns a reading's counters into what a row keeps and back again. storedCounters() writes a
 * life-time counter as its change where both rows hold whole numbers, else as its value, and
 * leaves the resettable ones out where movedAlong() predicts them exactly. readCounters() undoes
 * this with the same movedAlong(), so the two must change together. Nothing is shared between
 * calls: the caller passes the row before, read back.
 */
#include "counter_deltas.h"

#include <algorithm>
#include <cmath>

namespace {

// Doubles hold every whole number below 2^53 exactly; changes are taken
// only between such values, in integers, so that they read back exactly.
constexpr double kExactLimit = 9e15;

std::optional<qint64> wholeNumber(const std::optional<double> &value)
{
    // 12.0 gives 12, while 12.5, NaN and infinity give nothing. The limit also keeps the cast
    // below within the range of qint64.
    if (!value || *value != std::floor(*value) || std::fabs(*value) >= kExactLimit)
        return std::nullopt;
    return qint64(*value);
}

StoredNumber asStored(double value)
{
    if (const auto whole = wholeNumber(value))
        return *whole;
    return value;
}

double asDouble(const StoredNumber &number)
{
    return std::holds_alternative<qint64>(number) ? double(std::get<qint64>(number))
                                                  : std::get<double>(number);
}

bool isValue(qint64 values, std::size_t i)
{
    // The shift binds tighter than &, so this tests bit i alone.
    return (values >> i & 1) != 0;
}

// The resettable counters had each moved as its life-time one from
// `previous` to `now`; unset where one of the three is not a whole number.
std::array<std::optional<double>, kResettableCounters> movedAlong(const HistoryCounters &previous,
                                                                  const HistoryCounters &now)
{
    std::array<std::optional<double>, kResettableCounters> moved;
    for (std::size_t i = 0; i < kResettableCounters; ++i) {
        const auto resettable = wholeNumber(previous[i]);
        const auto before = wholeNumber(previous[kHistoryLifeTimeStart + i]);
        const auto after = wholeNumber(now[kHistoryLifeTimeStart + i]);
        // A resettable count of 100 whose life-time counter went from 5000 to 5030 is expected at
        // 130.
        if (resettable && before && after)
            moved[i] = double(*resettable + (*after - *before));
    }
    return moved;
}

} // namespace

bool StoredCounters::selfContained() const
{
    for (std::size_t i = 0; i < kLifeTimeCounters; ++i) {
        // An unread counter needs no earlier row, so its clear bit does not matter.
        if (lifeTime[i] && !isValue(values, i))
            return false;
    }
    return resettable.has_value();
}

StoredCounters storedCounters(const HistoryCounters &counters, const HistoryCounters *previous)
{
    StoredCounters stored;
    if (!previous)
        stored.values = kAllStoredValues;
    for (std::size_t i = 0; i < kLifeTimeCounters; ++i) {
        const auto &counter = counters[kHistoryLifeTimeStart + i];
        // The column stays unset, which readCounters() takes as unread whatever its bit says.
        if (!counter)
            continue;
        const auto now = wholeNumber(counter);
        const auto before =
            previous ? wholeNumber((*previous)[kHistoryLifeTimeStart + i]) : std::nullopt;
        if (now && before) {
            stored.lifeTime[i] = *now - *before;
        } else {
            stored.lifeTime[i] = asStored(*counter);
            stored.values |= qint64(1) << i;
        }
    }
    if (previous) {
        const auto moved = movedAlong(*previous, counters);
        // Compares the first nine counters; unset equals only unset. One that could not be
        // predicted but was read makes all nine be kept.
        if (std::equal(moved.begin(), moved.end(), counters.begin()))
            return stored;
    }
    stored.resettable.emplace();
    for (std::size_t i = 0; i < kResettableCounters; ++i) {
        if (counters[i])
            (*stored.resettable)[i] = asStored(*counters[i]);
    }
    return stored;
}

std::optional<HistoryCounters> readCounters(const StoredCounters &stored,
                                            const HistoryCounters *previous)
{
    HistoryCounters counters;
    for (std::size_t i = 0; i < kLifeTimeCounters; ++i) {
        const auto &column = stored.lifeTime[i];
        auto &counter = counters[kHistoryLifeTimeStart + i];
        if (!column)
            continue;
        if (isValue(stored.values, i)) {
            counter = asDouble(*column);
            continue;
        }
        const auto before =
            previous ? wholeNumber((*previous)[kHistoryLifeTimeStart + i]) : std::nullopt;
        qint64 value = 0;
        // A change needs a whole number before it, must be whole itself and must not overflow;
        // otherwise the row cannot be read back.
        if (!before || !std::holds_alternative<qint64>(*column) ||
            __builtin_add_overflow(*before, std::get<qint64>(*column), &value))
            return std::nullopt;
        counter = double(value);
    }
    if (stored.resettable) {
        for (std::size_t i = 0; i < kResettableCounters; ++i) {
            if (const auto &column = (*stored.resettable)[i])
                counters[i] = asDouble(*column);
        }
    } else if (previous) {
        // Works from the life-time counters just read back, so it has to follow the loop above.
        const auto moved = movedAlong(*previous, counters);
        std::copy(moved.begin(), moved.end(), counters.begin());
    } else {
        return std::nullopt;
    }
    return counters;
}
