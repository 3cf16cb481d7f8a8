#pragma once

// A printer link for tests and fuzz targets, on a clock of their own: what
// the far end sends is queued with the time it is due, and a read moves the
// clock on to the moment the bytes it waits for are all due, or to its
// deadline when they are not, handing over what is due by then. A read
// that waits for more bytes than the exchange will get thus takes its
// whole deadline, as on a real socket with its low-water mark.
// Nothing sleeps and nothing depends on how loaded the machine is; the
// service under test is handed the same clock (PosPrinter's ServiceClock,
// CounterExchange's Clock), so its deadlines and these times agree.

#include "printer_link.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

class ScriptedLine
{
public:
    qint64 now = 1000000;     // milliseconds
    bool connectionUp = true; // false: the far end dropped it; reads fail
    bool refusesOpen = false;
    std::optional<qint64> dropsAt; // the far end drops the connection then
    int opens = 0;

    qint64 clock() const { return now; }

    // Bytes the far end sends at `due`; bytes due at the same time keep
    // their order.
    void send(qint64 due, QByteArray bytes) { m_output.emplace(due, std::move(bytes)); }

    // How many bytes are due by `until`, in all.
    qsizetype dueSize(qint64 until) const
    {
        qsizetype sum = 0;
        for (auto piece = m_output.begin(); piece != m_output.end() && piece->first <= until;
             ++piece)
            sum += piece->second.size();
        return sum;
    }

    // When `bytes` bytes in all will have been due, if that is by `until`.
    std::optional<qint64> dueFor(qsizetype bytes, qint64 until) const
    {
        qsizetype sum = 0;
        for (const auto &[due, piece] : m_output) {
            if (due > until)
                break;
            sum += piece.size();
            if (sum >= bytes)
                return std::max(now, due);
        }
        return std::nullopt;
    }

    // At most `maxPiece` of the first bytes due by `until`, the clock moving
    // on to them; none due: the clock stands at `until`.
    bool deliver(QByteArray &into, qint64 until,
                 qsizetype maxPiece = std::numeric_limits<qsizetype>::max())
    {
        if (m_output.empty() || m_output.begin()->first > until) {
            now = std::max(now, until);
            return false;
        }
        const auto first = m_output.begin();
        now = std::max(now, first->first);
        const qsizetype take = std::clamp<qsizetype>(maxPiece, 1, first->second.size());
        into += first->second.first(take);
        first->second.remove(0, take);
        if (first->second.isEmpty())
            m_output.erase(first);
        return true;
    }

    // A new connection: nothing sent on the old one arrives on it.
    void dropAll() { m_output.clear(); }
    // A serial line opened again: what had arrived is dropped, the rest still comes.
    void dropArrived() { m_output.erase(m_output.begin(), m_output.upper_bound(now)); }

private:
    std::multimap<qint64, QByteArray> m_output;
};

// The printer at the far end: handed what the host writes, it answers by
// ScriptedLine::send.
class ScriptedFarEnd
{
public:
    virtual ~ScriptedFarEnd() = default;
    virtual void received(QByteArrayView bytes) = 0;
    // The link was opened; `fresh`: a new connection (socket), else the same
    // line opened again (serial).
    virtual void opened(bool fresh) { (void)fresh; }
    // How much of the `due` bytes that have come one read hands over (at
    // least what it waits for).
    virtual qsizetype pieceSize(qsizetype due) { return due; }
};

class ScriptedLink : public PrinterLink
{
public:
    // discardsLateBytes: like a socket, else like a serial line.
    ScriptedLink(ScriptedLine &line, ScriptedFarEnd &end, bool discardsLateBytes)
        : m_line(line), m_end(end), m_discards(discardsLateBytes)
    {}

    LinkStatus open(QDeadlineTimer) override
    {
        ++m_line.opens;
        if (m_line.refusesOpen) {
            setErrorString(QStringLiteral("connection refused"));
            return LinkStatus::Failed;
        }
        m_line.connectionUp = true;
        if (m_discards)
            m_line.dropAll();
        else
            m_line.dropArrived();
        m_end.opened(m_discards);
        m_open = true;
        return LinkStatus::Ok;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer) override
    {
        if (!m_open)
            return LinkStatus::Failed;
        if (m_line.connectionUp) // a dropped connection takes the bytes, which go nowhere
            m_end.received(bytes);
        return LinkStatus::Ok;
    }
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override
    {
        if (!m_open)
            return LinkStatus::Failed;
        if (m_line.dropsAt && m_line.now >= *m_line.dropsAt) {
            m_line.connectionUp = false;
            m_line.dropsAt.reset();
        }
        if (!m_line.connectionUp) {
            m_open = false;
            setErrorString(QStringLiteral("connection closed by the printer"));
            return LinkStatus::Failed;
        }
        const qint64 until = std::min(deadline.deadline(),
                                      m_line.dropsAt.value_or(std::numeric_limits<qint64>::max()));
        const std::optional<qint64> ready = m_line.dueFor(std::min(atLeast, maxBytes), until);
        const qint64 by = ready.value_or(until);
        // What has come by then, as much as the far end lets one read take,
        // but never less than the read waited for.
        const qsizetype due = std::min(m_line.dueSize(by), maxBytes);
        const qsizetype take =
            due == 0 ? 0 : std::clamp(m_end.pieceSize(due), std::min(atLeast, due), due);
        const qsizetype before = into.size();
        while (into.size() - before < take &&
               m_line.deliver(into, by, take - (into.size() - before)))
            ;
        if (!ready) // the bytes waited for did not all come: the read lasts to its deadline
            m_line.now = std::max(m_line.now, until);
        return into.size() > before ? LinkStatus::Ok : LinkStatus::TimedOut;
    }
    bool reopenDiscardsLateBytes() const override { return m_discards; }

private:
    ScriptedLine &m_line;
    ScriptedFarEnd &m_end;
    bool m_discards;
    bool m_open = false;
};
