/*
 * Queues commands in arrival order and hands them back one at a time, none dated before the
 * printer is free.
 */
#include "command_hold.h"

#include <algorithm>

namespace {

constexpr qsizetype kMaxHeldCommands = 1 << 16;

} // namespace

void CommandHold::busyUntil(qint64 tick)
{
    // An earlier tick never shortens a busy spell already set.
    m_busyUntilTick = std::max(m_busyUntilTick, tick);
}

bool CommandHold::mustWait(qint64 tick) const
{
    return !m_held.empty() || tick < m_busyUntilTick;
}

void CommandHold::hold(const PrinterCommand &command, qint64 tick)
{
    if (qsizetype(m_held.size()) < kMaxHeldCommands)
        m_held.push_back({command, tick});
}

std::optional<CommandHold::Command> CommandHold::takeDue(qint64 upTo)
{
    if (m_held.empty() || m_busyUntilTick > upTo)
        return std::nullopt;
    Command next = std::move(m_held.front());
    m_held.pop_front();
    // Arrived at 50 with the printer busy until 80, it is carried out at 80.
    next.tick = std::max(next.tick, m_busyUntilTick);
    return next;
}

std::optional<qint64> CommandHold::nextDueTick() const
{
    if (m_held.empty())
        return std::nullopt;
    return m_busyUntilTick;
}

void CommandHold::clear()
{
    // The busy spell outlasts this: m_busyUntilTick keeps its value.
    m_held.clear();
}
