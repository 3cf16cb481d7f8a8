/*
 * Cuts the byte stream sent to the printer into commands, one byte at a time. push() passes a byte
 * to whatever is in progress: data being skipped, data being collected, or a command header;
 * otherwise the byte starts something new. While a header grows, shapeOf() works out from its
 * bytes how much more belongs to it; then the header is decoded, or its data is dropped or
 * gathered into the command. A command comes back from the push() of its last byte. Until then,
 * and for commands the model ignores, the result is nullopt.
 */
#include "virtual_printer_parser.h"

#include "printer_bytes.h"
#include "virtual_printer_receipt.h"

#include <QByteArrayView>

#include <algorithm>
#include <utility>

namespace {

using namespace PrinterBytes;

// How much of the stream the command being collected covers. Commands the
// model ignores still have to be consumed whole, or their parameters and
// image data would come out as printed text.
struct Shape
{
    enum class Kind {
        NeedMore,     // the header does not tell yet
        Complete,     // the header is the whole command
        SkipData,     // the header is done; `length` data bytes follow
        SkipToNul,    // data follows up to a NUL, at most `length` bytes
        Collect,      // the header is done; `length` data bytes follow that print
        CollectToNul, // printed data follows up to a NUL, at most `length` bytes
        NotACommand,  // the introducer starts nothing: drop it, keep the byte
    };
    Kind kind = Kind::NeedMore;
    qint64 length = 0;
};

Shape needMore()
{
    return {Shape::Kind::NeedMore, 0};
}
// Data beyond what the paper can show is dropped as it comes.
constexpr qsizetype kMaxBarCodeBytes = 255;
constexpr qsizetype kMaxSymbolBytes = 7200;     // a QR code holds at most 7089 digits
constexpr qsizetype kMaxGraphicsBytes = 0xFFFF; // all that pL pH can announce
constexpr qsizetype kHeadRowBytes = kHeadDots / 8;

// The length counts the whole command, introducer included: ESC E n is 3. Sizes are asked after
// each added byte, so a header stops exactly at its length.
Shape fixedLength(QByteArrayView header, qsizetype length)
{
    return header.size() < length ? needMore() : Shape{Shape::Kind::Complete, 0};
}
// The length is passed as a function because its bytes may not have arrived; it is called only
// once the header is complete. For 1D 28 41 02 00 the header is 5 bytes and two more are skipped.
Shape withData(QByteArrayView header, qsizetype headerLength, const auto &dataLength)
{
    if (header.size() < headerLength)
        return needMore();
    const qint64 data = dataLength();
    return data > 0 ? Shape{Shape::Kind::SkipData, data} : Shape{Shape::Kind::Complete, 0};
}
// Like withData, for data that prints: it is collected, even when empty.
Shape withPrintedData(QByteArrayView header, qsizetype headerLength, const auto &dataLength)
{
    if (header.size() < headerLength)
        return needMore();
    return {Shape::Kind::Collect, dataLength()};
}

uint8_t byteAt(QByteArrayView bytes, qsizetype index)
{
    return uint8_t(bytes[index]);
}
// Low byte first: 2C 01 is 44 + 256 * 1 = 300.
qint64 word(QByteArrayView bytes, qsizetype low)
{
    return byteAt(bytes, low) + 256 * qint64(byteAt(bytes, low + 1));
}

// The caller has made sure of two bytes. A code not listed takes just those two, and bytes after
// it are handled as fresh input, so a command with parameters needs its length here even when the
// model ignores it.
Shape escShape(QByteArrayView h)
{
    switch (byteAt(h, 1)) {
    case '!':
    case '-':
    case '%':
    case '3':
    case '=':
    case '?':
    case 'E':
    case 'G':
    case 'J':
    case 'K':
    case 'M':
    case 'R':
    case 'T':
    case 'U':
    case 'V':
    case 'a':
    case 'd':
    case 'e':
    case 'r':
    case 't':
    case 'u':
    case 'v':
    case '{':
    case ' ':
        return fixedLength(h, 3);
    case '$':
    case '\\':
    case 'c':
        return fixedLength(h, 4);
    case '&': // the character definitions after it cannot be sized up front
    case 'p':
        return fixedLength(h, 5);
    case 'W':
        return fixedLength(h, 10);
    case 'D':
        // The NUL counts among the 33 bytes. When it does not come, skipping ends after 33 bytes
        // and what follows is read normally.
        return {Shape::Kind::SkipToNul, 33};
    case '*':
        return withPrintedData(h, 5, [&] {
            // Modes 0 and 1 send one byte per column, the others three: mode 33 with a width of
            // 300 is followed by 900 bytes.
            const uint8_t mode = byteAt(h, 2);
            return word(h, 3) * ((mode == 0 || mode == 1) ? 1 : 3);
        });
    case '(':
        return withData(h, 5, [&] { return word(h, 3); });
    default:
        return fixedLength(h, 2);
    }
}

Shape gsShape(QByteArrayView h)
{
    switch (byteAt(h, 1)) {
    case 'V':
        if (h.size() < 3)
            return needMore();
        switch (byteAt(h, 2)) {
        case 0x41:
        case 0x42:
        case 0x61:
        case 0x62:
        case 0x67:
        case 0x68:
            return fixedLength(h, 4);
        default:
            return fixedLength(h, 3);
        }
    case 'g':
        return fixedLength(h, 6);
    case '!':
    case '/':
    case 'B':
    case 'E':
    case 'H':
    case 'I':
    case 'T':
    case 'a':
    case 'b':
    case 'f':
    case 'h':
    case 'j':
    case 'r':
    case 'w':
        return fixedLength(h, 3);
    case '$':
    case 'L':
    case 'P':
    case 'W':
    case '\\':
        return fixedLength(h, 4);
    case '^':
        return fixedLength(h, 5);
    case 'k':
        if (h.size() < 3)
            return needMore();
        // Two forms: for m up to 6 the data ends at a NUL, above that a fourth byte gives its
        // length. 1D 6B 49 05 is followed by exactly 5 bytes.
        if (byteAt(h, 2) <= 6)
            return {Shape::Kind::CollectToNul, kMaxBarCodeBytes + 1};
        return withPrintedData(h, 4, [&] { return qint64(byteAt(h, 3)); });
    case 'v':
        // Width in bytes times rows, so 48 by 24 is 1152 bytes. The product can reach 65535 *
        // 65535 = 4294836225, which is why lengths are 64-bit. Until the third byte is here, both
        // branches ask for more.
        if (h.size() >= 3 && byteAt(h, 2) == 0x30)
            return withPrintedData(h, 8, [&] { return word(h, 4) * word(h, 6); });
        return withData(h, 8, [&] { return word(h, 4) * word(h, 6); });
    case '(':
        if (h.size() >= 3 && (byteAt(h, 2) == 'k' || byteAt(h, 2) == 'L'))
            return withPrintedData(h, 5, [&] { return word(h, 3); });
        return withData(h, 5, [&] { return word(h, 3); });
    case '8':
        return withData(h, 7, [&] { return word(h, 3) + 65536 * word(h, 5); });
    case '*':
        return withData(h, 4, [&] { return qint64(byteAt(h, 2)) * byteAt(h, 3) * 8; });
    default:
        return fixedLength(h, 2);
    }
}

// FS commands are only measured, so that their bytes do not print; finishCommand() returns nothing
// for them.
Shape fsShape(QByteArrayView h)
{
    switch (byteAt(h, 1)) {
    case '!':
    case '-':
    case '?':
    case 'C':
    case 'W':
        return fixedLength(h, 3);
    case 'S':
    case 'p':
        return fixedLength(h, 4);
    case '(':
        return withData(h, 5, [&] { return word(h, 3); });
    default:
        return fixedLength(h, 2);
    }
}

Shape dleShape(QByteArrayView h)
{
    switch (byteAt(h, 1)) {
    case kEot:
    case kEnq:
        return fixedLength(h, 3);
    case kDc4:
        return fixedLength(h, 5);
    default:
        return {Shape::Kind::NotACommand, 0};
    }
}

Shape shapeOf(QByteArrayView h)
{
    if (h.size() < 2)
        return needMore();
    const uint8_t introducer = byteAt(h, 0);
    // DLE is followed by control bytes of its own (EOT, ENQ, DC4), so it has to be handled before
    // the test for control bytes below, which would reject them.
    if (introducer == kDle)
        return dleShape(h);
    // A control byte right after ESC, GS or FS starts no command of theirs;
    // taking it as one would swallow e.g. the ESC of the next command.
    if (byteAt(h, 1) < 0x20)
        return {Shape::Kind::NotACommand, 0};
    switch (introducer) {
    case kEsc:
        return escShape(h);
    case kGs:
        return gsShape(h);
    default:
        return fsShape(h);
    }
}

PrinterCommand command(PrinterCommand::Kind kind, uint8_t value = 0)
{
    PrinterCommand c;
    c.kind = kind;
    c.value = value;
    return c;
}

std::optional<PrinterCommand> cut(bool partial, bool feedToCutter)
{
    PrinterCommand c = command(PrinterCommand::Kind::Cut);
    c.partialCut = partial;
    c.feedToCutter = feedToCutter;
    return c;
}

std::optional<PrinterCommand> decodeEsc(QByteArrayView h)
{
    using Kind = PrinterCommand::Kind;
    switch (byteAt(h, 1)) {
    case '@':
        return command(Kind::Initialize);
    case '!':
        return command(Kind::PrintMode, byteAt(h, 2));
    case 'd':
        return command(Kind::FeedLines, byteAt(h, 2));
    case 'E':
        return command(Kind::Emphasize, byteAt(h, 2));
    case '-':
        return command(Kind::Underline, byteAt(h, 2));
    case 't':
        return command(Kind::CodeTable, byteAt(h, 2));
    case '3':
        return command(Kind::LineSpacing, byteAt(h, 2));
    case 'J':
        return command(Kind::FeedDots, byteAt(h, 2));
    case '2': {
        PrinterCommand c = command(Kind::LineSpacing);
        c.isDefault = true;
        return c;
    }
    case 'a': {
        // The two low bits are the value in either form: '2' is 0x32, and 0x32 & 0x03 is 2. Any
        // other n is ignored.
        const uint8_t n = byteAt(h, 2);
        // 0-2 and their ASCII digits select the same justification.
        if (n <= 2 || (n >= '0' && n <= '2'))
            return command(Kind::Justify, n & 0x03);
        return std::nullopt;
    }
    case 'i':
        return cut(false, false); // older single-byte cut commands
    case 'm':
        return cut(true, false);
    default:
        return std::nullopt;
    }
}

std::optional<PrinterCommand> decodeGs(QByteArrayView h)
{
    using Kind = PrinterCommand::Kind;
    switch (byteAt(h, 1)) {
    case 'V':
        switch (byteAt(h, 2)) {
        case 0x00:
        case 0x30:
            return cut(false, false);
        case 0x01:
        case 0x31:
            return cut(true, false);
        case 0x41:
            return cut(false, true);
        case 0x42:
            return cut(true, true);
        default:
            return std::nullopt;
        }
    // The layout is 1D 67 fn 00 nL nH, where fn 32 asks for a counter and 30 resets it. 1D 67 32
    // 00 14 00 therefore asks for counter 20.
    case 'g': {
        if (byteAt(h, 3) != 0x00)
            return std::nullopt;
        const uint8_t function = byteAt(h, 2);
        if (function != 0x32 && function != 0x30)
            return std::nullopt;
        PrinterCommand c = command(function == 0x32 ? Kind::TransmitCounter : Kind::ResetCounter);
        c.counter = int32_t(word(h, 4));
        return c;
    }
    case 'a':
        return command(Kind::AutoStatusBack, byteAt(h, 2));
    case kTransmitStatus: {
        const uint8_t n = byteAt(h, 2);
        // 1-2 and their ASCII digits select the same status.
        if (n == 1 || n == 2 || n == '1' || n == '2')
            return command(Kind::TransmitStatus, n & 0x03);
        return std::nullopt;
    }
    case kPrinterId:
        return command(Kind::TransmitPrinterId, byteAt(h, 2));
    case 'B':
        return command(Kind::Reverse, byteAt(h, 2));
    case '!':
        return command(Kind::CharacterSize, byteAt(h, 2));
    case 'h':
        return command(Kind::BarCodeHeight, byteAt(h, 2));
    case 'H':
        return command(Kind::BarCodeText, byteAt(h, 2));
    case 'w':
        return command(Kind::BarCodeModule, byteAt(h, 2));
    default:
        return std::nullopt;
    }
}

// The command whose data follows `header`, with the sizes from its header.
PrinterCommand commandWithData(QByteArrayView h)
{
    using Kind = PrinterCommand::Kind;
    // ESC * is the only ESC command whose data is collected, so the introducer alone identifies
    // it. Its width counts columns, while that of a raster image counts bytes per row.
    if (byteAt(h, 0) == kEsc) { // 1B 2A m nL nH
        PrinterCommand c = command(Kind::BitImage, byteAt(h, 2));
        c.width = int(word(h, 3));
        return c;
    }
    switch (byteAt(h, 1)) {
    case 'v': { // 1D 76 30 m xL xH yL yH
        PrinterCommand c = command(Kind::RasterImage, byteAt(h, 3));
        c.width = int(word(h, 4));
        c.height = int(word(h, 6));
        return c;
    }
    case 'k': // 1D 6B m [n]
        return command(Kind::BarCode, byteAt(h, 2));
    // Relies on gsShape() collecting just k and L here; another collected function would be taken
    // for a symbol.
    default: // 1D 28 6B pL pH or 1D 28 4C pL pH
        return command(byteAt(h, 2) == 'L' ? Kind::Graphics : Kind::Symbol);
    }
}

} // namespace

