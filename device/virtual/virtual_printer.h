#pragma once

// A receipt printer with slip station, cutter and MICR reader, driven only by
// the bytes it receives: it keeps maintenance counters, answers counter and
// status requests, and records what it printed. Time is its own clock, so
// late replies and baud-rate pacing work the same in-process (virtual: link)
// and behind tools/printer-sim.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

enum class VirtualFault {
    None,
    NoReply,           // counter requests get no answer; status still answers
    Garbage,           // counter replies are random non-reply bytes
    NoTerminator,      // counter replies lack the closing 00
    OversizedReply,    // counter replies run to 1 MiB of digits
    LateReply,         // counter replies come lateReplyMs after the request
    DropConnection,    // the connection drops in the middle of a counter reply
    StatusBeforeReply, // automatic status back bytes precede each counter reply
    XoffInsideReply,   // XOFF/XON inside each counter reply
};

struct VirtualPrinterConfig
{
    QString stateFile; // counters persist here when set (written atomically)
    VirtualFault fault = VirtualFault::None;
    int lateReplyMs = 3000; // for VirtualFault::LateReply
    int baud = 0;           // 0: unpaced; else bytes in both directions take 10 bits each
    std::optional<QList<int32_t>> counters; // resettable codes the model has (with their
                                            // life-time twins); all nine when unset
    bool cutter = true;
    bool seedCounters = true; // start a new printer with plausible non-zero counters

    // Keys: state, fault (none|noreply|garbage|noterminator|oversized|late|drop|status|xoff),
    // late_ms, baud, counters (comma-separated), cutter (true|false), seed (true|false).
    // Returns nullopt and sets *error on an unknown key or a bad value.
    static std::optional<VirtualPrinterConfig> fromQuery(const QUrlQuery &query, QString *error);
};

// The names used by fromQuery and printer-sim's --fault.
std::optional<VirtualFault> virtualFaultFromName(QStringView name);
QString virtualFaultName(VirtualFault fault);

struct ReceiptLine
{
    enum class Alignment { Left, Centre, Right };
    QString text;
    bool doubleHigh = false;
    bool doubleWide = false;
    bool bold = false;
    Alignment alignment = Alignment::Left;
};

class VirtualPrinter
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit VirtualPrinter(VirtualPrinterConfig config = {}, Clock clock = {});
    ~VirtualPrinter();
    VirtualPrinter(const VirtualPrinter &) = delete;
    VirtualPrinter &operator=(const VirtualPrinter &) = delete;

    // Host to printer.
    void receive(QByteArrayView bytes);
    // Printer to host: every byte that is due by now.
    QByteArray takeOutput();
    // Milliseconds until more output falls due; -1 when none is pending. While
    // paced input or commands held back by a busy printer wait, it names the
    // moment the printer next works on them, since they may bring output.
    qint64 msUntilNextOutput() const;

    // The DropConnection fault has fired; the host's connection is gone.
    bool connectionDropped() const;
    // A host connected anew: pending output and a fired drop are cleared.
    void connectHost();

    std::optional<uint32_t> counter(int32_t code) const; // nullopt: not on this model
    QList<ReceiptLine> receiptLines() const;             // since the last takeReceipt
    int cuts() const;                                    // cuts since the last takeReceipt
    // The receipt so far as plain text (double-high lines marked), then cleared.
    QString takeReceipt();
    // The receipt up to and including its first cut, then cleared up to there;
    // nullopt while nothing has been cut off.
    std::optional<QString> takeCutReceipt();

    // Bytes received but not yet worked through (only with baud pacing); a
    // host that keeps this small gets the flow control a real link gives.
    qsizetype inputBacklog() const;

    // Writes the counters to the state file now; false when that fails.
    bool saveState();
    // Why the state file could not be read or written; empty when all went well.
    QString stateError() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
