#pragma once

// How the virtual printer shows what it printed: each paper line as one line of plain text in the
// printer's 42 columns (centred and right-justified lines placed as on paper, with their size and
// bold noted after them), a cut as a line of dashes.

#include "virtual_printer.h"

#include <QString>

inline constexpr int kReceiptColumns = 42;

// Columns the line takes on paper (double-wide characters take two).
int receiptLineWidth(const ReceiptLine &line);
// The line as text, without its line end.
QString renderReceiptLine(const ReceiptLine &line);
// "------------------ cut -------------------" (or "partial cut"), 42 columns.
QString renderCut(bool partial);
