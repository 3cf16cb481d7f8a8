#pragma once

// A receipt as the paper would look: one pixel per printer dot, the head's
// width plus the paper's margins, black print on white. Text is drawn in
// DejaVu Sans Mono in the printer's 12 x 24 dot cells, scaled by character
// size; raster and bit images dot for dot; bar and 2D codes as a box of their
// size holding their kind and data; a cut as a dashed line.
//
// Drawing text needs a QGuiApplication (the offscreen platform will do).

#include "virtual_printer_receipt.h"

#include <QImage>
#include <QString>

inline constexpr int kReceiptPictureWidth = kHeadDots + 2 * kPaperMarginDots;
inline constexpr int kReceiptPictureEdgeDots = 16; // bare paper above and below
inline constexpr int kCutDots = 16;                // the paper a cut line takes

// Null, with *error set, when there is no QGuiApplication to draw text with.
QImage drawReceipt(const Receipt &receipt, QString *error = nullptr);

// Where an entry's dots begin, left to right, for a thing `dots` wide.
int receiptPictureLeft(ReceiptAlignment alignment, int dots);

// Writes each finished receipt as receipt-yyyyMMdd-HHmmss-zzz-NN.png (UTC) in
// a folder, so that names sort by time; a failure is logged and kept in lastError().
class ReceiptPictureWriter : public ReceiptSink
{
public:
    explicit ReceiptPictureWriter(QString folder);

    void receiptFinished(const Receipt &receipt) override;

    QString lastFile() const { return m_lastFile; }
    QString lastError() const { return m_lastError; }

private:
    QString nextFileName() const;

    QString m_folder;
    QString m_lastFile;
    QString m_lastError;
};
