#pragma once

// The printer's side of the byte protocol: turns the host's byte stream into
// commands one byte at a time, so a command may be split across reads and each
// command can be stamped with the moment its last byte arrived. Commands the
// model does not act on are consumed whole (their parameters and data are
// skipped, never buffered), so nothing the host sends can grow the parser.

#include <QByteArray>

#include <cstdint>
#include <optional>

struct PrinterCommand
{
    enum class Kind {
        Character,       // value: a printable byte in the printer's code page
        LineFeed,        // 0A
        Initialize,      // 1B 40
        PrintMode,       // 1B 21 n; value: the mode bits
        Justify,         // 1B 61 n; value: 0 left, 1 centre, 2 right
        FeedLines,       // 1B 64 n; value: lines
        Cut,             // 1D 56 ...; partialCut, feedToCutter
        TransmitCounter, // 1D 67 32 00 nL nH; counter
        ResetCounter,    // 1D 67 30 00 nL nH; counter
        RealTimeStatus,  // 10 04 n; value: n
        AutoStatusBack,  // 1D 61 n; value: the enable mask
        TransmitStatus,  // 1D 72 n; value: n (1 or 2, or their ASCII digits)
    };

    Kind kind = Kind::Character;
    uint8_t value = 0;
    int32_t counter = 0;
    bool partialCut = false;
    bool feedToCutter = false;

    bool operator==(const PrinterCommand &) const = default;
};

class VirtualPrinterParser
{
public:
    // The command this byte completes, if any.
    std::optional<PrinterCommand> push(uint8_t byte);

    // Drops a partly received command (power-on).
    void reset();

    // True while the bytes of a command are still being collected or skipped.
    bool inCommand() const;

private:
    std::optional<PrinterCommand> startWith(uint8_t byte);
    std::optional<PrinterCommand> continueCommand(uint8_t byte);
    std::optional<PrinterCommand> finishCommand();

    // Header bytes of the command in progress; never longer than a command's
    // fixed part (at most 10 bytes).
    QByteArray m_header;
    qint64 m_skipRemaining = 0; // data bytes of a consumed command still to drop
    int m_skipUntilNulLeft = 0; // > 0: drop bytes up to a NUL, at most this many
};
