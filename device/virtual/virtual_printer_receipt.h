#pragma once

// What the virtual printer put on paper, as data: the receipt is a list of
// entries (text lines, raster images, bar and 2D codes, cuts) measured in
// printer dots, so that the plain-text form below and a picture drawn from it
// (receipt_picture.h) show the same paper.
//
// The paper: a head of kHeadDots dots, on which the 12 x 24 dot font gives
// kReceiptColumns columns, with kPaperMarginDots of bare paper on each side.

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <variant>

inline constexpr int kReceiptColumns = 42;
inline constexpr int kCharacterDots = 12;          // width of a character cell at width x1
inline constexpr int kTextLineDots = 24;           // height of a character at height x1
inline constexpr int kHeadDots = 512;              // 72 mm at 180 dots per inch
inline constexpr int kPaperMarginDots = 28;        // (80 mm - 72 mm) / 2
inline constexpr int kDefaultLineSpacingDots = 30; // 1/6 inch

// A receipt that runs on without a cut is finished in parts, as paper simply
// goes on: what is held for one, and the picture drawn of it, stay within
// these whatever the host sends. An image taller than a part prints in bands.
inline constexpr qsizetype kMaxReceiptPartBytes = 1 << 20; // as receiptEntryBytes counts
inline constexpr int kMaxReceiptPartDots = 4096;           // paper, about 58 cm
inline constexpr qsizetype kMaxReceiptPartEntries = 1000;

enum class ReceiptAlignment { Left, Centre, Right };

// How characters print: 1B 21, 1B 45, 1B 2D, 1D 42 and 1D 21 together.
struct ReceiptStyle
{
    int height = 1; // times the font's 24 dots, 1 to 8
    int width = 1;  // times its 12 dots, 1 to 8
    bool bold = false;
    int underline = 0; // line thickness in dots: 0, 1 or 2
    bool reverse = false;

    bool operator==(const ReceiptStyle &) const = default;
};

// Dots in the layout of the raster command: rows from the top, each
// bytesPerRow() bytes with the leftmost dot in the most significant bit.
struct ReceiptBitmap
{
    int width = 0;
    int height = 0;
    QByteArray bits;

    int bytesPerRow() const { return (width + 7) / 8; }
    bool dot(int x, int y) const
    {
        const qsizetype at = qsizetype(y) * bytesPerRow() + x / 8;
        return at < bits.size() && (uchar(bits[at]) & (0x80 >> (x % 8)));
    }
    bool operator==(const ReceiptBitmap &) const = default;
};

// Characters of one style, or a bit image sent in the line (then text is empty).
struct ReceiptRun
{
    QString text;
    ReceiptStyle style;
    ReceiptBitmap image;
};

struct ReceiptLine
{
    using Alignment = ReceiptAlignment;

    QString text;           // the line's characters
    QList<ReceiptRun> runs; // the same, split where the style changes; none for a blank line
    Alignment alignment = Alignment::Left;
    // The largest size and every emphasis any character of the line has.
    int height = 1;
    int width = 1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    int feedDots = kDefaultLineSpacingDots; // paper the line takes

    int dots() const;          // its width on the head
    int contentHeight() const; // the dot lines the head strobes for it
};

// A raster image (1D 76 30), scaled as its mode prints it.
struct ReceiptImage
{
    ReceiptBitmap bitmap;
    ReceiptAlignment alignment = ReceiptAlignment::Left;
};

// A bar code or 2D code, kept as its kind and data; width and height are the
// dots it takes on paper (an estimate for 2D codes).
struct ReceiptCode
{
    QString symbology; // "CODE39", "QR code", ...
    QByteArray data;
    int width = 0;
    int height = 0;
    ReceiptAlignment alignment = ReceiptAlignment::Left;
};

struct ReceiptCut
{
    bool partial = false;
};

using ReceiptEntry = std::variant<ReceiptLine, ReceiptImage, ReceiptCode, ReceiptCut>;
using Receipt = QList<ReceiptEntry>;

inline int ReceiptLine::dots() const
{
    int total = 0;
    for (const ReceiptRun &run : runs)
        total += run.image.width + int(run.text.size()) * kCharacterDots * run.style.width;
    return total;
}

inline int ReceiptLine::contentHeight() const
{
    int tallest = 0;
    for (const ReceiptRun &run : runs)
        tallest = std::max(tallest, run.text.isEmpty() ? run.image.height
                                                       : kTextLineDots * run.style.height);
    return tallest;
}

// The paper an entry takes, in dot lines (a cut takes none).
inline int receiptEntryHeight(const ReceiptEntry &entry)
{
    if (const auto *line = std::get_if<ReceiptLine>(&entry))
        return line->feedDots;
    if (const auto *image = std::get_if<ReceiptImage>(&entry))
        return image->bitmap.height;
    if (const auto *code = std::get_if<ReceiptCode>(&entry))
        return code->height;
    return 0;
}

// The memory an entry takes, roughly: its data plus a fixed cost per entry and run.
qsizetype receiptEntryBytes(const ReceiptEntry &entry);

// Columns the line takes on paper (a character of width n takes n).
int receiptLineWidth(const ReceiptLine &line);
// The line as text, without its line end: aligned in 42 columns, then its
// size and emphasis in brackets ("  [double-high, bold]", "  [height 3, width 2]").
QString renderReceiptLine(const ReceiptLine &line);
// "------------------ cut -------------------" (or "partial cut"), 42 columns.
QString renderCut(bool partial);
// One line of text per entry, each ending in a line feed.
QString renderReceiptText(const Receipt &receipt);

// Called with each finished receipt (at a cut, or when the host leaves), or
// with each part of one that runs on without a cut.
class ReceiptSink
{
public:
    virtual ~ReceiptSink() = default;
    virtual void receiptFinished(const Receipt &receipt) = 0;
};

// Writes each receipt as a PNG file into `folder` (library odomira_receipt_picture).
std::unique_ptr<ReceiptSink> makeReceiptPictureWriter(const QString &folder);

// Drawing needs Qt Gui and a GUI application, which a virtual printer inside
// odomira-cli has no use for; so the core only draws receipts in a program
// that installed the writer (the window, printer-sim, the picture tests).
using ReceiptPictureWriterFactory = std::unique_ptr<ReceiptSink> (*)(const QString &folder);
void installReceiptPictureWriter(ReceiptPictureWriterFactory factory);
// The installed writer for `folder`; null when this program draws no receipts.
std::unique_ptr<ReceiptSink> createReceiptPictureWriter(const QString &folder);
