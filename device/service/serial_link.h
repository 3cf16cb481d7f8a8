#pragma once

// A printer on a serial port, with the line settings of its device URI. A
// read waits for the bytes its caller needs in one poll(), through the
// port's VMIN.

#include "device_config.h"
#include "printer_link.h"

#include <QString>

#include <memory>

class QSerialPort;

class SerialLink : public PrinterLink
{
public:
    SerialLink(QString path, SerialSettings settings);
    // Defined in the .cpp, where QSerialPort is complete, as unique_ptr needs for deletion.
    ~SerialLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override;
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return false; }

private:
    void applySettings();
    LinkStatus waitFailed(const QString &what);
    void setLowWater(qsizetype bytes);

    QString m_path;
    SerialSettings m_settings;
    std::unique_ptr<QSerialPort> m_port;
    int m_lowWater = 0; // the port's VMIN
};
