/*
 * Answers printer requests with bytes and bends those answers by one row of the fault table. The
 * constructor picks the row, which then stays fixed for the life of the object. counter() builds a
 * correct reply first, then applies the row's shape and after that its delay. The status methods
 * read the sensed paper and cover state, which receiptEnded() may replace at a cut.
 * setAutoStatusBack() keeps the mask that receiptEnded() checks later, so the order of those two
 * calls decides whether a change is reported.
 */
#include "printer_replies.h"

#include <algorithm>
#include <array>

namespace {

using namespace PrinterBytes;

constexpr uint8_t kHealthyStatus =
    kStatusFixedValue; // the fixed bits only: online, closed, paper in
constexpr qsizetype kOversizedDigits = 1 << 20;
constexpr int kGarbageBytes = 16;

using Shape = CounterReplyShape;
// One row per fault: what it changes, and nothing else.
const std::array<FaultEffect, 17> kFaultEffects = {{
    {.fault = VirtualFault::None},
    {.fault = VirtualFault::NoReply, .noCounterReply = true},
    {.fault = VirtualFault::Silent, .noCounterReply = true, .noInSequenceReply = true},
    {.fault = VirtualFault::Garbage, .shape = Shape::Garbage},
    {.fault = VirtualFault::NoTerminator, .shape = Shape::NoTerminator},
    {.fault = VirtualFault::OversizedReply, .shape = Shape::Oversized},
    {.fault = VirtualFault::LateReply, .delay = ReplyDelay::Always},
    {.fault = VirtualFault::DropConnection, .shape = Shape::HalfThenDrop},
    {.fault = VirtualFault::StatusBeforeReply, .shape = Shape::StatusBefore},
    {.fault = VirtualFault::XoffInsideReply, .shape = Shape::XoffInside},
    {.fault = VirtualFault::LateOnce, .delay = ReplyDelay::FirstOnly},
    {.fault = VirtualFault::DropOnce, .shape = Shape::DropFirst},
    {.fault = VirtualFault::PaperOut, .sensed = {.paperEnd = true}},
    {.fault = VirtualFault::PaperLow, .sensed = {.paperNearEnd = true}},
    {.fault = VirtualFault::CoverOpen, .sensed = {.coverOpen = true}},
    {.fault = VirtualFault::PaperRunsLow,
     .sensedAfterCut = {.paperNearEnd = true},
     .changesAtCut = true},
    {.fault = VirtualFault::CoverOpens,
     .sensedAfterCut = {.coverOpen = true},
     .changesAtCut = true},
}};

QByteArray healthyAutoStatus()
{
    return QByteArray::fromHex("10000000");
}

constexpr uint8_t kBlockFixed = 0x10; // byte 1, bit 4

// The block starts zero-filled, so bytes that are not written here stay 0. An open cover sets two
// bits of the first byte, its own and the offline bit; paper end sets the offline bit there and
// its own bit in the third byte. Paper near end leaves the first byte at 0x10.
QByteArray autoStatusBlock(const PaperAndCover &sensed)
{
    QByteArray block(kAutoStatusBlockBytes, '\0');
    block[0] = char(kBlockFixed | (sensed.offline() ? kBlockOffline : 0) |
                    (sensed.coverOpen ? kBlockCoverOpen : 0));
    block[2] = char((sensed.paperNearEnd ? kBlockPaperNearEnd : 0) |
                    (sensed.paperEnd ? kBlockPaperEnd : 0));
    return block;
}

// The value 42 becomes 5F 34 32 00. The content is not checked, which lets counter() put flow
// control bytes between the digits.
QByteArray framed(const QByteArray &digits)
{
    return char(kCounterReplyHeader) + digits + char(kCounterReplyEnd);
}

std::optional<PrinterReply> oneByte(uint8_t status, bool inSequence)
{
    return PrinterReply{QByteArray(1, char(status)), 0, inSequence};
}

} // namespace

