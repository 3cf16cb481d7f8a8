/*
 * Takes a printer through open, claim and enable, stopping at the first step that fails. The calls
 * that can fail on the way go through note(), which keeps the first failure and hands the code
 * back unchanged, so callers still decide by it. The destructor closes the service directly, so
 * closing leaves no failure behind.
 */
#include "printer_session.h"

int32_t FailureTrackingPrinter::note(const QString &step, int32_t code)
{
    // A later failure does not replace the first, since it is often only a consequence of it.
    if (code != OPOS_SUCCESS && !m_failure)
        m_failure = PrinterFailure{step, code, m_service.errorText()};
    return code;
}

int32_t FailureTrackingPrinter::Open(const QString &deviceName)
{
    return note(QStringLiteral("open"), m_service.Open(deviceName));
}

int32_t FailureTrackingPrinter::Claim(int32_t timeoutMs)
{
    return note(QStringLiteral("claim"), m_service.Claim(timeoutMs));
}

int32_t FailureTrackingPrinter::SetDeviceEnabled(bool enabled)
{
    return note(QStringLiteral("enable"), m_service.SetDeviceEnabled(enabled));
}

int32_t FailureTrackingPrinter::DirectIO(int32_t command, int32_t &data, QString &text)
{
    // The call takes data by reference and may change it, so the counter's number is kept for the
    // step's name.
    const int32_t counter = data;
    const int32_t result = m_service.DirectIO(command, data, text);
    ++m_counterCalls;
    // Counted but not noted: resetPrinter compares the two counts, and nine missing out of nine
    // calls means that no reset was answered.
    if (result == OPOS_E_ILLEGAL) {
        ++m_missingCounters;
        return result;
    }
    // The word "read" at the start matters: the text output lists counters after a failure only
    // when the step begins with it.
    const QString step = command == DIO_RESET_COUNTER ? QStringLiteral("reset counter %1")
                                                      : QStringLiteral("read counter %1");
    return note(step.arg(counter), result);
}

int32_t FailureTrackingPrinter::readAhead(const QList<int32_t> &counters)
{
    return note(QStringLiteral("read counters"), m_service.readAhead(counters));
}

int32_t FailureTrackingPrinter::PrintNormal(int32_t station, const QString &data)
{
    return note(QStringLiteral("print"), m_service.PrintNormal(station, data));
}

PrinterSession::PrinterSession(const QString &devicesFile, const QString &name,
                               int32_t claimTimeoutMs)
    : m_service(devicesFile)
{
    if (m_tracked.Open(name) != OPOS_SUCCESS)
        return;
    m_started = m_tracked.Claim(claimTimeoutMs) == OPOS_SUCCESS &&
                m_tracked.SetDeviceEnabled(true) == OPOS_SUCCESS;
}

PrinterSession::~PrinterSession()
{
    // Close releases first when claimed, and says E_CLOSED when Open failed.
    m_service.Close();
}
