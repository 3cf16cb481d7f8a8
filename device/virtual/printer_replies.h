#pragma once

// What the printer answers, and how each fault bends it: the fault table says
// what a fault changes (which requests go unanswered, how a counter reply is
// spoiled or delayed, paper and cover), and PrinterReplies turns a request
// into the bytes that answer it, their delay and whether they wait their turn
// behind earlier requests. It is handed counter values and knows nothing of
// how the printer got them.

#include "virtual_printer_options.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cstdint>
#include <optional>

// How a counter reply (5F digits 00) leaves the printer.
enum class CounterReplyShape {
    Whole,
    Garbage,      // random bytes, none of them 5F
    NoTerminator, // the closing 00 is missing
    Oversized,    // 1 MiB of digits
    HalfThenDrop, // its first half, then the connection goes
    DropFirst,    // the first: none, and the connection goes as its request comes
                  // (an idle close that crosses it); later ones whole
    StatusBefore, // an automatic status block first
    XoffInside,   // XOFF and XON inside the digits
};

enum class ReplyDelay {
    None,
    Always,    // every counter reply comes lateReplyMs late
    FirstOnly, // only the first one does
};

// Paper and cover as the printer senses them.
struct PaperAndCover
{
    bool paperEnd = false;     // off line: print data is not printed
    bool paperNearEnd = false; // reported, still prints
    bool coverOpen = false;    // off line: print data is not printed

    bool offline() const { return paperEnd || coverOpen; }
};

// What one fault changes; VirtualFault::None changes nothing.
struct FaultEffect
{
    VirtualFault fault;
    bool noCounterReply = false;    // counter requests get no answer
    bool noInSequenceReply = false; // nor do 1D 72 and 1D 49
    CounterReplyShape shape = CounterReplyShape::Whole;
    ReplyDelay delay = ReplyDelay::None;
    PaperAndCover sensed = {};         // from the start
    PaperAndCover sensedAfterCut = {}; // once a receipt has ended, for changesAtCut
    bool changesAtCut = false;
};

const FaultEffect &faultEffect(VirtualFault fault);

struct PrinterReply
{
    QByteArray bytes;
    qint64 delayMs = 0;
    // Leaves only after everything asked before it (counter replies, 1D 72,
    // 1D 49); real-time and automatic status do not wait.
    bool inSequence = true;
    bool dropAfter = false; // the connection goes once it is out
};

class PrinterReplies
{
public:
    PrinterReplies(VirtualFault fault, int lateReplyMs);

    // Print data reaches the paper.
    bool canPrint() const;

    // nullopt: the request goes unanswered.
    std::optional<PrinterReply> counter(uint32_t value);
    std::optional<PrinterReply> realTimeStatus(uint8_t which) const; // 10 04 n
    std::optional<PrinterReply> transmitStatus(uint8_t which) const; // 1D 72 n
    std::optional<PrinterReply> printerId(uint8_t which, const VirtualPrinterIdentity &identity,
                                          bool cutter) const; // 1D 49 n
    // 1D 61 n: the block owed at once when n turns automatic status back on.
    std::optional<PrinterReply> setAutoStatusBack(uint8_t mask);
    // A receipt ended at a cut: paper and cover change as the fault says;
    // returns the block owed for a selected state that changed, if any.
    std::optional<PrinterReply> receiptEnded();

private:
    const FaultEffect &m_effect;
    int m_lateReplyMs;
    bool m_lateOnceSpent = false;
    bool m_dropOnceSpent = false;
    PaperAndCover m_sensed;
    uint8_t m_autoStatusMask = 0;
    QRandomGenerator m_random{0x0d0a0d0au};
};
