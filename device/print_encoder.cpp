#include "print_encoder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kCr = 0x0D;
constexpr char16_t kLf = 0x0A;

// Print mode bits (1B 21 n).
constexpr uint8_t kEmphasized = 0x08;
constexpr uint8_t kDoubleHeight = 0x10;
constexpr uint8_t kDoubleWidth = 0x20;
constexpr uint8_t kSizeBits = kDoubleHeight | kDoubleWidth;

// Justification (1B 61 n).
constexpr uint8_t kLeft = 0;
constexpr uint8_t kCentre = 1;
constexpr uint8_t kRight = 2;

constexpr int kLinesPerFeedCommand = 255;
constexpr int kFullCutPercent = 100;
// Far beyond any count or percentage that means something; keeps parsing
// of an absurdly long number from overflowing.
constexpr int kNumberCeiling = 1'000'000;

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isParameterCharacter(char16_t c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z');
}

bool isUpperCaseLetter(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}

// Length of the escape sequence at the start of data (ESC, "|", digits and
// lower-case letters, one upper-case letter), or 0 when there is none.
qsizetype sequenceLength(QStringView data)
{
    if (data.size() < 3 || data[0] != kEsc || data[1] != u'|')
        return 0;
    qsizetype i = 2;
    while (i < data.size() && isParameterCharacter(data[i].unicode()))
        ++i;
    if (i < data.size() && isUpperCaseLetter(data[i].unicode()))
        return i + 1;
    return 0;
}

// Plain text runs up to the next character that needs a decision.
qsizetype endOfText(QStringView data, qsizetype from)
{
    qsizetype i = from;
    while (i < data.size()) {
        const char16_t c = data[i].unicode();
        if (c == kEsc || c == kCr || c == kLf)
            break;
        ++i;
    }
    return i;
}

