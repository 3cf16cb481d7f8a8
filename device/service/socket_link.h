/*
 * Declares a link that keeps its host and port and owns one QTcpSocket per connection, so it can
 * be opened again after a close.
 */
#pragma once

// A network printer's raw port over TCP.

#include "printer_link.h"

#include <QHostAddress>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;

class SocketLink : public PrinterLink
{
public:
    SocketLink(QString host, quint16 port);
    ~SocketLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override;
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype maxBytes, QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return true; }

private:
    // Gives no value when the lookup fails or the deadline passes first.
    std::optional<QHostAddress> resolve(QDeadlineTimer deadline);
    LinkStatus waitFailed(const QString &what);

    QString m_host;
    quint16 m_port;
    // Non-null does not prove a live connection, as the peer may have closed it; isOpen() checks
    // the state too.
    std::unique_ptr<QTcpSocket> m_socket;
};
