/*
 * Brings the printer up and shuts it down through the control. A failed Open or Claim is shown
 * before the next step is issued, so the boxes come in the order of the steps.
 */
#include "printer_start.h"

#include "information_box.h"
#include "printer_control.h"

QString printerErrorText(const QString &prefix, int32_t code)
{
    // Code 102 after "Error = " gives "Error =  102"; code -1 gives "Error = -1".
    const QString number = QString::number(code);
    return prefix + (code < 0 ? number : QLatin1Char(' ') + number);
}

static void reportFailure(InformationBox &box, const QString &prefix, int32_t code)
{
    if (code != OPOS_SUCCESS)
        box.show(QString::fromLatin1(kPrinterErrorTitle), printerErrorText(prefix, code));
}

void StartPrinter(PrinterControl &printer, InformationBox &box)
{
    reportFailure(box, QStringLiteral("Open failed on Printer1. Error = "),
                  printer.Open(QString::fromLatin1(kPrinterDeviceName)));
    reportFailure(box, QStringLiteral("Claim failed on Printer1. Error = "),
                  printer.Claim(kClaimTimeoutMs));
    printer.SetDeviceEnabled(true);
}

void StopPrinter(PrinterControl &printer)
{
    printer.Release();
    printer.Close();
}
