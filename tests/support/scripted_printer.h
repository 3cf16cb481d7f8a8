#pragma once

// A receipt printer behind a scripted link, with the faults a test sets. It
// works through what the host sends in order: real-time status is answered at
// once (or after its scripted delay), a counter reply after its delay, 1D 72
// 01 (when the model answers it) only after every answer before it. Time is
// the link's scripted clock; wait() moves it on.

#include "scripted_link.h"

#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

class ScriptedPrinter : public ScriptedFarEnd
{
public:
    bool answersMarkers = true;
    QSet<int32_t> lacks;              // counters the model has not
    QMap<int32_t, QList<int>> delays; // per counter, the delay of each request in turn; -1: none
    // Per counter, what each request in turn is answered with instead of its
    // reply: the pieces one millisecond apart, from its delay on.
    QMap<int32_t, QList<QByteArrayList>> replies;
    // Per counter, bytes sent in one piece with the marker that follows its
    // next request, and pieces sent that many ms after that marker.
    QMap<int32_t, QByteArray> withMarker;
    QMap<int32_t, QList<std::pair<int, QByteArray>>> afterMarker;
    QMap<int, QList<int>> statusDelays; // per 10 04 n, the delay of each request in turn
    // Counters whose reply is cut off by the connection dropping, 5 ms after it began.
    QSet<int32_t> dropsMidReply;
    uint8_t offlineCause = 0x12; // 10 04 02
    uint8_t rollSensor = 0x12;   // 10 04 04
    bool answersStatus = true;
    bool discardsOnReopen = true; // like a socket; false like a serial line
    // Per 1D 49 n, the bytes it answers (in sequence), framing and all;
    // none for an item the model lacks.
    QMap<uint8_t, QByteArray> identity;
    int identityDelayMs = 0; // of the serial number's answer
    // Requests ("counter 20", "status 2") at which the printer closes the
    // connection instead of answering, each entry once: an idle close that
    // crosses the request.
    QStringList closesOn;
    // > 0: the line carries one byte each this many ms, as a slow serial
    // line or a printer-sim paced at 9600 baud does: every answer comes byte
    // by byte.
    int byteMs = 0;

    // Automatic status back (1D 61 n): a printer that has it sends `pushed`
    // when it is turned on, in sequence, and push() sends a new state.
    bool pushesStatus = false;
    QByteArray pushed = QByteArray::fromHex("10000000");

    ScriptedLine line;
    QByteArray printed; // what was not a command
    QStringList asked;  // "status 1", "counter 20", "marker", "reset 20", "identity 66"

    uint32_t value(int32_t counter) const
    {
        return m_values.value(counter, 1000u + uint32_t(counter));
    }
    // The state changes to `block`, sent at once when automatic status back is on.
    void push(const QByteArray &block)
    {
        pushed = block;
        if (m_statusBackMask != 0)
            answer(pushed, 0, false);
    }
    uint8_t statusBackMask() const { return m_statusBackMask; }
    // The printer drops the connection; the host finds out at its next read.
    void dropConnection() { line.connectionUp = false; }
    void wait(qint64 ms) { line.now += ms; }

    std::unique_ptr<PrinterLink> link()
    {
        return std::make_unique<ScriptedLink>(line, *this, discardsOnReopen);
    }

    // What it was still to send on an old connection goes nowhere.
    void opened(bool fresh) override
    {
        m_dropping = false;
        if (fresh) {
            m_lastInSequence = line.now;
            m_busy.clear();
        }
    }
    void received(QByteArrayView bytes) override
    {
        m_pending += bytes;
        work();
    }

private:
    void answer(QByteArray bytes, int delayMs, bool inSequence)
    {
        if (m_dropping)
            return;
        qint64 due = line.now + delayMs;
        if (inSequence)
            due = std::max(due, m_lastInSequence);
        if (byteMs > 0) {
            qint64 last = due;
            for (const char byte : std::as_const(bytes)) {
                last = freeSlot(due);
                line.send(last, QByteArray(1, byte));
                m_busy.insert(last);
                due = last + byteMs;
            }
            due = last;
        } else {
            line.send(due, std::move(bytes));
        }
        if (inSequence)
            m_lastInSequence = due;
    }
    // Paced: the first moment from `t` on when the line is not carrying a byte.
    qint64 freeSlot(qint64 t) const
    {
        for (auto busy = m_busy.lower_bound(t - byteMs + 1);
             busy != m_busy.end() && *busy < t + byteMs; busy = m_busy.lower_bound(t - byteMs + 1))
            t = *busy + byteMs;
        return t;
    }
    static int next(QList<int> &delays) { return delays.isEmpty() ? 0 : delays.takeFirst(); }

