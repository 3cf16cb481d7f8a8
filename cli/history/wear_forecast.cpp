/*
 * Fits a straight line to a part's counter readings and carries it forward to the moment the rated
 * life is used up. forecastWear() keeps the points from the last backward step of the counter on,
 * then ends with a note instead of a date when the history is empty, too short, flat or too slow.
 * The used ratio needs just the latest point, so it is set even when no rate can be told.
 */
#include "wear_forecast.h"

#include <QDateTime>

#include <cmath>

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr qint64 kLastDateSeconds = 253402300800; // 10000-01-01T00:00:00Z

// Slope in units per second of the least-squares line; points centred first
// so that Unix times in the billions lose no precision.
double fittedSlope(const QList<WearPoint> &points)
{
    double meanAt = 0;
    double meanUsed = 0;
    for (const WearPoint &p : points) {
        meanAt += double(p.at);
        meanUsed += p.used;
    }
    meanAt /= double(points.size());
    meanUsed /= double(points.size());
    double covariance = 0;
    double variance = 0;
    for (const WearPoint &p : points) {
        const double dt = double(p.at) - meanAt;
        covariance += dt * (p.used - meanUsed);
        variance += dt * dt;
    }
    // Points that share one time have no spread; 0 stands in for a division by zero.
    return variance > 0 ? covariance / variance : 0;
}

QString dayOf(qint64 at)
{
    return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).date().toString(Qt::ISODate);
}

} // namespace

WearForecast forecastWear(const QList<WearPoint> &points, double rated)
{
    WearForecast forecast;
    if (points.isEmpty()) {
        forecast.note = QStringLiteral("not enough history");
        return forecast;
    }
    qsizetype start = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        if (points[i].used < points[i - 1].used)
            start = i;
    }
    const QList<WearPoint> fitted = points.mid(start);
    const WearPoint &latest = fitted.last();
    forecast.usedRatio = latest.used / rated;
    const QString backwards =
        start > 0 ? QStringLiteral("counter went backwards on %1; ").arg(dayOf(points[start].at))
                  : QString();
    if (latest.at - fitted.first().at < kLeastHistorySeconds) {
        forecast.note = backwards + QStringLiteral("not enough history") +
                        (start > 0 ? QStringLiteral(" since") : QString());
        return forecast;
    }
    const double perSecond = fittedSlope(fitted);
    forecast.perDay = perSecond * kSecondsPerDay;
    // Written as a negation so that a NaN slope ends here too.
    if (!(perSecond > 0)) {
        forecast.perDay = 0.0;
        forecast.note = backwards + QStringLiteral("not in use");
        return forecast;
    }
    const double secondsLeft = (rated - latest.used) / perSecond;
    // An ISO 8601 date has four digits of year.
    if (double(latest.at) + secondsLeft >= double(kLastDateSeconds)) {
        forecast.note = backwards + QStringLiteral("not due before 10000");
        return forecast;
    }
    // With 1000 rated, 900 used and 10 a day, secondsLeft is 864000 and the date is ten days after
    // the latest point. A part past its rated life gets a date before that point. The comparison
    // above, made in doubles, keeps a far-off date from overflowing here.
    forecast.dueAt = latest.at + qint64(std::llround(secondsLeft));
    if (start > 0)
        forecast.note = backwards + QStringLiteral("fitted since");
    return forecast;
}
