/*
 * Translates failures on their way out of the service. A link step's status first becomes a
 * ServiceFailure, whose meaning depends on whether the link was being opened, written or read;
 * that failure then gives a result code, an extended code and a text, each from its own switch. A
 * failed read, for example, becomes LinkLost, then OPOS_E_NOHARDWARE and "printer link lost". The
 * functions keep no state, so their order does not matter, but a new failure needs an entry in
 * each switch that should tell it apart.
 */
#include "service_failure.h"

#include "printer_control.h"
#include "printer_link.h"

int32_t resultCode(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::None:
        return OPOS_SUCCESS;
    // A configuration that is absent and one that is present but unusable get different codes:
    // E_NOEXIST here, E_NOSERVICE below.
    case ServiceFailure::UnknownDevice:
    case ServiceFailure::NoConfiguration:
        return OPOS_E_NOEXIST;
    case ServiceFailure::UnreadableConfig:
    case ServiceFailure::BadConfigEntry:
        return OPOS_E_NOSERVICE;
    case ServiceFailure::NotOpen:
        return OPOS_E_CLOSED;
    case ServiceFailure::NotClaimed:
        return OPOS_E_NOTCLAIMED;
    case ServiceFailure::NotEnabled:
        return OPOS_E_DISABLED;
    case ServiceFailure::AlreadyOpen:
    case ServiceFailure::ReleaseWithoutClaim:
    case ServiceFailure::IllegalArgument:
    case ServiceFailure::CounterNotOnPrinter:
    case ServiceFailure::CounterNotResettable:
        return OPOS_E_ILLEGAL;
    case ServiceFailure::LinkUnreachable:
    case ServiceFailure::LinkLost:
    // A call turned away during the pause before a retry returns the same code as a lost link;
    // only the text tells them apart.
    case ServiceFailure::LinkDown:
        return OPOS_E_NOHARDWARE;
    case ServiceFailure::PrinterOffline:
    case ServiceFailure::PrinterOfflineDown:
        return OPOS_E_OFFLINE;
    // DeviceBusy is a time-out, not E_BUSY: the wait for the other holder used up the caller's
    // time. E_BUSY is left to StillDraining alone.
    case ServiceFailure::DeviceBusy:
    case ServiceFailure::NoAnswer:
    case ServiceFailure::ReplyTimedOut:
    case ServiceFailure::SilentThisClick:
    case ServiceFailure::WriteTimedOut:
        return OPOS_E_TIMEOUT;
    case ServiceFailure::StillDraining:
        return OPOS_E_BUSY;
    // Running out of descriptors says nothing about the configuration file itself, so it is kept
    // apart from the E_NOSERVICE cases.
    case ServiceFailure::OutOfOpenFiles:
    case ServiceFailure::MalformedReply:
    case ServiceFailure::ResetNotDone:
    case ServiceFailure::DeviceRefused:
        return OPOS_E_FAILURE;
    // E_EXTENDED has its second half in extendedResultCode(): a failure added here must be added
    // there too, or the caller gets 0 as the extended code.
    case ServiceFailure::CoverOpen:
    case ServiceFailure::PaperOut:
        return OPOS_E_EXTENDED;
    }
    return OPOS_E_FAILURE;
}

int32_t extendedResultCode(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::CoverOpen:
        return OPOS_EPTR_COVER_OPEN;
    case ServiceFailure::PaperOut:
        return OPOS_EPTR_REC_EMPTY;
    default:
        return 0;
    }
}

