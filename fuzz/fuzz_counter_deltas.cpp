// Random series of readings through the history's counter coding, as
// record() writes them: each row after the one before, a stretch's first
// with none. Every row must read back exactly as it was, from the rows read
// back before it, and a self-contained row also from nothing; changes are
// only ever whole numbers.

#include "counter_deltas.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMostRows = 400;

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint64_t word()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The next value of a counter that was `before`: unread, a small step (up
// or down), the same, a step near where doubles stop holding every whole
// number, any 64-bit whole number, or any double but NaN (which SQLite keeps
// as NULL).
std::optional<double> nextValue(Input &in, const std::optional<double> &before)
{
    const double base = before && std::isfinite(*before) ? *before : 0;
    switch (in.byte() % 7) {
    case 0:
        return std::nullopt;
    case 1:
        return base + double(int8_t(in.byte()));
    case 2:
        return before;
    case 3:
        return std::ldexp(1.0, 53) + double(int16_t(in.byte() << 8 | in.byte())) -
               (in.byte() & 1 ? 2 * std::ldexp(1.0, 53) : 0);
    case 4:
        return double(int64_t(in.word()));
    case 5: {
        const uint64_t bits = in.word();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return std::isnan(value) ? std::nullopt : std::optional(value);
    }
    default:
        return base + double(int32_t(in.word() >> 32));
    }
}

bool sameCounters(const HistoryCounters &a, const HistoryCounters &b)
{
    return a == b; // -0 and 0 are the same count
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    HistoryCounters previous;
    int rowsAfterWhole = 0;
    for (int row = 0; row < kMostRows && !in.atEnd(); ++row) {
        HistoryCounters counters;
        const bool resettableFollows = in.byte() % 4 != 0;
        for (std::size_t i = kHistoryLifeTimeStart; i < kHistoryCounters; ++i)
            counters[i] = nextValue(in, previous[i]);
        for (std::size_t i = 0; i < kHistoryLifeTimeStart; ++i) {
            const auto &lifeTime = counters[kHistoryLifeTimeStart + i];
            const auto &lifeTimeBefore = previous[kHistoryLifeTimeStart + i];
            if (resettableFollows && previous[i] && lifeTime && lifeTimeBefore)
                counters[i] = *previous[i] + (*lifeTime - *lifeTimeBefore);
            else
                counters[i] = nextValue(in, previous[i]);
            if (counters[i] && std::isnan(*counters[i]))
                counters[i].reset(); // infinities taken from each other
        }
        const bool whole = row == 0 || rowsAfterWhole + 1 >= kStretchRows || in.byte() % 16 == 0;
        const StoredCounters stored = storedCounters(counters, whole ? nullptr : &previous);
        if (whole)
            FUZZ_CHECK(stored.selfContained() && stored.values == kAllStoredValues);
        for (std::size_t i = 0; i < kLifeTimeCounters; ++i) {
            const auto &column = stored.lifeTime[i];
            FUZZ_CHECK(column.has_value() == counters[kHistoryLifeTimeStart + i].has_value());
            if (column && (stored.values >> i & 1) == 0)
                FUZZ_CHECK(std::holds_alternative<qint64>(*column));
        }
        const auto readBack = readCounters(stored, row == 0 ? nullptr : &previous);
        FUZZ_CHECK(readBack && sameCounters(*readBack, counters));
        if (stored.selfContained()) {
            const auto alone = readCounters(stored, nullptr);
            FUZZ_CHECK(alone && sameCounters(*alone, counters));
        }
        rowsAfterWhole = stored.selfContained() ? 0 : rowsAfterWhole + 1;
        previous = *readBack;
    }
    return 0;
}
