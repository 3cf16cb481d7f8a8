#pragma once

#include "printer_control.h"

#include <atomic>

// Forwards every call to the printer until a stop is requested, from any
// thread; from then on each call fails at once with OPOS_E_CLOSED and never
// reaches the printer. A click that is cut short by the program's end thus
// finishes the call in flight and issues no further one, while the counter
// operations stay as they are.
class StoppablePrinter : public PrinterControl
{
public:
    explicit StoppablePrinter(PrinterControl &printer) : m_printer(printer) {}

    void requestStop() { m_stopRequested.store(true, std::memory_order_release); }

    int32_t Open(const QString &deviceName) override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t SetDeviceEnabled(bool enabled) override;
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override;
    int32_t PrintNormal(int32_t station, const QString &data) override;
    bool CapRecPapercut() override;
    int32_t RecLinesToPaperCut() override;
    int32_t Release() override;
    int32_t Close() override;

private:
    bool stopped() const { return m_stopRequested.load(std::memory_order_acquire); }

    PrinterControl &m_printer;
    std::atomic<bool> m_stopRequested{false};
};
