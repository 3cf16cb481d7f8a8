/*
 * Renders recorded entries and forecast rows as text, JSON or CSV. formatHistory() and
 * formatForecast() pick the form and keep the rows in the order given; forecastOrder() is a
 * separate step for a caller to run before formatting. A missing counter is left out of the text,
 * null in JSON and an empty field in CSV. Times and dates are in UTC throughout.
 */
#include "history_format.h"

#include "counter_names.h"
#include "csv_row.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

QString isoTime(qint64 at)
{
    return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate);
}

// Gives the shortest digits that read back as the same double, so 0.1 stays 0.1 and scripts lose
// no precision.
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The counters lie in two blocks with the same names in the same order: resettable from column 0,
// life-time from kHistoryLifeTimeStart. The remainder gives the place within a block, so both
// first columns take kCounterNames[0] and differ by prefix alone.
QString counterName(std::size_t column)
{
    const bool lifeTime = column >= kHistoryLifeTimeStart;
    return (lifeTime ? QStringLiteral("life_time_") : QStringLiteral("resettable_")) +
           kCounterNames[column % kHistoryLifeTimeStart];
}

// A default QJsonValue is null, so the key stays in the object when there is no value.
QJsonValue jsonOptional(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

QJsonValue jsonOptional(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// --- history ---

QString historyText(const QList<HistoryEntry> &entries)
{
    QString out;
    const HistoryEntry *previous = nullptr;
    for (const HistoryEntry &e : entries) {
        // The serials are compared as optionals, so one that appears or goes missing is marked
        // too, with the word none for the missing side.
        if (previous && previous->serial != e.serial)
            out += QStringLiteral("-- another printer: serial %1, was %2\n")
                       .arg(e.serial.value_or(QStringLiteral("none")),
                            previous->serial.value_or(QStringLiteral("none")));
        out += isoTime(e.takenAt);
        if (e.lastAt > e.takenAt)
            out += QStringLiteral(" to ") + isoTime(e.lastAt);
        out += QStringLiteral("  serial %1  %2")
                   .arg(e.serial.value_or(QStringLiteral("none")),
                        e.ok ? QStringLiteral("ok") : QStringLiteral("failed"));
        // The text form lists just the life-time counters that were read; the resettable ones are
        // in the JSON and CSV forms.
        for (std::size_t i = kHistoryLifeTimeStart; i < kHistoryCounters; ++i) {
            if (e.counters[i])
                out += QStringLiteral("  %1=%2").arg(kCounterNames[i - kHistoryLifeTimeStart],
                                                     number(*e.counters[i]));
        }
        out += QLatin1Char('\n');
        previous = &e;
    }
    return out;
}

QByteArray historyJson(const QList<HistoryEntry> &entries)
{
    QJsonArray array;
    for (const HistoryEntry &e : entries) {
        QJsonObject resettable;
        QJsonObject lifeTime;
        for (std::size_t i = 0; i < kHistoryCounters; ++i) {
            // The two blocks are separate objects, so the names need no prefix here, unlike the
            // CSV columns.
            QJsonObject &block = i < kHistoryLifeTimeStart ? resettable : lifeTime;
            block.insert(kCounterNames[i % kHistoryLifeTimeStart], jsonOptional(e.counters[i]));
        }
        array.append(QJsonObject{{QStringLiteral("taken_at"), isoTime(e.takenAt)},
                                 {QStringLiteral("last_at"), isoTime(e.lastAt)},
                                 {QStringLiteral("printer"), e.printer},
                                 {QStringLiteral("maker"), jsonOptional(e.maker)},
                                 {QStringLiteral("model"), jsonOptional(e.model)},
                                 {QStringLiteral("serial"), jsonOptional(e.serial)},
                                 {QStringLiteral("ok"), e.ok},
                                 {QStringLiteral("resettable"), resettable},
                                 {QStringLiteral("life_time"), lifeTime}});
    }
    return QJsonDocument(array).toJson();
}

QByteArray historyCsv(const QList<HistoryEntry> &entries)
{
    QStringList header{"taken_at", "last_at", "printer", "maker", "model", "serial", "ok"};
    for (std::size_t i = 0; i < kHistoryCounters; ++i)
        header << counterName(i);
    QString out = csvRow(header);
    for (const HistoryEntry &e : entries) {
        QStringList fields{isoTime(e.takenAt),
                           isoTime(e.lastAt),
                           e.printer,
                           e.maker.value_or(QString()),
                           e.model.value_or(QString()),
                           e.serial.value_or(QString()),
                           e.ok ? QStringLiteral("1") : QStringLiteral("0")};
        // Runs through the counters in the order the header named them. An empty field holds the
        // place of an unread one, so later values stay in their columns.
        for (const auto &value : e.counters)
            fields << (value ? number(*value) : QString());
        out += csvRow(fields);
    }
    return out.toUtf8();
}

// --- forecast ---

QString forecastText(const QList<ForecastRow> &rows)
{
    // The longest name is found first so that the next columns line up. Serial and part are padded
    // to 10 characters but not cut, so a longer serial pushes the rest of its line to the right.
    qsizetype width = 0;
    for (const ForecastRow &row : rows)
        width = std::max(width, row.printer.size());
    QString out;
    for (const ForecastRow &row : rows) {
        const WearForecast &f = row.forecast;
        out += QStringLiteral("%1  %2  %3  %4")
                   .arg(row.printer.leftJustified(width),
                        row.serial.value_or(QStringLiteral("-")).leftJustified(10),
                        QString(row.part).leftJustified(10),
                        f.usedRatio ? QString::number(*f.usedRatio * 100, 'f', 1) +
                                          QStringLiteral(" % used")
                                    : QStringLiteral("use unknown"));
        // Rounded to four significant digits: 1234.56 prints as 1235, and 12345.6 as 1.235e+04.
        if (f.perDay)
            out += QStringLiteral(", %1 %2/day").arg(QString::number(*f.perDay, 'g', 4), row.unit);
        if (f.dueAt)
            out += QStringLiteral(", due %1").arg(isoDate(*f.dueAt));
        if (!f.note.isEmpty())
            out += QStringLiteral(" (%1)").arg(f.note);
        out += QLatin1Char('\n');
    }
    return out;
}

// used_ratio is a plain fraction here and in the CSV: 0.5 is what the text form shows as 50.0 %
// used.
QJsonObject forecastObject(const ForecastRow &row)
{
    const WearForecast &f = row.forecast;
    return QJsonObject{
        {QStringLiteral("printer"), row.printer},
        {QStringLiteral("serial"), jsonOptional(row.serial)},
        {QStringLiteral("part"), QString(row.part)},
        {QStringLiteral("used_ratio"), jsonOptional(f.usedRatio)},
        {QStringLiteral("per_day"), jsonOptional(f.perDay)},
        {QStringLiteral("due"), f.dueAt ? QJsonValue(isoDate(*f.dueAt)) : QJsonValue()},
        {QStringLiteral("note"), f.note.isEmpty() ? QJsonValue() : QJsonValue(f.note)}};
}

QByteArray forecastCsv(const QList<ForecastRow> &rows)
{
    QString out = csvRow({"printer", "serial", "part", "used_ratio", "per_day", "due", "note"});
    for (const ForecastRow &row : rows) {
        const WearForecast &f = row.forecast;
        out += csvRow({row.printer, row.serial.value_or(QString()), QString(row.part),
                       f.usedRatio ? number(*f.usedRatio) : QString(),
                       f.perDay ? number(*f.perDay) : QString(),
                       f.dueAt ? isoDate(*f.dueAt) : QString(), f.note});
    }
    return out.toUtf8();
}

} // namespace

QString isoDate(qint64 at)
{
    return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).date().toString(Qt::ISODate);
}

