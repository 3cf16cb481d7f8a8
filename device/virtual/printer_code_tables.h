#pragma once

// The character code tables the virtual printer prints in (selected with
// 1B 74 n). Bytes 20 to 7F are the same in every table; bytes 80 to FF come
// from the C library's iconv, so no table is written out by hand.

#include <QChar>

#include <cstdint>
#include <optional>

class PrinterCodeTable
{
public:
    // The table behind 1B 74 n; nullopt for a number this model lacks.
    static std::optional<PrinterCodeTable> fromNumber(uint8_t number);
    static PrinterCodeTable powerOn(); // code page 437

    uint8_t number() const { return m_number; }
    // The character a printable byte (20 to FF) prints as; U+FFFD where the
    // table has none.
    QChar character(uint8_t byte) const;

private:
    explicit PrinterCodeTable(uint8_t number) : m_number(number) {}
    uint8_t m_number;
};
