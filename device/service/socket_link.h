#pragma once

// A network printer's raw port over TCP, on a plain non-blocking socket: a
// read waits in poll() with the socket's receive low-water mark
// (SO_RCVLOWAT) set to the bytes the caller needs, so a reply paced byte by
// byte wakes its reader once, not once a byte. Opening tries each address
// the printer's name stands for in turn, as a browser does: `localhost`
// reaches a printer that listens on ::1 alone, and a name whose first
// address is dead reaches the printer at its second.

#include "printer_link.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class SocketLink : public PrinterLink
{
public:
    // The addresses a name stands for, in the order to try them; none when
    // it cannot be resolved by the deadline.
    using Resolver = std::function<QList<QHostAddress>(const QString &host, QDeadlineTimer)>;

    // resolve empty: an address as written, else the system's resolver.
    SocketLink(QString host, quint16 port, Resolver resolve = {});
    ~SocketLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override;
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return true; }

private:
    // A connect to one address: Ok with the socket open, else closed again
    // with why (and the errno, where there is one).
    struct Attempt
    {
        LinkStatus status = LinkStatus::Ok;
        QString why;
        int error = 0;
    };
    Attempt connectTo(const QHostAddress &address, QDeadlineTimer deadline);
    enum class Wait { Ready, TimedOut, Failed };
    Wait waitFor(short events, QDeadlineTimer deadline);
    void setLowWater(qsizetype bytes);
    LinkStatus fail(const QString &what, int error);

    QString m_host;
    quint16 m_port;
    Resolver m_resolve;
    int m_fd = -1;
    int m_lowWater = 1; // the socket's SO_RCVLOWAT
};
