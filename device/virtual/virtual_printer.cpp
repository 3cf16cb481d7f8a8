/*
 * Runs a simulated receipt printer against a clock. Bytes from the host line pass through the
 * parser, and the resulting commands either run at once or wait in the hold; running them changes
 * the layout, the counters and the receipt, and queues replies on the host line.
 * Private::advance() brings all this up to the present, and public methods that act on current
 * state call it first. The const getters do not, so they report the state as of the last advance.
 * Commands carry the tick they belong to, which keeps timing independent of how often the caller
 * looks in.
 */
#include "virtual_printer.h"

#include "command_hold.h"
#include "host_line.h"
#include "print_layout.h"
#include "printer_bytes.h"
#include "printer_memory.h"
#include "printer_replies.h"
#include "receipt_book.h"
#include "virtual_printer_parser.h"
#include "virtual_printer_receipt.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace {

using namespace PrinterBytes;

// Writing the counter to non-volatile memory keeps the printer from taking
// new commands for about this long.
constexpr qint64 kResetBusyMs = 50;

// Counts microseconds from this call. The timer is shared because the clock is copied, to the host
// line and to the memory, and all copies must show the same time.
VirtualPrinter::Clock defaultClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->nsecsElapsed() / 1000; };
}

// The counters' hours of operation need no finer clock than this.
PrinterMemory::Clock inMilliseconds(VirtualPrinter::Clock us)
{
    return [us = std::move(us)] { return us() / 1000; };
}

} // namespace

// Members are initialised in the order they are declared, so config and clock must stay ahead of
// replies, host, memory and receipts, which are built from them.
class VirtualPrinter::Private
{
public:
    Private(VirtualPrinterConfig c, Clock k);

    VirtualPrinterConfig config;
    Clock clock;
    PrinterReplies replies;
    HostLine host;
    PrinterMemory memory;

    VirtualPrinterParser parser;
    CommandHold hold;
    qint64 advancedTick = 0; // the moment the getters report

    PrintLayout layout;
    ReceiptBook receipts;

    void advance();
    void processInput(qint64 now);
    void releaseHeld(qint64 upTo);
    void dispatch(const PrinterCommand &command, qint64 tick);
    void execute(const PrinterCommand &command, qint64 tick);
    void queueReply(const std::optional<PrinterReply> &reply, qint64 tick);

    void print(Printed printed);
    void cut(const PrinterCommand &command, qint64 tick);
    void transmitCounter(int32_t code, qint64 tick);
    void resetCounter(int32_t code, qint64 tick);
    void realTimeStatus(uint8_t which, qint64 tick);
    void transmitStatus(uint8_t which, qint64 tick);
    void transmitPrinterId(uint8_t which, qint64 tick);
    void setAutoStatusBack(uint8_t mask, qint64 tick);
};

// The arguments are moved from at the start, so the later initialisers read the members config and
// clock instead.
VirtualPrinter::Private::Private(VirtualPrinterConfig c, Clock k)
    : config(std::move(c)), clock(k ? std::move(k) : defaultClock()),
      replies(config.fault, config.lateReplyMs), host(config.baud, config.idleCloseMs, clock),
      memory(config, inMilliseconds(clock)), receipts(config.receiptsFolder)
{
    // Gives counter() a valid moment to report before the first advance.
    advancedTick = host.nowTick();
}

// Everything that has happened by now: input worked through, held commands
// run once the printer is free again, output sent as far as the line allows.
void VirtualPrinter::Private::advance()
{
    // The clock is read once so that all steps agree on the moment. Commands run before
    // transmit(), so a reply they queue can start leaving in the same call.
    const qint64 now = host.nowTick();
    processInput(now);
    releaseHeld(now);
    host.closeIfIdle(now);
    host.transmit(now);
    advancedTick = now;
}

void VirtualPrinter::Private::processInput(qint64 now)
{
    while (const auto byte = host.takeArrived(now)) {
        // Held commands that fell due before this byte came run first; otherwise a command
        // completed by the byte could overtake them and act on the wrong state.
        releaseHeld(byte->tick);
        if (const auto command = parser.push(byte->value))
            dispatch(*command, byte->tick);
    }
}

