#pragma once

// The printer's side of the byte protocol: turns the host's byte stream into
// commands one byte at a time, so a command may be split across reads and each
// command can be stamped with the moment its last byte arrived. Commands the
// model does not act on are consumed whole (their parameters and data are
// skipped, never buffered); the data of images and codes that it prints is
// kept only up to what the paper can show, so nothing the host sends can grow
// the parser without bound.

#include <QByteArray>

#include <cstdint>
#include <optional>

struct PrinterCommand
{
    enum class Kind {
        Character,         // value: a printable byte in the printer's code page
        LineFeed,          // 0A
        Initialize,        // 1B 40
        PrintMode,         // 1B 21 n; value: the mode bits
        Justify,           // 1B 61 n; value: 0 left, 1 centre, 2 right
        FeedLines,         // 1B 64 n; value: lines
        Cut,               // 1D 56 ...; partialCut, feedToCutter
        TransmitCounter,   // 1D 67 32 00 nL nH; counter
        ResetCounter,      // 1D 67 30 00 nL nH; counter
        RealTimeStatus,    // 10 04 n; value: n
        AutoStatusBack,    // 1D 61 n; value: the enable mask
        TransmitStatus,    // 1D 72 n; value: n (1 or 2, or their ASCII digits)
        TransmitPrinterId, // 1D 49 n; value: n
        Emphasize,         // 1B 45 n; value: n
        Underline,         // 1B 2D n; value: n
        Reverse,           // 1D 42 n; value: n
        CharacterSize,     // 1D 21 n; value: n
        CodeTable,         // 1B 74 n; value: n
        LineSpacing,       // 1B 33 n; value: dots. 1B 32 (default) has value 0 and isDefault
        BitImage,          // 1B 2A m nL nH d...; value: m, width: columns, data: as kept
        RasterImage,       // 1D 76 30 m xL xH yL yH d...; value: m, width: bytes a row,
                           // height: rows, data: the rows cut to the head's width
        BarCode,           // 1D 6B m ...; value: m, data: its characters
        BarCodeHeight,     // 1D 68 n; value: dots
        BarCodeText,       // 1D 48 n; value: where its text prints
        BarCodeModule,     // 1D 77 n; value: module width in dots
        Symbol,            // 1D 28 6B pL pH d...; data: cn fn and parameters
        Graphics,          // 1D 28 4C pL pH d...; data: m fn and parameters
        FeedDots,          // 1B 4A n; value: dots
    };

    Kind kind = Kind::Character;
    uint8_t value = 0;
    int32_t counter = 0;
    bool partialCut = false;
    bool feedToCutter = false;
    bool isDefault = false;
    int width = 0;
    int height = 0;
    QByteArray data;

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
    std::optional<PrinterCommand> collect(uint8_t byte);
    std::optional<PrinterCommand> startCollecting(const QByteArray &header, qint64 length);

    // Header bytes of the command in progress; never longer than a command's
    // fixed part (at most 10 bytes).
    QByteArray m_header;
    qint64 m_skipRemaining = 0; // data bytes of a consumed command still to drop
    int m_skipUntilNulLeft = 0; // > 0: drop bytes up to a NUL, at most this many

    // The data of a printed image or code being received.
    struct Collecting
    {
        PrinterCommand command;
        qint64 remaining = 0; // bytes still to come; -1: up to a NUL
        qint64 index = 0;     // of the next byte
        qint64 rowBytes = 0;  // > 0: keep only the first keepPerRow bytes of each row
        qint64 keepPerRow = 0;
        qsizetype limit = 0; // bytes kept at most
    };
    std::optional<Collecting> m_collecting;
};
