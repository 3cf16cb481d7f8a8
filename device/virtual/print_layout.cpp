#include "print_layout.h"

#include "printer_bytes.h"

#include <algorithm>
#include <utility>

namespace {

using namespace PrinterBytes;

constexpr uint8_t kUnderlineMode = 0x80; // 1B 21 bit 7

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
ReceiptBitmap bitImageBitmap(uint8_t mode, int columns, const QByteArray &data, int room)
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

Printed PrintLayout::take()
{
    return std::exchange(m_printed, {});
}

bool PrintLayout::atLineStart() const
{
    return m_line.isEmpty();
}

Printed PrintLayout::character(uint8_t byte)
{
    printCharacter(byte);
    return take();
}

Printed PrintLayout::feedLines(int lines)
{
    printAndFeed(lines);
    return take();
}

Printed PrintLayout::feedDots(int dots)
{
    printAndFeedDots(dots);
    return take();
}

Printed PrintLayout::bitImage(const PrinterCommand &command)
{
    printBitImage(command);
    return take();
}

Printed PrintLayout::rasterImage(const PrinterCommand &command)
{
    printRasterImage(command);
    return take();
}

Printed PrintLayout::barCode(const PrinterCommand &command)
{
    printBarCode(command);
    return take();
}

Printed PrintLayout::symbol(const QByteArray &data)
{
    symbolFunction(data);
    return take();
}

Printed PrintLayout::graphics(const QByteArray &data)
{
    graphicsFunction(data);
    return take();
}

void PrintLayout::setEmphasis(uint8_t n)
{
    m_style.bold = n & 1;
}

void PrintLayout::setUnderline(uint8_t n)
{
    if (n <= 2 || (n >= '0' && n <= '2'))
        m_style.underline = n & 0x03;
}

void PrintLayout::setReverse(uint8_t n)
{
    m_style.reverse = n & 1;
}

void PrintLayout::setCodeTable(uint8_t n)
{
    // A table this model lacks leaves the current one in force.
    m_codeTable = PrinterCodeTable::fromNumber(n).value_or(m_codeTable);
}

void PrintLayout::setLineSpacing(const PrinterCommand &command)
{
    m_lineSpacing = command.isDefault ? kDefaultLineSpacingDots : command.value;
}

void PrintLayout::setJustification(uint8_t n)
{
    m_justification = n;
}

void PrintLayout::setBarCodeHeight(uint8_t dots)
{
    if (dots > 0)
        m_barCode.height = dots;
}

void PrintLayout::setBarCodeText(uint8_t n)
{
    if (n <= 3 || (n >= '0' && n <= '3'))
        m_barCode.textPosition = n & 0x03;
}

void PrintLayout::setBarCodeModule(uint8_t dots)
{
    if (dots >= 1 && dots <= 6)
        m_barCode.module = dots;
}

void PrintLayout::initialize()
{
    m_line = {};
    m_style = {};
    m_justification = 0;
    m_codeTable = PrinterCodeTable::powerOn();
    m_lineSpacing = kDefaultLineSpacingDots;
    m_barCode = {};
    m_qr = {};
    m_graphics.reset();
}

void PrintLayout::printCharacter(uint8_t byte)
{
    const int dots = kCharacterDots * m_style.width;
    if (m_line.dots + dots > kHeadDots)
        printAndFeed(1); // a full m_line prints by itself, as on paper
    const QChar character = m_codeTable.character(byte);
    m_line.text += character;
    appendRun(QString(character), {}, dots);
}

// 1B 21 sets size, bold and underline at once; 1D 21 and 1B 45 change parts.
void PrintLayout::setPrintMode(uint8_t mode)
{
    m_style.height = (mode & kModeDoubleHigh) ? 2 : 1;
    m_style.width = (mode & kModeDoubleWide) ? 2 : 1;
    m_style.bold = mode & kModeBold;
    m_style.underline = (mode & kUnderlineMode) ? 1 : 0;
}

void PrintLayout::setCharacterSize(uint8_t size)
{
    if (size & 0x88)
        return; // no such size: the printer ignores it
    m_style.height = (size & 0x07) + 1;
    m_style.width = ((size >> 4) & 0x07) + 1;
}

void PrintLayout::appendRun(const QString &text, const ReceiptBitmap &image, int dots)
{
    if (m_line.isEmpty())
        m_line.alignment = alignmentFor(m_justification);
    m_line.dots += dots;
    if (!text.isEmpty() && !m_line.runs.isEmpty() && m_line.runs.last().image.width == 0 &&
        m_line.runs.last().style == m_style) {
        m_line.runs.last().text += text;
        return;
    }
    m_line.runs.append(ReceiptRun{text, m_style, image});
}

void PrintLayout::printBitImage(const PrinterCommand &command)
{
    const uint8_t mode = command.value;
    if (mode != 0 && mode != 1 && mode != 32 && mode != 33)
        return;
    const ReceiptBitmap image =
        bitImageBitmap(mode, command.width, command.data, kHeadDots - m_line.dots);
    if (image.width > 0)
        appendRun({}, image, image.width);
}

ReceiptLine PrintLayout::finishLine(int feedDots)
{
    const LineInProgress printed = std::exchange(m_line, {});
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
    // A m_line taller than its feed moves the paper by its own height.
    finished.feedDots = std::max(feedDots, finished.contentHeight());
    return finished;
}

void PrintLayout::printLine(int feedDots)
{
    ReceiptLine printed = finishLine(feedDots);
    m_printed.printedCharacters += uint32_t(printed.text.size());
    m_printed.carriageReturns += 1;
    // The head is strobed once per dot m_line it prints.
    m_printed.headEnergizings += uint32_t(printed.contentHeight());
    m_printed.entries.append(std::move(printed));
}

// 1B 4A: the paper moves by dots, which the feed m_line counter does not count.
void PrintLayout::printAndFeedDots(int dots)
{
    if (!m_line.isEmpty()) {
        printLine(dots);
        return;
    }
    ReceiptLine blank;
    blank.feedDots = dots;
    m_printed.entries.append(std::move(blank));
}

void PrintLayout::printAndFeed(int lines)
{
    const bool printing = !m_line.isEmpty();
    if (printing)
        printLine(m_lineSpacing);
    const int blankLines = printing ? lines - 1 : lines;
    for (int i = 0; i < blankLines; ++i) {
        ReceiptLine blank;
        blank.alignment = alignmentFor(m_justification);
        blank.feedDots = m_lineSpacing;
        m_printed.entries.append(std::move(blank));
    }
    m_printed.feedLines += uint32_t(lines);
}

// Images and codes act only at the start of a m_line, like cuts.
void PrintLayout::printRasterImage(const PrinterCommand &command)
{
    const bool knownMode = command.value <= 3 || (command.value >= '0' && command.value <= '3');
    if (!m_line.isEmpty() || !knownMode)
        return;
    const uint8_t mode = command.value & 0x03;
    const int height = command.height * ((mode & 2) ? 2 : 1);
    if (command.width == 0)
        return;
    // In bands, so that a tall image is finished in parts like any long receipt.
    for (int top = 0; top < height; top += kMaxReceiptPartDots) {
        ReceiptImage band{rasterBand(mode, command.width, command.data, top,
                                     std::min(kMaxReceiptPartDots, height - top)),
                          alignmentFor(m_justification)};
        m_printed.headEnergizings += uint32_t(band.bitmap.height);
        m_printed.entries.append(std::move(band));
    }
}

void PrintLayout::printBarCode(const PrinterCommand &command)
{
    const QString name = barCodeName(command.value);
    if (!m_line.isEmpty() || name.isEmpty() || command.data.isEmpty())
        return;
    const int textLines = m_barCode.textPosition == 3 ? 2 : (m_barCode.textPosition ? 1 : 0);
    ReceiptCode code;
    code.symbology = name;
    code.data = command.data;
    code.width =
        std::min(kHeadDots, barCodeModules(command.value, command.data.size()) * m_barCode.module);
    code.height = m_barCode.height + textLines * kTextLineDots;
    printCode(std::move(code));
}

// 1D 28 6B: cn 31 is a QR code; other symbols are consumed unprinted.
void PrintLayout::symbolFunction(const QByteArray &data)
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
            m_qr.module = uint8_t(data[2]);
        break;
    case kErrorCorrection:
        if (data.size() >= 3)
            m_qr.level = qrErrorCorrectionFrom(uint8_t(data[2])).value_or(m_qr.level);
        break;
    case kStore:
        m_qr.data = data.mid(3);
        break;
    case kPrint: {
        if (!m_line.isEmpty() || m_qr.data.isEmpty())
            return;
        ReceiptCode code;
        code.symbology = QStringLiteral("QR code");
        code.data = m_qr.data;
        code.width = code.height =
            std::min(kHeadDots, qrModules(m_qr.data.size(), m_qr.level) * m_qr.module);
        printCode(std::move(code));
        break;
    }
    default:
        break;
    }
}

