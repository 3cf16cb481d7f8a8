#pragma once

// The state a printer last pushed of itself by automatic status back, and
// when it came. The exchange's scanners hand it every whole block they
// frame; it knows nothing of the link and never calls back. A state from
// before the link was last renewed says nothing of now, and one that has
// not changed for long is not trusted either: a printer switched off and on
// since has automatic status back off, and tells nothing more.

#include "printer_condition.h"
#include "status_back.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <utility>

class PushedStatus final : public StatusBackSink
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit PushedStatus(Clock clock) : m_clock(std::move(clock)) {}

    void statusBack(const StatusBackBlock &block) override;
    // Blocks taken in so far: one more tells that the printer sends them.
    int blocks() const { return m_blocks; }

    // A new connection, or a line resynchronised: only a block that comes
    // after it tells the state.
    void linkRenewed() { m_latest.reset(); }

    // The latest state, when a block came since the link was last renewed
    // and no more than `maxAgeMs` ago.
    std::optional<PrinterCondition> condition(qint64 maxAgeMs) const;

private:
    struct Latest
    {
        StatusBackBlock block;
        qint64 cameAt;
    };

    Clock m_clock;
    std::optional<Latest> m_latest;
    int m_blocks = 0;
};
