/*
 * Turns a batch of readings into the text a Prometheus scrape expects. The format wants the
 * samples of a metric together under one header, so formatMetrics walks all readings once per
 * family instead of once per printer. Exposition keeps the growing text and the current family;
 * the callbacks passed to family() add lines through sample(), which takes the metric name from
 * that shared state. Counters and wear figures without a value are left out rather than written as
 * zero.
 */
#include "metrics_format.h"

#include "counter_names.h"
#include "wear.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 kSecondsPerHour = 3600;

// The pointers refer to string literals, so the constants below can be used for the whole run
// without owning anything.
struct Family
{
    const char *name;
    const char *type;
    const char *help;
};

const Family kUp{"odomira_printer_up", "gauge",
                 "1 when the printer was reached and every counter it has was read, else 0."};
const Family kDuration{"odomira_printer_read_duration_seconds", "gauge",
                       "How long reading the printer took, from open to close."};
const Family kLifeTime{"odomira_lifetime_usage_total", "counter",
                       "Life-time usage counter of the printer; never reset."};
const Family kResettable{"odomira_resettable_usage", "gauge",
                         "Resettable usage counter of the printer; a counter reset clears it."};
const Family kLifeTimeOperating{"odomira_lifetime_operating_seconds_total", "counter",
                                "Life-time hours of operation of the printer, in seconds."};
const Family kResettableOperating{
    "odomira_resettable_operating_seconds", "gauge",
    "Resettable hours of operation of the printer, in seconds; a counter reset clears it."};
const Family kWearUsed{"odomira_wear_used_ratio", "gauge",
                       "Fraction of a part's rated life used, from the life-time counters."};
const Family kWearLeft{"odomira_wear_remaining_operating_seconds", "gauge",
                       "Operating time left until a part reaches its rated life, at the printer's "
                       "average use so far."};

// These three characters are the ones the format escapes in a label value. A single pass over the
// input keeps added backslashes from being escaped again: a"b becomes a\"b, and a\b becomes a\\b.
QString escapeLabel(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

// Writes the fewest digits that read back as the same double, so 0.1 stays "0.1", with a decimal
// point whatever the locale.
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// sample() may be called only from within a callback of family(), or after one: before the first
// family m_family is null.
class Exposition
{
public:
    // Every family is written with its header, its samples grouped under it.
    void family(const Family &family, const QList<PrinterReading> &readings,
                const std::function<void(const PrinterReading &)> &samplesOf)
    {
        // Set before the callbacks run, since sample() reads the metric name from it. Only the
        // address is kept, so the family has to outlive its samples, as the constants above do.
        m_family = &family;
        // The header is written even if no reading then adds a sample. Passing all texts to one
        // arg() call replaces them in a single pass, so a percent sign in a help text would not be
        // taken for a placeholder.
        m_out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                     .arg(QLatin1String(family.name), QLatin1String(family.help),
                          QLatin1String(family.type));
        for (const PrinterReading &reading : readings)
            samplesOf(reading);
    }

    // Appended piece by piece: a scrape of 100 printers is some 2,000 lines.
    void sample(const QString &printer, const QString &label, const QString &labelValue,
                const QString &value)
    {
        m_out += QLatin1String(m_family->name);
        m_out += QLatin1String("{printer=\"");
        appendEscaped(printer);
        m_out += QLatin1Char('"');
        // An empty label leaves the printer as the only one, as in
        // odomira_printer_up{printer="Printer2"} 1. Otherwise the second label follows a comma.
        if (!label.isEmpty()) {
            m_out += QLatin1Char(',');
            m_out += label;
            m_out += QLatin1String("=\"");
            appendEscaped(labelValue);
            m_out += QLatin1Char('"');
        }
        m_out += QLatin1String("} ");
        m_out += value;
        m_out += QLatin1Char('\n');
    }

    QByteArray bytes() const { return m_out.toUtf8(); }

private:
    void appendEscaped(const QString &value)
    {
        // Most names need no escaping, and this check spares them the character-by-character copy
        // in escapeLabel.
        const bool plain = std::none_of(value.begin(), value.end(), [](QChar c) {
            return c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('\n');
        });
        m_out += plain ? value : escapeLabel(value);
    }

    const Family *m_family = nullptr;
    QString m_out;
};

// The event counters as they came (plain decimal digits); hours become seconds.
void counterSamples(Exposition &out, const PrinterReading &reading, const CounterBlock &block,
                    bool hoursOnly)
{
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        // One loop serves both kinds of family: with hoursOnly false it passes every row but
        // kHoursRow, with true only that row. A row without a value is skipped in either case.
        if ((row == kHoursRow) != hoursOnly || !block[row].value)
            continue;
        QString value = *block[row].value;
        if (hoursOnly) {
            bool ok = false;
            // Whole hours stay in integer arithmetic, so 12 becomes exactly 43200. Text that does
            // not parse as a qint64 goes through double instead: 1.5 would become 5400.
            const qint64 hours = value.toLongLong(&ok);
            value = ok ? QString::number(hours * kSecondsPerHour)
                       : number(value.toDouble() * kSecondsPerHour);
        }
        out.sample(reading.name, QStringLiteral("counter"), kCounterNames[row], value);
    }
}

} // namespace

QByteArray formatMetrics(const QList<PrinterReading> &readings)
{
    // The order of the calls below is the order of the families in the output, and the lambdas
    // write to this object by reference.
    Exposition out;
    out.family(kUp, readings, [&](const PrinterReading &r) {
        out.sample(r.name, {}, {}, r.ok() ? QStringLiteral("1") : QStringLiteral("0"));
    });
    // Written for failed readings too, so the time spent on an unreachable printer stays visible
    // next to its 0 in the family above.
    out.family(kDuration, readings,
               [&](const PrinterReading &r) { out.sample(r.name, {}, {}, number(r.seconds)); });
    out.family(kLifeTime, readings,
               [&](const PrinterReading &r) { counterSamples(out, r, r.lifeTime, false); });
    out.family(kResettable, readings,
               [&](const PrinterReading &r) { counterSamples(out, r, r.resettable, false); });
    out.family(kLifeTimeOperating, readings,
               [&](const PrinterReading &r) { counterSamples(out, r, r.lifeTime, true); });
    out.family(kResettableOperating, readings,
               [&](const PrinterReading &r) { counterSamples(out, r, r.resettable, true); });
    out.family(kWearUsed, readings, [&](const PrinterReading &r) {
        for (const WearFigure &f : wearFigures(r))
            out.sample(r.name, QStringLiteral("part"), f.part, number(f.usedFraction));
    });
    out.family(kWearLeft, readings, [&](const PrinterReading &r) {
        // The figures are worked out a second time because this family needs its own group of
        // lines. A part without hoursLeft gets no sample here though its used fraction was written
        // above; 2.5 hours left would be written as 9000.
        for (const WearFigure &f : wearFigures(r)) {
            if (f.hoursLeft)
                out.sample(r.name, QStringLiteral("part"), f.part,
                           number(*f.hoursLeft * kSecondsPerHour));
        }
    });
    return out.bytes();
}