QByteArray command(char first, char second, uint8_t parameter)
{
    const char bytes[] = {first, second, static_cast<char>(parameter)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray printMode(uint8_t mode)
{
    return command(0x1B, 0x21, mode);
}

QByteArray justification(uint8_t value)
{
    return command(0x1B, 0x61, value);
}

} // namespace

// The part of a sequence after "ESC|": an optional leading number, then the
// code (lower-case letters and the closing upper-case letter).
struct PrintEncoder::Sequence
{
    bool hasNumber = false;
    int number = 0;
    QStringView code;

    explicit Sequence(QStringView body)
    {
        qsizetype i = 0;
        while (i < body.size() && isAsciiDigit(body[i].unicode())) {
            hasNumber = true;
            number = std::min(number * 10 + (body[i].unicode() - u'0'), kNumberCeiling);
            ++i;
        }
        code = body.sliced(i);
    }

    int numberOr(int fallback) const { return hasNumber ? number : fallback; }
    bool is(QStringView name) const { return !hasNumber && code == name; }
};

PrintEncoder::PrintEncoder(PaperCutSettings settings) : m_settings(settings) {}

void PrintEncoder::reset()
{
    m_printMode = 0;
    m_justification = kLeft;
    m_sentPrintMode = 0;
    m_sentJustification = kLeft;
    m_atLineStart = true;
}

QByteArray PrintEncoder::encode(QStringView data)
{
    QByteArray out;
    out.reserve(data.size() + 16);
    qsizetype i = 0;
    while (i < data.size()) {
        const char16_t c = data[i].unicode();
        if (c == kLf) {
            endLine(out);
            ++i;
        } else if (c == kCr) {
            // With every lone CR dropped, LF alone decides where a line ends;
            // so CR LF split across two calls is still one line end.
            ++i;
        } else if (c == kEsc) {
            const qsizetype length = sequenceLength(data.sliced(i));
            if (length > 0)
                apply(Sequence(data.sliced(i + 2, length - 2)), out);
            else
                writeRaw(QByteArray(1, '\x1b'), out);
            i += std::max<qsizetype>(length, 1);
        } else {
            const qsizetype end = endOfText(data, i);
            writeText(data.sliced(i, end - i), out);
            i = end;
        }
    }
    return out;
}

void PrintEncoder::writeText(QStringView text, QByteArray &out)
{
    writeRaw(toCodePage437(text), out);
}

void PrintEncoder::writeRaw(const QByteArray &bytes, QByteArray &out)
{
    if (bytes.isEmpty())
        return;
    if (m_atLineStart && m_justification != m_sentJustification) {
        out += justification(m_justification);
        m_sentJustification = m_justification;
    }
    if (m_printMode != m_sentPrintMode) {
        out += printMode(m_printMode);
        m_sentPrintMode = m_printMode;
    }
    out += bytes;
    m_atLineStart = false;
}

void PrintEncoder::apply(const Sequence &sequence, QByteArray &out)
{
    if (sequence.code == u"C" && sequence.number >= 1 && sequence.number <= 4) {
        static constexpr uint8_t sizes[] = {0, kDoubleWidth, kDoubleHeight, kSizeBits};
        m_printMode = (m_printMode & ~kSizeBits) | sizes[sequence.number - 1];
    } else if (sequence.is(u"bC")) {
        m_printMode |= kEmphasized;
    } else if (sequence.is(u"lA")) {
        m_justification = kLeft;
    } else if (sequence.is(u"cA")) {
        m_justification = kCentre;
    } else if (sequence.is(u"rA")) {
        m_justification = kRight;
    } else if (sequence.is(u"N")) {
        m_printMode = 0;
        m_justification = kLeft;
    } else if (sequence.code == u"lF") {
        feed(sequence.numberOr(1), out);
    } else if (sequence.code == u"P") {
        cut(sequence.numberOr(kFullCutPercent), out);
    } else if (sequence.code == u"fP") {
        finishPendingLine(out);
        feed(m_settings.linesToPaperCut, out);
        cut(sequence.numberOr(kFullCutPercent), out);
    }
    // Anything else is a valid sequence this printer cannot do: dropped, as
    // printing it would put escape codes on paper.
}

void PrintEncoder::endLine(QByteArray &out)
{
    out += '\n';
    lineEnded(out);
}

void PrintEncoder::finishPendingLine(QByteArray &out)
{
    if (!m_atLineStart)
        endLine(out);
}

void PrintEncoder::lineEnded(QByteArray &out)
{
    if (m_sentPrintMode != 0)
        out += printMode(0);
    if (m_sentJustification != kLeft)
        out += justification(kLeft);
    reset();
}

void PrintEncoder::feed(int lines, QByteArray &out)
{
    // 1B 64 prints what the line holds before it feeds, so a feed in mid-line
    // ends that line.
    lines = std::clamp(lines, 0, kMaxFeedLines);
    if (lines == 0)
        return;
    while (lines > 0) {
        const int now = std::min(lines, kLinesPerFeedCommand);
        out += command(0x1B, 0x64, static_cast<uint8_t>(now));
        lines -= now;
    }
    lineEnded(out);
}

void PrintEncoder::cut(int percent, QByteArray &out)
{
    finishPendingLine(out);
    if (m_settings.hasCutter)
        out += command(0x1D, 0x56, percent >= kFullCutPercent ? 0x00 : 0x01);
    lineEnded(out);
}

namespace {

// Code page 437, bytes 80 to FF.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

using ReverseEntry = std::pair<char16_t, uint8_t>;

constexpr std::array<ReverseEntry, 128> makeReverseTable()
{
    std::array<ReverseEntry, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {kUpperHalf[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(table.begin(), table.end());
    return table;
}

constexpr std::array<ReverseEntry, 128> kReverseTable = makeReverseTable();

char codePage437Byte(char16_t c)
{
    // Printable ASCII is the same in code page 437; control codes are not
    // text and must not reach the printer as commands.
    if (c >= 0x20 && c <= 0x7E)
        return static_cast<char>(c);
    const auto found = std::lower_bound(kReverseTable.begin(), kReverseTable.end(),
                                        ReverseEntry{c, 0});
    if (found != kReverseTable.end() && found->first == c)
        return static_cast<char>(found->second);
    return '?';
}

} // namespace

QByteArray toCodePage437(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool pairFollows = i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode());
        if (QChar::isHighSurrogate(c) && pairFollows) {
            out += '?'; // one character, so one '?'
            ++i;
            continue;
        }
        out += codePage437Byte(c);
    }
    return out;
}
