/*
 * Forwards each call to the inner link, counts the bytes that went through and, if asked, logs
 * them in hex with the time since construction. After open, write and read it takes over the inner
 * link's error text, so that a caller asking this object gets the real cause.
 */
#include "counting_link.h"

namespace {

// A flooding printer must not fill the log: what a technician reads is the start.
constexpr qsizetype kMaxLoggedBytes = 256;
// Past this many lines the log stays as it is, while the counting goes on.
constexpr qsizetype kMaxLogLines = 500;

} // namespace

CountingLink::CountingLink(std::unique_ptr<PrinterLink> inner, bool keepBytes)
    : m_inner(std::move(inner)), m_keepBytes(keepBytes)
{
    m_clock.start();
}

void CountingLink::note(const char *direction, QByteArrayView bytes)
{
    if (!m_keepBytes || bytes.isEmpty() || m_log.size() >= kMaxLogLines)
        return;
    QString line =
        QStringLiteral("+%1 ms %2 %3")
            .arg(double(m_clock.nsecsElapsed()) / 1e6, 0, 'f', 3)
            .arg(QLatin1String(direction))
            .arg(QString::fromLatin1(
                bytes.first(std::min(bytes.size(), kMaxLoggedBytes)).toByteArray().toHex(' ')));
    // 300 bytes are logged as the first 256 in hex, followed by the full size.
    if (bytes.size() > kMaxLoggedBytes)
        line += QStringLiteral(" … (%1 bytes)").arg(bytes.size());
    m_log << line;
}

LinkStatus CountingLink::open(QDeadlineTimer deadline)
{
    const LinkStatus status = m_inner->open(deadline);
    setErrorString(m_inner->errorString());
    return status;
}

LinkStatus CountingLink::write(QByteArrayView bytes, QDeadlineTimer deadline)
{
    const LinkStatus status = m_inner->write(bytes, deadline);
    setErrorString(m_inner->errorString());
    // A failed write is not counted, as its status does not tell how many bytes went out.
    if (status == LinkStatus::Ok) {
        m_sent += bytes.size();
        note(">", bytes);
    }
    return status;
}

LinkStatus CountingLink::read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                              QDeadlineTimer deadline)
{
    // The buffer may already hold bytes: 4 before and 10 after count as 6 received, whatever the
    // status.
    const qsizetype before = into.size();
    const LinkStatus status = m_inner->read(into, atLeast, maxBytes, deadline);
    setErrorString(m_inner->errorString());
    m_received += into.size() - before;
    note("<", QByteArrayView(into).sliced(before));
    return status;
}
