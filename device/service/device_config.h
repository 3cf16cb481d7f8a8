#pragma once

// The device configuration: an INI file with one group per logical device
// name, read with QSettings. A group names the link to the printer as a device
// URI and the few facts about the model that the printer cannot tell us
// (cutter, lines to the cutter, which counters it has). Parsing is strict: a
// bad entry is reported with its reason, never guessed at.

#include "service_failure.h"
#include "virtual_printer.h"

#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

enum class LinkKind { Socket, Serial, File, Virtual };

struct SerialSettings
{
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class Flow { None, Soft, Hard };

    int32_t baud = 9600;
    int dataBits = 8;
    int stopBits = 1;
    Parity parity = Parity::None;
    Flow flow = Flow::None;
};

struct LinkAddress
{
    LinkKind kind = LinkKind::Virtual;
    QString host;                        // socket
    quint16 port = 9100;                 // socket
    QString path;                        // serial and file: the device node
    SerialSettings serial;               // serial
    VirtualPrinterConfig virtualPrinter; // virtual
};

// A model's rated life, for wear figures; each part is rated only when given.
struct RatedLife
{
    std::optional<double> cuts;       // autocutter operations
    std::optional<double> headPulses; // head energizings
    std::optional<double> paperKm;    // paper fed
    double linePitchMm = 4.23;        // paper length of one fed line
};

struct DeviceConfig
{
    QString name; // the group as the file writes it
    LinkAddress link;
    bool cutter = true;
    int linesToCut = 5;
    int timeoutMs = 2000;
    std::optional<QSet<int32_t>> counters; // the codes the model has, when listed
    std::optional<RatedLife> ratedLife;    // when any rated_* key is given
    // `labels = shop=north, till=3`: for Prometheus' service discovery, in
    // the order written. Names are Prometheus label names not starting with __.
    QList<QPair<QString, QString>> labels;
};

struct DeviceLookup
{
    std::optional<DeviceConfig> config;
    ServiceFailure failure = ServiceFailure::None;
    QString error; // why, for the debug log
};

// $ODOMIRA_DEVICES when set, else the first odomira/devices.ini in the user's
// and then the system's configuration folders; empty when none exists.
QString locateDevicesFile();

// Finds the device in devicesFile (empty: locateDevicesFile()).
DeviceLookup lookUpDevice(const QString &deviceName, const QString &devicesFile = {});

// Why the existing file devicesFile cannot be used at all (over 1 MiB, not an
// INI file, a stray line before the first group, a group name QSettings takes
// apart), as lookUpDevice reports it for every name; empty when it can.
QString devicesFileProblem(const QString &devicesFile);

// socket://host[:port], serial:/dev/x?baud=..+bits=..+parity=..+stop=..+flow=..,
// file:/dev/usb/lpN, virtual:[?options]. nullopt and *error on a bad URI.
std::optional<LinkAddress> parseLinkUri(const QString &uri, QString *error);
