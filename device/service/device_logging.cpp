#include "device_logging.h"

#include <QString>
#include <QTime>

Q_LOGGING_CATEGORY(lcDevice, "odomira.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDeviceBytes, "odomira.device.bytes", QtWarningMsg)

void logDeviceBytes(const char *direction, QByteArrayView bytes)
{
    qCDebug(lcDeviceBytes).noquote()
        << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) << direction
        << QString::fromLatin1(bytes.toByteArray().toHex(' '));
}
