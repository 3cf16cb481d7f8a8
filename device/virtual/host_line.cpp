#include "host_line.h"

#include <algorithm>
#include <utility>

namespace {

// Bounds on what a host can make the printer hold.
constexpr qsizetype kMaxInputBacklog = 1 << 20;
constexpr qsizetype kMaxPendingOutput = 8 << 20;
// Output the host has not taken beyond this stops the printer working through
// its input, as a printer with a full transmit buffer does; nothing is lost.
constexpr qsizetype kMaxWaitingOutput = 64 * 1024;

} // namespace

HostLine::HostLine(int baud, int idleCloseMs, Clock clock)
    : m_clock(std::move(clock)), m_idleCloseMs(idleCloseMs)
{
    if (baud > 0) {
        m_ticksPerMs = baud;
        m_byteTicks = 10000;
    }
    m_inputTick = m_outputTick = m_hostByteTick = nowTick();
}

qint64 HostLine::tickAt(qint64 us) const
{
    return us / 1000 * m_ticksPerMs + us % 1000 * m_ticksPerMs / 1000;
}

qint64 HostLine::usAt(qint64 tick) const
{
    const qint64 part = tick % m_ticksPerMs * 1000;
    return tick / m_ticksPerMs * 1000 + (part + m_ticksPerMs - 1) / m_ticksPerMs;
}

qint64 HostLine::usUntil(qint64 tick) const
{
    return std::max<qint64>(0, usAt(tick) - m_clock());
}

void HostLine::receive(QByteArrayView bytes)
{
    if (m_dropped)
        return; // nobody is connected to send this
    if (m_input.isEmpty())
        m_inputTick = std::max(m_inputTick, nowTick());
    const qsizetype room = kMaxInputBacklog - backlog();
    m_input += bytes.first(std::min(room, bytes.size()));
}

std::optional<HostLine::Byte> HostLine::takeArrived(qint64 now)
{
    if (m_inputPos >= m_input.size() || outputWaits())
        return std::nullopt;
    const qint64 arrived = m_inputTick + m_byteTicks;
    if (arrived > now)
        return std::nullopt;
    m_inputTick = m_hostByteTick = arrived;
    const auto value = uint8_t(m_input[m_inputPos++]);
    if (m_inputPos == m_input.size()) {
        m_input.clear();
        m_inputPos = 0;
    }
    return Byte{value, arrived};
}

bool HostLine::outputWaits() const
{
    return m_pendingOutputBytes + m_transmitted.size() >= kMaxWaitingOutput;
}

void HostLine::queue(QByteArray bytes, qint64 readyTick, bool dropAfter)
{
    if (m_dropped || (bytes.isEmpty() && !dropAfter) ||
        m_pendingOutputBytes + bytes.size() > kMaxPendingOutput)
        return;
    m_pendingOutputBytes += bytes.size();
    // Replies go out whole and in the order they fall due: a status answered
    // at once overtakes a reply that is due later, but never splits one.
    const auto at =
        std::find_if(m_output.begin(), m_output.end(),
                     [readyTick](const OutputChunk &c) { return c.readyTick > readyTick; });
    m_output.insert(at, OutputChunk{std::move(bytes), readyTick, 0, dropAfter});
}

qint64 HostLine::inSequence(qint64 readyTick)
{
    m_sequenceTick = std::max(m_sequenceTick, readyTick);
    return m_sequenceTick;
}

void HostLine::transmit(qint64 now)
{
    while (!m_output.empty()) {
        OutputChunk &chunk = m_output.front();
        if (chunk.readyTick > now)
            return;
        const qint64 start = std::max(m_outputTick, chunk.readyTick);
        qsizetype count = chunk.bytes.size() - chunk.sent;
        if (m_byteTicks > 0)
            count = qsizetype(std::min<qint64>(count, (now - start) / m_byteTicks));
        m_transmitted += QByteArrayView(chunk.bytes).sliced(chunk.sent, count);
        chunk.sent += count;
        m_pendingOutputBytes -= count;
        m_outputTick = start + count * m_byteTicks;
        if (chunk.sent < chunk.bytes.size())
            return;
        if (chunk.dropAfter) {
            endConnection();
            return;
        }
        m_output.pop_front();
    }
}

std::optional<qint64> HostLine::idleCloseTick() const
{
    // Bytes still coming in are not idleness.
    if (m_idleCloseMs <= 0 || m_dropped || m_inputPos < m_input.size())
        return std::nullopt;
    return m_hostByteTick + ticksIn(m_idleCloseMs);
}

void HostLine::closeIfIdle(qint64 now)
{
    const auto closeAt = idleCloseTick();
    if (!closeAt || *closeAt > now)
        return;
    transmit(*closeAt); // what was on its way before the close still went out
    endConnection();
    m_closedIdle = true;
}

std::optional<qint64> HostLine::nextDueTick() const
{
    std::optional<qint64> next;
    const auto consider = [&next](qint64 tick) { next = next ? std::min(*next, tick) : tick; };
    if (!m_output.empty())
        consider(std::max(m_outputTick, m_output.front().readyTick) + m_byteTicks);
    if (m_inputPos < m_input.size() && !outputWaits())
        consider(m_inputTick + m_byteTicks);
    if (const auto closeAt = idleCloseTick())
        consider(*closeAt);
    return next;
}

void HostLine::endConnection()
{
    // The host's connection is gone: nothing more reaches it, and what it had
    // sent but the printer had not yet taken in is lost with it.
    m_dropped = true;
    m_output.clear();
    m_pendingOutputBytes = 0;
    m_input.clear();
    m_inputPos = 0;
}

void HostLine::connectHost()
{
    m_output.clear();
    m_pendingOutputBytes = 0;
    m_transmitted.clear();
    m_dropped = false;
    m_closedIdle = false;
    m_sequenceTick = 0;
    m_outputTick = std::max(m_outputTick, nowTick());
    m_hostByteTick = nowTick();
}

void HostLine::abandon()
{
    m_input.clear();
    m_inputPos = 0;
    m_output.clear();
    m_pendingOutputBytes = 0;
    m_transmitted.clear();
}