void VirtualPrinter::Private::releaseHeld(qint64 upTo)
{
    // The test is repeated for each command, since the one just run may have queued output that
    // makes the next one wait.
    while (!host.outputWaits()) {
        const auto next = hold.takeDue(upTo);
        if (!next)
            return;
        // Runs with the tick the hold returns, not with upTo, so a late call to advance() does not
        // shift the times of its replies.
        execute(next->command, next->tick);
    }
}

void VirtualPrinter::Private::dispatch(const PrinterCommand &command, qint64 tick)
{
    // Real-time commands are served from the receive buffer at once, busy or not.
    if (command.kind == PrinterCommand::Kind::RealTimeStatus) {
        realTimeStatus(command.value, tick);
        return;
    }
    // Held commands return through releaseHeld(), which calls execute() directly, so they do not
    // pass this test again.
    if (hold.mustWait(tick)) {
        hold.hold(command, tick);
        return;
    }
    execute(command, tick);
}

void VirtualPrinter::Private::execute(const PrinterCommand &command, qint64 tick)
{
    using Kind = PrinterCommand::Kind;
    // Cut belongs to the print data: off line it counts nothing and does not end the receipt, so
    // it cannot trigger the paper and cover change either. Counter and status requests still reach
    // the switch and are answered.
    const bool printData = command.kind == Kind::Character || command.kind == Kind::LineFeed ||
                           command.kind == Kind::FeedLines || command.kind == Kind::Cut;
    if (printData && !replies.canPrint())
        return; // off line: nothing reaches the paper, nothing is counted
    switch (command.kind) {
    case Kind::Character:
        print(layout.character(command.value));
        break;
    case Kind::LineFeed:
        print(layout.feedLines(1));
        break;
    case Kind::FeedLines:
        print(layout.feedLines(command.value));
        break;
    case Kind::Initialize:
        layout.initialize();
        break;
    case Kind::PrintMode:
        layout.setPrintMode(command.value);
        break;
    case Kind::Emphasize:
        layout.setEmphasis(command.value);
        break;
    case Kind::Underline:
        layout.setUnderline(command.value);
        break;
    case Kind::Reverse:
        layout.setReverse(command.value);
        break;
    case Kind::CharacterSize:
        layout.setCharacterSize(command.value);
        break;
    case Kind::CodeTable:
        layout.setCodeTable(command.value);
        break;
    case Kind::LineSpacing:
        layout.setLineSpacing(command);
        break;
    case Kind::FeedDots:
        print(layout.feedDots(command.value));
        break;
    case Kind::BitImage:
        print(layout.bitImage(command));
        break;
    case Kind::RasterImage:
        print(layout.rasterImage(command));
        break;
    case Kind::BarCode:
        print(layout.barCode(command));
        break;
    case Kind::BarCodeHeight:
        layout.setBarCodeHeight(command.value);
        break;
    case Kind::BarCodeText:
        layout.setBarCodeText(command.value);
        break;
    case Kind::BarCodeModule:
        layout.setBarCodeModule(command.value);
        break;
    case Kind::Symbol:
        print(layout.symbol(command.data));
        break;
    case Kind::Graphics:
        print(layout.graphics(command.data));
        break;
    case Kind::Justify:
        layout.setJustification(command.value);
        break;
    case Kind::Cut:
        cut(command, tick);
        break;
    case Kind::TransmitCounter:
        transmitCounter(command.counter, tick);
        break;
    case Kind::ResetCounter:
        resetCounter(command.counter, tick);
        break;
    case Kind::RealTimeStatus:
        realTimeStatus(command.value, tick);
        break;
    case Kind::AutoStatusBack:
        setAutoStatusBack(command.value, tick);
        break;
    case Kind::TransmitStatus:
        transmitStatus(command.value, tick);
        break;
    case Kind::TransmitPrinterId:
        transmitPrinterId(command.value, tick);
        break;
    }
}

// Without a reply nothing is queued. A reply with no bytes is queued all the same, because its
// dropAfter may be the whole point, as with DropOnce.
void VirtualPrinter::Private::queueReply(const std::optional<PrinterReply> &reply, qint64 tick)
{
    if (!reply)
        return;
    // The delay runs from the command's tick, not from the present. Only replies marked inSequence
    // are then lined up behind earlier ones; the others keep this moment and may go ahead.
    const qint64 ready = tick + host.ticksIn(reply->delayMs);
    host.queue(reply->bytes, reply->inSequence ? host.inSequence(ready) : ready, reply->dropAfter);
}