    // Notes the request; false when the printer closes the connection at it.
    bool take(const QString &request)
    {
        asked << request;
        if (!closesOn.removeOne(request))
            return true;
        dropConnection();
        return false;
    }

    void statusBackSet(uint8_t mask)
    {
        if (!pushesStatus)
            return; // a model without it ignores the command
        asked << QStringLiteral("status back %1").arg(mask);
        const bool turnedOn = m_statusBackMask == 0 && mask != 0;
        m_statusBackMask = mask;
        if (turnedOn)
            answer(pushed, 0, true);
    }

    void counterRequested(int32_t counter)
    {
        if (!take(QStringLiteral("counter %1").arg(counter)))
            return;
        m_lastCounter = counter;
        const int delay = next(delays[counter]);
        if (dropsMidReply.contains(counter)) {
            answer(QByteArray("\x5f"
                              "10",
                              3),
                   delay, true);
            line.dropsAt = line.now + delay + 5;
            m_dropping = true; // nothing more comes on this connection
            return;
        }
        if (QList<QByteArrayList> &instead = replies[counter]; !instead.isEmpty()) {
            const QByteArrayList pieces = instead.takeFirst();
            for (qsizetype i = 0; i < pieces.size(); ++i)
                answer(pieces[i], delay + int(i), true);
            return;
        }
        if (!lacks.contains(counter) && delay >= 0)
            answer('\x5f' + QByteArray::number(value(counter)) + '\0', delay, true);
    }

    void work()
    {
        while (!m_pending.isEmpty()) {
            const auto byte = [&](int i) { return uint8_t(m_pending.at(i)); };
            const qsizetype size = m_pending.startsWith("\x10\x04")   ? 3
                                   : m_pending.startsWith("\x1d\x67") ? 6
                                   : m_pending.startsWith("\x1d\x72") ? 3
                                   : m_pending.startsWith("\x1d\x49") ? 3
                                   : m_pending.startsWith("\x1d\x61") ? 3
                                   : m_pending.startsWith("\x1b\x40") ? 2
                                                                      : 1;
            if (m_pending.size() < size)
                return;
            if (size == 3 && byte(0) == 0x10) {
                const bool answers = take(QStringLiteral("status %1").arg(byte(2)));
                const uint8_t status = byte(2) == 2   ? offlineCause
                                       : byte(2) == 4 ? rollSensor
                                                      : 0x12;
                const int delay = next(statusDelays[byte(2)]);
                if (answers && answersStatus && delay >= 0)
                    answer(QByteArray(1, char(status)), delay, false);
            } else if (size == 3 && byte(1) == 0x61) {
                statusBackSet(byte(2));
            } else if (size == 3 && byte(1) == 0x49) {
                asked << QStringLiteral("identity %1").arg(byte(2));
                if (identity.contains(byte(2)))
                    answer(identity.value(byte(2)), byte(2) == 68 ? identityDelayMs : 0, true);
            } else if (size == 3) {
                asked << QStringLiteral("marker");
                if (answersMarkers) {
                    answer(QByteArray(1, '\0') + withMarker.take(m_lastCounter), 0, true);
                    for (const auto &[delay, piece] : afterMarker.take(m_lastCounter))
                        answer(piece, delay, true);
                }
            } else if (size == 6) {
                const int32_t counter = byte(4) + 256 * byte(5);
                if (byte(2) == 0x30) {
                    if (take(QStringLiteral("reset %1").arg(counter)) && !lacks.contains(counter))
                        m_values[counter] = 0;
                } else {
                    counterRequested(counter);
                }
            } else if (size == 1) {
                printed += m_pending.first(1);
            }
            m_pending.remove(0, size);
        }
    }

    QByteArray m_pending;
    uint8_t m_statusBackMask = 0;
    qint64 m_lastInSequence = 0;
    std::set<qint64> m_busy; // paced: when the line carries a byte
    bool m_dropping = false;
    int32_t m_lastCounter = -1; // the last counter asked for
    QMap<int32_t, uint32_t> m_values;
};