// Opening yields DeviceBusy for Busy and LinkUnreachable for the other failures. A status that a
// step is not meant to report, such as Busy from a read, counts as LinkLost.
ServiceFailure linkFailure(LinkStep step, LinkStatus status)
{
    switch (status) {
    case LinkStatus::Ok:
        return ServiceFailure::None;
    case LinkStatus::Refused:
        // The device took the bytes but could not act on them; the link stays up.
        switch (step) {
        case LinkStep::Open:
            return ServiceFailure::LinkUnreachable;
        case LinkStep::Write:
            return ServiceFailure::DeviceRefused;
        case LinkStep::Read:
            return ServiceFailure::LinkLost;
        }
        break;
    case LinkStatus::Busy:
        return step == LinkStep::Open ? ServiceFailure::DeviceBusy : ServiceFailure::LinkLost;
    case LinkStatus::TimedOut:
        switch (step) {
        case LinkStep::Open:
            return ServiceFailure::LinkUnreachable;
        case LinkStep::Write:
            return ServiceFailure::WriteTimedOut;
        case LinkStep::Read:
            // Silence is not yet a failure, so None here does not mean that bytes came: the caller
            // must look at the status or at its own deadline as well.
            return ServiceFailure::None;
        }
        break;
    case LinkStatus::Failed:
        return step == LinkStep::Open ? ServiceFailure::LinkUnreachable : ServiceFailure::LinkLost;
    }
    // Reached only with a step or status value outside its enumeration.
    return ServiceFailure::LinkLost;
}

// The texts are fixed and carry no path or system error; for a link failure that detail is in the
// link's errorString().
QString describe(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::None:
        return QStringLiteral("success");
    case ServiceFailure::UnknownDevice:
        return QStringLiteral("no such device in the configuration");
    case ServiceFailure::NoConfiguration:
        return QStringLiteral("no device configuration file");
    case ServiceFailure::UnreadableConfig:
        return QStringLiteral("device configuration cannot be read");
    case ServiceFailure::OutOfOpenFiles:
        return QStringLiteral("out of file descriptors");
    case ServiceFailure::BadConfigEntry:
        return QStringLiteral("bad device configuration entry");
    case ServiceFailure::AlreadyOpen:
        return QStringLiteral("already open");
    case ServiceFailure::NotOpen:
        return QStringLiteral("not open");
    case ServiceFailure::NotClaimed:
        return QStringLiteral("not claimed");
    case ServiceFailure::NotEnabled:
        return QStringLiteral("not enabled");
    case ServiceFailure::ReleaseWithoutClaim:
        return QStringLiteral("release without claim");
    case ServiceFailure::IllegalArgument:
        return QStringLiteral("illegal argument");
    case ServiceFailure::CounterNotOnPrinter:
        return QStringLiteral("counter not on this printer");
    case ServiceFailure::CounterNotResettable:
        return QStringLiteral("counter cannot be reset");
    case ServiceFailure::LinkUnreachable:
        return QStringLiteral("printer link cannot be reached");
    case ServiceFailure::LinkLost:
        return QStringLiteral("printer link lost");
    case ServiceFailure::LinkDown:
        return QStringLiteral("printer link down, retry pending");
    case ServiceFailure::DeviceBusy:
        return QStringLiteral("device held by another process");
    case ServiceFailure::PrinterOffline:
        return QStringLiteral("printer off line");
    case ServiceFailure::PrinterOfflineDown:
        return QStringLiteral("printer off line, retry pending");
    case ServiceFailure::NoAnswer:
        return QStringLiteral("printer does not answer");
    case ServiceFailure::ReplyTimedOut:
        return QStringLiteral("no reply in the time left");
    case ServiceFailure::SilentThisClick:
        return QStringLiteral("not asked: an earlier counter request of these calls got no reply "
                              "in time");
    case ServiceFailure::WriteTimedOut:
        return QStringLiteral("printer does not take data");
    case ServiceFailure::StillDraining:
        return QStringLiteral("waiting out a late reply");
    case ServiceFailure::MalformedReply:
        return QStringLiteral("malformed reply");
    case ServiceFailure::ResetNotDone:
        return QStringLiteral("counter did not reset");
    case ServiceFailure::DeviceRefused:
        return QStringLiteral("printer could not carry out the command");
    case ServiceFailure::CoverOpen:
        // The number is written into the text, not taken from OPOS_EPTR_COVER_OPEN, so the two
        // must be kept in step by hand.
        return QStringLiteral("printer cover open (extended code 201)");
    case ServiceFailure::PaperOut:
        return QStringLiteral("roll paper ended (extended code 203)");
    }
    return QStringLiteral("unknown failure");
}
