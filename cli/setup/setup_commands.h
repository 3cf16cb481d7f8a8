#pragma once

// The set-up commands, discover and doctor: a technician's first hour with a
// new printer. Each returns what to print and the exit status, and prints
// nothing itself.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct DiscoverOptions
{
    QStringList networks; // CIDR ranges; none: no network scan
    quint16 port = 9100;
    bool serial = false; // neither serial, usb nor networks: serial and usb
    bool usb = false;
    bool write = false;
    bool json = false;
    QString devicesFile; // empty: the one the service finds, else the user's new one
};

struct DoctorOptions
{
    QString name;
    bool json = false;
    bool verbose = false;
    QString devicesFile;
};

struct SetupOutcome
{
    QByteArray out;     // for stdout
    QStringList errors; // for stderr, one line each
    int exitStatus = 0; // as odomira-cli's: 0 done, 1 failed, 2 usage or device file
};

SetupOutcome runDiscover(const DiscoverOptions &options);
SetupOutcome runDoctorCommand(const DoctorOptions &options);
