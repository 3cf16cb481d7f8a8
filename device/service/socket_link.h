#pragma once

// A network printer's raw port over TCP, on a plain non-blocking socket: a
// read waits in poll() with the socket's receive low-water mark
// (SO_RCVLOWAT) set to the bytes the caller needs, so a reply paced byte by
// byte wakes its reader once, not once a byte.

#include "printer_link.h"

#include <QHostAddress>
#include <QString>

#include <optional>

class SocketLink : public PrinterLink
{
public:
    SocketLink(QString host, quint16 port);
    ~SocketLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override;
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return true; }

private:
    std::optional<QHostAddress> resolve(QDeadlineTimer deadline);
    LinkStatus connectTo(const QHostAddress &address, QDeadlineTimer deadline);
    enum class Wait { Ready, TimedOut, Failed };
    Wait waitFor(short events, QDeadlineTimer deadline);
    void setLowWater(qsizetype bytes);
    LinkStatus fail(const QString &what, int error);

    QString m_host;
    quint16 m_port;
    int m_fd = -1;
    int m_lowWater = 1; // the socket's SO_RCVLOWAT
};
