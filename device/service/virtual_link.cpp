#include "virtual_link.h"

#include "link_deadline.h"

#include <QThread>

VirtualLink::VirtualLink(const VirtualPrinterConfig &config)
    : m_printer(std::make_unique<VirtualPrinter>(config))
{}

VirtualLink::~VirtualLink() = default;

LinkStatus VirtualLink::open(QDeadlineTimer)
{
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
    return LinkStatus::Ok;
}

LinkStatus VirtualLink::read(QByteArray &into, qsizetype maxBytes, QDeadlineTimer deadline)
{
    if (!m_open) {
        setErrorString(QStringLiteral("not connected"));
        return LinkStatus::Failed;
    }
    for (;;) {
        if (m_pending.isEmpty())
            m_pending = m_printer->takeOutput();
        if (!m_pending.isEmpty()) {
            const qsizetype n = std::min(maxBytes, m_pending.size());
            into.append(m_pending.first(n));
            m_pending.remove(0, n);
            return LinkStatus::Ok;
        }
        // Bytes sent before the drop are read first, like on a real socket.
        if (m_printer->connectionDropped())
            return dropped();
        if (deadline.hasExpired())
            return LinkStatus::TimedOut;
        // A silent printer is waited for like a real one, to the deadline.
        const qint64 due = m_printer->msUntilNextOutput();
        const int pause = due < 0 ? remainingMs(deadline)
                                  : int(std::clamp<qint64>(due, 1, remainingMs(deadline)));
        QThread::msleep(std::max(pause, 1));
    }
}
