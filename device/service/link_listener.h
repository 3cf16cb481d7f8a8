#pragma once

// The counter exchange's one read loop over a link, and the clock its
// deadlines are set on. It reads, logs every byte, and hands what came to
// the caller until the caller's own test says it is done, the line has been
// quiet long enough or the deadline has come. It knows nothing of replies,
// markers or what is owed: the caller says what to do with the bytes, when
// to stop, and how many bytes must still come before anything can change.

#include "printer_link.h"

#include <QByteArrayView>
#include <QDeadlineTimer>

#include <functional>
#include <utility>

class LinkListener
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // An absent clock is the system's steady clock, the one QDeadlineTimer
    // uses; a test clock's deadlines are only for links that share it.
    LinkListener(PrinterLink &link, Clock clock = {});

    enum class Result { Done, TimedOut, Failed, Flooded, Quiet };
    using Take = std::function<void(QByteArrayView)>;
    using Test = std::function<bool()>;
    // The fewest bytes that can still bring `done` about: one per marker
    // still to come, one more to end a reply begun, and so on. Every byte
    // on the way counts at least once, and bytes nobody asked for (status,
    // automatic status back, flow control) only add, so a read may wait for
    // that many without waiting past the answer.
    using Need = std::function<qsizetype()>;
    // When a quiet line ends a listen: once `holds` (always, when absent),
    // after `ms` without news. News is any bytes, unless `since` says when
    // it last came. `holdsBy`: when `holds` may turn true without news.
    struct Quiet
    {
        Quiet() = default;
        Quiet(int ms, Test holds = {}, QDeadlineTimer holdsBy = QDeadlineTimer::Forever)
            : ms(ms), holds(std::move(holds)), holdsBy(holdsBy)
        {}
        int ms = -1; // negative: quiet never ends the listen
        Test holds;
        QDeadlineTimer holdsBy{QDeadlineTimer::Forever};
        std::function<qint64()> since;
    };

    // The bytes go to `take` until `done`, `flooded`, the quiet rule or the
    // deadline ends it, tested in that order before each read.
    Result listen(QDeadlineTimer deadline, const Take &take, const Test &done, const Quiet &quiet,
                  const Test &flooded, const Need &need = {});
    // What has come in already, never waiting: reads until one finds nothing
    // or there is `enough`. Ok, or what the read that found nothing says.
    LinkStatus takeArrived(const Take &take, const Test &enough);

    const Clock &clock() const { return m_clock; }
    qint64 now() const { return m_clock(); }
    QDeadlineTimer at(qint64 ms) const;
    QDeadlineTimer after(qint64 ms) const { return at(now() + ms); }
    bool hasExpired(QDeadlineTimer deadline) const { return now() >= deadline.deadline(); }
    static QDeadlineTimer earlier(QDeadlineTimer a, QDeadlineTimer b)
    {
        return a.deadline() <= b.deadline() ? a : b;
    }

private:
    LinkStatus readSome(QByteArray &into, qsizetype atLeast, QDeadlineTimer until);

    PrinterLink &m_link;
    Clock m_clock;
};