// Counts what was printed, then hands it to the receipt book.
void VirtualPrinter::Private::print(Printed printed)
{
    memory.count(kRollFeedLines, printed.feedLines);
    memory.count(kRollPrintedCharacters, printed.printedCharacters);
    memory.count(kCarriageReturns, printed.carriageReturns);
    memory.count(kRollHeadEnergizings, printed.headEnergizings);
    // printed is this method's own object, so its entries can be moved out instead of copied.
    for (ReceiptEntry &entry : printed.entries)
        receipts.record(std::move(entry));
}

void VirtualPrinter::Private::cut(const PrinterCommand &command, qint64 tick)
{
    if (!layout.atLineStart())
        return;          // cuts act only at the start of a line
    if (config.cutter) { // a printer without a cutter only feeds
        memory.count(kAutocutterOperations, 1);
        // The cut is recorded before finish(), which makes it the last entry of the receipt it
        // ends.
        receipts.record(ReceiptCut{command.partialCut});
        receipts.finish();
    }
    // The receipt ends here all the same: a sim that dies later keeps what
    // it counted up to here, and the paper or cover may change now.
    memory.save();
    // receiptEnded() has to be called even when no block is owed, because the call itself changes
    // paper and cover.
    queueReply(replies.receiptEnded(), tick);
}

// The counter is read as of the command's tick, so a value that depends on time does not vary with
// when advance() happens to run.
void VirtualPrinter::Private::transmitCounter(int32_t code, qint64 tick)
{
    // A counter this model lacks gets no answer, as on a real printer.
    if (const auto value = memory.counter(code, host.msAt(tick)))
        queueReply(replies.counter(*value), tick);
}

void VirtualPrinter::Private::resetCounter(int32_t code, qint64 tick)
{
    // Acts only at the start of a line. A pending line is not printed by it
    // either: the reset is ignored and the line waits for its line feed.
    if (!layout.atLineStart())
        return;
    if (!memory.reset(code, host.msAt(tick)))
        return; // life-time and unknown counters: ignored without a word
    // Only a reset that took effect makes the printer busy. Commands that dispatch() sees within
    // the next 50 ms are held, while real-time status is still answered.
    hold.busyUntil(tick + host.ticksIn(kResetBusyMs));
    memory.save();
}

void VirtualPrinter::Private::realTimeStatus(uint8_t which, qint64 tick)
{
    queueReply(replies.realTimeStatus(which), tick);
}

void VirtualPrinter::Private::transmitStatus(uint8_t which, qint64 tick)
{
    queueReply(replies.transmitStatus(which), tick);
}

void VirtualPrinter::Private::transmitPrinterId(uint8_t which, qint64 tick)
{
    queueReply(replies.printerId(which, memory.identity(), config.cutter), tick);
}

void VirtualPrinter::Private::setAutoStatusBack(uint8_t mask, qint64 tick)
{
    queueReply(replies.setAutoStatusBack(mask), tick);
}

VirtualPrinter::VirtualPrinter(VirtualPrinterConfig config, Clock clock)
    : d(std::make_unique<Private>(std::move(config), std::move(clock)))
{}

// ReceiptBook does not finish by itself, so a last receipt without a cut is handed on here.
VirtualPrinter::~VirtualPrinter()
{
    d->receipts.finish();
    releaseState();
}

void VirtualPrinter::advance()
{
    d->advance();
}

void VirtualPrinter::receive(QByteArrayView bytes)
{
    // The first advance settles what was due before these bytes came; the second works through
    // those of them that have already arrived.
    d->advance();
    d->host.receive(bytes);
    d->advance();
}

QByteArray VirtualPrinter::takeOutput()
{
    d->advance();
    return d->host.takeTransmitted();
}

