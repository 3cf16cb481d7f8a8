#pragma once

// What a virtual printer is told to be: its options, read from a virtual:
// link's query (printer-sim's flags map onto the same keys), and the names of
// the faults it can be told to show.

#include "printer_bytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrlQuery>

#include <array>
#include <cstdint>
#include <optional>

enum class VirtualFault {
    None,
    NoReply,           // counter requests get no answer; status (1D 72 too) still answers
    Silent,            // counter requests and 1D 72 get no answer; real-time status answers
    Garbage,           // counter replies are random non-reply bytes
    NoTerminator,      // counter replies lack the closing 00
    OversizedReply,    // counter replies run to 1 MiB of digits
    LateReply,         // counter replies come lateReplyMs after the request
    DropConnection,    // the connection drops in the middle of a counter reply
    StatusBeforeReply, // automatic status back bytes precede each counter reply
    XoffInsideReply,   // XOFF/XON inside each counter reply
    LateOnce,          // only the first counter reply comes lateReplyMs late
    DropOnce,          // the connection drops as the first counter request comes, unanswered
    PaperOut,          // roll paper has ended: off line, print data is not printed
    PaperLow,          // roll paper near its end: reported, still prints
    CoverOpen,         // cover open: off line, print data is not printed
    PaperRunsLow,      // the roll nears its end once the first receipt is cut: reported, prints
    CoverOpens,        // the cover opens once the first receipt is cut: off line from then on
};

// What the printer answers to 1D 49 n. An item left unset is the state
// file's, else the default, which names the simulator; an empty one is an
// item this model lacks and gets no answer.
struct VirtualPrinterIdentity
{
    std::optional<QByteArray> maker;
    std::optional<QByteArray> model;
    std::optional<QByteArray> firmware;
    std::optional<QByteArray> serial;
};

struct VirtualPrinterConfig
{
    QString stateFile; // counters persist here when set (see VirtualPrinterStateFile)
    VirtualFault fault = VirtualFault::None;
    int lateReplyMs = 3000; // for VirtualFault::LateReply and LateOnce
    int idleCloseMs = 0;    // > 0: the printer closes a host connection idle this long
    int baud = 0;           // 0: unpaced; else bytes in both directions take 10 bits each
    std::optional<QList<int32_t>> counters; // resettable codes the model has (with their
                                            // life-time twins); all nine when unset
    bool cutter = true;
    bool seedCounters = true; // start a new printer with plausible non-zero counters
    QString receiptsFolder;   // each finished receipt is written here as a PNG when set
    VirtualPrinterIdentity identity;

    // Keys: state, fault (a virtualFaultFromName name), late_ms, idle_close (seconds,
    // up to 3 decimals), baud, counters (comma-separated), cutter and seed (parseBoolean),
    // receipts (a folder), maker, model, firmware and serial (UTF-8 text, empty for none).
    // Returns nullopt and sets *error on an unknown key or a bad value.
    static std::optional<VirtualPrinterConfig> fromQuery(const QUrlQuery &query, QString *error);
};

// The names used by fromQuery and printer-sim's --fault.
std::optional<VirtualFault> virtualFaultFromName(QStringView name);
QString virtualFaultName(VirtualFault fault);
QStringList virtualFaultNames();

// The identity items: their option and state-file key, and the n of 1D 49 n
// that asks for each.
struct VirtualIdentityItem
{
    std::optional<QByteArray> VirtualPrinterIdentity::*item;
    const char *key;
    uint8_t request;
};
inline constexpr std::array<VirtualIdentityItem, 4> kVirtualIdentityItems = {{
    {&VirtualPrinterIdentity::maker, "maker", PrinterBytes::kIdMaker},
    {&VirtualPrinterIdentity::model, "model", PrinterBytes::kIdModel},
    {&VirtualPrinterIdentity::firmware, "firmware", PrinterBytes::kIdFirmware},
    {&VirtualPrinterIdentity::serial, "serial", PrinterBytes::kIdSerial},
}};

// A new virtual printer says it is one: every item set.
VirtualPrinterIdentity defaultVirtualIdentity();
