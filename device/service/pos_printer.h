#pragma once

// Our POS printer service: implements the control interface by speaking the
// printer's byte commands over a link (TCP socket, serial port, USB printer
// device file, or the in-process virtual printer) named in the device
// configuration. Every call is synchronous and bounded by the configured
// time-out; failures come back as result codes only.

#include "printer_condition.h"
#include "printer_control.h"
#include "printer_identity.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class PrinterLink;
class VirtualPrinter;
struct DeviceConfig;
struct LinkAddress;

// Makes the link a device entry names; tests give scripted links.
using LinkFactory = std::function<std::unique_ptr<PrinterLink>(const LinkAddress &)>;
// Milliseconds, monotonic: what every deadline, retry and idle time is
// measured on. Tests give a scripted clock that their scripted link shares.
using ServiceClock = std::function<qint64()>;

class PosPrinter : public PrinterControl
{
public:
    // devicesFile empty: $ODOMIRA_DEVICES, else the user's, else the system's
    // devices.ini. makeLink empty: the real link of each kind. clock empty:
    // the system's steady clock, the one QDeadlineTimer uses.
    explicit PosPrinter(QString devicesFile = {}, LinkFactory makeLink = {},
                        ServiceClock clock = {});
    ~PosPrinter() override;

    int32_t Open(const QString &deviceName) override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t SetDeviceEnabled(bool enabled) override;
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override;
    int32_t PrintNormal(int32_t station, const QString &data) override;
    bool CapRecPapercut() override;
    int32_t RecLinesToPaperCut() override;
    int32_t Release() override;
    int32_t Close() override;

    // Reads these counters in one exchange, for DirectIO reads of them that
    // follow at once: until any other call, or a time-out later, each such
    // read returns what this one got without asking the printer again. A
    // counter it did not get (a printer that does not answer transmit
    // status in sequence gets none) is read as usual. Where each answer is
    // waited for, on a slow line or a distant printer, this saves a round
    // trip per counter.
    int32_t readAhead(const QList<int32_t> &counters);
    // A counter call (DirectIO, readAhead) that met silence while the
    // printer still answered real-time status makes the counter calls that
    // follow within 100 ms of each call's end, the rest of that click or
    // reading, fail at once with E_TIMEOUT; the first call after a longer
    // pause asks the printer again.

    // Who the printer said it is when it was claimed (asked of a printer
    // that answers transmit status in sequence, so that an item it lacks
    // costs nothing); empty before Claim and after Release.
    PrinterIdentity identity() const;

    // What state the printer is in now (off line, cover open, paper near its
    // end or ended, an error): as it last pushed it by automatic status back
    // when that is current, else asked by real-time status, which a printer
    // answers even while busy or off line. Like readAhead, outside the
    // control interface; needs the device enabled.
    int32_t readCondition(PrinterCondition *condition);

    // The longest a DirectIO call may take at this time-out: making the link
    // ready (at most the time-out), then the answer's whole time-out and a
    // real-time status request. A readAhead of n counters may take n - 1
    // time-outs more.
    static qint64 longestCounterCallMs(int timeoutMs);

    // The open device's entry in the device file; else null.
    const DeviceConfig *deviceConfig() const;

    // The in-process printer when the device is open on a virtual link; else null.
    VirtualPrinter *virtualPrinter() const;

    // Why the last call failed, for a debug log; empty after a success.
    QString errorText() const;
    // The extended code (COVER_OPEN, REC_EMPTY) of the last call when it
    // returned E_EXTENDED; else 0.
    int32_t ResultCodeExtended() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
