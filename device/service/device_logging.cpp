/*
 * Defines the log categories; debug messages in both stay off until logging rules enable them.
 */
#include "device_logging.h"

Q_LOGGING_CATEGORY(lcDevice, "odomira.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDeviceBytes, "odomira.device.bytes", QtWarningMsg)
