#pragma once

// The virtual printer's counters as the text of its state file, kept apart from
// the file itself so that reading and writing can be checked byte for byte.
// One `key=value` per line: `counter.N` for an event counter, `operating_ms.N`
// for an hours counter (kept in milliseconds so that part hours survive a
// restart). Lines starting with ';' or '#' and blank lines are ignored.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

struct VirtualPrinterState
{
    QMap<int32_t, uint32_t> counters;  // event counters by code
    QMap<int32_t, qint64> operatingMs; // hours counters by code, in milliseconds

    bool operator==(const VirtualPrinterState &) const = default;
};

QByteArray encodeVirtualPrinterState(const VirtualPrinterState &state);
// nullopt and *error set when a line is not a known key with a valid number.
std::optional<VirtualPrinterState> decodeVirtualPrinterState(QByteArrayView text, QString *error);
