#pragma once

// The readings in Prometheus's text exposition format (version 0.0.4). One
// quantity per metric family, in base units (hours of operation in seconds),
// the station as a label where a quantity is counted for both: life-time
// counters only grow and are counters (odomira_<quantity>_total); resettable
// ones are gauges (odomira_<quantity>_since_reset). A counter that could not
// be read has no sample: a missing series, never a wrong one. Who the
// printer is and what state it is in are odomira_printer_info and
// odomira_printer_status.

#include "printer_reading.h"

#include <QByteArray>
#include <QHash>
#include <QList>

inline constexpr auto kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// `changes`, when given, are the changed printers counted per name so far
// (only serve remembers earlier readings): odomira_printer_changes_total.
QByteArray formatMetrics(const QList<PrinterReading> &readings,
                         const QHash<QString, quint64> *changes = nullptr);

// A label value as the exposition format writes it between its quotes.
QString escapeLabelValue(const QString &value);
