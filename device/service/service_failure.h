#pragma once

// Every way a call on the POS printer service can fail, and the one table that
// turns a failure into the result code the caller sees. Code inside the
// service speaks in failures; only the control boundary speaks in codes.

#include <QString>

#include <cstdint>

enum class ServiceFailure {
    None,

    // Device configuration (Open).
    UnknownDevice,    // no group of that name in the configuration
    NoConfiguration,  // no configuration file where one is looked for
    UnreadableConfig, // the file exists but cannot be read or parsed
    BadConfigEntry,   // unknown scheme, bad port, baud or value, no link

    // State rules.
    AlreadyOpen,
    NotOpen,
    NotClaimed,
    NotEnabled,
    ReleaseWithoutClaim,
    IllegalArgument,      // bad time-out, station, command or counter number
    CounterNotOnPrinter,  // the printer stays silent on it but answers status
    CounterNotResettable, // a life-time counter cannot be reset

    // The link and the printer behind it.
    LinkUnreachable,    // cannot connect or open the device
    LinkLost,           // the connection dropped or an I/O error occurred
    LinkDown,           // failed recently; the service waits before retrying
    DeviceBusy,         // held by another process past the time-out
    PrinterOffline,     // the printer answers with its off-line bit set
    PrinterOfflineDown, // off line recently; the service waits before asking again
    NoAnswer,           // neither a reply nor a status byte within the time-out
    ReplyTimedOut,      // alive, but too little time was left to call the counter missing
    WriteTimedOut,      // the printer did not take the bytes within the time-out
    StillDraining,      // an earlier late reply is still being waited out
    MalformedReply,     // no terminator, non-digits, too many digits, endless data
    ResetNotDone,       // the counter did not read back as 0 after a reset
    DeviceRefused,      // the device took the bytes but could not carry them out
};

int32_t resultCode(ServiceFailure failure);
QString describe(ServiceFailure failure);
