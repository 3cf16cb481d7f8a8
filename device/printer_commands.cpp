/*
 * Turns counter numbers and status requests into ready-to-send bytes and tests status bytes by
 * their bits. The two counter commands share one builder that checks the range and splits the
 * number. An empty array means the argument was refused.
 */
#include "printer_commands.h"

namespace PrinterCommands {

namespace {

constexpr char kGs = 0x1D;
constexpr char kCounterFunction = 0x67;
constexpr char kTransmitCounter = 0x32;
constexpr char kResetCounter = 0x30;

QByteArray counterCommand(char function, int32_t counter)
{
    // Unchecked, 65556 would go out as 14 00 and address counter 20.
    if (counter < 0 || counter > kMaxCounterNumber)
        return {};
    // Low byte first: counter 300 ends in 2C 01.
    const char command[] = {kGs,
                            kCounterFunction,
                            function,
                            0x00, // m: the only value printers define
                            static_cast<char>(counter % 256),
                            static_cast<char>(counter / 256)};
    return QByteArray(command, sizeof command);
}

} // namespace

QByteArray initialize()
{
    return QByteArray("\x1b\x40", 2);
}

QByteArray transmitCounter(int32_t counter)
{
    return counterCommand(kTransmitCounter, counter);
}

QByteArray resetCounter(int32_t counter)
{
    return counterCommand(kResetCounter, counter);
}

QByteArray realTimeStatus(uint8_t which)
{
    if (which < 1 || which > 4)
        return {};
    const char command[] = {0x10, 0x04, static_cast<char>(which)};
    return QByteArray(command, sizeof command);
}

bool isRealTimeStatusByte(uint8_t byte)
{
    constexpr uint8_t fixedBits = 0x93;   // bits 0, 1, 4 and 7
    constexpr uint8_t fixedValues = 0x12; // bits 1 and 4 set
    // An off-line status 0x1A gives 0x12 and passes; 0x0F gives 0x03 and fails.
    return (byte & fixedBits) == fixedValues;
}

bool isOffline(uint8_t printerStatus)
{
    return (printerStatus & 0x08) != 0;
}

} // namespace PrinterCommands
