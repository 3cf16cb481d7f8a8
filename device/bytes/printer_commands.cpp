/*
 * Builds the printer's commands as short byte arrays and classifies single bytes that come back,
 * keeping no state. A builder that checks its argument refuses it by returning an empty array. The
 * predicates see one byte without its context, and some accept the same byte, so a caller framing
 * a stream must track where it stands.
 */
#include "printer_commands.h"

namespace PrinterCommands {

namespace {

QByteArray counterCommand(uint8_t function, int32_t counter)
{
    if (counter < 0 || counter > kMaxCounterNumber)
        return {};
    // Low byte first: a counter of 300 would end in 2C 01, as 300 = 1 * 256 + 44.
    const char command[] = {char(PrinterBytes::kGs),
                            char(PrinterBytes::kCounterFunction),
                            char(function),
                            0x00, // m: the only value printers define
                            static_cast<char>(counter % 256),
                            static_cast<char>(counter / 256)};
    // The size is explicit because the command holds a zero byte, where a search for a terminator
    // would stop.
    return QByteArray(command, sizeof command);
}

} // namespace

QByteArray initialize()
{
    return QByteArray("\x1b\x40", 2);
}

QByteArray transmitCounter(int32_t counter)
{
    return counterCommand(PrinterBytes::kTransmitCounter, counter);
}

QByteArray resetCounter(int32_t counter)
{
    return counterCommand(PrinterBytes::kResetCounter, counter);
}

QByteArray realTimeStatus(uint8_t which)
{
    if (which < 1 || which > 4)
        return {};
    const char command[] = {char(PrinterBytes::kDle), 0x04, static_cast<char>(which)};
    return QByteArray(command, sizeof command);
}

QByteArray transmitPaperStatus()
{
    const char command[] = {char(PrinterBytes::kGs), char(PrinterBytes::kTransmitStatus),
                            char(PrinterBytes::kPaperSensorTransmitStatus)};
    return QByteArray(command, sizeof command);
}

QByteArray statusBack(uint8_t mask)
{
    const char command[] = {char(PrinterBytes::kGs), char(PrinterBytes::kAutoStatusBack),
                            char(mask)};
    return QByteArray(command, sizeof command);
}

QByteArray transmitPrinterId(uint8_t item)
{
    const char command[] = {char(PrinterBytes::kGs), char(PrinterBytes::kPrinterId), char(item)};
    return QByteArray(command, sizeof command);
}

bool isRealTimeStatusByte(uint8_t byte)
{
    return (byte & PrinterBytes::kStatusFixedMask) == PrinterBytes::kStatusFixedValue;
}

bool isOffline(uint8_t printerStatus)
{
    return (printerStatus & PrinterBytes::kStatusOffline) != 0;
}

bool isTransmitStatusByte(uint8_t byte)
{
    // Only the paper bits (0 to 3) may be set.
    constexpr uint8_t paperBits =
        PrinterBytes::kTransmitPaperNearEnd | PrinterBytes::kTransmitPaperEnd;
    // 00 passes, and it is also the byte that ends a counter reply.
    return (byte & ~paperBits) == 0;
}

bool opensStatusBack(uint8_t byte)
{
    // Bit 1 keeps this apart from a real-time status byte: 18 passes, 1A does not.
    return (byte & 0x93) == 0x10;
}

bool continuesStatusBack(uint8_t byte)
{
    // Transmit status answers pass too, so only a count of bytes still due tells the two apart.
    return (byte & 0x90) == 0;
}

} // namespace PrinterCommands
