#pragma once

// The logical names in a device file, for `list` and `--all`: the file's
// groups with their link as written. Whether each entry is usable is the
// service's to say (lookUpDevice), not this list's.

#include <QList>
#include <QString>

struct DeviceEntry
{
    QString name; // the group as the file writes it
    QString link; // the link value as written, empty when missing
};

struct DeviceList
{
    QString file;
    QList<DeviceEntry> entries; // "Printer2" before "Printer10"
    QString error;              // set when there is no usable file
};

// devicesFile empty: the file the service would use (locateDevicesFile()).
DeviceList listDevices(const QString &devicesFile = {});

// The entry whose name matches without regard to case, as the service matches.
const DeviceEntry *findDevice(const DeviceList &list, const QString &name);
