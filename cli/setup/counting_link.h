#pragma once

// A link that passes everything to the real one and keeps count of the bytes
// each way, and on request the exchange itself in hex, for doctor's last
// step: a technician with an odd printer needs to see what went over the wire.

#include "printer_link.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>

class CountingLink : public PrinterLink
{
public:
    CountingLink(std::unique_ptr<PrinterLink> inner, bool keepBytes);

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override { m_inner->close(); }
    bool isOpen() const override { return m_inner->isOpen(); }
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return m_inner->reopenDiscardsLateBytes(); }

    qint64 bytesSent() const { return m_sent; }
    qint64 bytesReceived() const { return m_received; }
    // "+12.345 ms > 10 04 01" per write and read, when keepBytes was asked for.
    const QStringList &exchangeLog() const { return m_log; }

private:
    void note(const char *direction, QByteArrayView bytes);

    std::unique_ptr<PrinterLink> m_inner;
    bool m_keepBytes;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    QStringList m_log;
    QElapsedTimer m_clock;
};
