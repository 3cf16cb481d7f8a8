/*
 * Folds three real-time status bytes into one plain value by testing single bits; the flags are
 * set independently, and the bytes are not checked for being well-formed status bytes.
 */
#include "printer_condition.h"

#include "printer_bytes.h"

using namespace PrinterBytes;

PrinterCondition printerCondition(uint8_t printerStatus, uint8_t offlineCause, uint8_t rollSensor)
{
    PrinterCondition condition;
    condition.paperNearEnd = (rollSensor & kRollSensorNearEnd) != 0;
    // A printer stopped by paper end says so in either byte.
    condition.paperEnd =
        (rollSensor & kRollSensorPaperEnd) != 0 || (offlineCause & kCausePaperEnd) != 0;
    condition.coverOpen = (offlineCause & kCauseCoverOpen) != 0;
    condition.offline = (printerStatus & kStatusOffline) != 0;
    condition.error = (offlineCause & kCauseError) != 0;
    return condition;
}
