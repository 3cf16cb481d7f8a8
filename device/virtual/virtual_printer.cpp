#include "virtual_printer.h"

#include "command_hold.h"
#include "host_line.h"
#include "printer_bytes.h"
#include "printer_code_tables.h"
#include "printer_memory.h"
#include "printer_replies.h"
#include "qr_symbol_size.h"
#include "receipt_book.h"
#include "stored_graphics.h"
#include "virtual_printer_parser.h"
#include "virtual_printer_receipt.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

using namespace PrinterBytes;

constexpr int32_t kFeedLinesCode = kRollFeedLines;
constexpr int32_t kHeadEnergizingsCode = kRollHeadEnergizings;
constexpr int32_t kCarriageReturnsCode = kCarriageReturns;
constexpr int32_t kPrintedCharactersCode = kRollPrintedCharacters;
constexpr int32_t kCutsCode = kAutocutterOperations;

// Writing the counter to non-volatile memory keeps the printer from taking
// new commands for about this long.
constexpr qint64 kResetBusyMs = 50;
// Power-on settings of bar codes and QR codes.
constexpr int kDefaultBarCodeHeight = 162;
constexpr int kDefaultBarCodeModule = 3;
constexpr int kDefaultQrModule = 3;
constexpr uint8_t kUnderlineMode = 0x80; // 1B 21 bit 7

VirtualPrinter::Clock defaultClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

// The line being filled, before it prints.
struct LineInProgress
{
    QList<ReceiptRun> runs;
    QString text;
    int dots = 0;
    ReceiptAlignment alignment = ReceiptAlignment::Left;

    bool isEmpty() const { return runs.isEmpty(); }
};

struct BarCodeSettings
{
    int height = kDefaultBarCodeHeight;
    int module = kDefaultBarCodeModule;
    uint8_t textPosition = 0; // 0 none, 1 above, 2 below, 3 both
};

struct QrSettings
{
    int module = kDefaultQrModule;
    // L at power-on; function 80 stores the data, function 81 prints it.
    QrErrorCorrection level = QrErrorCorrection::L;
    QByteArray data;
};

ReceiptLine::Alignment alignmentFor(uint8_t justification)
{
    switch (justification) {
    case 1:
        return ReceiptLine::Alignment::Centre;
    case 2:
        return ReceiptLine::Alignment::Right;
    default:
        return ReceiptLine::Alignment::Left;
    }
}

// Bar code systems by 1D 6B m, m 0 to 6 (data up to a NUL) and 65 to 73.
QString barCodeName(uint8_t system)
{
    static const char *const kNames[] = {"UPC-A", "UPC-E",   "EAN13",  "EAN8",   "CODE39",
                                         "ITF",   "CODABAR", "CODE93", "CODE128"};
    const int index = system <= 6 ? system : system - 65;
    return index >= 0 && index < 9 ? QString::fromLatin1(kNames[index]) : QString();
}

// Modules (narrowest bars) a bar code of `characters` takes; fixed-length
// systems have their own, others about eleven per character plus start and stop.
int barCodeModules(uint8_t system, qsizetype characters)
{
    const int index = system <= 6 ? system : system - 65;
    switch (index) {
    case 0:
    case 2:
        return 95;
    case 1:
        return 51;
    case 3:
        return 67;
    default:
        return int(std::min<qsizetype>(characters, 255)) * 11 + 35;
    }
}

// A bit image's columns (1B 2A) as dots: 8-dot modes print each dot three
// dots tall, single density each column two dots wide.
ReceiptBitmap bitImage(uint8_t mode, int columns, const QByteArray &data, int room)
{
    const bool eightDot = mode == 0 || mode == 1;
    const int columnBytes = eightDot ? 1 : 3;
    const int xScale = (mode == 0 || mode == 32) ? 2 : 1;
    const int yScale = eightDot ? 3 : 1;
    ReceiptBitmap bitmap;
    bitmap.width = std::clamp(columns * xScale, 0, room);
    bitmap.height = 8 * columnBytes * yScale;
    bitmap.bits = QByteArray(qsizetype(bitmap.bytesPerRow()) * bitmap.height, '\0');
    for (int x = 0; x < bitmap.width; ++x) {
        const qsizetype column = x / xScale;
        for (int y = 0; y < bitmap.height; ++y) {
            const int dot = y / yScale;
            const qsizetype at = column * columnBytes + dot / 8;
            if (at < data.size() && (uchar(data[at]) & (0x80 >> (dot % 8))))
                bitmap.bits[qsizetype(y) * bitmap.bytesPerRow() + x / 8] |= char(0x80 >> (x % 8));
        }
    }
    return bitmap;
}

