#pragma once

// The service's two logging categories: odomira.device, one line per failure
// (debug) and per failed Open or Claim (warning, shown by default); and
// odomira.device.bytes, every byte on the link in hex with the time, off by
// default (QT_LOGGING_RULES="odomira.device.bytes.debug=true").

#include <QByteArrayView>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceBytes)

// One line of odomira.device.bytes: `direction` is ">" for sent, "<" for received.
void logDeviceBytes(const char *direction, QByteArrayView bytes);
