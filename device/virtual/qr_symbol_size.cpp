/*
 * Finds the side length of a QR symbol, in modules, from the number of data bytes and the error
 * correction level. The level picks one of four capacity tables, and the search walks up that
 * table until a version is large enough.
 */
#include "qr_symbol_size.h"

#include <array>

namespace {

using Capacities = std::array<int, 40>;

// Bytes of data each version holds in byte mode, by level.
constexpr Capacities kCapacityL = {17,   32,   53,   78,   106,  134,  154,  192,  230,  271,
                                   321,  367,  425,  458,  520,  586,  644,  718,  792,  858,
                                   929,  1003, 1091, 1171, 1273, 1367, 1465, 1528, 1628, 1732,
                                   1840, 1952, 2068, 2188, 2303, 2431, 2563, 2699, 2809, 2953};
constexpr Capacities kCapacityM = {14,   26,   42,   62,   84,   106,  122,  152,  180,  213,
                                   251,  287,  331,  362,  412,  450,  504,  560,  624,  666,
                                   711,  779,  857,  911,  997,  1059, 1125, 1190, 1264, 1370,
                                   1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
constexpr Capacities kCapacityQ = {11,   20,   32,   46,   60,   74,   86,   108,  130,  151,
                                   177,  203,  241,  258,  292,  322,  364,  394,  442,  482,
                                   509,  565,  611,  661,  715,  751,  805,  868,  908,  982,
                                   1030, 1112, 1168, 1228, 1283, 1351, 1423, 1499, 1579, 1663};
constexpr Capacities kCapacityH = {7,   14,  24,  34,  44,  58,   64,   84,   98,   119,
                                   137, 155, 177, 194, 220, 250,  280,  310,  338,  382,
                                   403, 439, 461, 511, 535, 593,  625,  658,  698,  742,
                                   790, 842, 898, 958, 983, 1051, 1093, 1139, 1219, 1273};

// H is returned after the switch, so the function has a result on every path; a value outside the
// enum would get the H table too.
const Capacities &capacities(QrErrorCorrection level)
{
    switch (level) {
    case QrErrorCorrection::L:
        return kCapacityL;
    case QrErrorCorrection::M:
        return kCapacityM;
    case QrErrorCorrection::Q:
        return kCapacityQ;
    case QrErrorCorrection::H:
        break;
    }
    return kCapacityH;
}

} // namespace

// Only the ASCII digits select a level: byte 48 gives L, while a plain 0 gives nullopt.
std::optional<QrErrorCorrection> qrErrorCorrectionFrom(uint8_t n)
{
    switch (n) {
    case '0':
        return QrErrorCorrection::L;
    case '1':
        return QrErrorCorrection::M;
    case '2':
        return QrErrorCorrection::Q;
    case '3':
        return QrErrorCorrection::H;
    default:
        return std::nullopt;
    }
}

// With 20 bytes at level M, version 1 holds 14 and is too small, version 2 holds 26, so the side
// is 17 + 4 x 2 = 25. Zero bytes give version 1, 21 modules.
int qrModules(qsizetype bytes, QrErrorCorrection level)
{
    const Capacities &capacity = capacities(level);
    int version = 1;
    // Entry version - 1 belongs to the version. The limit is tested first and stops the walk at 40
    // without comparing the last entry, so longer data gets 177 modules and the index stays in the
    // table.
    while (version < 40 && capacity[version - 1] < bytes)
        ++version;
    return 17 + 4 * version;
}
