#pragma once

// What discover and doctor print: text for a technician, JSON for scripts.
// Plain values in, text out; no I/O.

#include "discovery.h"
#include "doctor.h"

#include <QByteArray>

// One object per printer: link, maker, model, firmware, serial (null where
// the printer does not say), in_order_status, counters (the codes it has),
// state, round_trip_seconds.
QByteArray discoveryJson(const QList<FoundPrinter> &printers);
QByteArray discoveryText(const QList<FoundPrinter> &printers);
// "socket://10.0.0.9: not a printer: why", one per line, for stderr.
QStringList notPrinterLines(const QList<NotAPrinter> &others);

QByteArray doctorText(const DoctorReport &report);
QByteArray doctorJson(const DoctorReport &report);
