/*
 * Renders printer readings as text, JSON or CSV, and puts failures into words. formatReadings
 * hands the list to one of three renderers, each of which keeps the order of the printers and
 * takes the wear from wearFigures. Counters are matched to their labels and names by row number
 * alone, so CounterBlock, CounterCatalogue and kCounterNames must keep the same order. Nothing is
 * shared between calls.
 */
#include "reading_format.h"

#include "counter_names.h"
#include "counter_operations.h"
#include "result_codes.h"
#include "wear.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

namespace {

// Sets the order of the last CSV columns, two for each part. Header and rows both walk this list;
// a name that matches no WearFigure part leaves its cells empty.
const QLatin1String kWornParts[] = {QLatin1String("cutter"), QLatin1String("head"),
                                    QLatin1String("paper_feed")};

// Three decimals, with a point whatever the user's locale: 1.23456 gives "1.235".
QString seconds(double value)
{
    return QString::number(value, 'f', 3);
}

// The fewest digits that read back as the same double, so 0.25 stays "0.25" and nothing is lost to
// rounding.
QString fraction(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Whole hours, rounded: 1234.6 gives "1235".
QString hours(double value)
{
    return QString::number(value, 'f', 0);
}

// Unset when the printer has no figure for the part; csvFields then writes empty cells.
std::optional<WearFigure> figureFor(const QList<WearFigure> &figures, QLatin1String part)
{
    for (const WearFigure &figure : figures) {
        if (figure.part == part)
            return figure;
    }
    return std::nullopt;
}

// --- text ---

void appendBlock(QString &out, const QString &title, const CounterBlock &block)
{
    out += QStringLiteral("  %1\n").arg(title);
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const QString value =
            block[row].value.value_or(QString::fromLatin1(kUnavailableCounterValue));
        out += QStringLiteral("    %1%2\n").arg(CounterCatalogue[row].reportLabel, value);
    }
}

void appendWear(QString &out, const QList<WearFigure> &figures)
{
    if (figures.isEmpty())
        return;
    out += QStringLiteral("  Wear\n");
    for (const WearFigure &f : figures) {
        // Padding to 11 characters lines the figures up, "paper_feed" being 10 long. A used
        // fraction of 0.4567 shows as "45.7 %", and 12 significant digits keep a rating such as
        // 1500000 out of exponent form.
        out += QStringLiteral("    %1 %2 % of %3 %4 used, %5\n")
                   .arg(QString(f.part).leftJustified(11),
                        QString::number(f.usedFraction * 100, 'f', 1),
                        QString::number(f.rated, 'g', 12), f.unit,
                        f.hoursLeft ? hours(*f.hoursLeft) + QStringLiteral(" operating hours left")
                                    : QStringLiteral("hours left unknown"));
    }
}

QString asText(const QList<PrinterReading> &readings)
{
    QString out;
    for (const PrinterReading &r : readings) {
        // One arg() call fills all the places at once, so a "%2" inside a printer's name is not
        // taken for a place marker.
        if (r.failure)
            out += QStringLiteral("%1: failed (%2 s): %3\n")
                       .arg(r.name, seconds(r.seconds), failureText(*r.failure));
        else
            out += QStringLiteral("%1: ok (%2 s)\n").arg(r.name, seconds(r.seconds));
        // A printer that was never reached has no counters to list.
        if (r.failure && !r.failure->step.startsWith(u"read"))
            continue;
        // Also reached after a failed step such as "read counter 149", so that the counters that
        // were read still show.
        appendBlock(out, QStringLiteral("Resettable Counters"), r.resettable);
        appendBlock(out, QStringLiteral("Non-Resettable Counters"), r.lifeTime);
        appendWear(out, wearFigures(r));
    }
    return out;
}

// --- JSON ---

QJsonValue jsonValue(const CounterReading &reading)
{
    if (!reading.value)
        return QJsonValue::Null;
    bool ok = false;
    const qint64 whole = reading.value->toLongLong(&ok);
    return ok ? QJsonValue(whole) : QJsonValue(reading.value->toDouble());
}

QJsonObject jsonBlock(const CounterBlock &block)
{
    QJsonObject object;
    for (std::size_t row = 0; row < kCounterCount; ++row)
        object.insert(kCounterNames[row], jsonValue(block[row]));
    return object;
}

QJsonObject jsonReading(const PrinterReading &r)
{
    QJsonObject object{{QStringLiteral("printer"), r.name},
                       {QStringLiteral("ok"), r.ok()},
                       {QStringLiteral("seconds"), r.seconds}};
    if (r.failure) {
        object.insert(QStringLiteral("failure"),
                      QJsonObject{{QStringLiteral("step"), r.failure->step},
                                  {QStringLiteral("result_code"), r.failure->code},
                                  {QStringLiteral("result"), resultCodeName(r.failure->code)},
                                  {QStringLiteral("reason"), r.failure->reason}});
    } else {
        // The key is there on success too, so a script can test it for null without checking that
        // it exists.
        object.insert(QStringLiteral("failure"), QJsonValue::Null);
    }
    // Unlike the text, JSON keeps both blocks for a printer that was never reached, with null for
    // each counter, so the keys are the same for every printer.
    object.insert(QStringLiteral("resettable"), jsonBlock(r.resettable));
    object.insert(QStringLiteral("life_time"), jsonBlock(r.lifeTime));
    QJsonArray wear;
    // No figures give an empty array; a figure whose remaining hours are unknown has null for
    // them.
    for (const WearFigure &f : wearFigures(r)) {
        wear.append(QJsonObject{
            {QStringLiteral("part"), QString(f.part)},
            {QStringLiteral("unit"), QString(f.unit)},
            {QStringLiteral("used"), f.used},
            {QStringLiteral("rated"), f.rated},
            {QStringLiteral("used_fraction"), f.usedFraction},
            {QStringLiteral("hours_left"), f.hoursLeft ? QJsonValue(*f.hoursLeft) : QJsonValue()}});
    }
    object.insert(QStringLiteral("wear"), wear);
    return object;
}

QByteArray asJson(const QList<PrinterReading> &readings)
{
    QJsonArray printers;
    for (const PrinterReading &r : readings)
        printers.append(jsonReading(r));
    return QJsonDocument(QJsonObject{{QStringLiteral("printers"), printers}}).toJson();
}

// --- CSV ---

QString csvField(const QString &text)
{
    // Only a comma, a quote or a line break could be mistaken for CSV structure; other fields go
    // out as they are.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added: say "hi" becomes "say ""hi""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvRow(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QStringList csvHeader()
{
    // Must match csvFields column for column: six fields here, then the resettable counters, the
    // life-time counters and two cells for each worn part. With nine counters in a block that is 6
    // + 18 + 6 = 30.
    QStringList header{QStringLiteral("printer"), QStringLiteral("outcome"),
                       QStringLiteral("step"),    QStringLiteral("result_code"),
                       QStringLiteral("reason"),  QStringLiteral("seconds")};
    for (const QLatin1String &name : kCounterNames)
        header << QStringLiteral("resettable_") + name;
    for (const QLatin1String &name : kCounterNames)
        header << QStringLiteral("life_time_") + name;
    for (const QLatin1String &part : kWornParts)
        header << part + QStringLiteral("_used_fraction") << part + QStringLiteral("_hours_left");
    return header;
}

QStringList csvFields(const PrinterReading &r)
{
    QStringList fields{r.name, r.ok() ? QStringLiteral("ok") : QStringLiteral("failed")};
    // Both branches add exactly three fields; one fewer would shift every later column of the row.
    if (r.failure)
        fields << r.failure->step << QString::number(r.failure->code) << r.failure->reason;
    else
        fields << QString() << QString::number(OPOS_SUCCESS) << QString();
    fields << seconds(r.seconds);
    for (const CounterBlock *block : {&r.resettable, &r.lifeTime}) {
        for (const CounterReading &counter : *block)
            fields << counter.value.value_or(QString());
    }
    const QList<WearFigure> figures = wearFigures(r);
    for (const QLatin1String &part : kWornParts) {
        const auto figure = figureFor(figures, part);
        // A missing figure empties both cells, unknown hours only the second.
        fields << (figure ? fraction(figure->usedFraction) : QString())
               << (figure && figure->hoursLeft ? hours(*figure->hoursLeft) : QString());
    }
    return fields;
}

QByteArray asCsv(const QList<PrinterReading> &readings)
{
    QString out = csvRow(csvHeader());
    for (const PrinterReading &r : readings)
        out += csvRow(csvFields(r));
    return out.toUtf8();
}

} // namespace

QByteArray formatReadings(const QList<PrinterReading> &readings, ReadingFormat format)
{
    switch (format) {
    case ReadingFormat::Json:
        return asJson(readings);
    case ReadingFormat::Csv:
        return asCsv(readings);
    case ReadingFormat::Text:
        // Text leaves the switch for the return below, which also gives the function a result on
        // every path.
        break;
    }
    return asText(readings).toUtf8();
}

QString failureText(const PrinterFailure &failure)
{
    return QStringLiteral("%1 failed, error %2 (%3): %4")
        .arg(failure.step, QString::number(failure.code), resultCodeName(failure.code),
             failure.reason.isEmpty() ? QStringLiteral("no reason given") : failure.reason);
}

// Holds no time or other running value: MetricsServer::reportChanges compares this line with the
// previous one, and a part that varied would be logged at every scrape.
QString failureLine(const QString &printer, const PrinterFailure &failure)
{
    return printer + QStringLiteral(": ") + failureText(failure);
}
