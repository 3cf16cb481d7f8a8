/*
 * Keeps event counters and hours counters in two separate maps, and fills both with zeros or seed
 * values at construction. A successful claim() that yields a stored state replaces those values
 * and any identity items the configuration leaves open. Hours are not ticked: each entry is a base
 * in milliseconds that belongs to m_startMs, and counter(), reset() and save() work out the
 * elapsed part from the clock, so base and m_startMs must change together. Nothing reaches the
 * state file until save() or release() is called.
 */
#include "printer_memory.h"

#include <algorithm>
#include <array>

namespace {

using namespace PrinterBytes;

// 64-bit, because products with it outgrow 32 bits: 5870 hours are 21,132,000,000 ms.
constexpr qint64 kMsPerHour = 3600 * 1000;

bool isResettableCode(int32_t code)
{
    return std::find(kResettableCounters.begin(), kResettableCounters.end(), code) !=
           kResettableCounters.end();
}

// A printer that has been in service for a while: every life-time counter
// ahead of its resettable twin.
struct Seed
{
    int32_t code;
    uint32_t resettable;
    uint32_t lifeTime;
};
constexpr std::array<Seed, 8> kEventSeeds = {{
    {10, 1520, 48210},
    {11, 36410, 1120400},
    {20, 8342, 412877},
    {21, 180432, 8920550},
    {40, 7518, 371690},
    {41, 172330, 8612004},
    {50, 402, 21877},
    {60, 210, 9821},
}};
// Kept apart from kEventSeeds because hours go into the other map, converted to milliseconds.
constexpr qint64 kSeedHours = 312;
constexpr qint64 kSeedLifeTimeHours = 5870;

} // namespace

// m_startMs is read through m_clock, since the parameter has been moved from by then; this relies
// on m_clock being declared before m_startMs.
PrinterMemory::PrinterMemory(const VirtualPrinterConfig &config, Clock clock)
    : m_clock(std::move(clock)), m_startMs(m_clock()), m_configuredIdentity(config.identity)
{
    const QList<int32_t> codes = config.counters.value_or(
        QList<int32_t>(kResettableCounters.begin(), kResettableCounters.end()));
    for (const int32_t code : codes) {
        // A life-time code in the configuration is skipped too; life-time counters come in only as
        // twins of resettable ones.
        if (!isResettableCode(code))
            continue;
        for (const int32_t twin : {code, code + kLifeTimeOffset}) {
            if (code == kHoursOfOperation)
                m_operatingMsAtStart.insert(twin, 0);
            else
                m_counters.insert(twin, 0);
        }
    }
    // Must follow the loop above, as seeds go only to codes already in the maps.
    startNewPrinter(config.seedCounters);
    const VirtualPrinterIdentity defaults = defaultVirtualIdentity();
    // Leaves every item set, which save() relies on when it dereferences them.
    for (const VirtualIdentityItem &key : kVirtualIdentityItems)
        m_identity.*(key.item) =
            (m_configuredIdentity.*(key.item)).value_or(*(defaults.*(key.item)));
    if (!config.stateFile.isEmpty())
        m_stateFile = std::make_unique<VirtualPrinterStateFile>(config.stateFile);
}

// Does not save: counts since the last save() are kept only if release() or save() is called
// first.
PrinterMemory::~PrinterMemory() = default;

std::optional<uint32_t> PrinterMemory::counter(int32_t code, qint64 ms) const
{
    if (const auto it = m_counters.constFind(code); it != m_counters.cend())
        return it.value();
    if (const auto it = m_operatingMsAtStart.constFind(code); it != m_operatingMsAtStart.cend()) {
        // A moment before the state file was read (the getters' last step can
        // lie a few ms before it) has run no time yet: never less than stored.
        const qint64 ranMs = std::max<qint64>(0, ms - m_startMs);
        // The base is negative after a reset, so a moment before that reset would come out below
        // zero without the outer clamp. Only full hours show: 5,399,999 ms reads as 1.
        return uint32_t(quint64(std::max<qint64>(0, it.value() + ranMs) / kMsPerHour));
    }
    return std::nullopt;
}

void PrinterMemory::count(int32_t resettableCode, uint32_t by)
{
    // Unsigned arithmetic: a counter at its maximum wraps to 0, as the printer's does.
    for (const int32_t code : {resettableCode, resettableCode + kLifeTimeOffset}) {
        // Hours codes are not in this map, so counting one changes nothing.
        if (const auto it = m_counters.find(code); it != m_counters.end())
            it.value() += by;
    }
}

