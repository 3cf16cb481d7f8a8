#pragma once

// The printer's byte commands that the service sends outside print data, and
// the facts needed to recognise what the printer sends back.

#include "printer_bytes.h"

#include <QByteArray>

#include <cstdint>

namespace PrinterCommands {

using PrinterBytes::kMaxCounterNumber;

QByteArray initialize(); // 1B 40
// Both give an empty command for a counter outside 0..kMaxCounterNumber, so
// that no other counter is ever read or cleared by truncation.
QByteArray transmitCounter(int32_t counter); // 1D 67 32 00 nL nH
QByteArray resetCounter(int32_t counter);    // 1D 67 30 00 nL nH
// Empty for a request the printer does not know (only 1 to 4 exist).
QByteArray realTimeStatus(uint8_t which); // 10 04 n, which = 1, 2 or 4
// Answered in sequence, after everything sent before it: sent behind a
// request, its answer says the printer has dealt with that request.
QByteArray transmitPaperStatus(); // 1D 72 01
// Automatic status back of what `mask` selects (PrinterBytes::kStatusBack*),
// processed in sequence; 0 turns it off. Turning it on sends a block at once.
QByteArray statusBack(uint8_t mask); // 1D 61 n
// Answered in sequence; an item the printer lacks gets no answer, so each is
// sent with a transmitPaperStatus() behind it.
QByteArray transmitPrinterId(uint8_t item); // 1D 49 n

using PrinterBytes::kOfflineCauseStatus;
using PrinterBytes::kPaperSensorStatus;
using PrinterBytes::kPrinterStatus;

using PrinterBytes::kCounterReplyEnd;
using PrinterBytes::kCounterReplyHeader;
using PrinterBytes::kMaxCounterDigits;
using PrinterBytes::kXoff;
using PrinterBytes::kXon;

// Bit 1 and bit 4 set, bit 0 and bit 7 clear.
bool isRealTimeStatusByte(uint8_t byte);
// Printer status (10 04 01): bit 3 means off line.
bool isOffline(uint8_t printerStatus);
// The answer to 1D 72 n: bits 4 to 7 clear, unlike a real-time status byte
// (bit 4 set) and a counter reply's 5F.
bool isTransmitStatusByte(uint8_t byte);
// Automatic status back: a block of four bytes, the first with bits 0, 1 and
// 7 clear and bit 4 set, the other three with bits 4 and 7 clear.
bool opensStatusBack(uint8_t byte);
bool continuesStatusBack(uint8_t byte);

} // namespace PrinterCommands
