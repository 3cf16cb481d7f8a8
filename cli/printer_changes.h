#pragma once

// Tells when another printer answers under a name than the one last seen
// there: a swapped till printer, a re-used address, a printer moved to
// another shop. Its serial number differs from the last one seen, or one of
// its life-time counters is lower than last seen (which a printer's own
// counters never are). Only what was seen in this process is remembered.
// Safe to use from several threads.

#include "printer_reading.h"

#include <QHash>
#include <QString>

#include <array>
#include <mutex>
#include <optional>

class PrinterChanges
{
public:
    // Sets reading.change (and counts it) when the reading is not of the
    // printer last seen under its name; then remembers it as the last seen.
    // A reading that failed, or that tells no serial number, changes what
    // is remembered only by what it did tell.
    void note(PrinterReading &reading);

    // Changes counted per name so far.
    QHash<QString, quint64> counts() const;

private:
    struct LastSeen
    {
        std::optional<QString> serial;
        std::array<std::optional<quint64>, kCounterCount> lifeTime;
    };

    mutable std::mutex m_mutex;
    QHash<QString, LastSeen> m_last;
    QHash<QString, quint64> m_counts;
};