bool PrinterMemory::reset(int32_t code, qint64 ms)
{
    if (!isResettableCode(code))
        return false;
    if (const auto it = m_operatingMsAtStart.find(code); it != m_operatingMsAtStart.end()) {
        // Chosen so that base plus elapsed time is zero at ms. With a start of 1000 and a reset at
        // 5000 the base is -4000, and the counter reaches 1 at 3,605,000.
        it.value() = m_startMs - ms;
        return true;
    }
    if (const auto it = m_counters.find(code); it != m_counters.end()) {
        it.value() = 0;
        return true;
    }
    return false;
}

void PrinterMemory::startNewPrinter(bool seed)
{
    for (auto it = m_counters.begin(); it != m_counters.end(); ++it)
        it.value() = 0;
    for (auto it = m_operatingMsAtStart.begin(); it != m_operatingMsAtStart.end(); ++it)
        it.value() = 0;
    if (!seed)
        return;
    for (const Seed &entry : kEventSeeds) {
        if (m_counters.contains(entry.code))
            m_counters[entry.code] = entry.resettable;
        if (m_counters.contains(entry.code + kLifeTimeOffset))
            m_counters[entry.code + kLifeTimeOffset] = entry.lifeTime;
    }
    if (m_operatingMsAtStart.contains(kHoursOfOperation))
        m_operatingMsAtStart[kHoursOfOperation] = kSeedHours * kMsPerHour;
    if (m_operatingMsAtStart.contains(kHoursOfOperation + kLifeTimeOffset))
        m_operatingMsAtStart[kHoursOfOperation + kLifeTimeOffset] = kSeedLifeTimeHours * kMsPerHour;
}

void PrinterMemory::apply(const VirtualPrinterState &state)
{
    // Counters the file lacks are new on this model and start from zero.
    for (auto it = m_counters.begin(); it != m_counters.end(); ++it)
        it.value() = state.counters.value(it.key(), 0);
    // The loaded hours count from this moment, so time run before the claim is not added to them.
    m_startMs = m_clock();
    for (auto it = m_operatingMsAtStart.begin(); it != m_operatingMsAtStart.end(); ++it) {
        // Stands in when the state has only whole hours for a code: 312 becomes 1,123,200,000 ms.
        const qint64 fromHours = qint64(state.counters.value(it.key(), 0)) * kMsPerHour;
        it.value() = state.operatingMs.value(it.key(), fromHours);
    }
    // What the configuration names wins over what an earlier run kept.
    for (const VirtualIdentityItem &key : kVirtualIdentityItems) {
        const auto kept = state.identity.constFind(QByteArray(key.key));
        if (!(m_configuredIdentity.*(key.item)) && kept != state.identity.cend())
            m_identity.*(key.item) = *kept;
    }
}

VirtualPrinterStateFile::Claim PrinterMemory::claim(int timeoutMs)
{
    using Claim = VirtualPrinterStateFile::Claim;
    // Returning early when already claimed keeps the running counters from being overwritten by a
    // second load.
    if (!m_stateFile || m_stateFile->isClaimed())
        return Claim::Taken;
    std::optional<VirtualPrinterState> state;
    const Claim claimed = m_stateFile->claim(timeoutMs, &state);
    if (claimed == Claim::Taken) {
        m_loadError.clear();
        m_saveError.clear();
        // With no stored state, the values set at construction stay in force.
        if (state)
            apply(*state);
    } else {
        m_loadError = m_stateFile->errorString();
    }
    return claimed;
}

bool PrinterMemory::save()
{
    if (!m_stateFile)
        return true;
    VirtualPrinterState state;
    state.counters = m_counters;
    const qint64 now = m_clock();
    // Writes the total as of now but leaves base and m_startMs alone, so repeated saves do not add
    // the same time twice. A base of 1000 with a start of 500 is written as 3000 at 2500.
    for (auto it = m_operatingMsAtStart.cbegin(); it != m_operatingMsAtStart.cend(); ++it)
        state.operatingMs.insert(it.key(), std::max<qint64>(0, it.value() + now - m_startMs));
    for (const VirtualIdentityItem &key : kVirtualIdentityItems)
        state.identity.insert(QByteArray(key.key), *(m_identity.*(key.item)));
    if (!m_stateFile->save(state)) {
        m_saveError = m_stateFile->errorString();
        ++m_failedSaves;
        return false;
    }
    m_saveError.clear();
    return true;
}

void PrinterMemory::release()
{
    if (!holdsStateFile())
        return;
    // The file is given up even if this save fails; the failure stays readable through error() and
    // failedSaves().
    save();
    m_stateFile->release();
}

bool PrinterMemory::holdsStateFile() const
{
    return m_stateFile && m_stateFile->isClaimed();
}

QString PrinterMemory::error() const
{
    // A save error hides a load error until a save succeeds or a new claim is taken.
    return m_saveError.isEmpty() ? m_loadError : m_saveError;
}
