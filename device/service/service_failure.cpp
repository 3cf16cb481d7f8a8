#include "service_failure.h"

#include "printer_control.h"

int32_t resultCode(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::None:
        return OPOS_SUCCESS;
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
    case ServiceFailure::LinkDown:
        return OPOS_E_NOHARDWARE;
    case ServiceFailure::PrinterOffline:
    case ServiceFailure::PrinterOfflineDown:
        return OPOS_E_OFFLINE;
    case ServiceFailure::DeviceBusy:
    case ServiceFailure::NoAnswer:
    case ServiceFailure::ReplyTimedOut:
    case ServiceFailure::WriteTimedOut:
        return OPOS_E_TIMEOUT;
    case ServiceFailure::StillDraining:
        return OPOS_E_BUSY;
    case ServiceFailure::MalformedReply:
    case ServiceFailure::ResetNotDone:
    case ServiceFailure::DeviceRefused:
        return OPOS_E_FAILURE;
    }
    return OPOS_E_FAILURE;
}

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
    }
    return QStringLiteral("unknown failure");
}
