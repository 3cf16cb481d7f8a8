#pragma once

// The facts of the receipt printer's byte protocol, written once: control
// bytes, command introducers, mode and status bits, the counter numbers and
// the shape of a counter reply. The service (which sends commands and frames
// replies) and the virtual printer (which decodes commands and answers them)
// both take them from here.

#include <array>
#include <cstdint>

namespace PrinterBytes {

// --- control bytes ---
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kEnq = 0x05;
inline constexpr uint8_t kLf = 0x0A;
inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kDle = 0x10;
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;
inline constexpr uint8_t kDc4 = 0x14;
inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kFs = 0x1C;
inline constexpr uint8_t kGs = 0x1D;

// --- print mode (1B 21 n) ---
inline constexpr uint8_t kModeBold = 0x08;
inline constexpr uint8_t kModeDoubleHigh = 0x10;
inline constexpr uint8_t kModeDoubleWide = 0x20;

// --- maintenance counters (1D 67 ...) ---
inline constexpr uint8_t kCounterFunction = 0x67;
inline constexpr uint8_t kTransmitCounter = 0x32;
inline constexpr uint8_t kResetCounter = 0x30;
// Counter numbers travel as two bytes; anything outside cannot be addressed.
inline constexpr int32_t kMaxCounterNumber = 0xFFFF;
// The life-time (cumulative) twin of resettable counter n is n + this: bit 7.
inline constexpr int32_t kLifeTimeOffset = 0x80;
inline constexpr bool isLifeTimeCounter(int32_t counter)
{
    return (counter & kLifeTimeOffset) != 0;
}

// Resettable counter numbers; each has its life-time twin at + kLifeTimeOffset.
inline constexpr int32_t kSlipFeedLines = 10;
inline constexpr int32_t kSlipPrintedCharacters = 11;
inline constexpr int32_t kRollFeedLines = 20;
inline constexpr int32_t kRollHeadEnergizings = 21;
inline constexpr int32_t kCarriageReturns = 40;
inline constexpr int32_t kRollPrintedCharacters = 41;
inline constexpr int32_t kAutocutterOperations = 50;
inline constexpr int32_t kMicrReads = 60;
inline constexpr int32_t kHoursOfOperation = 70;
inline constexpr std::array<int32_t, 9> kResettableCounters = {
    kSlipFeedLines,   kSlipPrintedCharacters, kRollFeedLines,        kRollHeadEnergizings,
    kCarriageReturns, kRollPrintedCharacters, kAutocutterOperations, kMicrReads,
    kHoursOfOperation};

// Counter reply: 5F, 1 to 10 ASCII digits, 00.
inline constexpr uint8_t kCounterReplyHeader = 0x5F;
inline constexpr uint8_t kCounterReplyEnd = 0x00;
inline constexpr int kMaxCounterDigits = 10;

// --- real-time status (10 04 n), answered at once ---
inline constexpr uint8_t kPrinterStatus = 1;
inline constexpr uint8_t kOfflineCauseStatus = 2;
inline constexpr uint8_t kPaperSensorStatus = 4;
// Every real-time status byte has bits 1 and 4 set and bits 0 and 7 clear.
inline constexpr uint8_t kStatusFixedMask = 0x93;
inline constexpr uint8_t kStatusFixedValue = 0x12;
inline constexpr uint8_t kStatusOffline = 0x08;      // printer status, bit 3
inline constexpr uint8_t kCauseCoverOpen = 0x04;     // off-line cause, bit 2
inline constexpr uint8_t kCausePaperEnd = 0x20;      // off-line cause, bit 5
inline constexpr uint8_t kCauseError = 0x40;         // off-line cause, bit 6
inline constexpr uint8_t kRollSensorNearEnd = 0x0C;  // roll paper sensor, bits 2 and 3
inline constexpr uint8_t kRollSensorPaperEnd = 0x60; // roll paper sensor, bits 5 and 6

// --- automatic status back (1D 61 n): a 4-byte block, first byte bit 4 set ---
inline constexpr uint8_t kAutoStatusBack = 0x61;
inline constexpr int kAutoStatusBlockBytes = 4;
// What n asks to be told of; 0 turns it off.
inline constexpr uint8_t kStatusBackOffline = 0x02; // bit 1, on line / off line
inline constexpr uint8_t kStatusBackErrors = 0x04;  // bit 2
inline constexpr uint8_t kStatusBackPaper = 0x08;   // bit 3, roll paper sensors
// The block's bits the service reads.
inline constexpr uint8_t kBlockOffline = 0x08;   // byte 1, bit 3
inline constexpr uint8_t kBlockCoverOpen = 0x20; // byte 1, bit 5
// Byte 2: recoverable, autocutter, unrecoverable and automatically recoverable errors.
inline constexpr uint8_t kBlockErrors = 0x6C;
inline constexpr uint8_t kBlockPaperNearEnd = 0x03; // byte 3, bits 0-1
inline constexpr uint8_t kBlockPaperEnd = 0x0C;     // byte 3, bits 2-3

// --- transmit status (1D 72 n), answered in sequence; bit 4 always clear ---
inline constexpr uint8_t kTransmitStatus = 0x72;
inline constexpr uint8_t kPaperSensorTransmitStatus = 1;
inline constexpr uint8_t kDrawerTransmitStatus = 2;
inline constexpr uint8_t kTransmitPaperNearEnd = 0x03; // bits 0-1
inline constexpr uint8_t kTransmitPaperEnd = 0x0C;     // bits 2-3

// --- printer ID (1D 49 n), answered in sequence like 1D 72 ---
// Items 65 to 69 come framed like a counter reply (5F, up to 80 printable
// bytes, 00); an item the model lacks gets no answer at all.
inline constexpr uint8_t kPrinterId = 0x49;
inline constexpr uint8_t kIdFirmware = 65;
inline constexpr uint8_t kIdMaker = 66;
inline constexpr uint8_t kIdModel = 67;
inline constexpr uint8_t kIdSerial = 68;
inline constexpr uint8_t kIdModelType = 69;
inline constexpr int kMaxIdentityBytes = 80;

} // namespace PrinterBytes
