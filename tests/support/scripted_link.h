#pragma once

// A printer link for tests and fuzz targets, on a clock of their own: what
// the far end sends is queued with the time it is due, and a read moves the
// clock on to the first bytes due, or to the read's deadline when none are.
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

    // The size of the first piece due by `until`; 0: none.
    qsizetype dueSize(qint64 until) const
    {
        return m_output.empty() || m_output.begin()->first > until
                   ? 0
                   : m_output.begin()->second.size();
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
    // How much of a piece of `due` bytes one read hands over.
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
    LinkStatus read(QByteArray &into, qsizetype, QDeadlineTimer deadline) override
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
        const qsizetype due = m_line.dueSize(until);
        return m_line.deliver(into, until, due > 0 ? m_end.pieceSize(due) : 1)
                   ? LinkStatus::Ok
                   : LinkStatus::TimedOut;
    }
    bool reopenDiscardsLateBytes() const override { return m_discards; }

private:
    ScriptedLine &m_line;
    ScriptedFarEnd &m_end;
    bool m_discards;
    bool m_open = false;
};
