/*
 * Turns a list of printer readings into one Prometheus text page, returned as UTF-8 bytes.
 * formatMetrics goes through the families in a fixed order; for each, Exposition writes the HELP
 * and TYPE lines and then runs a callback once per reading, which adds the samples that printer
 * has data for. The format wants the samples of a family in one group, so the outer loop is over
 * families and the inner one over printers. Exposition carries the text so far and the current
 * family, so a header has to be written before its samples.
 */
#include "metrics_format.h"

#include "build_info.h"
#include "counter_names.h"
#include "wear.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr qint64 kSecondsPerHour = 3600;

// What the HELP and TYPE lines are built from. The help text is written as it stands, without
// escaping, so it must hold no line break or backslash.
struct Family
{
    QString name;
    const char *type;
    QString help;
};

const Family kUp{
    QStringLiteral("odomira_printer_up"), "gauge",
    QStringLiteral("1 when the printer was reached and every counter it has was read, else 0.")};
const Family kDuration{QStringLiteral("odomira_printer_read_duration_seconds"), "gauge",
                       QStringLiteral("How long reading the printer took, from open to close.")};
const Family kInfo{QStringLiteral("odomira_printer_info"), "gauge",
                   QStringLiteral("Who the printer says it is; the serial number tells one "
                                  "physical printer from another.")};
const Family kStatus{QStringLiteral("odomira_printer_status"), "gauge",
                     QStringLiteral("1 while the printer is in this condition, else 0.")};
const Family kChanges{QStringLiteral("odomira_printer_changes_total"), "counter",
                      QStringLiteral("Times another printer answered under this name: a new "
                                     "serial number, or a life-time counter that went down.")};
const Family kWearUsed{
    QStringLiteral("odomira_wear_used_ratio"), "gauge",
    QStringLiteral("Fraction of a part's rated life used, from the life-time counters.")};
const Family kWearLeft{QStringLiteral("odomira_wear_remaining_operating_seconds"), "gauge",
                       QStringLiteral("Operating time left until a part reaches its rated life, "
                                      "at the printer's average use so far.")};
const Family kBuildInfo{QStringLiteral("odomira_build_info"), "gauge",
                        QStringLiteral("The build of odomira-cli that answers.")};

using Label = std::pair<QLatin1String, QString>;

// Gives the shortest text that reads back as the same double, so 0.1 stays 0.1 instead of gaining
// rounding digits. The decimal separator is a point whatever the user's locale.
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

class Exposition
{
public:
    // Keeps only a pointer to the family, which must therefore live until its last sample is
    // written; counterFamily passes a local one, which outlasts its out.family call.
    void header(const Family &family)
    {
        m_family = &family;
        // The three values go into one arg call, so a percent sign inside a name or help text is
        // not taken for a placeholder.
        m_out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                     .arg(family.name, family.help, QLatin1String(family.type));
    }

    // Every family is written with its header, its samples grouped under it.
    void family(const Family &family, const QList<PrinterReading> &readings,
                const std::function<void(const PrinterReading &)> &samplesOf)
    {
        header(family);
        for (const PrinterReading &reading : readings)
            samplesOf(reading);
    }

    // Appended piece by piece: a scrape of 100 printers is some 3,000 lines.
    void sample(const QString &printer, std::initializer_list<Label> labels, const QString &value)
    {
        m_out += m_family->name;
        m_out += QLatin1Char('{');
        bool first = true;
        // Only a null name drops the printer label, as the build information needs; an empty but
        // non-null name would still be written as an empty label.
        if (!printer.isNull()) {
            appendLabel(QLatin1String("printer"), printer);
            first = false;
        }
        for (const Label &label : labels) {
            if (!first)
                m_out += QLatin1Char(',');
            appendLabel(label.first, label.second);
            first = false;
        }
        m_out += QLatin1String("} ");
        m_out += value;
        m_out += QLatin1Char('\n');
    }

    QByteArray bytes() const { return m_out.toUtf8(); }

private:
    void appendLabel(QLatin1String name, const QString &value)
    {
        m_out += name;
        m_out += QLatin1String("=\"");
        const bool plain = std::none_of(value.begin(), value.end(), [](QChar c) {
            return c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('\n');
        });
        m_out += plain ? value : escapeLabelValue(value);
        m_out += QLatin1Char('"');
    }

    const Family *m_family = nullptr;
    QString m_out;
};

// As the printer sent it (plain decimal digits); hours become seconds.
QString metricValue(std::size_t row, const QString &digits)
{
    if (row != kHoursRow)
        return digits;
    // 12 hours become 43200 in whole numbers. Digits too long for 64 bits fail the conversion and
    // go through double, which gives up exactness but keeps the magnitude.
    bool ok = false;
    const qint64 hours = digits.toLongLong(&ok);
    return ok ? QString::number(hours * kSecondsPerHour)
              : number(digits.toDouble() * kSecondsPerHour);
}

