/*
 * Carries out one command line: runCommandLine parses it, picks a function by options.command and
 * returns its exit status. The commands here that work on printers resolve their targets first and
 * give up with kExitUsage when that fails; then they hand one task per printer to worker threads
 * or, for a report, run it directly. Results go to stdout and failures to stderr, and one failing
 * printer does not keep the others' results back. Reading shows results in target order as they
 * come in, while reset and metrics wait for the whole set.
 */
#include "cli_commands.h"

#include "command_line.h"
#include "device_list.h"
#include "history_changes.h"
#include "history_commands.h"
#include "metrics_format.h"
#include "output_file.h"
#include "printer_targets.h"
#include "printer_tasks.h"
#include "reading_format.h"
#include "serve_command.h"
#include "terminal.h"
#include "worker_pool.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Flushed each time because piped output is buffered in blocks, which would hold back a printer's
// result that is already in.
void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

template<typename Result>
QList<Result> onEveryPrinter(const Targets &targets, int jobs, const QString &what,
                             Result (*task)(const PrinterTaskSettings &, const QString &))
{
    Progress progress(what, int(targets.names.size()));
    const PrinterTaskSettings settings = targets.settings;
    // The callbacks hold references to settings and progress, so mapOnWorkers must be done with
    // both before it returns.
    return mapOnWorkers<Result, QString>(
        targets.names, jobs, [&](const QString &name) { return task(settings, name); },
        [&](int done) { progress.update(done); });
}

// Every failure on stderr; the exit status for the lot.
template<typename Result> int reportFailures(const QList<Result> &results)
{
    int status = kExitDone;
    for (const Result &result : results) {
        if (result.failure) {
            printError(failureLine(result.name, *result.failure));
            status = kExitPrinterFailed;
        }
    }
    return status;
}

QList<PrinterReading> readAll(const Targets &targets, int jobs)
{
    return onEveryPrinter<PrinterReading>(targets, jobs, QStringLiteral("reading printers"),
                                          &readPrinter);
}

int listCommand(const CliOptions &options)
{
    const DeviceList list = listDevices(options.devicesFile);
    if (!list.error.isEmpty()) {
        printError(list.error);
        return kExitUsage;
    }
    // Names are padded to the longest: with Bar and Kitchen the width is 7, so both links start at
    // column 10.
    qsizetype width = 0;
    for (const DeviceEntry &entry : list.entries)
        width = std::max(width, entry.name.size());
    QString out = QStringLiteral("device file: %1\n").arg(list.file);
    int status = kExitDone;
    for (const DeviceEntry &entry : list.entries) {
        out += QStringLiteral("%1  %2\n").arg(entry.name.leftJustified(width), entry.link);
        // An entry that cannot be used is still listed; it only adds an error and turns the status
        // into kExitUsage.
        const DeviceLookup lookup = lookUpDevice(entry.name, list.file);
        if (!lookup.config) {
            printError(QStringLiteral("%1: unusable: %2").arg(entry.name, lookup.error));
            status = kExitUsage;
        }
    }
    writeStdout(out.toUtf8());
    return status;
}

// Each printer's result as soon as it and those before it are in, so that
// one slow printer holds back only the ones after it.
int readCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    const qsizetype count = targets->names.size();
    // Sized up front so that each worker writes its own slot and no slot moves while they run.
    std::vector<PrinterReading> readings(static_cast<std::size_t>(count));
    // Set by the worker once its slot is written; read on this thread.
    std::vector<std::atomic<bool>> done(static_cast<std::size_t>(count));
    ReadingWriter writer(options.format);
    const HistoryDates dates(options);
    const HistoryChanges changes(options.historyFile);
    Progress progress(QStringLiteral("reading printers"), int(count));
    writeStdout(writer.begin());
    std::size_t shown = 0;
    int status = kExitDone;
    // shown is the first slot not yet written out and lasts between calls. If printers 0 and 2 are
    // done, a call writes 0 and stops at 1; once 1 is done, the next call writes 1 and 2.
    const auto showReady = [&] {
        if (shown == readings.size() || !done[shown].load(std::memory_order_acquire))
            return;
        progress.hide();
        for (; shown < readings.size() && done[shown].load(std::memory_order_acquire); ++shown) {
            dates.addTo(readings[shown]);
            changes.note(readings[shown]);
            writeStdout(writer.add(readings[shown]));
            if (readings[shown].failure) {
                printError(failureLine(readings[shown].name, *readings[shown].failure));
                status = kExitPrinterFailed;
            }
        }
    };
    const PrinterTaskSettings settings = targets->settings;
    runOnWorkers(
        int(count), targets->jobs,
        [&](int i) {
            readings[std::size_t(i)] = readPrinter(settings, targets->names.at(i));
            // Stored after the reading, with release to match the acquire in showReady: whoever
            // sees true also sees the whole reading.
            done[std::size_t(i)].store(true, std::memory_order_release);
        },
        [&](int finished) {
            showReady();
            progress.update(finished);
        });
    // Picks up results that became ready after the last progress call; with all shown it does
    // nothing.
    showReady();
    writeStdout(writer.end());
    // Recorded once all are shown: one transaction for the lot, and the
    // readings are out whether or not the history took them.
    if (options.record &&
        !recordReadings(options, QList<PrinterReading>(readings.begin(), readings.end())))
        status = kExitPrinterFailed;
    return status;
}

