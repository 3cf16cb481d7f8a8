#pragma once

// Graphics in the print buffer, as GS ( L keeps them: function 112 stores
// one picture in raster format, function 50 prints it (then it is gone).
// Only what a one-colour receipt printer prints is stored: monochrome data
// (tone 48) in its first colour (49), each dot 1 or 2 dots wide and tall.

#include "virtual_printer_receipt.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct StoredGraphics
{
    int width = 0;  // dots a row, as sent
    int height = 0; // rows, as sent
    int xScale = 1; // 1 or 2
    int yScale = 1;
    QByteArray rows; // (width + 7) / 8 bytes a row, the leftmost dot in the top bit

    int printedHeight() const { return height * yScale; }
};

// From the data of 1D 28 4C pL pH (m fn a bx by c xL xH yL yH d1...dk) of
// function 112; nullopt for data this printer does not store.
std::optional<StoredGraphics> storedGraphicsFrom(QByteArrayView parameters);

// Dot rows [top, top + rows) of the graphics as they print: scaled, and cut
// at the head's edge.
ReceiptBitmap graphicsBand(const StoredGraphics &graphics, int top, int rows);
