#pragma once

// The printer's side of the host connection, on the printer's own clock:
// bytes arriving from the host (paced at the baud rate, if any), the output
// queue in the order replies fall due (in-sequence replies never before an
// earlier request's), bytes leaving at the line's pace, and the close of a
// host that stays idle. It carries bytes and knows nothing of commands.
//
// Time runs in ticks of 1/baud ms, so that one byte (10 bits) is exactly
// 10000 ticks and pacing needs no fractions: a long reply never drifts.
// Unpaced, a tick is 1 µs. The clock is read in microseconds, so a byte
// leaves within a microsecond of when the line would carry it.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class HostLine
{
public:
    using Clock = std::function<qint64()>; // microseconds, monotonic

    HostLine(int baud, int idleCloseMs, Clock clock);

    qint64 nowTick() const { return tickAt(m_clock()); }
    qint64 ticksIn(qint64 ms) const { return ms * m_ticksPerMs; }
    qint64 msAt(qint64 tick) const { return tick / m_ticksPerMs; }
    // Microseconds from now until `tick` has come, never less than 0.
    qint64 usUntil(qint64 tick) const;

    // Host to printer; nothing while the connection is down.
    void receive(QByteArrayView bytes);
    struct Byte
    {
        uint8_t value;
        qint64 tick; // when it arrived
    };
    // The next byte that has arrived by `now`; none while output waits for
    // the host, as a printer with a full transmit buffer stops working.
    std::optional<Byte> takeArrived(qint64 now);
    qsizetype backlog() const { return m_input.size() - m_inputPos; }

    // Output the host has not taken has reached its bound.
    bool outputWaits() const;
    // Queues bytes that fall due at readyTick; with dropAfter the connection
    // goes once they are out.
    void queue(QByteArray bytes, qint64 readyTick, bool dropAfter = false);
    // The moment an in-sequence reply ready at readyTick may leave: never
    // before one queued earlier.
    qint64 inSequence(qint64 readyTick);
    // Sends what is due by now as far as the line's pace allows, and closes
    // an idle host's connection when its time has come.
    void transmit(qint64 now);
    void closeIfIdle(qint64 now);
    QByteArray takeTransmitted() { return std::exchange(m_transmitted, {}); }
    bool hasTransmitted() const { return !m_transmitted.isEmpty(); }
    // When the next output byte or arrived input byte falls due, or an idle
    // host is closed; nullopt when nothing is pending.
    std::optional<qint64> nextDueTick() const;

    bool dropped() const { return m_dropped; }
    bool closedForIdle() const { return m_dropped && m_closedIdle; }
    // A host connected anew: what the last one was owed is gone with it.
    void connectHost();
    // Input not yet worked through and all output are dropped.
    void abandon();

private:
    // The tick a clock reading falls in, and the first reading in a tick;
    // split at the millisecond so that neither overflows before ms * baud does.
    qint64 tickAt(qint64 us) const;
    qint64 usAt(qint64 tick) const;
    std::optional<qint64> idleCloseTick() const;
    void endConnection();

    struct OutputChunk
    {
        QByteArray bytes;
        qint64 readyTick = 0;
        qsizetype sent = 0;
        bool dropAfter = false; // the connection goes once this chunk is out
    };

    Clock m_clock;
    qint64 m_ticksPerMs = 1000; // unpaced: a tick is 1 µs
    qint64 m_byteTicks = 0;
    int m_idleCloseMs = 0;

    QByteArray m_input;
    qsizetype m_inputPos = 0;
    qint64 m_inputTick = 0;    // when the last byte taken from m_input had arrived
    qint64 m_hostByteTick = 0; // when the host's last byte arrived, or it connected

    std::deque<OutputChunk> m_output; // in the order it falls due
    qsizetype m_pendingOutputBytes = 0;
    qint64 m_outputTick = 0; // when the line is free for the next byte
    QByteArray m_transmitted;
    qint64 m_sequenceTick = 0;
    bool m_dropped = false;
    bool m_closedIdle = false;
};