// Resolves the targets before asking, so that the question can name the printers to be cleared.
int resetCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    if (!options.yes) {
        if (!stdinIsTerminal()) {
            printError(QStringLiteral("no terminal to ask on: give --yes to reset without asking"));
            return kExitUsage;
        }
        const QString question = QStringLiteral("Clear the nine resettable counters of %1?")
                                     .arg(targets->names.join(QStringLiteral(", ")));
        // A refusal ends in a failure status, so that a script does not take it for a reset.
        if (!askYesNo(question)) {
            printError(QStringLiteral("nothing was reset"));
            return kExitPrinterFailed;
        }
    }
    const QList<PrinterOutcome> outcomes = onEveryPrinter<PrinterOutcome>(
        *targets, targets->jobs, QStringLiteral("resetting printers"), &resetPrinter);
    QString done;
    for (const PrinterOutcome &outcome : outcomes) {
        if (!outcome.failure)
            done += QStringLiteral("%1: resettable counters cleared\n").arg(outcome.name);
    }
    writeStdout(done.toUtf8());
    return reportFailures(outcomes);
}

int reportCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    // Only the first target is printed on, and first() needs the list not to be empty.
    const PrinterOutcome outcome = printReport(targets->settings, targets->names.first());
    if (!outcome.failure)
        writeStdout(QStringLiteral("%1: counter report printed\n").arg(outcome.name).toUtf8());
    return reportFailures(QList<PrinterOutcome>{outcome});
}

int metricsCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    const QList<PrinterReading> readings = readAll(*targets, targets->jobs);
    // Recorded before the output is written; a failure here is kept for the exit status and does
    // not hold back the metrics.
    const bool recorded = !options.record || recordReadings(options, readings);
    const QByteArray metrics = formatMetrics(readings);
    if (options.output.isEmpty()) {
        writeStdout(metrics);
    } else {
        // The textfile collector must never see half a file. A file that
        // cannot be written is a failure of the run, not of its usage.
        QString error;
        if (!replaceFileContents(options.output, metrics, &error)) {
            printError(error);
            // Called for its messages alone: the run has failed whatever it returns.
            reportFailures(readings);
            return kExitPrinterFailed;
        }
    }
    const int status = reportFailures(readings);
    // max lets a failed recording raise a kExitDone from the printers; this relies on
    // kExitPrinterFailed being the larger value.
    return recorded ? status : std::max(status, kExitPrinterFailed);
}

int setupCommand(const SetupOutcome &outcome)
{
    writeStdout(outcome.out);
    for (const QString &line : outcome.errors)
        printError(line);
    return outcome.exitStatus;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        // No options and no error means there is just a text to show, which goes to stdout and
        // counts as success.
        if (parsed.isError) {
            printError(parsed.message);
            printError(QStringLiteral("try 'odomira-cli --help'"));
            return kExitUsage;
        }
        writeStdout(parsed.message.toUtf8());
        return kExitDone;
    }
    const CliOptions &options = *parsed.options;
    switch (options.command) {
    case Command::List:
        return listCommand(options);
    case Command::Read:
        return readCommand(options);
    case Command::Reset:
        return resetCommand(options);
    case Command::Report:
        return reportCommand(options);
    case Command::Metrics:
        return metricsCommand(options);
    case Command::Serve:
        return serveCommand(options);
    case Command::Discover:
        return setupCommand(runDiscover(options.discover));
    case Command::Doctor:
        // first() needs at least one name in the parsed options.
        return setupCommand(
            runDoctorCommand({options.names.first(), options.format == ReadingFormat::Json,
                              options.verbose, options.devicesFile}));
    case Command::History:
        return historyCommand(options);
    case Command::Forecast:
        return forecastCommand(options);
    }
    // Reached only by a Command value without a case above.
    return kExitUsage;
}
