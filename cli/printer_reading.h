#pragma once

// What the program learnt from one printer: its eighteen counters, or why it
// could not read them. Plain values, made on a worker thread and handed over.

#include "counter_catalogue.h"
#include "device_config.h"
#include "printer_condition.h"
#include "printer_control.h"
#include "printer_identity.h"

#include <QDate>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The first call on a printer that failed, as the service reported it.
struct PrinterFailure
{
    QString step;   // "open", "claim", "enable", "read counter 149", "reset", "print"
    int32_t code;   // the result code
    QString reason; // PosPrinter::errorText() of that call
};

struct CounterReading
{
    std::optional<QString> value; // FormatCounterValue of the reply; unset: not read
    int32_t result = OPOS_SUCCESS;

    // The service answers E_ILLEGAL for a counter the model does not have.
    bool lacking() const { return result == OPOS_E_ILLEGAL; }
};

using CounterBlock = std::array<CounterReading, kCounterCount>; // in catalogue order

struct PrinterReading
{
    QString name; // as the device file writes it
    std::optional<PrinterFailure> failure;
    PrinterIdentity identity;                  // as the printer told it when claimed
    std::optional<PrinterCondition> condition; // unset: not asked, or no answer
    // Why this is not the printer last seen under its name, when a history
    // says so: another serial number, or a life-time counter gone down.
    std::optional<QString> change;
    CounterBlock resettable;
    CounterBlock lifeTime;
    double seconds = 0; // from Open to Close
    std::optional<RatedLife> ratedLife;
    QMap<QString, QDate> dueByHistory; // part → the reading history's forecast, where it has one

    bool ok() const { return !failure; }
};

// The outcome of an operation that returns no counters (reset, report).
struct PrinterOutcome
{
    QString name;
    std::optional<PrinterFailure> failure;
    double seconds = 0;
};
