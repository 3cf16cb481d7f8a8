/*
 * Turns life-time counters into wear figures: ratedParts() pairs each rating with its counter row
 * and scale, and wearFigures() reads that counter, scales it and compares it with the rating. A
 * missing value drops only what depends on it: without a count the part has no figure, without
 * hours just the hours left are unset.
 */
#include "wear.h"

#include "counter_names.h"

#include <algorithm>

namespace {

constexpr double kMillimetresPerKm = 1e6;

std::optional<double> lifeTimeValue(const PrinterReading &reading, std::size_t row)
{
    const auto &value = reading.lifeTime[row].value;
    if (!value)
        return std::nullopt;
    // Text that is not a number counts as not read, rather than as 0.
    bool ok = false;
    const double number = value->toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// At the average rate so far (used per operating hour), the hours until the
// rating is reached; none can be told before the part or the clock has moved.
std::optional<double> hoursLeft(double used, double rated, std::optional<double> hours)
{
    if (!hours || *hours <= 0 || used <= 0)
        return std::nullopt;
    // With 500000 of 2000000 cuts used in 1000 hours, 1500000 * 1000 / 500000 gives 3000 hours;
    // past the rating the result is 0, not negative.
    return std::max(0.0, (rated - used) * *hours / used);
}

} // namespace

QList<RatedPart> ratedParts(const RatedLife &life)
{
    QList<RatedPart> parts;
    const auto add = [&](QLatin1String part, QLatin1String unit, std::optional<double> rated,
                         std::size_t row, double scale) {
        if (rated)
            parts.append({part, unit, *rated, row, scale});
    };
    add(QLatin1String("cutter"), QLatin1String("cuts"), life.cuts, kAutocutterRow, 1);
    add(QLatin1String("head"), QLatin1String("pulses"), life.headPulses, kHeadEnergizingsRow, 1);
    // Lines times pitch gives millimetres: at a pitch of 4 mm, 1000000 lines are 4 km.
    add(QLatin1String("paper_feed"), QLatin1String("km"), life.paperKm, kRollFeedLinesRow,
        life.linePitchMm / kMillimetresPerKm);
    return parts;
}

QList<WearFigure> wearFigures(const PrinterReading &reading)
{
    QList<WearFigure> figures;
    if (!reading.ratedLife)
        return figures;
    const std::optional<double> hours = lifeTimeValue(reading, kHoursRow);
    for (const RatedPart &part : ratedParts(*reading.ratedLife)) {
        const std::optional<double> count = lifeTimeValue(reading, part.row);
        if (!count)
            continue;
        const double used = *count * part.scale;
        WearFigure figure{part.part,         part.unit, used, part.rated, used / part.rated,
                          hoursLeft(used, part.rated, hours), std::nullopt};
        // dueByHistory is keyed by the part name, such as cutter; a part without an entry keeps
        // its forecast unset.
        if (const auto due = reading.dueByHistory.find(QString(part.part));
            due != reading.dueByHistory.end())
            figure.dueByHistory = *due;
        figures.append(figure);
    }
    return figures;
}
