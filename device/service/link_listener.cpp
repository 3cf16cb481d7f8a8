#include "link_listener.h"

#include "device_logging.h"
#include "service_failure.h"

#include <QByteArray>

#include <algorithm>

namespace {

constexpr qsizetype kReadChunk = 4096;

} // namespace

LinkListener::LinkListener(PrinterLink &link, Clock clock)
    : m_link(link),
      m_clock(clock ? std::move(clock)
                    : Clock([] { return QDeadlineTimer::current(Qt::PreciseTimer).deadline(); }))
{}

QDeadlineTimer LinkListener::at(qint64 ms) const
{
    QDeadlineTimer deadline;
    deadline.setDeadline(ms, Qt::PreciseTimer);
    return deadline;
}

LinkStatus LinkListener::readSome(QByteArray &into, qsizetype atLeast, QDeadlineTimer until)
{
    into.resize(0); // keeps its room for the next read
    const LinkStatus status = m_link.read(into, atLeast, kReadChunk, until);
    if (status == LinkStatus::Ok)
        logDeviceBytes("<", into);
    return status;
}

// Each read waits for what `need` says must still come, but for one byte
// where any byte is news to the quiet rule.
LinkListener::Result LinkListener::listen(QDeadlineTimer deadline, const Take &take,
                                          const Test &done, const Quiet &quiet, const Test &flooded,
                                          const Need &need)
{
    QByteArray chunk;
    qint64 lastBytesAt = now();
    for (;;) {
        if (done && done())
            return Result::Done;
        if (flooded && flooded())
            return Result::Flooded;
        QDeadlineTimer until = deadline;
        bool everyByteIsNews = false;
        if (quiet.ms >= 0) {
            if (!quiet.holds || quiet.holds()) {
                const qint64 quietAt = (quiet.since ? quiet.since() : lastBytesAt) + quiet.ms;
                if (now() >= quietAt)
                    return Result::Quiet;
                until = earlier(until, at(quietAt));
                everyByteIsNews = !quiet.since;
            } else {
                until = earlier(until, quiet.holdsBy);
            }
        }
        if (hasExpired(deadline))
            return Result::TimedOut;
        const qsizetype atLeast = everyByteIsNews || !need ? 1 : std::max<qsizetype>(1, need());
        const LinkStatus status = readSome(chunk, atLeast, until);
        if (status == LinkStatus::Ok) {
            take(chunk);
            lastBytesAt = now();
        } else if (linkFailure(LinkStep::Read, status) != ServiceFailure::None) {
            return Result::Failed;
        }
    }
}

LinkStatus LinkListener::takeArrived(const Take &take, const Test &enough)
{
    QByteArray chunk;
    while (!enough()) {
        if (const LinkStatus status = readSome(chunk, 1, at(now())); status != LinkStatus::Ok)
            return status;
        take(chunk);
    }
    return LinkStatus::Ok;
}
