#pragma once

// Automatic status back (1D 61 n): the four-byte block a printer sends of
// itself when turned on and on every change of the states asked for, and
// what it says. A scanner framing the printer's stream hands each whole
// block to a sink; the blocks' meaning is decoded here, with no I/O.

#include "printer_bytes.h"
#include "printer_condition.h"

#include <array>
#include <cstdint>

using StatusBackBlock = std::array<uint8_t, PrinterBytes::kAutoStatusBlockBytes>;

// Handed every whole block a scanner skips, in the order they came.
class StatusBackSink
{
public:
    virtual void statusBack(const StatusBackBlock &block) = 0;

protected:
    ~StatusBackSink() = default;
};

// Off line, cover open, errors and the roll paper sensor, as one block says them.
PrinterCondition statusBackCondition(const StatusBackBlock &block);
