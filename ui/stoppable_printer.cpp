/*
 * Tests the stop flag once per call, just before forwarding, so a stop arriving later lets that
 * call finish and refuses the next.
 */
#include "stoppable_printer.h"

int32_t StoppablePrinter::Open(const QString &deviceName)
{
    return stopped() ? OPOS_E_CLOSED : m_printer.Open(deviceName);
}

int32_t StoppablePrinter::Claim(int32_t timeoutMs)
{
    return stopped() ? OPOS_E_CLOSED : m_printer.Claim(timeoutMs);
}

int32_t StoppablePrinter::SetDeviceEnabled(bool enabled)
{
    return stopped() ? OPOS_E_CLOSED : m_printer.SetDeviceEnabled(enabled);
}

int32_t StoppablePrinter::DirectIO(int32_t command, int32_t &data, QString &text)
{
    // When refused, data and text keep what the caller put in them.
    return stopped() ? OPOS_E_CLOSED : m_printer.DirectIO(command, data, text);
}

int32_t StoppablePrinter::PrintNormal(int32_t station, const QString &data)
{
    return stopped() ? OPOS_E_CLOSED : m_printer.PrintNormal(station, data);
}

// Without a cutter the report would next ask for the feed, which fails too.
bool StoppablePrinter::CapRecPapercut()
{
    return stopped() ? false : m_printer.CapRecPapercut();
}

int32_t StoppablePrinter::RecLinesToPaperCut()
{
    return stopped() ? 0 : m_printer.RecLinesToPaperCut();
}

int32_t StoppablePrinter::Release()
{
    // Refused after a stop like the rest, which is why PrinterWorker::stopPrinter hands
    // StopPrinter the underlying printer: through this object the device would stay claimed.
    return stopped() ? OPOS_E_CLOSED : m_printer.Release();
}

int32_t StoppablePrinter::Close()
{
    return stopped() ? OPOS_E_CLOSED : m_printer.Close();
}
