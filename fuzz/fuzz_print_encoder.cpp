// PrintNormal data through the print encoder over several calls. Input layout:
// byte 0 flags (bit 0 cutter, bit 1 UTF-16 text, else Latin-1), byte 1 the
// lines to the cutter (signed, times ten), then the text; a NUL character
// separates calls. What comes out must stay in proportion to what went in,
// and may hold no printer command but the few the encoder means to send: no
// counter reset, no real-time request, no cut without a cutter.

#include "fuzz_check.h"
#include "print_encoder.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Per character of input at most a line end with two restores (7 bytes); a
// sequence of n >= 3 characters gives at most 22 bytes (a feed and cut at the
// most lines). Eight per character leaves room for both.
constexpr qsizetype kBytesPerCharacter = 8;

QString decode(const uint8_t *data, std::size_t size, bool utf16)
{
    if (!utf16)
        return QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += QChar(char16_t(data[i] | data[i + 1] << 8));
    return text;
}

bool follows(const QByteArray &out, qsizetype i, char command, char function)
{
    return i >= 2 && out[i - 2] == command && out[i - 1] == function;
}

// Looks at each byte with the two before it. A raw ESC that the data passed
// through may run into the encoder's next command, so the printer's own
// parse is not a safe guide; these hold whatever stands around them.
void checkCommands(const QByteArray &out, bool hasCutter)
{
    for (qsizetype i = 0; i < out.size(); ++i) {
        const uint8_t byte = out[i];
        const bool feedCount = follows(out, i, 0x1B, 0x64);
        if (byte == 0x1D && !feedCount) {
            // The only GS command is a cut: never a counter reset.
            FUZZ_CHECK(hasCutter);
            FUZZ_CHECK(i + 2 < out.size() && out[i + 1] == 0x56);
            FUZZ_CHECK(out[i + 2] == 0x00 || out[i + 2] == 0x01);
        } else if (byte < 0x20 && byte != 0x0A && byte != 0x1B && byte != 0x1D) {
            // Any other control byte is the parameter of a command we send.
            FUZZ_CHECK(feedCount || follows(out, i, 0x1B, 0x21) || follows(out, i, 0x1B, 0x61) ||
                       follows(out, i, 0x1D, 0x56));
        }
        // No real-time request (DLE EOT, ENQ, DC4) that would make the
        // printer answer in the middle of a counter read.
        if (byte == 0x10 && i + 1 < out.size())
            FUZZ_CHECK(out[i + 1] != 0x04 && out[i + 1] != 0x05 && out[i + 1] != 0x14);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool hasCutter = data[0] & 0x01;
    const bool utf16 = data[0] & 0x02;
    const int linesToPaperCut = int(int8_t(data[1])) * 10;
    const QString text = decode(data + 2, size - 2, utf16);

    PrintEncoder encoder(PaperCutSettings{hasCutter, linesToPaperCut});
    for (QStringView call : QStringView(text).tokenize(QChar(0))) {
        const QByteArray out = encoder.encode(call);
        FUZZ_CHECK(out.size() <= kBytesPerCharacter * call.size());
        checkCommands(out, hasCutter);
    }
    return 0;
}