// At most one of the four states is active, since the header is emptied before skipping or
// collecting begins. Data is tested first so that an ESC or GS inside an image is not taken for a
// command.
std::optional<PrinterCommand> VirtualPrinterParser::push(uint8_t byte)
{
    if (m_skipRemaining > 0) {
        --m_skipRemaining;
        return std::nullopt;
    }
    if (m_skipUntilNulLeft > 0) {
        m_skipUntilNulLeft = (byte == 0x00) ? 0 : m_skipUntilNulLeft - 1;
        return std::nullopt;
    }
    if (m_collecting)
        return collect(byte);
    return m_header.isEmpty() ? startWith(byte) : continueCommand(byte);
}

void VirtualPrinterParser::reset()
{
    m_header.clear();
    m_skipRemaining = 0;
    m_skipUntilNulLeft = 0;
    m_collecting.reset();
}

bool VirtualPrinterParser::inCommand() const
{
    return !m_header.isEmpty() || m_skipRemaining > 0 || m_skipUntilNulLeft > 0 ||
           m_collecting.has_value();
}

// A length of -1 means data up to a NUL. The limit set per kind bounds what is kept: counted data
// beyond it is still taken from the stream.
std::optional<PrinterCommand> VirtualPrinterParser::startCollecting(const QByteArray &header,
                                                                    qint64 length)
{
    Collecting c;
    c.command = commandWithData(header);
    c.remaining = length;
    switch (c.command.kind) {
    case PrinterCommand::Kind::RasterImage:
        // Dots beyond the head's width never reach the paper.
        c.rowBytes = c.command.width;
        // A row wider than the head is cut down here and the command's width is set to what is
        // kept, so width times height matches the collected data.
        c.keepPerRow = std::min<qint64>(c.rowBytes, kHeadRowBytes);
        c.limit = qsizetype(c.keepPerRow * c.command.height);
        c.command.width = int(c.keepPerRow);
        break;
    case PrinterCommand::Kind::BitImage:
        c.limit = kHeadDots * 3;
        break;
    case PrinterCommand::Kind::BarCode:
        c.limit = kMaxBarCodeBytes;
        break;
    case PrinterCommand::Kind::Graphics:
        c.limit = kMaxGraphicsBytes;
        break;
    default:
        c.limit = kMaxSymbolBytes;
        break;
    }
    c.command.data.reserve(std::min<qsizetype>(c.limit, qsizetype(std::max<qint64>(length, 0))));
    // No data byte will come to finish this one. Waiting would swallow the first byte of the next
    // command.
    if (length == 0)
        return c.command;
    m_collecting = std::move(c);
    return std::nullopt;
}

