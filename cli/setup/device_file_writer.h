#pragma once

// discover --write: a group for each printer found that the device file does
// not name yet. The file is only ever added to: what it held stays byte for
// byte at its start (groups, comments, key order, line ends), and the new
// file replaces the old one in one rename, so a reader sees the old file or
// the new one, never half of either.

#include "discovery.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct ExistingDevice
{
    QString name; // the group as the file writes it
    std::optional<LinkAddress> link;
};

struct NewDeviceEntry
{
    QString name;
    QString uri;
    QString comment; // without the leading "; "
};

// The device file as discover sees it; empty for a file that does not exist.
// nullopt and *error when it exists but cannot be read.
std::optional<QList<ExistingDevice>> readExistingDevices(const QString &path, QString *error);

// One link, however it is written: socket://h and socket://h:9100 are one
// printer, as are one serial port at two baud rates.
bool sameLink(const LinkAddress &a, const LinkAddress &b);

// The printer's name: model and serial number, else its address, in letters,
// digits, '.', '-' and '_'; a name the file has (in any case) gets "-2", "-3"…
QString printerName(const FoundPrinter &printer, const QStringList &taken);

// A group for each printer not in `existing`, in the order found.
QList<NewDeviceEntry> newDeviceEntries(const QList<FoundPrinter> &printers,
                                       const QList<ExistingDevice> &existing,
                                       const QDateTime &foundAt);

// What the file becomes: `current` unchanged, then the new groups in its line
// ends. Pure, for tests.
QByteArray withDeviceEntries(const QByteArray &current, const QList<NewDeviceEntry> &entries);

// Writes the new groups into path (created, with its folder, when missing):
// written beside it, synced and renamed over it; a symbolic link at path stays
// a link, and the file it names is replaced. Empty on success, else why; on
// failure the file is as it was.
QString addDeviceEntries(const QString &path, const QList<NewDeviceEntry> &entries);
