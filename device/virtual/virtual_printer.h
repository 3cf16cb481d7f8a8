#pragma once

// A receipt printer with slip station, cutter and MICR reader, driven only by
// the bytes it receives: it keeps maintenance counters, answers counter and
// status requests, and records what it printed. Time is its own clock, so
// late replies and baud-rate pacing work the same in-process (virtual: link)
// and behind tools/printer-sim. It prints as a real one does (sizes, bold,
// underline, reverse, code pages, images, bar and 2D codes) and keeps the
// receipt as data (virtual_printer_receipt.h); with a receipts folder each
// finished receipt is also written as a picture.

#include "virtual_printer_options.h"
#include "virtual_printer_receipt.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VirtualPrinter
{
public:
    using Clock = std::function<qint64()>; // microseconds, monotonic

    explicit VirtualPrinter(VirtualPrinterConfig config = {}, Clock clock = {});
    ~VirtualPrinter();
    VirtualPrinter(const VirtualPrinter &) = delete;
    VirtualPrinter &operator=(const VirtualPrinter &) = delete;

    // Host to printer.
    void receive(QByteArrayView bytes);
    // Printer to host: every byte that is due by now.
    QByteArray takeOutput();
    // Works through everything that has fallen due by the clock's now: input,
    // commands a busy printer held back, output, an idle host's close. The
    // const getters below report the printer as of the last step.
    void advance();

    // After advancing: microseconds until more output falls due (with baud
    // pacing, its next byte) or an idle connection closes; -1 when nothing is
    // pending. While paced input or commands held back by a busy printer
    // wait, it names the moment the printer next works on them, since they
    // may bring output.
    qint64 usUntilNextOutput();

    // After advancing: the printer has ended the host's connection (the
    // DropConnection fault fired, or the host was idle for idleCloseMs).
    bool connectionDropped();
    // The connection ended because the host was idle: closed in the orderly
    // way, not cut off.
    bool closedForIdle() const;
    // A host connected anew: pending output and a fired drop are cleared.
    void connectHost();
    // After a command that failed: what the host sent that is not yet carried
    // out, and everything the printer owes it, are dropped.
    void abandonHostCommands();

    std::optional<uint32_t> counter(int32_t code) const; // nullopt: not on this model
    // The identity in force: configured, else from the state file, else the default.
    VirtualPrinterIdentity identity() const;

    // Called with each finished receipt as it finishes: at a cut, when a host
    // connects or finishReceipt() is called, and in parts when one runs on
    // without a cut (the bounds in virtual_printer_receipt.h), so that nothing
    // waits to be taken. With a handler, receipts are no longer kept for the
    // getters and take functions below. It is called from the destructor too,
    // with the last receipt: what it uses must outlive the printer.
    using ReceiptHandler = std::function<void(const Receipt &)>;
    void setReceiptHandler(ReceiptHandler handler);
    // Ends the receipt being printed, as a host that leaves does: it goes to
    // the handler and, as a picture, to the receipts folder.
    void finishReceipt();

    QList<ReceiptLine> receiptLines() const; // since the last takeReceipt
    Receipt receipt() const; // all of it (its latest few MiB), since the last takeReceipt
    int cuts() const;        // cuts since the last takeReceipt
    // The receipt so far as plain text (renderReceiptText), then cleared.
    QString takeReceipt();
    // The receipt up to and including its first cut, then cleared up to there;
    // nullopt while nothing has been cut off.
    std::optional<QString> takeCutReceipt();

    // Bytes received but not yet worked through (only with baud pacing); a
    // host that keeps this small gets the flow control a real link gives.
    qsizetype inputBacklog() const;

    // The state file is held by one host at a time, like the printer itself.
    // claimState waits up to timeoutMs for another program to let go of it,
    // then loads the counters from it (a missing file keeps the counters as
    // they are: a new printer); without a state file it is Taken at once.
    enum class StateClaim { Taken, Busy, Failed };
    StateClaim claimState(int timeoutMs);
    // Saves the counters and lets the next program have the state file.
    void releaseState();
    bool holdsState() const;

    // Writes the counters to the state file now; false when that fails.
    bool saveState();
    // How many saves have failed so far: a reset or cut whose counters did
    // not reach the state file counts here.
    int failedSaves() const;
    // Why the state file could not be claimed, read or written; empty when
    // all went well.
    QString stateError() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
