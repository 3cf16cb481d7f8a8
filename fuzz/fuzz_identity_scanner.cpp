// Random printer bytes fed to the identity scanner in random read sizes, for
// one to four requests. What it sees must not depend on how the stream was
// cut into reads; it never takes more answers than were asked for; an item
// holds at most 80 bytes and never XON or XOFF; and every item's text is
// printable ASCII with at most the cut mark after it.

#include "fuzz_check.h"
#include "identity_scanner.h"
#include "printer_identity.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

struct Seen
{
    QList<QByteArray> items; // "-" for no reply, else the bytes and a cut flag
    bool complete = false;
    bool garbled = false;
    bool inReply = false;
    bool flooded = false;

    bool operator==(const Seen &) const = default;
};

Seen scanInReads(int requests, QByteArrayView stream, const std::vector<qsizetype> &readSizes)
{
    IdentityScanner scanner(requests);
    qsizetype position = 0;
    for (std::size_t next = 0; position < stream.size(); ++next) {
        const qsizetype size =
            std::min(readSizes[next % readSizes.size()], stream.size() - position);
        scanner.feed(stream.sliced(position, size));
        position += size;
    }
    Seen seen{
        {}, scanner.complete(), scanner.garbled(), scanner.replyInProgress(), scanner.flooded()};
    for (const IdentityScanner::Answer &answer : scanner.answers()) {
        FUZZ_CHECK(answer.bytes.size() <= PrinterBytes::kMaxIdentityBytes);
        FUZZ_CHECK(!answer.bytes.contains(char(0x11)) && !answer.bytes.contains(char(0x13)));
        FUZZ_CHECK(answer.replied || answer.bytes.isEmpty());
        seen.items << (answer.replied ? answer.bytes + (answer.cut ? "+" : "") : "-");
        if (const auto text = printerIdentityText(answer.bytes, answer.cut)) {
            for (qsizetype i = 0; i < text->size(); ++i) {
                const char16_t c = text->at(i).unicode();
                FUZZ_CHECK((c >= 0x20 && c <= 0x7e) ||
                           (c == kIdentityCutMark && i == text->size() - 1));
            }
            FUZZ_CHECK(text->size() <= 4 * PrinterBytes::kMaxIdentityBytes + 1);
        }
    }
    FUZZ_CHECK(scanner.answers().size() <= requests);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int requests = provider.ConsumeIntegralInRange(1, 4);
    std::vector<qsizetype> readSizes(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (qsizetype &readSize : readSizes)
        readSize = provider.ConsumeIntegralInRange<qsizetype>(1, 64);
    // Now and then a reply that runs on, to reach the flood cut-off.
    std::vector<char> bytes;
    if (provider.ConsumeIntegralInRange(0, 7) == 7) {
        bytes.push_back(char(0x5f));
        bytes.insert(bytes.end(),
                     std::size_t(IdentityScanner::kFloodBytes) - 8 +
                         provider.ConsumeIntegralInRange<std::size_t>(0, 16),
                     char(provider.ConsumeIntegralInRange<uint8_t>(1, 255)));
    }
    const std::vector<char> rest = provider.ConsumeRemainingBytes<char>();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const QByteArrayView stream(bytes.data(), qsizetype(bytes.size()));

    const Seen inReads = scanInReads(requests, stream, readSizes);
    FUZZ_CHECK(inReads == scanInReads(requests, stream, {stream.size() + 1}));
    FUZZ_CHECK(inReads.complete || inReads.garbled || inReads.flooded ||
               inReads.items.size() < requests);
    return 0;
}
