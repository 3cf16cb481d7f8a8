#pragma once

// What the printer keeps in its non-volatile memory: the maintenance
// counters of this model and the identity it answers with, and the state
// file that keeps both between runs. It is told what was counted and when a
// counter is reset; it knows nothing of commands or receipts.

#include "virtual_printer_options.h"
#include "virtual_printer_state.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PrinterMemory
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // The counters, seeding, identity and state file that `config` names.
    PrinterMemory(const VirtualPrinterConfig &config, Clock clock);
    ~PrinterMemory();
    PrinterMemory(const PrinterMemory &) = delete;
    PrinterMemory &operator=(const PrinterMemory &) = delete;

    // The value at `ms` by the clock; nullopt: not on this model.
    std::optional<uint32_t> counter(int32_t code, qint64 ms) const;
    // Adds to a resettable counter and its life-time twin, where this model
    // has them.
    void count(int32_t resettableCode, uint32_t by);
    // Sets a resettable counter on this model to zero at `ms`; false (and
    // nothing changes) for a life-time, unknown or missing counter.
    bool reset(int32_t code, qint64 ms);

    // Every item set: configured, else from the state file, else the default.
    const VirtualPrinterIdentity &identity() const { return m_identity; }

    // Without a state file a claim is Taken at once and a save succeeds.
    VirtualPrinterStateFile::Claim claim(int timeoutMs);
    bool save();
    void release(); // saves, then lets the next program have the file
    bool holdsStateFile() const;
    int failedSaves() const { return m_failedSaves; }
    QString error() const; // of the last claim or save; empty when both went well

private:
    void startNewPrinter(bool seed);
    void apply(const VirtualPrinterState &state);

    Clock m_clock;
    qint64 m_startMs = 0;
    QMap<int32_t, uint32_t> m_counters;         // event counters on this model
    QMap<int32_t, qint64> m_operatingMsAtStart; // hours counters, at m_startMs
    VirtualPrinterIdentity m_configuredIdentity;
    VirtualPrinterIdentity m_identity;
    std::unique_ptr<VirtualPrinterStateFile> m_stateFile; // when the config names one
    QString m_loadError;
    QString m_saveError;
    int m_failedSaves = 0;
};
