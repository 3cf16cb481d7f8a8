// Random printer bytes fed to the reply scanner in random read sizes. What it
// sees must not depend on how the stream was cut into reads, must agree with
// a plain reading of the framing rules (XON/XOFF dropped, status bytes,
// markers and automatic status back blocks only between replies, nothing
// past 64 KiB), and a first reply is always 1 to 10 digits.

#include "fuzz_check.h"
#include "printer_commands.h"
#include "reply_scanner.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

// Equality covers every field, so two scans agree only if counts, first reply, unfinished state
// and flood state all match.
struct Seen
{
    int replies = 0;
    bool firstMalformed = false;
    QString firstDigits;
    int statusBytes = 0;
    int markers = 0;
    // Stays 0 until a marker arrives, so 0 can also mean that no marker came; read it together
    // with markers.
    int repliesBeforeMarker = 0;
    qint64 unexplained = 0;
    qint64 unexplainedBeforeMarker = 0;
    bool inReply = false;
    bool flooded = false;
    qint64 bytesSeen = 0;

    bool operator==(const Seen &) const = default;
};

Seen seenBy(const ReplyScanner &scanner)
{
    // The values are matched to the fields of Seen by position, so a field added or moved there
    // must be added or moved here too.
    return {scanner.replies(),          scanner.firstReplyMalformed(),
            scanner.firstReplyDigits(), scanner.statusBytes(),
            scanner.markers(),          scanner.repliesBeforeFirstMarker(),
            scanner.unexplainedBytes(), scanner.unexplainedBeforeFirstMarker(),
            scanner.replyInProgress(),  scanner.flooded(),
            scanner.bytesSeen()};
}

Seen scanInReads(QByteArrayView stream, const std::vector<qsizetype> &readSizes)
{
    ReplyScanner scanner;
    qsizetype position = 0;
    for (std::size_t next = 0; position < stream.size(); ++next) {
        // The sizes are reused in turn, the last one cut to what is left. The list must not be
        // empty, for the modulo, and a size of 0 could stall the loop.
        const qsizetype size =
            std::min(readSizes[next % readSizes.size()], stream.size() - position);
        scanner.feed(stream.sliced(position, size));
        position += size;
    }
    return seenBy(scanner);
}

// The rules read straight from the protocol.
Seen scanByRules(QByteArrayView stream)
{
    Seen seen;
    QString digits;
    // Bytes still expected of a status block after its first; any other kind of byte between
    // replies sets it back to 0.
    int blockLeft = 0;
    // Only the first reply leaves its digits and verdict; later ones just raise the count.
    const auto replyEnded = [&](bool malformed) {
        if (seen.replies == 0) {
            seen.firstMalformed = malformed;
            seen.firstDigits = malformed ? QString() : digits;
        }
        ++seen.replies;
        seen.inReply = false;
    };
    for (const char c : stream) {
        if (seen.bytesSeen > ReplyScanner::kFloodBytes)
            break;
        ++seen.bytesSeen;
        // The byte that crosses the limit is counted but not interpreted, so bytesSeen stops at
        // kFloodBytes + 1.
        if (seen.bytesSeen > ReplyScanner::kFloodBytes) {
            seen.flooded = true;
            break;
        }
        const auto byte = uint8_t(c);
        // Dropped before any other test, so flow control inside a reply or a block neither ends it
        // nor uses up its count.
        if (byte == 0x11 || byte == 0x13)
            continue;
        if (seen.inReply) {
            // 5F 00 has no digits and is malformed. A stray byte or an eleventh digit also ends
            // the reply and is used up by it, so a second 5F inside a reply does not open a new
            // one.
            if (byte == 0x00)
                replyEnded(digits.isEmpty());
            else if (byte >= '0' && byte <= '9' && digits.size() < 10)
                digits += QChar(byte);
            else
                replyEnded(true);
            continue;
        }
        if (byte == 0x5f) {
            seen.inReply = true;
            digits.clear();
            blockLeft = 0;
        } else if ((byte & 0x93) == 0x12) {
            ++seen.statusBytes;
            blockLeft = 0;
        } else if (blockLeft > 0 && (byte & 0x90) == 0) {
            // Must be tested before the marker case, which would claim low bytes: in 10 00 00 00
            // 05 the three zeros belong to the block and only 05 is a marker.
            --blockLeft;
        } else if ((byte & 0x93) == 0x10) {
            blockLeft = 3;
        } else if ((byte & 0xf0) == 0) {
            // The counts are frozen at the first marker, before it is added itself.
            if (seen.markers++ == 0) {
                seen.repliesBeforeMarker = seen.replies;
                seen.unexplainedBeforeMarker = seen.unexplained;
            }
            blockLeft = 0;
        } else {
            ++seen.unexplained;
            blockLeft = 0;
        }
    }
    return seen;
}

bool isDigitText(const QString &text)
{
    if (text.isEmpty() || text.size() > PrinterCommands::kMaxCounterDigits)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    std::vector<qsizetype> readSizes(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (qsizetype &readSize : readSizes)
        readSize = provider.ConsumeIntegralInRange<qsizetype>(1, 64);
    // Now and then a long run of one byte, to reach the flood cut-off.
    std::vector<char> bytes;
    // The run is kFloodBytes - 8 to kFloodBytes + 8 bytes long, so it ends on either side of the
    // limit and the bytes after it can cross it.
    if (provider.ConsumeIntegralInRange(0, 7) == 7) // never for an input that ran out
        bytes.assign(std::size_t(ReplyScanner::kFloodBytes) - 8 +
                         provider.ConsumeIntegralInRange<std::size_t>(0, 16),
                     char(provider.ConsumeIntegral<uint8_t>()));
    const std::vector<char> rest = provider.ConsumeRemainingBytes<char>();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const QByteArrayView stream(bytes.data(), qsizetype(bytes.size()));

    const Seen inReads = scanInReads(stream, readSizes);
    // A size larger than the stream gives the whole of it in a single read.
    FUZZ_CHECK(inReads == scanInReads(stream, {stream.size() + 1}));
    FUZZ_CHECK(inReads == scanByRules(stream));
    if (inReads.replies > 0 && !inReads.firstMalformed)
        FUZZ_CHECK(isDigitText(inReads.firstDigits));
    FUZZ_CHECK(inReads.bytesSeen <= ReplyScanner::kFloodBytes + 1);
    return 0;
}
