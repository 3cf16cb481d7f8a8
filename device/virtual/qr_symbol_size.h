#pragma once

// How large the printer draws a QR code: the smallest symbol version whose
// byte-mode capacity at the selected error correction level holds the data
// (ISO/IEC 18004), 17 + 4 x version modules on a side. Data beyond version
// 40 still draws version 40.

#include <QtGlobal>

#include <cstdint>
#include <optional>

enum class QrErrorCorrection { L, M, Q, H }; // 7, 15, 25 and 30 % of the symbol

// The level that 1D 28 6B 03 00 31 45 n selects: n = 48 to 51 ('0' to '3').
std::optional<QrErrorCorrection> qrErrorCorrectionFrom(uint8_t n);

int qrModules(qsizetype bytes, QrErrorCorrection level);