// Rows [top, top + rows) of a raster image (1D 76 30) as it prints: mode bit
// 0 doubles its width, bit 1 its height; what passes the head's edge is lost.
// `data` holds rowBytes bytes a row.
ReceiptBitmap rasterBand(uint8_t mode, int rowBytes, const QByteArray &data, int top, int rows)
{
    const int xScale = (mode & 1) ? 2 : 1;
    const int yScale = (mode & 2) ? 2 : 1;
    ReceiptBitmap bitmap;
    bitmap.width = std::min(rowBytes * 8 * xScale, kHeadDots);
    bitmap.height = rows;
    const qsizetype bytesPerRow = bitmap.bytesPerRow();
    bitmap.bits = QByteArray(bytesPerRow * rows, '\0');
    char *bits = bitmap.bits.data();
    for (int y = 0; y < rows; ++y) {
        const qsizetype row = qsizetype((top + y) / yScale) * rowBytes;
        const qsizetype available = std::clamp<qsizetype>(data.size() - row, 0, rowBytes);
        char *out = bits + qsizetype(y) * bytesPerRow;
        if (xScale == 1) { // the command's layout already
            std::copy_n(data.constData() + row, std::min(available, bytesPerRow), out);
            continue;
        }
        for (int x = 0; x < bitmap.width; ++x) {
            const int source = x / xScale;
            if (source / 8 < available && (uchar(data[row + source / 8]) & (0x80 >> (source % 8))))
                out[x / 8] |= char(0x80 >> (x % 8));
        }
    }
    return bitmap;
}

} // namespace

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

    ReceiptStyle style;
    uint8_t justification = 0;
    PrinterCodeTable codeTable = PrinterCodeTable::powerOn();
    int lineSpacing = kDefaultLineSpacingDots;
    BarCodeSettings barCode;
    QrSettings qr;
    std::optional<StoredGraphics> graphics; // in the print buffer (GS ( L)
    uint8_t autoStatusMask = 0;
    LineInProgress line;
    ReceiptBook receipts;

    void advance();
    void processInput(qint64 now);
    void releaseHeld(qint64 upTo);
    void dispatch(const PrinterCommand &command, qint64 tick);
    void execute(const PrinterCommand &command, qint64 tick);
    void queueReply(const std::optional<PrinterReply> &reply, qint64 tick);

    void initialize();
    void printCharacter(uint8_t byte);
    void setPrintMode(uint8_t mode);
    void setCharacterSize(uint8_t size);
    void appendRun(const QString &text, const ReceiptBitmap &image, int dots);
    void printBitImage(const PrinterCommand &command);
    void printAndFeed(int lines);
    void printAndFeedDots(int dots);
    void printLine(int feedDots);
    ReceiptLine finishLine(int feedDots);
    void printRasterImage(const PrinterCommand &command);
    void printBarCode(const PrinterCommand &command);
    void symbolFunction(const QByteArray &data);
    void graphicsFunction(const QByteArray &data);
    void printGraphics();
    void printCode(ReceiptCode code);
    void cut(const PrinterCommand &command);
    void transmitCounter(int32_t code, qint64 tick);
    void resetCounter(int32_t code, qint64 tick);
    void realTimeStatus(uint8_t which, qint64 tick);
    void transmitStatus(uint8_t which, qint64 tick);
    void transmitPrinterId(uint8_t which, qint64 tick);
    void setAutoStatusBack(uint8_t mask, qint64 tick);
};

VirtualPrinter::Private::Private(VirtualPrinterConfig c, Clock k)
    : config(std::move(c)), clock(k ? std::move(k) : defaultClock()),
      replies(config.fault, config.lateReplyMs), host(config.baud, config.idleCloseMs, clock),
      memory(config, clock), receipts(config.receiptsFolder)
{
    advancedTick = host.nowTick();
}

// Everything that has happened by now: input worked through, held commands
// run once the printer is free again, output sent as far as the line allows.
void VirtualPrinter::Private::advance()
{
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
        releaseHeld(byte->tick);
        if (const auto command = parser.push(byte->value))
            dispatch(*command, byte->tick);
    }
}

