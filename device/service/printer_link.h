#pragma once

// The byte pipe to a printer. One small back-end per kind of link (TCP
// socket, serial port, USB printer device file, in-process virtual printer);
// the service above knows nothing of which one it drives. Every call waits at
// most until its deadline: the service owns all time budgets.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

#include <memory>

struct LinkAddress;

enum class LinkStatus {
    Ok,
    TimedOut, // the deadline passed; the link may still be good
    Failed,   // the link is gone or cannot be opened; errorString() says why
    Busy,     // open: the device is held by another process past the deadline
    Refused,  // the device took the bytes but could not carry them out (a virtual
              // printer that cannot save its state); the link stays up
};

class PrinterLink
{
public:
    virtual ~PrinterLink() = default;

    virtual LinkStatus open(QDeadlineTimer deadline) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // All of bytes, or a failure.
    virtual LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) = 0;
    // Waits until at least `atLeast` bytes have arrived (a bound the caller
    // knows cannot be undercut by what it waits for), then appends what has,
    // at most maxBytes. At the deadline it appends whatever has arrived: Ok
    // with fewer bytes, TimedOut with none. A back-end that cannot wait for
    // more than one byte returns as soon as anything has come.
    virtual LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                            QDeadlineTimer deadline) = 0;

    // True when bytes the printer sent on an earlier connection can never show
    // up on a new one (a new TCP connection, a new virtual host). A serial line
    // or printer device keeps delivering whatever the printer sends.
    virtual bool reopenDiscardsLateBytes() const = 0;

    QString errorString() const { return m_error; }

protected:
    void setErrorString(const QString &error) { m_error = error; }

private:
    QString m_error;
};

std::unique_ptr<PrinterLink> createLink(const LinkAddress &address);
