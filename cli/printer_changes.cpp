/*
 * Compares each reading with what was last seen under the same name and counts the mismatches,
 * with one mutex covering both the memory and the counts. The comparison has to come before the
 * update, or a reading would be compared with itself.
 */
#include "printer_changes.h"

#include "counter_names.h"

namespace {

std::optional<quint64> counterValue(const CounterReading &counter)
{
    if (!counter.value)
        return std::nullopt;
    bool ok = false;
    const quint64 value = counter.value->toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

void PrinterChanges::note(PrinterReading &reading)
{
    const std::lock_guard lock(m_mutex);
    // A new name starts with an empty entry, so its first reading has nothing to differ from.
    LastSeen &last = m_last[reading.name];
    const std::optional<QString> &serial = reading.identity.serial;
    if (serial && last.serial && *serial != *last.serial) {
        reading.change =
            QStringLiteral("serial number %1, where %2 was seen before").arg(*serial, *last.serial);
    }
    // Stops at the first difference, so a reading counts once: after a drop from 500 to 480 the
    // later rows are not compared.
    for (std::size_t row = 0; row < kCounterCount && !reading.change; ++row) {
        const auto now = counterValue(reading.lifeTime[row]);
        const auto before = last.lifeTime[row];
        if (now && before && *now < *before)
            reading.change = QStringLiteral("life-time %1 %2, down from %3")
                                 .arg(kCounterNames[row])
                                 .arg(*now)
                                 .arg(*before);
    }
    if (reading.change)
        ++m_counts[reading.name];
    if (serial)
        last.serial = serial;
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        if (const auto now = counterValue(reading.lifeTime[row]))
            last.lifeTime[row] = now;
    }
}

QHash<QString, quint64> PrinterChanges::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}