// Rows are found by their fault value, not by position, so their order is free except for the
// first: it is the fallback for a value without a row and must stay None. The reference points
// into a constant table that outlives every PrinterReplies, so m_effect can hold it.
const FaultEffect &faultEffect(VirtualFault fault)
{
    const auto row =
        std::find_if(kFaultEffects.begin(), kFaultEffects.end(),
                     [fault](const FaultEffect &effect) { return effect.fault == fault; });
    return row != kFaultEffects.end() ? *row : kFaultEffects.front();
}

// m_sensed is read from m_effect, so m_effect must stay declared before it in the class.
PrinterReplies::PrinterReplies(VirtualFault fault, int lateReplyMs)
    : m_effect(faultEffect(fault)), m_lateReplyMs(lateReplyMs), m_sensed(m_effect.sensed)
{}

bool PrinterReplies::canPrint() const
{
    return !m_sensed.offline();
}

// Not const, because the first-only faults use up a flag and the garbage bytes advance the random
// generator.
std::optional<PrinterReply> PrinterReplies::counter(uint32_t value)
{
    if (m_effect.noCounterReply)
        return std::nullopt;
    const QByteArray digits = QByteArray::number(value);
    PrinterReply reply{framed(digits)};
    switch (m_effect.shape) {
    case Shape::Whole:
        break;
    case Shape::Garbage:
        reply.bytes = QByteArray(kGarbageBytes, Qt::Uninitialized);
        // A drawn header byte is thrown away and drawn again, so nothing in the garbage can pass
        // for the start of a counter reply. The generator has a fixed seed, so each new object
        // gives the same sequence of garbage.
        for (char &byte : reply.bytes) {
            do {
                byte = char(m_random.bounded(256));
            } while (uint8_t(byte) == kCounterReplyHeader);
        }
        break;
    case Shape::NoTerminator:
        reply.bytes.chop(1);
        break;
    case Shape::Oversized:
        reply.bytes = framed(QByteArray(kOversizedDigits, '9'));
        break;
    case Shape::HalfThenDrop:
        // The half is rounded up: 1234 makes 6 bytes, of which 5F 31 32 leave. Even the shortest
        // reply, 3 bytes for one digit, is cut to 2, so the closing 00 never gets out.
        reply.bytes = reply.bytes.first((reply.bytes.size() + 1) / 2);
        reply.dropAfter = true;
        break;
    case Shape::DropFirst:
        // exchange returns the old flag while setting it, so only the first reply is emptied. The
        // empty reply is still returned, as it carries the order to drop the connection.
        if (!std::exchange(m_dropOnceSpent, true)) {
            reply.bytes.clear();
            reply.dropAfter = true;
        }
        break;
    case Shape::StatusBefore:
        reply.bytes.prepend(healthyAutoStatus());
        break;
    case Shape::XoffInside: {
        // 1234 leaves as 5F 31 32 XOFF 33 34 XON 00. With a single digit the half is 1, the second
        // part is empty, and XOFF and XON stand next to each other after the digit.
        const qsizetype half = (digits.size() + 1) / 2;
        reply.bytes = framed(digits.first(half) + char(kXoff) + digits.sliced(half) + char(kXon));
        break;
    }
    }
    switch (m_effect.delay) {
    case ReplyDelay::None:
        break;
    case ReplyDelay::Always:
        reply.delayMs = m_lateReplyMs;
        break;
    case ReplyDelay::FirstOnly:
        // The first reply gets the full delay and sets the flag; from then on the delay is 0.
        reply.delayMs = std::exchange(m_lateOnceSpent, true) ? 0 : m_lateReplyMs;
        break;
    }
    return reply;
}

