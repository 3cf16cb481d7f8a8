/*
 * Runs the discover and doctor commands and returns their output, messages and exit status in a
 * SetupOutcome instead of printing. runDiscover turns the options into a search, formats what was
 * found and, when asked, passes the printers to writeFound to be added to a devices file.
 * runDoctorCommand only formats the doctor's report and takes over its status.
 */
#include "setup_commands.h"

#include "device_config.h"
#include "device_file_writer.h"
#include "discovery.h"
#include "doctor.h"
#include "network_range.h"
#include "setup_format.h"

#include <QDateTime>
#include <QStandardPaths>

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Where --write puts new printers: the file in use, else the user's own.
QString fileToWrite(const QString &given)
{
    if (!given.isEmpty())
        return given;
    if (const QString found = locateDevicesFile(); !found.isEmpty())
        return found;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/odomira/devices.ini");
}

// Success is reported through errors as well, which leaves out to the discovery report alone; only
// the two failures change the exit status.
void writeFound(const Discovery &found, const QString &path, SetupOutcome &outcome)
{
    QString error;
    const auto existing = readExistingDevices(path, &error);
    if (!existing) {
        outcome.errors << QStringLiteral("nothing written: %1").arg(error);
        outcome.exitStatus = kFailed;
        return;
    }
    // Entries are worked out against those already in the file, so the file has to be read first.
    // If it cannot be read, nothing is written.
    const QList<NewDeviceEntry> entries =
        newDeviceEntries(found.printers, *existing, QDateTime::currentDateTimeUtc());
    if (const QString why = addDeviceEntries(path, entries); !why.isEmpty()) {
        outcome.errors << QStringLiteral("nothing written: %1").arg(why);
        outcome.exitStatus = kFailed;
        return;
    }
    QStringList names;
    for (const NewDeviceEntry &entry : entries)
        names << entry.name;
    // No printers found also means no new entries, so this case must come before the one saying
    // that all are named already.
    if (found.printers.isEmpty())
        outcome.errors << QStringLiteral("no printer found: %1 left as it was").arg(path);
    else if (entries.isEmpty())
        outcome.errors << QStringLiteral("%1 names every printer found already").arg(path);
    else
        outcome.errors << QStringLiteral("added to %1: %2").arg(path, names.join(u", "));
}

} // namespace

SetupOutcome runDiscover(const DiscoverOptions &options)
{
    SetupOutcome outcome;
    DiscoverySearch search;
    search.port = options.port;
    if (!options.networks.isEmpty()) {
        QString error;
        const auto addresses = scanAddresses(options.networks, &error);
        // A bad or oversized range ends the command as a usage error before any device is
        // contacted.
        if (!addresses) {
            outcome.errors << error;
            outcome.exitStatus = kUsage;
            return outcome;
        }
        search.addresses = *addresses;
    }
    // With no source chosen, both serial ports and USB devices are searched. Choosing any source
    // turns that default off: a network range alone searches only the network. Network addresses
    // are never searched unless named.
    const bool localOnly = !options.serial && !options.usb && options.networks.isEmpty();
    if (options.serial || localOnly)
        search.serialPorts = serialPortPaths();
    if (options.usb || localOnly)
        search.usbDevices = usbPrinterPaths();

    const Discovery found = discover(search);
    outcome.out = options.json ? discoveryJson(found.printers) : discoveryText(found.printers);
    outcome.errors << notPrinterLines(found.others);
    // Finding nothing still counts as done. This is set before writeFound, which may replace it
    // with kFailed.
    outcome.exitStatus = kDone;
    if (options.write)
        writeFound(found, fileToWrite(options.devicesFile), outcome);
    return outcome;
}

SetupOutcome runDoctorCommand(const DoctorOptions &options)
{
    const DoctorReport report = runDoctor({options.name, options.devicesFile, options.verbose});
    return {options.json ? doctorJson(report) : doctorText(report), {}, doctorExitStatus(report)};
}
