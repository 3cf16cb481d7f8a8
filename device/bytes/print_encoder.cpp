#include "print_encoder.h"

#include "code_page_437.h"
#include "printer_bytes.h"

#include <algorithm>

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kCr = 0x0D;
constexpr char16_t kLf = 0x0A;

constexpr uint8_t kSizeBits = PrinterBytes::kModeDoubleHigh | PrinterBytes::kModeDoubleWide;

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
        static constexpr uint8_t sizes[] = {0, PrinterBytes::kModeDoubleWide,
                                            PrinterBytes::kModeDoubleHigh, kSizeBits};
        m_printMode = (m_printMode & ~kSizeBits) | sizes[sequence.number - 1];
    } else if (sequence.is(u"bC")) {
        m_printMode |= PrinterBytes::kModeBold;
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
