#pragma once

// A printer behind the kernel's USB printer driver (/dev/usb/lpN): a character
// device written and read like a file, with poll() bounding every wait.

#include "printer_link.h"

#include <QString>

class FileLink : public PrinterLink
{
public:
    explicit FileLink(QString path);
    ~FileLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return false; }

private:
    enum class Wait { Ready, TimedOut, Failed };
    Wait waitFor(short events, QDeadlineTimer deadline, bool *hungUp = nullptr);
    LinkStatus fail(const QString &what, int error);
    void discardQueuedInput();

    QString m_path;
    int m_fd = -1;
};
