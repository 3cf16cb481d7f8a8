#pragma once

// What each command does with one printer, on the calling thread: a session
// from Open to Close around the counter operations of counters/.

#include "printer_reading.h"

#include <QString>

#include <cstdint>

struct PrinterTaskSettings
{
    QString devicesFile;
    int32_t claimTimeoutMs = 5000;
};

// All eighteen counters, each on its own reply so that one read never shows
// another's digits; a counter the model lacks is left unread without failing.
PrinterReading readPrinter(const PrinterTaskSettings &settings, const QString &name);

// The nine resettable counters cleared, as the window's "Reset Counter".
PrinterOutcome resetPrinter(const PrinterTaskSettings &settings, const QString &name);

// The counter report printed, as the window's "Print Counter Data".
PrinterOutcome printReport(const PrinterTaskSettings &settings, const QString &name);
