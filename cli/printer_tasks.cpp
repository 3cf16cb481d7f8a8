#include "printer_tasks.h"

#include "counter_operations.h"
#include "device_config.h"
#include "printer_session.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace {

CounterReading readOne(PrinterControl &printer, int32_t code)
{
    CounterReading reading;
    QString reply;
    reading.result = ReadCounter(printer, code, reply);
    if (reading.result == OPOS_SUCCESS)
        reading.value = FormatCounterValue(reply);
    return reading;
}

CounterBlock readBlock(PrinterControl &printer, int32_t CounterInfo::*code)
{
    CounterBlock block;
    for (std::size_t row = 0; row < kCounterCount; ++row)
        block[row] = readOne(printer, CounterCatalogue[row].*code);
    return block;
}

// Every counter of the catalogue, in the order readPrinter reads them.
QList<int32_t> everyCounter()
{
    QList<int32_t> codes;
    for (int32_t CounterInfo::*code :
         {&CounterInfo::resettableCode, &CounterInfo::nonResettableCode})
        for (const CounterInfo &counter : CounterCatalogue)
            codes.append(counter.*code);
    return codes;
}

bool allLacking(const CounterBlock &block)
{
    return std::all_of(block.begin(), block.end(),
                       [](const CounterReading &counter) { return counter.lacking(); });
}

// Runs `use` on a started session, and `opened` first on the entry of a
// device that opened; the outcome is the session's first failure.
PrinterOutcome withSession(const PrinterTaskSettings &settings, const QString &name,
                           const std::function<void(PrinterSession &)> &use,
                           const std::function<void(const DeviceConfig &)> &opened = {})
{
    QElapsedTimer clock;
    clock.start();
    PrinterOutcome outcome{name, std::nullopt, 0};
    {
        PrinterSession session(settings.devicesFile, name, settings.claimTimeoutMs);
        if (const DeviceConfig *config = session.service().deviceConfig(); config && opened)
            opened(*config);
        if (session.started())
            use(session);
        outcome.failure = session.firstFailure();
    }
    outcome.seconds = double(clock.nsecsElapsed()) / 1e9;
    return outcome;
}

} // namespace

PrinterReading readPrinter(const PrinterTaskSettings &settings, const QString &name)
{
    PrinterReading reading;
    reading.name = name;
    const auto read = [&](PrinterSession &session) {
        reading.identity = session.service().identity();
        // One exchange for all eighteen where the printer allows it; the reads
        // below then take its answers.
        session.printer().readAhead(everyCounter());
        reading.resettable = readBlock(session.printer(), &CounterInfo::resettableCode);
        reading.lifeTime = readBlock(session.printer(), &CounterInfo::nonResettableCode);
        // Not a failure of the reading when it fails: the counters are what
        // it is for.
        if (PrinterCondition condition; session.service().readCondition(&condition) == OPOS_SUCCESS)
            reading.condition = condition;
    };
    const auto opened = [&](const DeviceConfig &config) {
        reading.name = config.name; // as the device file writes it
        reading.ratedLife = config.ratedLife;
    };
    const PrinterOutcome outcome = withSession(settings, name, read, opened);
    reading.failure = outcome.failure;
    // Each counter alone may be missing from a model; all eighteen are a
    // printer that answers no counter request, and no reading to call good.
    if (!reading.failure && allLacking(reading.resettable) && allLacking(reading.lifeTime))
        reading.failure = PrinterFailure{QStringLiteral("read"), OPOS_E_ILLEGAL,
                                         QStringLiteral("the printer answered no counter request")};
    reading.seconds = outcome.seconds;
    return reading;
}

PrinterOutcome resetPrinter(const PrinterTaskSettings &settings, const QString &name)
{
    std::optional<QString> message;
    bool noneAnswered = false;
    PrinterOutcome outcome = withSession(settings, name, [&](PrinterSession &session) {
        message = resetCounters(session.printer());
        const FailureTrackingPrinter &printer = session.printer();
        noneAnswered =
            printer.counterCalls() > 0 && printer.missingCounters() == printer.counterCalls();
    });
    // As for a reading: nine counters all missing is a printer that did nothing.
    if (noneAnswered && !outcome.failure)
        outcome.failure = PrinterFailure{QStringLiteral("reset"), OPOS_E_ILLEGAL,
                                         QStringLiteral("the printer answered no reset")};
    // The operation's own verdict wins; the tracker only supplies the details.
    if (message && !outcome.failure)
        outcome.failure = PrinterFailure{QStringLiteral("reset"), OPOS_E_FAILURE, *message};
    return outcome;
}

PrinterOutcome printReport(const PrinterTaskSettings &settings, const QString &name)
{
    std::optional<QString> message;
    PrinterOutcome outcome = withSession(settings, name, [&](PrinterSession &session) {
        message = printCounterReport(session.printer());
    });
    if (message && !outcome.failure)
        outcome.failure = PrinterFailure{QStringLiteral("print"), OPOS_E_FAILURE, *message};
    return outcome;
}
