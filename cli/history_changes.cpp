/*
 * Turns the history's latest entry into a bare earlier reading and lets PrinterChanges compare the
 * new reading with it.
 */
#include "history_changes.h"

#include "printer_changes.h"

HistoryChanges::HistoryChanges(const QString &historyFile)
{
    QString error;
    m_store = HistoryStore::open(historyFile, HistoryStore::Access::Read, &error);
}

HistoryChanges::~HistoryChanges() = default;

void HistoryChanges::note(PrinterReading &reading) const
{
    if (!m_store)
        return;
    QString error;
    std::optional<HistoryEntry> latest;
    if (!m_store->latestUnder(reading.name, HistoryStore::Which::Any, &latest, &error) || !latest)
        return;
    const HistoryEntry &last = *latest;
    PrinterReading before;
    before.name = reading.name;
    before.identity.serial = last.serial;
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        // Cast to an integer, as QString::number() of a double would turn 1234567 into
        // 1.23457e+06.
        if (const auto value = last.counters[kHistoryLifeTimeStart + row])
            before.lifeTime[row].value = QString::number(qint64(*value));
    }
    // Built afresh per call, so the stored reading must be noted first to be the one compared
    // against.
    PrinterChanges changes;
    changes.note(before);
    changes.note(reading);
}
