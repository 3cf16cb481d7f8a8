#pragma once

// The printer's usage counters and how they are read and cleared. Each of the
// nine quantities has a resettable counter and a life-time counter 128 above
// it. Counters are read and cleared through the printer control's DirectIO;
// the reply text goes through FormatCounterValue before anyone shows it. The
// view, reset and report operations (counter_operations.h) build on this.

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

class PrinterControl;

inline constexpr int32_t kLifeTimeCodeOffset = 128;

struct CounterInfo
{
    QLatin1String listLabel;   // shown in both selection lists
    QLatin1String reportLabel; // opens the counter's report line; 31 characters
    int32_t resettableCode;
    int32_t nonResettableCode;
};

inline constexpr std::size_t kCounterCount = 9;

// In list and report order.
inline constexpr std::array<CounterInfo, kCounterCount> CounterCatalogue{{
    {QLatin1String("Number of printed characters (Slip)"),
     QLatin1String("Printed characters (Slip)    = "), 11, 11 + kLifeTimeCodeOffset},
    {QLatin1String("Number of printed characters (Roll)"),
     QLatin1String("Printed characters (Roll)    = "), 41, 41 + kLifeTimeCodeOffset},
    {QLatin1String("Number of feeding lines(Roll paper)"),
     QLatin1String("Feeding lines(Roll paper)    = "), 20, 20 + kLifeTimeCodeOffset},
    {QLatin1String("Number of feeding lines(Slip paper)"),
     QLatin1String("Feeding lines(Slip paper)    = "), 10, 10 + kLifeTimeCodeOffset},
    {QLatin1String("Number of energizing head (Roll paper)"),
     QLatin1String("Energizing head (Roll paper) = "), 21, 21 + kLifeTimeCodeOffset},
    {QLatin1String("Number of coming and going head"),
     QLatin1String("Carriage Head returns        = "), 40, 40 + kLifeTimeCodeOffset},
    {QLatin1String("Number of autocutter operations"),
     QLatin1String("Autocutter operations        = "), 50, 50 + kLifeTimeCodeOffset},
    {QLatin1String("Number of MICR reads"), QLatin1String("MICR reads                   = "), 60,
     60 + kLifeTimeCodeOffset},
    {QLatin1String("Period of printer operation"), QLatin1String("Hours of Operation           = "),
     70, 70 + kLifeTimeCodeOffset},
}};

// Catalogue rows in ascending code order (10, 11, 20, 21, 40, 41, 50, 60, 70):
// the order in which the view and the reset walk the counters.
inline constexpr std::array<std::size_t, kCounterCount> kRowsInCodeOrder{3, 0, 2, 4, 5, 1, 6, 7, 8};

// DirectIO 131 with the code as data; the reply lands in buffer. Returns the
// DirectIO result code.
int32_t ReadCounter(PrinterControl &printer, int32_t code, QString &buffer);

// DirectIO 130 with the code as data; returns the DirectIO result code.
int32_t ResetCounter(PrinterControl &printer, int32_t code, QString &buffer);

// The leading number of a reply as plain decimal text ("007" gives "7"); a
// reply without digits gives "0".
QString FormatCounterValue(const QString &reply);
