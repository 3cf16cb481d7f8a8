/*
 * Works out which printers a command addresses and how many to handle at once. Names are matched
 * against the device file first, because the job count depends on how many distinct printers are
 * left.
 */
#include "printer_targets.h"

#include "device_list.h"
#include "open_file_limit.h"
#include "terminal.h"

namespace {

std::optional<Targets> namedTargets(const CliOptions &options, QString *error)
{
    const DeviceList list = listDevices(options.devicesFile);
    if (!list.error.isEmpty()) {
        *error = list.error;
        return std::nullopt;
    }
    Targets targets{{list.file, options.claimTimeoutMs}, {}};
    // No names on the command line means all the printers in the device file.
    if (options.names.isEmpty()) {
        for (const DeviceEntry &entry : list.entries)
            targets.names << entry.name;
        if (targets.names.isEmpty()) {
            *error = QStringLiteral("%1 names no printer").arg(list.file);
            return std::nullopt;
        }
        return targets;
    }
    // The device file's spelling is kept, so names that findDevice resolves to one entry collapse
    // into one target.
    for (const QString &name : options.names) {
        const DeviceEntry *entry = findDevice(list, name);
        // One unknown name fails the whole request; no partial list is returned.
        if (!entry) {
            *error = QStringLiteral("%1 has no printer '%2'").arg(list.file, name);
            return std::nullopt;
        }
        // The same printer twice would only wait for itself.
        if (!targets.names.contains(entry->name))
            targets.names << entry->name;
    }
    return targets;
}

} // namespace

std::optional<Targets> resolveTargets(const CliOptions &options, QString *error)
{
    std::optional<Targets> targets = namedTargets(options, error);
    if (targets)
        targets->jobs = jobsWithinOpenFileLimit(options.jobs, int(targets->names.size()));
    return targets;
}

std::optional<Targets> resolveTargets(const CliOptions &options)
{
    QString error;
    auto targets = resolveTargets(options, &error);
    if (!targets)
        printError(error);
    return targets;
}
