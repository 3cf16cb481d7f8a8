#pragma once

// What state a printer is in, from its real-time status bytes: printer
// status (10 04 01), off-line cause (10 04 02) and roll paper sensor
// (10 04 04). A plain value, for metrics and output.

#include <cstdint>

struct PrinterCondition
{
    bool paperNearEnd = false;
    bool paperEnd = false;
    bool coverOpen = false;
    bool offline = false;
    bool error = false;

    bool operator==(const PrinterCondition &) const = default;
};

PrinterCondition printerCondition(uint8_t printerStatus, uint8_t offlineCause, uint8_t rollSensor);