// Tells the caller how long it may sleep: 0 when output is ready, -1 when nothing is scheduled.
// The wait may end with a held command that produces no output, so the caller has to ask again
// afterwards.
qint64 VirtualPrinter::usUntilNextOutput()
{
    d->advance();
    if (d->host.hasTransmitted())
        return 0;
    std::optional<qint64> next = d->host.nextDueTick();
    // A held command counts because running it may queue a reply, but not while output waits, as
    // releaseHeld() would not run it then. With output due in 30000 us and a held command in 10000
    // us, the result is 10000.
    if (const auto heldDue = d->hold.nextDueTick(); heldDue && !d->host.outputWaits())
        next = next ? std::min(*next, *heldDue) : *heldDue;
    return next ? d->host.usUntil(*next) : -1;
}

bool VirtualPrinter::connectionDropped()
{
    d->advance();
    return d->host.dropped();
}

bool VirtualPrinter::closedForIdle() const
{
    return d->host.closedForIdle();
}

void VirtualPrinter::connectHost()
{
    d->advance();
    d->host.connectHost();
    // With input still in the backlog the parser keeps its state, since the waiting bytes may be
    // the rest of the command it has begun.
    if (d->host.backlog() == 0)
        d->parser.reset(); // a command the last host left half sent is not the new host's
    d->receipts.finish();  // the last host's receipt ends with it
}

// Commands already due still run in the advance. After that the host line, the hold and the parser
// are cleared together, because leftovers in one of them would otherwise mix with new input.
// Layout, counters and receipt stay as they are.
void VirtualPrinter::abandonHostCommands()
{
    d->advance();
    d->host.abandon();
    d->hold.clear();
    d->parser.reset();
}

VirtualPrinterIdentity VirtualPrinter::identity() const
{
    return d->memory.identity();
}

// Uses the tick of the last advance, so a time-dependent counter matches the printing counted up
// to that moment.
std::optional<uint32_t> VirtualPrinter::counter(int32_t code) const
{
    return d->memory.counter(code, d->host.msAt(d->advancedTick));
}

void VirtualPrinter::setReceiptHandler(ReceiptHandler handler)
{
    d->receipts.setHandler(std::move(handler));
}

void VirtualPrinter::finishReceipt()
{
    d->advance();
    d->receipts.finish();
}

QList<ReceiptLine> VirtualPrinter::receiptLines() const
{
    return d->receipts.keptLines();
}

Receipt VirtualPrinter::receipt() const
{
    return d->receipts.kept();
}

int VirtualPrinter::cuts() const
{
    return d->receipts.keptCuts();
}

// The text comes from the kept list, while finish() empties the separate unfinished one, so the
// next entry starts a new receipt in both. With a handler set, the text holds only what was kept
// before it was installed.
QString VirtualPrinter::takeReceipt()
{
    d->advance();
    const QString text = d->receipts.takeAll();
    d->receipts.finish();
    d->memory.save();
    return text;
}

// Needs no finish(), as cut() did that when it recorded the cut. Without a cut nothing is removed
// and nothing is saved.
std::optional<QString> VirtualPrinter::takeCutReceipt()
{
    d->advance();
    const auto text = d->receipts.takeUpToCut();
    if (text)
        d->memory.save();
    return text;
}

qsizetype VirtualPrinter::inputBacklog() const
{
    return d->host.backlog();
}

// Failed is returned after the switch, so an unexpected value from the memory also counts as a
// failure.
VirtualPrinter::StateClaim VirtualPrinter::claimState(int timeoutMs)
{
    d->advance();
    switch (d->memory.claim(timeoutMs)) {
    case VirtualPrinterStateFile::Claim::Taken:
        return StateClaim::Taken;
    case VirtualPrinterStateFile::Claim::Busy:
        return StateClaim::Busy;
    case VirtualPrinterStateFile::Claim::Failed:
        break;
    }
    return StateClaim::Failed;
}

// Does nothing when the state is not held, which lets the destructor call it unconditionally.
void VirtualPrinter::releaseState()
{
    if (!holdsState())
        return;
    // Advances while the state is still held, so that work due by now is counted before the
    // release.
    d->advance();
    d->memory.release();
}

bool VirtualPrinter::holdsState() const
{
    return d->memory.holdsStateFile();
}

// The advance comes first so that the saved counters include everything due by now.
bool VirtualPrinter::saveState()
{
    d->advance();
    return d->memory.save();
}

int VirtualPrinter::failedSaves() const
{
    return d->memory.failedSaves();
}

QString VirtualPrinter::stateError() const
{
    return d->memory.error();
}
