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
    OutOfOpenFiles,   // the process has no file descriptor left to read it with
    BadConfigEntry,   // unknown scheme, bad port, baud or value, no link

    // State rules.
    AlreadyOpen,
    NotOpen,
    NotClaimed,
    NotEnabled,
    ReleaseWithoutClaim,
    IllegalArgument,      // bad time-out, station, command or counter number
    CounterNotOnPrinter,  // the printer said it has no such counter (or the file lists others)
    CounterNotResettable, // a life-time counter cannot be reset

    // The link and the printer behind it.
    LinkUnreachable,    // cannot connect or open the device
    LinkLost,           // the connection dropped or an I/O error occurred
    LinkDown,           // failed recently; the service waits before retrying
    DeviceBusy,         // held by another process past the time-out
    PrinterOffline,     // the printer answers with its off-line bit set
    PrinterOfflineDown, // off line recently; the service waits before asking again
    NoAnswer,           // neither a reply nor a status byte within the time-out
    ReplyTimedOut,      // alive, but no reply within the time-out: a late reply
    SilentThisClick,    // an earlier counter request of this click met silence
    WriteTimedOut,      // the printer did not take the bytes within the time-out
    StillDraining,      // an earlier late reply is still being waited out
    MalformedReply,     // no terminator, non-digits, too many digits, endless data
    ResetNotDone,       // the counter did not read back as 0 after a reset
    DeviceRefused,      // the device took the bytes but could not carry them out
    CoverOpen,          // the printer's cover is open (extended code COVER_OPEN)
    PaperOut,           // the roll paper has ended (extended code REC_EMPTY)
};

int32_t resultCode(ServiceFailure failure);
// The extended result code that comes with E_EXTENDED; 0 for other failures.
int32_t extendedResultCode(ServiceFailure failure);
QString describe(ServiceFailure failure);

// What a link step's result means for the call; ServiceFailure::None for
// LinkStatus::Ok, and for a read that timed out (the caller's loop decides).
enum class LinkStatus;
enum class LinkStep { Open, Write, Read };
ServiceFailure linkFailure(LinkStep step, LinkStatus status);
