#pragma once

// One printer for the length of a command: opened by its logical name,
// claimed within a bounded time, enabled, and given back (released and
// closed) when the session ends. A session lives on one thread, like the
// PosPrinter it owns.

#include "pos_printer.h"
#include "printer_reading.h"

#include <QString>

#include <optional>

// Passes every call to the service and keeps the first one that failed, with
// the service's reason at that moment (the next call clears it). A counter the
// model lacks (E_ILLEGAL) is no failure, as in the counter operations.
class FailureTrackingPrinter : public PrinterControl
{
public:
    explicit FailureTrackingPrinter(PosPrinter &service) : m_service(service) {}

    const std::optional<PrinterFailure> &firstFailure() const { return m_failure; }
    // DirectIO calls so far, and those the service answered E_ILLEGAL (missing).
    int counterCalls() const { return m_counterCalls; }
    int missingCounters() const { return m_missingCounters; }

    int32_t Open(const QString &deviceName) override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t SetDeviceEnabled(bool enabled) override;
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override;
    int32_t PrintNormal(int32_t station, const QString &data) override;
    bool CapRecPapercut() override { return m_service.CapRecPapercut(); }
    int32_t RecLinesToPaperCut() override { return m_service.RecLinesToPaperCut(); }
    int32_t Release() override { return m_service.Release(); }
    int32_t Close() override { return m_service.Close(); }
    // The service's read-ahead of the counters about to be read.
    int32_t readAhead(const QList<int32_t> &counters);

private:
    int32_t note(const QString &step, int32_t code);

    PosPrinter &m_service;
    std::optional<PrinterFailure> m_failure;
    int m_counterCalls = 0;
    int m_missingCounters = 0;
};

class PrinterSession
{
public:
    // Opens, claims (at most claimTimeoutMs) and enables `name`.
    PrinterSession(const QString &devicesFile, const QString &name, int32_t claimTimeoutMs);
    ~PrinterSession();
    PrinterSession(const PrinterSession &) = delete;
    PrinterSession &operator=(const PrinterSession &) = delete;

    bool started() const { return m_started; }
    // What the commands call; it notes the first failure.
    FailureTrackingPrinter &printer() { return m_tracked; }
    PosPrinter &service() { return m_service; }
    const std::optional<PrinterFailure> &firstFailure() const { return m_tracked.firstFailure(); }

private:
    PosPrinter m_service;
    FailureTrackingPrinter m_tracked{m_service};
    bool m_started = false;
};