QByteArray formatHistory(const QList<HistoryEntry> &entries, ReadingFormat format)
{
    switch (format) {
    case ReadingFormat::Json:
        return historyJson(entries);
    case ReadingFormat::Csv:
        return historyCsv(entries);
    case ReadingFormat::Text:
        // Text leaves the switch for the return below, which also gives a value outside the enum a
        // result.
        break;
    }
    return historyText(entries).toUtf8();
}

QByteArray formatForecast(const QList<ForecastRow> &rows, ReadingFormat format)
{
    switch (format) {
    case ReadingFormat::Json: {
        QJsonArray array;
        for (const ForecastRow &row : rows)
            array.append(forecastObject(row));
        return QJsonDocument(array).toJson();
    }
    case ReadingFormat::Csv:
        return forecastCsv(rows);
    case ReadingFormat::Text:
        break;
    }
    return forecastText(rows).toUtf8();
}

// Two dates compare by time, a date goes before none, and two rows without one compare by printer
// name. Due times 10, none and 5 come out as 5, 10, none. The sort is stable, so rows that compare
// equal, such as the undated parts of one printer, keep their order.
void forecastOrder(QList<ForecastRow> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const ForecastRow &a, const ForecastRow &b) {
        const auto &da = a.forecast.dueAt;
        const auto &db = b.forecast.dueAt;
        if (da && db)
            return *da < *db;
        if (da || db)
            return bool(da);
        return a.printer < b.printer;
    });
}