std::optional<PrinterCommand> VirtualPrinterParser::collect(uint8_t byte)
{
    // The reference is dead once m_collecting is exchanged or reset, so each of those is followed
    // by a return.
    Collecting &c = *m_collecting;
    if (c.remaining < 0) { // up to a NUL
        if (byte == 0x00)
            return std::exchange(m_collecting, std::nullopt)->command;
        // 255 bytes are kept; a 256th that is not NUL drops the command and itself, and the stream
        // goes on as ordinary input.
        if (c.command.data.size() >= c.limit) {
            m_collecting.reset(); // no NUL in time: not a bar code after all
            return std::nullopt;
        }
        c.command.data.append(char(byte));
        return std::nullopt;
    }
    // Raster rows are trimmed by position: with 100-byte rows of which 80 are kept, index 179 (79
    // in its row) stays and index 180 goes. Other kinds are cut off at the limit.
    const bool kept =
        c.rowBytes > 0 ? (c.index % c.rowBytes) < c.keepPerRow : c.command.data.size() < c.limit;
    if (kept && c.command.data.size() < c.limit)
        c.command.data.append(char(byte));
    ++c.index;
    // Dropped bytes count too, which keeps the parser in step with the stream.
    if (--c.remaining > 0)
        return std::nullopt;
    return std::exchange(m_collecting, std::nullopt)->command;
}

