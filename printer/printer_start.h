#pragma once

#include <QString>

#include <cstdint>

class InformationBox;
class PrinterControl;

inline constexpr auto kPrinterDeviceName = "printer1";
inline constexpr int32_t kClaimTimeoutMs = 5000;
inline constexpr auto kPrinterErrorTitle = "Printer Error";

// "<prefix>" followed by the code in decimal, a blank standing where a
// negative code has its minus sign: ("Error = ", 102) gives "Error =  102".
QString printerErrorText(const QString &prefix, int32_t code);

// Opens, claims and enables the printer. A failed Open or Claim is shown in a
// box titled "Printer Error"; every later step is issued regardless.
void StartPrinter(PrinterControl &printer, InformationBox &box);

// Releases and closes the printer; neither result is examined.
void StopPrinter(PrinterControl &printer);
