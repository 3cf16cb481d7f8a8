#include "virtual_link.h"

#include "link_deadline.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

VirtualLink::VirtualLink(const VirtualPrinterConfig &config)
    : m_printer(std::make_unique<VirtualPrinter>(config))
{}

VirtualLink::~VirtualLink() = default;

LinkStatus VirtualLink::open(QDeadlineTimer deadline)
{
    // Like a device another process holds: wait for its state file up to the
    // deadline. Its counters are loaded only now, so they are the last
    // holder's.
    switch (m_printer->claimState(remainingMs(deadline))) {
    case VirtualPrinter::StateClaim::Taken:
        break;
    case VirtualPrinter::StateClaim::Busy:
        setErrorString(m_printer->stateError());
        return LinkStatus::Busy;
    case VirtualPrinter::StateClaim::Failed:
        setErrorString(m_printer->stateError());
        return LinkStatus::Failed;
    }
    m_failedSavesSeen = m_printer->failedSaves();
    // A new host connection: nothing the printer owed the last one comes through.
    m_printer->connectHost();
    m_pending.clear();
    m_open = true;
    return LinkStatus::Ok;
}

void VirtualLink::close()
{
    m_open = false;
    m_pending.clear();
    m_printer->releaseState();
}

// The printer carried the bytes out, but their counters did not reach the
// state file: the command failed, and nothing it answered may be taken for
// the answer to a later one.
bool VirtualLink::stateLost()
{
    if (m_printer->failedSaves() == m_failedSavesSeen)
        return false;
    m_failedSavesSeen = m_printer->failedSaves();
    setErrorString(m_printer->stateError());
    m_printer->abandonHostCommands();
    m_pending.clear();
    return true;
}

LinkStatus VirtualLink::dropped()
{
    setErrorString(QStringLiteral("the virtual printer dropped the connection"));
    close();
    return LinkStatus::Failed;
}

LinkStatus VirtualLink::write(QByteArrayView bytes, QDeadlineTimer)
{
    if (!m_open) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    if (m_printer->connectionDropped())
        return dropped();
    m_printer->receive(bytes);
    return stateLost() ? LinkStatus::Refused : LinkStatus::Ok;
}

LinkStatus VirtualLink::read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                             QDeadlineTimer deadline)
{
    if (!m_open) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    const qsizetype enough = std::clamp<qsizetype>(atLeast, 1, maxBytes);
    for (;;) {
        m_pending += m_printer->takeOutput();
        if (stateLost()) // a paced printer acts on commands while they are read
            return LinkStatus::Refused;
        // Bytes sent before the drop are read first, like on a real socket.
        const bool over = m_printer->connectionDropped() || deadline.hasExpired();
        if (m_pending.size() >= enough || (over && !m_pending.isEmpty())) {
            const qsizetype n = std::min(maxBytes, m_pending.size());
            into.append(m_pending.first(n));
            m_pending.remove(0, n);
            return LinkStatus::Ok;
        }
        if (m_printer->connectionDropped())
            return dropped();
        if (deadline.hasExpired())
            return LinkStatus::TimedOut;
        // A silent printer is waited for like a real one, to the deadline;
        // a paced one until its next byte is due.
        const qint64 leftNs = deadline.remainingTimeNSecs(); // -1: it never expires
        const qint64 leftUs =
            leftNs < 0 ? qint64(INT_MAX) * 1000 : std::max<qint64>(leftNs / 1000, 1);
        const qint64 due = m_printer->usUntilNextOutput();
        std::this_thread::sleep_for(
            std::chrono::microseconds(due < 0 ? leftUs : std::clamp<qint64>(due, 1, leftUs)));
    }
}
