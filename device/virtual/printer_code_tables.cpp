#include "printer_code_tables.h"

#include <QStringDecoder>

#include <array>

namespace {

struct TableName
{
    uint8_t number;
    const char *icuName;
};
constexpr std::array<TableName, 9> kTables = {{
    {0, "IBM437"},
    {2, "IBM850"},
    {3, "IBM860"},
    {4, "IBM863"},
    {5, "IBM865"},
    {16, "windows-1252"},
    {17, "IBM866"},
    {18, "IBM852"},
    {19, "IBM00858"},
}};

using UpperHalf = std::array<char16_t, 128>;

UpperHalf decodeUpperHalf(const char *icuName)
{
    UpperHalf half;
    half.fill(QChar::ReplacementCharacter);
    QStringDecoder decoder(icuName, QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return half; // a Qt without ICU: every upper byte shows as unknown
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char in = char(byte);
        const QString decoded = decoder.decode(QByteArrayView(&in, 1));
        // A byte the page leaves undefined comes back as a C1 control.
        if (decoded.size() == 1 && decoded.at(0).unicode() >= 0xA0)
            half[byte - 0x80] = decoded.at(0).unicode();
    }
    return half;
}

// Decoded once, on first use, for every table together.
const UpperHalf &upperHalf(std::size_t index)
{
    static const std::array<UpperHalf, kTables.size()> halves = [] {
        std::array<UpperHalf, kTables.size()> all;
        for (std::size_t i = 0; i < kTables.size(); ++i)
            all[i] = decodeUpperHalf(kTables[i].icuName);
        return all;
    }();
    return halves[index];
}

std::size_t indexOf(uint8_t number)
{
    for (std::size_t i = 0; i < kTables.size(); ++i) {
        if (kTables[i].number == number)
            return i;
    }
    return kTables.size();
}

} // namespace

std::optional<PrinterCodeTable> PrinterCodeTable::fromNumber(uint8_t number)
{
    if (indexOf(number) == kTables.size())
        return std::nullopt;
    return PrinterCodeTable(number);
}

PrinterCodeTable PrinterCodeTable::powerOn()
{
    return PrinterCodeTable(0);
}

QChar PrinterCodeTable::character(uint8_t byte) const
{
    if (byte == 0x7F)
        return QChar(0x2302); // printers show DEL as the house glyph of code page 437
    if (byte < 0x80)
        return QChar(byte);
    return QChar(upperHalf(indexOf(m_number))[byte - 0x80]);
}