// The counter families, each once, with the catalogue rows it holds.
QList<std::pair<QLatin1String, QList<std::size_t>>> counterFamilies()
{
    QList<std::pair<QLatin1String, QList<std::size_t>>> families;
    // Rows of one family need not be neighbours in the catalogue: each is added to the entry its
    // family already has, or starts a new one, so families come out in the order of their first
    // row.
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const auto same = std::find_if(families.begin(), families.end(), [&](const auto &f) {
            return f.first == kCounterMetrics[row].family;
        });
        if (same == families.end())
            families.append({kCounterMetrics[row].family, {row}});
        else
            same->second.append(row);
    }
    return families;
}

// Writes one of the two variants of a family. Name and help come from the first row, so rows must
// not be empty; further rows differ in the output only by station label and value.
void counterFamily(Exposition &out, const QList<PrinterReading> &readings,
                   const QList<std::size_t> &rows, bool lifeTime)
{
    const CounterMetric &metric = kCounterMetrics[rows.first()];
    const Family family{QStringLiteral("odomira_") + metric.family +
                            (lifeTime ? QLatin1String("_total") : QLatin1String("_since_reset")),
                        lifeTime ? "counter" : "gauge",
                        metric.help + (lifeTime
                                           ? QLatin1String(" Life-time; never reset.")
                                           : QLatin1String(" Since the counter was last reset."))};
    out.family(family, readings, [&](const PrinterReading &r) {
        const CounterBlock &block = lifeTime ? r.lifeTime : r.resettable;
        for (const std::size_t row : rows) {
            // Writing 0 for an unread counter would look like a reset to a query over the
            // life-time series, so the sample is left out.
            if (!block[row].value)
                continue;
            const QString value = metricValue(row, *block[row].value);
            if (kCounterMetrics[row].station.isEmpty())
                out.sample(r.name, {}, value);
            else
                out.sample(r.name, {{QLatin1String("station"), kCounterMetrics[row].station}},
                           value);
        }
    });
}

// Each condition that namedConditions returns gets a sample, set or not, so a series falls to 0
// when the condition ends instead of vanishing.
void conditionSamples(Exposition &out, const PrinterReading &r)
{
    if (!r.condition)
        return;
    for (const auto &[name, set] : namedConditions(*r.condition))
        out.sample(r.name, {{QLatin1String("condition"), QString(name)}},
                   set ? QStringLiteral("1") : QStringLiteral("0"));
}

void infoSample(Exposition &out, const PrinterReading &r)
{
    // A printer that was not reached has told nothing; one that was, but
    // knows no ID requests, is still known to be there.
    if (!r.ok() && r.identity.isEmpty())
        return;
    // Details the printer did not tell become empty labels, which Prometheus treats the same as
    // absent ones.
    const PrinterIdentity &id = r.identity;
    out.sample(r.name,
               {{QLatin1String("maker"), id.maker.value_or(QString())},
                {QLatin1String("model"), id.model.value_or(QString())},
                {QLatin1String("firmware"), id.firmware.value_or(QString())},
                {QLatin1String("serial"), id.serial.value_or(QString())}},
               QStringLiteral("1"));
}

} // namespace

// Works in one pass, so a backslash it adds is never escaped again: a"b comes out as a\"b, and a
// line break as a backslash followed by n.
QString escapeLabelValue(const QString &value)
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

QByteArray formatMetrics(const QList<PrinterReading> &readings,
                         const QHash<QString, quint64> *changes)
{
    Exposition out;
    out.family(kUp, readings, [&](const PrinterReading &r) {
        out.sample(r.name, {}, r.ok() ? QStringLiteral("1") : QStringLiteral("0"));
    });
    out.family(kDuration, readings,
               [&](const PrinterReading &r) { out.sample(r.name, {}, number(r.seconds)); });
    out.family(kInfo, readings, [&](const PrinterReading &r) { infoSample(out, r); });
    out.family(kStatus, readings, [&](const PrinterReading &r) { conditionSamples(out, r); });
    if (changes) {
        out.family(kChanges, readings, [&](const PrinterReading &r) {
            // A printer with no change yet reports 0, so its series exists before the first change
            // and the step to 1 shows as an increase.
            out.sample(r.name, {}, QString::number(changes->value(r.name, 0)));
        });
    }
    for (const auto &[family, rows] : counterFamilies()) {
        counterFamily(out, readings, rows, true);
        counterFamily(out, readings, rows, false);
    }
    out.family(kWearUsed, readings, [&](const PrinterReading &r) {
        for (const WearFigure &f : wearFigures(r))
            out.sample(r.name, {{QLatin1String("part"), QString(f.part)}}, number(f.usedFraction));
    });
    // The wear figures are worked out again here, since the samples of this family may not be
    // mixed with those of the one before.
    out.family(kWearLeft, readings, [&](const PrinterReading &r) {
        for (const WearFigure &f : wearFigures(r)) {
            // Without an estimate there is no sample; 2 hours left are written as 7200.
            if (f.hoursLeft)
                out.sample(r.name, {{QLatin1String("part"), QString(f.part)}},
                           number(*f.hoursLeft * kSecondsPerHour));
        }
    });
    const BuildInfo build = buildInfo();
    out.header(kBuildInfo);
    out.sample({},
               {{QLatin1String("version"), build.version},
                {QLatin1String("revision"), build.revision},
                {QLatin1String("qt_version"), build.qtVersion}},
               QStringLiteral("1"));
    return out.bytes();
}
