#pragma once

// The commands a busy printer holds back: while it writes a counter to its
// non-volatile memory after a reset it takes no new commands, and what the
// host sends meanwhile waits in the receive buffer, in order, until the
// printer is free again. Times are the printer's ticks.

#include "virtual_printer_parser.h"

#include <QtGlobal>

#include <deque>
#include <optional>

class CommandHold
{
public:
    struct Command
    {
        PrinterCommand command;
        qint64 tick; // when it arrived; when taken, when the printer carries it out
    };

    // The printer takes no new command before `tick`.
    void busyUntil(qint64 tick);
    // A command arriving at `tick` must wait: the printer is busy, or others wait.
    bool mustWait(qint64 tick) const;
    // Beyond a full buffer, a host that ignores it loses data.
    void hold(const PrinterCommand &command, qint64 tick);
    // The next held command, once the printer is free by `upTo`.
    std::optional<Command> takeDue(qint64 upTo);
    // When the printer next takes a held command; nullopt when none waits.
    std::optional<qint64> nextDueTick() const;
    void clear();

private:
    std::deque<Command> m_held;
    qint64 m_busyUntilTick = 0;
};
