// Random bytes fed to the counter reply parser in random read sizes. The
// replies it finds must not depend on how the stream was cut into reads, must
// agree with a plain reading of the framing rules, and must never be anything
// but 1 to 10 digits.

#include "counter_reply_parser.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

using Outcome = CounterReplyParser::Outcome;

struct Reply
{
    Outcome outcome;
    QString digits;
    qsizetype end; // stream offset just after the reply's last byte

    bool operator==(const Reply &) const = default;
};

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

// Every reply in the stream, a new request starting after each, as the
// service does; reads follow readSizes round and round.
std::vector<Reply> parseInReads(QByteArrayView stream, const std::vector<qsizetype> &readSizes)
{
    std::vector<Reply> replies;
    CounterReplyParser parser;
    qsizetype position = 0;
    std::size_t nextSize = 0;
    while (position < stream.size()) {
        const qsizetype size =
            std::min(readSizes[nextSize++ % readSizes.size()], stream.size() - position);
        QByteArrayView read = stream.sliced(position, size);
        while (!read.isEmpty()) {
            qsizetype consumed = -1;
            const Outcome outcome = parser.feed(read, &consumed);
            FUZZ_CHECK(consumed >= 0 && consumed <= read.size());
            position += consumed;
            read = read.sliced(consumed);
            if (outcome == Outcome::NeedMore) {
                FUZZ_CHECK(read.isEmpty());
                FUZZ_CHECK(parser.digits().isEmpty());
                break;
            }
            FUZZ_CHECK(consumed > 0);
            FUZZ_CHECK(parser.headerSeen());
            if (outcome == Outcome::Complete) {
                FUZZ_CHECK(isDigitText(parser.digits()));
                FUZZ_CHECK(stream[position - 1] == PrinterCommands::kCounterReplyEnd);
            } else {
                FUZZ_CHECK(parser.digits().isEmpty());
            }
            // An ended reply takes nothing more until the next request.
            qsizetype again = -1;
            FUZZ_CHECK(parser.feed(read, &again) == outcome && again == 0);
            replies.push_back({outcome, parser.digits(), position});
            parser.reset();
        }
        qsizetype none = -1;
        parser.feed(QByteArrayView(), &none);
        FUZZ_CHECK(none == 0);
    }
    return replies;
}

// The framing rules read straight: skip to 5F, drop XON/XOFF, collect digits
// until 00.
std::vector<Reply> parseByRules(QByteArrayView stream)
{
    std::vector<Reply> replies;
    qsizetype i = 0;
    while (i < stream.size()) {
        while (i < stream.size() && uint8_t(stream[i]) != PrinterCommands::kCounterReplyHeader)
            ++i;
        if (i == stream.size())
            break;
        ++i;
        QString digits;
        for (;;) {
            if (i == stream.size())
                return replies;
            const uint8_t byte = stream[i++];
            if (byte == PrinterCommands::kXon || byte == PrinterCommands::kXoff)
                continue;
            if (byte == 0x00) {
                const bool complete = !digits.isEmpty();
                replies.push_back({complete ? Outcome::Complete : Outcome::Malformed,
                                   complete ? digits : QString(), i});
                break;
            }
            if (byte >= '0' && byte <= '9' && digits.size() < 10) {
                digits += QChar(byte);
                continue;
            }
            replies.push_back({Outcome::Malformed, QString(), i});
            break;
        }
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    std::vector<qsizetype> readSizes(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (qsizetype &readSize : readSizes)
        readSize = provider.ConsumeIntegralInRange<qsizetype>(1, 64);
    const std::vector<char> bytes = provider.ConsumeRemainingBytes<char>();
    const QByteArrayView stream(bytes.data(), qsizetype(bytes.size()));

    const std::vector<Reply> inReads = parseInReads(stream, readSizes);
    FUZZ_CHECK(inReads == parseInReads(stream, {stream.size() + 1}));
    FUZZ_CHECK(inReads == parseByRules(stream));
    return 0;
}