std::optional<PrinterCommand> VirtualPrinterParser::startWith(uint8_t byte)
{
    switch (byte) {
    case kEsc:
    case kGs:
    case kFs:
    case kDle:
        m_header.append(char(byte));
        return std::nullopt;
    case kLf:
        return command(PrinterCommand::Kind::LineFeed);
    default:
        // Bytes from 0x80 up are characters as well. A CR is ignored, so CR LF feeds one line.
        if (byte >= 0x20)
            return command(PrinterCommand::Kind::Character, byte);
        return std::nullopt; // other control bytes do nothing on this model
    }
}

std::optional<PrinterCommand> VirtualPrinterParser::continueCommand(uint8_t byte)
{
    m_header.append(char(byte));
    const Shape shape = shapeOf(m_header);
    switch (shape.kind) {
    case Shape::Kind::NeedMore:
        return std::nullopt;
    case Shape::Kind::Complete:
        return finishCommand();
    case Shape::Kind::SkipData:
        m_header.clear();
        m_skipRemaining = shape.length;
        return std::nullopt;
    case Shape::Kind::SkipToNul:
        m_header.clear();
        m_skipUntilNulLeft = int(shape.length);
        return std::nullopt;
    case Shape::Kind::Collect:
        return startCollecting(std::exchange(m_header, {}), shape.length);
    case Shape::Kind::CollectToNul: {
        const QByteArray header = std::exchange(m_header, {});
        // With -1 nothing can be finished yet, so the result is dropped.
        startCollecting(header, -1);
        return std::nullopt;
    }
    case Shape::Kind::NotACommand:
        // Only the introducer is lost. In 1B 1B 40 the second ESC starts over and the 40 then
        // completes ESC @, which initializes.
        m_header.clear();
        return startWith(byte);
    }
    return std::nullopt;
}

std::optional<PrinterCommand> VirtualPrinterParser::finishCommand()
{
    const QByteArray header = std::exchange(m_header, {});
    switch (byteAt(header, 0)) {
    case kEsc:
        return decodeEsc(header);
    case kGs:
        return decodeGs(header);
    case kDle:
        if (byteAt(header, 1) == kEot)
            return command(PrinterCommand::Kind::RealTimeStatus, byteAt(header, 2));
        // DLE ENQ and DLE DC4 end here: taken off the stream, not acted on.
        return std::nullopt;
    default:
        return std::nullopt;
    }
}