// 1D 28 4C with m = 48: function 112 stores raster m_graphics, 50 (or 2)
// prints them; other functions (downloaded and NV m_graphics) are consumed
// unprinted.
void PrintLayout::graphicsFunction(const QByteArray &data)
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
            m_graphics = std::move(stored);
        break;
    case kPrint:
    case kPrintShort:
        printGraphics();
        break;
    default:
        break;
    }
}

// Like a raster image: only at the start of a m_line, in bands so that a
// tall picture is finished in parts like any long receipt.
void PrintLayout::printGraphics()
{
    if (!m_line.isEmpty() || !m_graphics)
        return;
    const StoredGraphics printed = *std::exchange(m_graphics, std::nullopt);
    const int height = printed.printedHeight();
    for (int top = 0; top < height; top += kMaxReceiptPartDots) {
        ReceiptImage band{graphicsBand(printed, top, std::min(kMaxReceiptPartDots, height - top)),
                          alignmentFor(m_justification)};
        m_printed.headEnergizings += uint32_t(band.bitmap.height);
        m_printed.entries.append(std::move(band));
    }
}

void PrintLayout::printCode(ReceiptCode code)
{
    code.alignment = alignmentFor(m_justification);
    m_printed.headEnergizings += uint32_t(code.height);
    m_printed.entries.append(std::move(code));
}
