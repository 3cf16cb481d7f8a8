/*
 * Checks and unpacks the parameters of a stored picture, then renders any band of its rows at
 * print scale. storedGraphicsFrom() guarantees scales of 1 or 2 and enough row data, and
 * graphicsBand() relies on those scales when it divides by them.
 */
#include "stored_graphics.h"

#include <algorithm>

namespace {

constexpr qsizetype kParameterBytes = 10; // m fn a bx by c xL xH yL yH
constexpr uint8_t kMonochrome = 48;
constexpr uint8_t kFirstColour = 49;
constexpr int kMaxSide = 2400; // dots either way, as the command allows

// Low byte first: 64 01 gives 100 + 256 = 356. The casts keep bytes from 0x80 up from turning
// negative where char is signed.
int word(QByteArrayView bytes, qsizetype low)
{
    return uint8_t(bytes[low]) + 256 * uint8_t(bytes[low + 1]);
}

} // namespace

std::optional<StoredGraphics> storedGraphicsFrom(QByteArrayView parameters)
{
    // The size test must come first, as it makes the fixed offsets up to 9 readable.
    if (parameters.size() < kParameterBytes || uint8_t(parameters[2]) != kMonochrome ||
        uint8_t(parameters[5]) != kFirstColour)
        return std::nullopt;
    StoredGraphics graphics;
    graphics.xScale = uint8_t(parameters[3]);
    graphics.yScale = uint8_t(parameters[4]);
    graphics.width = word(parameters, 6);
    graphics.height = word(parameters, 8);
    const auto inRange = [](int value, int max) { return value >= 1 && value <= max; };
    if (!inRange(graphics.xScale, 2) || !inRange(graphics.yScale, 2) ||
        !inRange(graphics.width, kMaxSide) || !inRange(graphics.height, kMaxSide))
        return std::nullopt;
    // Rows are padded to whole bytes: 100 dots take 13 bytes, so 50 rows need 650.
    const qsizetype bytes = qsizetype((graphics.width + 7) / 8) * graphics.height;
    if (parameters.size() - kParameterBytes < bytes)
        return std::nullopt; // less data than the picture needs: not a picture
    // Bytes beyond the picture are ignored, and the copy does not depend on the caller's buffer.
    graphics.rows = parameters.sliced(kParameterBytes, bytes).toByteArray();
    return graphics;
}

ReceiptBitmap graphicsBand(const StoredGraphics &graphics, int top, int rows)
{
    const int rowBytes = (graphics.width + 7) / 8;
    ReceiptBitmap bitmap;
    bitmap.width = std::min(graphics.width * graphics.xScale, kHeadDots);
    bitmap.height = std::max(rows, 0);
    bitmap.bits = QByteArray(qsizetype(bitmap.bytesPerRow()) * bitmap.height, '\0');
    for (int y = 0; y < bitmap.height; ++y) {
        // A band may start inside a doubled row: with yScale 2 and top 3, the first output row
        // shows stored row 1 and the next one row 2.
        const qsizetype row = qsizetype((top + y) / graphics.yScale) * rowBytes;
        // Rows past the end of the picture stay blank, as the bitmap was filled with zeros.
        if (row + rowBytes > graphics.rows.size())
            break;
        char *out = bitmap.bits.data() + qsizetype(y) * bitmap.bytesPerRow();
        for (int x = 0; x < bitmap.width; ++x) {
            // With xScale 2, output dots 4 and 5 both read stored dot 2, mask 0x20 of its byte.
            const int dot = x / graphics.xScale;
            if (uint8_t(graphics.rows[row + dot / 8]) & (0x80 >> (dot % 8)))
                out[x / 8] |= char(0x80 >> (x % 8));
        }
    }
    return bitmap;
}
