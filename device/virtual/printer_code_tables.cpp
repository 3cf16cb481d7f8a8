#include "printer_code_tables.h"

#include <array>
#include <iconv.h>

namespace {

// glibc's converters follow the code pages as the Unicode Consortium maps
// them (E6 in 437 is MICRO SIGN, as the host-side encoder has it); ICU's IBM
// tables differ there.
struct TableName
{
    uint8_t number;
    const char *iconvName;
};
constexpr std::array<TableName, 10> kTables = {{
    {0, "CP437"},
    {2, "CP850"},
    {3, "CP860"},
    {4, "CP863"},
    {5, "CP865"},
    {15, "ISO-8859-7"}, // Greek, on the printers that have table 15
    {16, "CP1252"},
    {17, "CP866"},
    {18, "CP852"},
    {19, "CP858"},
}};

using UpperHalf = std::array<char16_t, 128>;

UpperHalf decodeUpperHalf(const char *iconvName)
{
    UpperHalf half;
    half.fill(QChar::ReplacementCharacter);
    const iconv_t converter = iconv_open("UTF-16LE", iconvName);
    if (converter == iconv_t(-1))
        return half; // a C library without the page: every upper byte shows as unknown
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in = char(byte);
        char out[4] = {};
        char *inPtr = &in;
        char *outPtr = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        const size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
        iconv(converter, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        // A byte the page leaves undefined fails; one character is two bytes out.
        if (done == size_t(-1) || outLeft != sizeof out - 2)
            continue;
        const char16_t c = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
        if (c >= 0xA0)
            half[byte - 0x80] = c;
    }
    iconv_close(converter);
    return half;
}

// Decoded once, on first use, for every table together.
const UpperHalf &upperHalf(std::size_t index)
{
    static const std::array<UpperHalf, kTables.size()> halves = [] {
        std::array<UpperHalf, kTables.size()> all;
        for (std::size_t i = 0; i < kTables.size(); ++i)
            all[i] = decodeUpperHalf(kTables[i].iconvName);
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
