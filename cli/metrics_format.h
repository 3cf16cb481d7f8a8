#pragma once

// The readings in Prometheus's text exposition format (version 0.0.4). Life-
// time counters only grow and are counters ("_total"); resettable ones are
// gauges. Hours of operation are given in seconds, the base unit. A counter
// that could not be read has no sample: a missing series, never a wrong one.

#include "printer_reading.h"

#include <QByteArray>
#include <QList>

inline constexpr auto kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

QByteArray formatMetrics(const QList<PrinterReading> &readings);