void VirtualPrinter::Private::releaseHeld(qint64 upTo)
{
    while (!host.outputWaits()) {
        const auto next = hold.takeDue(upTo);
        if (!next)
            return;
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
    if (hold.mustWait(tick)) {
        hold.hold(command, tick);
        return;
    }
    execute(command, tick);
}

void VirtualPrinter::Private::execute(const PrinterCommand &command, qint64 tick)
{
    using Kind = PrinterCommand::Kind;
    const bool printData = command.kind == Kind::Character || command.kind == Kind::LineFeed ||
                           command.kind == Kind::FeedLines || command.kind == Kind::Cut;
    if (printData && !replies.canPrint())
        return; // off line: nothing reaches the paper, nothing is counted
    switch (command.kind) {
    case Kind::Character:
        printCharacter(command.value);
        break;
    case Kind::LineFeed:
        printAndFeed(1);
        break;
    case Kind::FeedLines:
        printAndFeed(command.value);
        break;
    case Kind::Initialize:
        initialize();
        break;
    case Kind::PrintMode:
        setPrintMode(command.value);
        break;
    case Kind::Emphasize:
        style.bold = command.value & 1;
        break;
    case Kind::Underline:
        if (command.value <= 2 || (command.value >= '0' && command.value <= '2'))
            style.underline = command.value & 0x03;
        break;
    case Kind::Reverse:
        style.reverse = command.value & 1;
        break;
    case Kind::CharacterSize:
        setCharacterSize(command.value);
        break;
    case Kind::CodeTable:
        // A table this model lacks leaves the current one in force.
        codeTable = PrinterCodeTable::fromNumber(command.value).value_or(codeTable);
        break;
    case Kind::LineSpacing:
        lineSpacing = command.isDefault ? kDefaultLineSpacingDots : command.value;
        break;
    case Kind::FeedDots:
        printAndFeedDots(command.value);
        break;
    case Kind::BitImage:
        printBitImage(command);
        break;
    case Kind::RasterImage:
        printRasterImage(command);
        break;
    case Kind::BarCode:
        printBarCode(command);
        break;
    case Kind::BarCodeHeight:
        if (command.value > 0)
            barCode.height = command.value;
        break;
    case Kind::BarCodeText:
        if (command.value <= 3 || (command.value >= '0' && command.value <= '3'))
            barCode.textPosition = command.value & 0x03;
        break;
    case Kind::BarCodeModule:
        if (command.value >= 1 && command.value <= 6)
            barCode.module = command.value;
        break;
    case Kind::Symbol:
        symbolFunction(command.data);
        break;
    case Kind::Graphics:
        graphicsFunction(command.data);
        break;
    case Kind::Justify:
        justification = command.value;
        break;
    case Kind::Cut:
        cut(command);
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

void VirtualPrinter::Private::queueReply(const std::optional<PrinterReply> &reply, qint64 tick)
{
    if (!reply)
        return;
    const qint64 ready = tick + host.ticksIn(reply->delayMs);
    host.queue(reply->bytes, reply->inSequence ? host.inSequence(ready) : ready, reply->dropAfter);
}

void VirtualPrinter::Private::initialize()
{
    line = {};
    style = {};
    justification = 0;
    codeTable = PrinterCodeTable::powerOn();
    lineSpacing = kDefaultLineSpacingDots;
    barCode = {};
    qr = {};
    graphics.reset();
}

void VirtualPrinter::Private::printCharacter(uint8_t byte)
{
    const int dots = kCharacterDots * style.width;
    if (line.dots + dots > kHeadDots)
        printAndFeed(1); // a full line prints by itself, as on paper
    const QChar character = codeTable.character(byte);
    line.text += character;
    appendRun(QString(character), {}, dots);
}

// 1B 21 sets size, bold and underline at once; 1D 21 and 1B 45 change parts.
void VirtualPrinter::Private::setPrintMode(uint8_t mode)
{
    style.height = (mode & kModeDoubleHigh) ? 2 : 1;
    style.width = (mode & kModeDoubleWide) ? 2 : 1;
    style.bold = mode & kModeBold;
    style.underline = (mode & kUnderlineMode) ? 1 : 0;
}

void VirtualPrinter::Private::setCharacterSize(uint8_t size)
{
    if (size & 0x88)
        return; // no such size: the printer ignores it
    style.height = (size & 0x07) + 1;
    style.width = ((size >> 4) & 0x07) + 1;
}

void VirtualPrinter::Private::appendRun(const QString &text, const ReceiptBitmap &image, int dots)
{
    if (line.isEmpty())
        line.alignment = alignmentFor(justification);
    line.dots += dots;
    if (!text.isEmpty() && !line.runs.isEmpty() && line.runs.last().image.width == 0 &&
        line.runs.last().style == style) {
        line.runs.last().text += text;
        return;
    }
    line.runs.append(ReceiptRun{text, style, image});
}

void VirtualPrinter::Private::printBitImage(const PrinterCommand &command)
{
    const uint8_t mode = command.value;
    if (mode != 0 && mode != 1 && mode != 32 && mode != 33)
        return;
    const ReceiptBitmap image = bitImage(mode, command.width, command.data, kHeadDots - line.dots);
    if (image.width > 0)
        appendRun({}, image, image.width);
}

ReceiptLine VirtualPrinter::Private::finishLine(int feedDots)
{
    const LineInProgress printed = std::exchange(line, {});
    ReceiptLine finished;
    finished.text = printed.text;
    finished.runs = printed.runs;
    finished.alignment = printed.alignment;
    for (const ReceiptRun &run : printed.runs) {
        if (run.text.isEmpty())
            continue;
        finished.height = std::max(finished.height, run.style.height);
        finished.width = std::max(finished.width, run.style.width);
        finished.bold |= run.style.bold;
        finished.underline |= run.style.underline > 0;
        finished.reverse |= run.style.reverse;
    }
    // A line taller than its feed moves the paper by its own height.
    finished.feedDots = std::max(feedDots, finished.contentHeight());
    return finished;
}

void VirtualPrinter::Private::printLine(int feedDots)
{
    ReceiptLine printed = finishLine(feedDots);
    memory.count(kPrintedCharactersCode, uint32_t(printed.text.size()));
    memory.count(kCarriageReturnsCode, 1);
    // The head is strobed once per dot line it prints.
    memory.count(kHeadEnergizingsCode, uint32_t(printed.contentHeight()));
    receipts.record(std::move(printed));
}

// 1B 4A: the paper moves by dots, which the feed line counter does not count.
void VirtualPrinter::Private::printAndFeedDots(int dots)
{
    if (!line.isEmpty()) {
        printLine(dots);
        return;
    }
    ReceiptLine blank;
    blank.feedDots = dots;
    receipts.record(std::move(blank));
}

void VirtualPrinter::Private::printAndFeed(int lines)
{
    const bool printing = !line.isEmpty();
    if (printing)
        printLine(lineSpacing);
    const int blankLines = printing ? lines - 1 : lines;
    for (int i = 0; i < blankLines; ++i) {
        ReceiptLine blank;
        blank.alignment = alignmentFor(justification);
        blank.feedDots = lineSpacing;
        receipts.record(std::move(blank));
    }
    memory.count(kFeedLinesCode, uint32_t(lines));
}

// Images and codes act only at the start of a line, like cuts.
void VirtualPrinter::Private::printRasterImage(const PrinterCommand &command)
{
    const bool knownMode = command.value <= 3 || (command.value >= '0' && command.value <= '3');
    if (!line.isEmpty() || !knownMode)
        return;
    const uint8_t mode = command.value & 0x03;
    const int height = command.height * ((mode & 2) ? 2 : 1);
    if (command.width == 0)
        return;
    // In bands, so that a tall image is finished in parts like any long receipt.
    for (int top = 0; top < height; top += kMaxReceiptPartDots) {
        ReceiptImage band{rasterBand(mode, command.width, command.data, top,
                                     std::min(kMaxReceiptPartDots, height - top)),
                          alignmentFor(justification)};
        memory.count(kHeadEnergizingsCode, uint32_t(band.bitmap.height));
        receipts.record(std::move(band));
    }
}

void VirtualPrinter::Private::printBarCode(const PrinterCommand &command)
{
    const QString name = barCodeName(command.value);
    if (!line.isEmpty() || name.isEmpty() || command.data.isEmpty())
        return;
    const int textLines = barCode.textPosition == 3 ? 2 : (barCode.textPosition ? 1 : 0);
    ReceiptCode code;
    code.symbology = name;
    code.data = command.data;
    code.width =
        std::min(kHeadDots, barCodeModules(command.value, command.data.size()) * barCode.module);
    code.height = barCode.height + textLines * kTextLineDots;
    printCode(std::move(code));
}

// 1D 28 6B: cn 31 is a QR code; other symbols are consumed unprinted.
void VirtualPrinter::Private::symbolFunction(const QByteArray &data)
{
    constexpr uint8_t kQrCode = 0x31;
    constexpr uint8_t kModuleSize = 0x43;
    constexpr uint8_t kErrorCorrection = 0x45;
    constexpr uint8_t kStore = 0x50;
    constexpr uint8_t kPrint = 0x51;
    if (data.size() < 2 || uint8_t(data[0]) != kQrCode)
        return;
    switch (uint8_t(data[1])) {
    case kModuleSize:
        if (data.size() >= 3 && uint8_t(data[2]) >= 1 && uint8_t(data[2]) <= 16)
            qr.module = uint8_t(data[2]);
        break;
    case kErrorCorrection:
        if (data.size() >= 3)
            qr.level = qrErrorCorrectionFrom(uint8_t(data[2])).value_or(qr.level);
        break;
    case kStore:
        qr.data = data.mid(3);
        break;
    case kPrint: {
        if (!line.isEmpty() || qr.data.isEmpty())
            return;
        ReceiptCode code;
        code.symbology = QStringLiteral("QR code");
        code.data = qr.data;
        code.width = code.height =
            std::min(kHeadDots, qrModules(qr.data.size(), qr.level) * qr.module);
        printCode(std::move(code));
        break;
    }
    default:
        break;
    }
}

// 1D 28 4C with m = 48: function 112 stores raster graphics, 50 (or 2)
// prints them; other functions (downloaded and NV graphics) are consumed
// unprinted.
void VirtualPrinter::Private::graphicsFunction(const QByteArray &data)
{
    constexpr uint8_t kGraphicsGroup = 0x30;
    constexpr uint8_t kStore = 0x70;
    constexpr uint8_t kPrint = 0x32;
    constexpr uint8_t kPrintShort = 0x02;
    if (data.size() < 2 || uint8_t(data[0]) != kGraphicsGroup)
        return;
    switch (uint8_t(data[1])) {
    case kStore:
        // Data this printer cannot print leaves the buffer as it was.
        if (auto stored = storedGraphicsFrom(data))
            graphics = std::move(stored);
        break;
    case kPrint:
    case kPrintShort:
        printGraphics();
        break;
    default:
        break;
    }
}

// Like a raster image: only at the start of a line, in bands so that a
// tall picture is finished in parts like any long receipt.
void VirtualPrinter::Private::printGraphics()
{
    if (!line.isEmpty() || !graphics)
        return;
    const StoredGraphics printed = *std::exchange(graphics, std::nullopt);
    const int height = printed.printedHeight();
    for (int top = 0; top < height; top += kMaxReceiptPartDots) {
        ReceiptImage band{graphicsBand(printed, top, std::min(kMaxReceiptPartDots, height - top)),
                          alignmentFor(justification)};
        memory.count(kHeadEnergizingsCode, uint32_t(band.bitmap.height));
        receipts.record(std::move(band));
    }
}

void VirtualPrinter::Private::printCode(ReceiptCode code)
{
    code.alignment = alignmentFor(justification);
    memory.count(kHeadEnergizingsCode, uint32_t(code.height));
    receipts.record(std::move(code));
}

void VirtualPrinter::Private::cut(const PrinterCommand &command)
{
    if (!line.isEmpty())
        return; // cuts act only at the start of a line
    if (!config.cutter) {
        memory.save(); // the receipt ends here all the same
        return;        // a printer without a cutter only feeds
    }
    memory.count(kCutsCode, 1);
    receipts.record(ReceiptCut{command.partialCut});
    receipts.finish();
    memory.save(); // a sim that dies later keeps what it counted up to here
}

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
    if (!line.isEmpty())
        return;
    if (!memory.reset(code, host.msAt(tick)))
        return; // life-time and unknown counters: ignored without a word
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
    // Turning it on sends the current status once, as printers do.
    if (autoStatusMask == 0 && mask != 0)
        queueReply(replies.autoStatusBlock(), tick);
    autoStatusMask = mask;
}

VirtualPrinter::VirtualPrinter(VirtualPrinterConfig config, Clock clock)
    : d(std::make_unique<Private>(std::move(config), std::move(clock)))
{}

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
    d->advance();
    d->host.receive(bytes);
    d->advance();
}

QByteArray VirtualPrinter::takeOutput()
{
    d->advance();
    return d->host.takeTransmitted();
}

qint64 VirtualPrinter::msUntilNextOutput()
{
    d->advance();
    if (d->host.hasTransmitted())
        return 0;
    std::optional<qint64> next = d->host.nextDueTick();
    if (const auto heldDue = d->hold.nextDueTick(); heldDue && !d->host.outputWaits())
        next = next ? std::min(*next, *heldDue) : *heldDue;
    return next ? d->host.msUntil(*next) : -1;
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
    if (d->host.backlog() == 0)
        d->parser.reset(); // a command the last host left half sent is not the new host's
    d->receipts.finish();  // the last host's receipt ends with it
}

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

QString VirtualPrinter::takeReceipt()
{
    d->advance();
    const QString text = d->receipts.takeAll();
    d->receipts.finish();
    d->memory.save();
    return text;
}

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

void VirtualPrinter::releaseState()
{
    if (!holdsState())
        return;
    d->advance();
    d->memory.release();
}

bool VirtualPrinter::holdsState() const
{
    return d->memory.holdsStateFile();
}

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