// Does not look at the fault's reply flags, so real-time status is answered even under Silent.
// Each state adds its bits to the fixed ones, and a request number without a case gets nullopt.
std::optional<PrinterReply> PrinterReplies::realTimeStatus(uint8_t which) const
{
    uint8_t status = kHealthyStatus;
    switch (which) {
    case kPrinterStatus:
        if (!canPrint())
            status |= kStatusOffline;
        break;
    case kOfflineCauseStatus:
        // Each cause has its own bit, so an open cover and missing paper can be reported together.
        if (m_sensed.coverOpen)
            status |= kCauseCoverOpen;
        if (m_sensed.paperEnd)
            status |= kCausePaperEnd;
        break;
    case 3: // error status: none
        break;
    case kPaperSensorStatus:
        if (m_sensed.paperEnd)
            status |= kRollSensorPaperEnd;
        if (m_sensed.paperNearEnd)
            status |= kRollSensorNearEnd;
        break;
    default:
        return std::nullopt;
    }
    return oneByte(status, false); // served from the receive buffer at once
}

std::optional<PrinterReply> PrinterReplies::transmitStatus(uint8_t which) const
{
    if (m_effect.noInSequenceReply)
        return std::nullopt;
    uint8_t status = 0; // bit 4 clear, unlike real-time status; no drawer connected
    if (which == kPaperSensorTransmitStatus) {
        // The two states exclude each other here: paper end is tested first and hides near end.
        if (m_sensed.paperEnd)
            status = kTransmitPaperEnd;
        else if (m_sensed.paperNearEnd)
            status = kTransmitPaperNearEnd;
    }
    return oneByte(status, true);
}

std::optional<PrinterReply>
PrinterReplies::printerId(uint8_t which, const VirtualPrinterIdentity &identity, bool cutter) const
{
    if (m_effect.noInSequenceReply)
        return std::nullopt;
    // The number is taken both as a plain byte and as an ASCII digit, so 1 and 49 ask for the same
    // ID.
    switch (which) {
    case 1:
    case '1': // model ID
        return oneByte(0x20, true);
    case 2:
    case '2': // type ID: bit 1 autocutter fitted
        return oneByte(cutter ? 0x02 : 0x00, true);
    case 3:
    case '3': // ROM version ID
        return oneByte(0x01, true);
    default:
        break;
    }
    // Text items leave in the same frame as a counter reply. An item whose text is empty is passed
    // over as if it were not in the table.
    for (const VirtualIdentityItem &item : kVirtualIdentityItems) {
        if (item.request == which && !(identity.*(item.item))->isEmpty())
            return PrinterReply{framed(*(identity.*(item.item)))};
    }
    return std::nullopt; // an item this model lacks gets no answer
}

std::optional<PrinterReply> PrinterReplies::setAutoStatusBack(uint8_t mask)
{
    // Turning it on sends the current status once, as printers do.
    const bool turnedOn = m_autoStatusMask == 0 && mask != 0;
    // Stored before the early return, so going from one non-zero mask to another takes effect
    // without a block, and 0 stops the blocks that receiptEnded() would return.
    m_autoStatusMask = mask;
    if (!turnedOn)
        return std::nullopt;
    // Like every command, 1D 61 is processed in sequence: its block leaves
    // after the answers to what was sent before it. Blocks on a change do not wait.
    return PrinterReply{autoStatusBlock(m_sensed), 0, true};
}

std::optional<PrinterReply> PrinterReplies::receiptEnded()
{
    if (!m_effect.changesAtCut)
        return std::nullopt;
    // The state changes whether or not a block is owed. A second cut swaps in the same state
    // again, finds no difference and returns nothing, so a change is reported at most once.
    const PaperAndCover before = std::exchange(m_sensed, m_effect.sensedAfterCut);
    const bool offlineChanged =
        before.offline() != m_sensed.offline() || before.coverOpen != m_sensed.coverOpen;
    const bool paperChanged =
        before.paperEnd != m_sensed.paperEnd || before.paperNearEnd != m_sensed.paperNearEnd;
    // A change counts only if its own mask bit is set. With PaperRunsLow only paperChanged is
    // true, so a mask holding just kStatusBackOffline gets no block.
    if (!((offlineChanged && (m_autoStatusMask & kStatusBackOffline)) ||
          (paperChanged && (m_autoStatusMask & kStatusBackPaper))))
        return std::nullopt;
    return PrinterReply{autoStatusBlock(m_sensed), 0, false};
}
