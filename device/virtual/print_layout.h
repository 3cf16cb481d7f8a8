#pragma once

// Where print data lands on the paper: the print settings (size, bold,
// underline, reverse, code table, alignment, line spacing, bar and QR code
// settings, stored graphics) and the line being filled. Each call returns
// what it put on paper and what the printer counts for it; it touches no
// counter and keeps no receipt.

#include "printer_code_tables.h"
#include "qr_symbol_size.h"
#include "stored_graphics.h"
#include "virtual_printer_parser.h"
#include "virtual_printer_receipt.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What one command printed, and what the counters add for it.
struct Printed
{
    QList<ReceiptEntry> entries;
    uint32_t feedLines = 0; // line feeds, not dot feeds
    uint32_t printedCharacters = 0;
    uint32_t carriageReturns = 0;
    uint32_t headEnergizings = 0; // one per dot line printed
};

class PrintLayout
{
public:
    // Power-on settings, as 1B 40 restores them.
    void initialize();

    // Print data. Images, codes and cuts act only at the start of a line.
    Printed character(uint8_t byte);
    Printed feedLines(int lines);                       // 0A, 1B 64 n
    Printed feedDots(int dots);                         // 1B 4A n
    Printed bitImage(const PrinterCommand &command);    // 1B 2A
    Printed rasterImage(const PrinterCommand &command); // 1D 76 30
    Printed barCode(const PrinterCommand &command);     // 1D 6B
    Printed symbol(const QByteArray &data);             // 1D 28 6B
    Printed graphics(const QByteArray &data);           // 1D 28 4C
    bool atLineStart() const;

    // Settings.
    void setPrintMode(uint8_t mode);                    // 1B 21
    void setEmphasis(uint8_t n);                        // 1B 45
    void setUnderline(uint8_t n);                       // 1B 2D
    void setReverse(uint8_t n);                         // 1D 42
    void setCharacterSize(uint8_t size);                // 1D 21
    void setCodeTable(uint8_t n);                       // 1B 74
    void setLineSpacing(const PrinterCommand &command); // 1B 33 n, 1B 32
    void setJustification(uint8_t n);                   // 1B 61
    void setBarCodeHeight(uint8_t dots);                // 1D 68
    void setBarCodeText(uint8_t n);                     // 1D 48
    void setBarCodeModule(uint8_t dots);                // 1D 77

private:
    // Power-on settings of bar codes and QR codes.
    static constexpr int kDefaultBarCodeHeight = 162;
    static constexpr int kDefaultBarCodeModule = 3;
    static constexpr int kDefaultQrModule = 3;

    // The line being filled, before it prints.
    struct LineInProgress
    {
        QList<ReceiptRun> runs;
        QString text;
        int dots = 0;
        ReceiptAlignment alignment = ReceiptAlignment::Left;

        bool isEmpty() const { return runs.isEmpty(); }
    };

    struct BarCodeSettings
    {
        int height = kDefaultBarCodeHeight;
        int module = kDefaultBarCodeModule;
        uint8_t textPosition = 0; // 0 none, 1 above, 2 below, 3 both
    };

    struct QrSettings
    {
        int module = kDefaultQrModule;
        // L at power-on; function 80 stores the data, function 81 prints it.
        QrErrorCorrection level = QrErrorCorrection::L;
        QByteArray data;
    };

    Printed take();
    void printCharacter(uint8_t byte);
    void appendRun(const QString &text, const ReceiptBitmap &image, int dots);
    void printBitImage(const PrinterCommand &command);
    void printAndFeed(int lines);
    void printAndFeedDots(int dots);
    void printLine(int feedDots);
    ReceiptLine finishLine(int feedDots);
    void printRasterImage(const PrinterCommand &command);
    void printBarCode(const PrinterCommand &command);
    void symbolFunction(const QByteArray &data);
    void graphicsFunction(const QByteArray &data);
    void printGraphics();
    void printCode(ReceiptCode code);

    ReceiptStyle m_style;
    uint8_t m_justification = 0;
    PrinterCodeTable m_codeTable = PrinterCodeTable::powerOn();
    int m_lineSpacing = kDefaultLineSpacingDots;
    BarCodeSettings m_barCode;
    QrSettings m_qr;
    std::optional<StoredGraphics> m_graphics; // in the print buffer (GS ( L)
    LineInProgress m_line;
    Printed m_printed; // of the call in progress
};
