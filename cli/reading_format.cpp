/*
 * Turns printer readings into text, JSON or CSV, one at a time or as a list. ReadingWriter chooses
 * the format and supplies what goes before, between and after the readings, while asText(),
 * asJson() and csvFields() each render one reading. Counters are matched to their names by row
 * number, so the name tables and CounterBlock must keep the same order. csvHeader() and
 * csvFields() build their columns separately: a column added to one needs its counterpart at the
 * same place in the other.
 */
#include "reading_format.h"

#include "counter_names.h"
#include "counter_operations.h"
#include "csv_row.h"
#include "result_codes.h"
#include "wear.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <utility>

namespace {

// Sets the order of the wear columns in CSV. The names must equal WearFigure::part, by which
// figureFor() finds a figure.
const QLatin1String kWornParts[] = {QLatin1String("cutter"), QLatin1String("head"),
                                    QLatin1String("paper_feed")};

// Fixed to three decimals, so 1.5 is written as "1.500".
QString seconds(double value)
{
    return QString::number(value, 'f', 3);
}

QString fraction(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Rounded to whole hours: 1234.6 becomes "1235".
QString hours(double value)
{
    return QString::number(value, 'f', 0);
}

// Gives nullopt for a part without a figure, which csvFields() turns into empty fields so that the
// later columns stay in place.
std::optional<WearFigure> figureFor(const QList<WearFigure> &figures, QLatin1String part)
{
    for (const WearFigure &figure : figures) {
        if (figure.part == part)
            return figure;
    }
    return std::nullopt;
}

// Pairs each output name with the member that holds its value, so text, JSON and CSV all loop over
// this one list. In CSV an added entry also shifts the condition columns and those after them.
const std::pair<QLatin1String, std::optional<QString> PrinterIdentity::*> kIdentityItems[] = {
    {QLatin1String("maker"), &PrinterIdentity::maker},
    {QLatin1String("model"), &PrinterIdentity::model},
    {QLatin1String("firmware"), &PrinterIdentity::firmware},
    {QLatin1String("serial"), &PrinterIdentity::serial}};

// --- text ---

void appendIdentity(QString &out, const PrinterReading &r)
{
    if (r.identity.isEmpty())
        return;
    QStringList items;
    for (const auto &[name, item] : kIdentityItems) {
        if ((r.identity.*item))
            items << QStringLiteral("%1 %2").arg(name, *(r.identity.*item));
    }
    out += QStringLiteral("  Printer: %1\n").arg(items.join(QStringLiteral(", ")));
}

void appendCondition(QString &out, const PrinterReading &r)
{
    // An unread condition gets no line, because "ready" is reserved for one that was read and has
    // no flag set.
    if (!r.condition)
        return;
    QStringList set;
    for (const auto &[name, on] : namedConditions(*r.condition)) {
        if (on)
            set << QString(name).replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    out += QStringLiteral("  Status: %1\n")
               .arg(set.isEmpty() ? QStringLiteral("ready") : set.join(QStringLiteral(", ")));
}

void appendBlock(QString &out, const QString &title, const CounterBlock &block)
{
    out += QStringLiteral("  %1\n").arg(title);
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const QString value =
            block[row].value.value_or(QString::fromLatin1(kUnavailableCounterValue));
        // Label and value are joined without a space, so any gap between them has to be part of
        // reportLabel.
        out += QStringLiteral("    %1%2\n").arg(CounterCatalogue[row].reportLabel, value);
    }
}

void appendWear(QString &out, const QList<WearFigure> &figures)
{
    if (figures.isEmpty())
        return;
    out += QStringLiteral("  Wear\n");
    for (const WearFigure &f : figures) {
        // A usedFraction of 0.1234 prints as "12.3 %". Twelve significant digits keep a rated life
        // of 1500000 from turning into "1.5e+06", as the default six would. The padding to 11
        // leaves one blank after "paper_feed", the longest name in kWornParts, before the format's
        // own space.
        out += QStringLiteral("    %1 %2 % of %3 %4 used, %5\n")
                   .arg(QString(f.part).leftJustified(11),
                        QString::number(f.usedFraction * 100, 'f', 1),
                        QString::number(f.rated, 'g', 12), f.unit,
                        f.hoursLeft ? hours(*f.hoursLeft) + QStringLiteral(" operating hours left")
                                    : QStringLiteral("hours left unknown"));
        // The line already ends in a newline, so the due date is inserted one character before the
        // end: "left" plus newline becomes "left, due ... by the history" plus newline.
        if (f.dueByHistory)
            out.insert(out.size() - 1,
                       QStringLiteral(", due %1 by the history")
                           .arg(f.dueByHistory->toString(Qt::ISODate)));
    }
}

// The step's name decides how much is shown. A failure whose step starts with "read" still lists
// the counters, so values that did arrive are not lost; a failure at another step ends the text
// before counters and wear.
QString asText(const PrinterReading &r)
{
    QString out;
    if (r.failure)
        out += QStringLiteral("%1: failed (%2 s): %3\n")
                   .arg(r.name, seconds(r.seconds), failureText(*r.failure));
    else
        out += QStringLiteral("%1: ok (%2 s)\n").arg(r.name, seconds(r.seconds));
    if (r.change)
        out += QStringLiteral("  Changed printer: %1\n").arg(*r.change);
    appendIdentity(out, r);
    appendCondition(out, r);
    // A printer that was never reached has no counters to list.
    if (r.failure && !r.failure->step.startsWith(u"read"))
        return out;
    appendBlock(out, QStringLiteral("Resettable Counters"), r.resettable);
    appendBlock(out, QStringLiteral("Non-Resettable Counters"), r.lifeTime);
    appendWear(out, wearFigures(r));
    return out;
}

// --- JSON ---

QJsonValue jsonValue(const CounterReading &reading)
{
    if (!reading.value)
        return QJsonValue::Null;
    // Whole counts are stored as integers, "1234" as 1234. toLongLong() refuses "12.5", which is
    // then stored as the double 12.5.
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
    // The same top-level keys are written for every reading, with null where a value is unknown,
    // so a script need not test whether a key exists. QJsonObject sorts its keys, so the order of
    // the insertions does not show in the output.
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
        object.insert(QStringLiteral("failure"), QJsonValue::Null);
    }
    QJsonObject identity;
    for (const auto &[name, item] : kIdentityItems) {
        const std::optional<QString> &value = r.identity.*item;
        // A default-constructed QJsonValue is null, so an unknown item stays distinct from an
        // empty string.
        identity.insert(name, value ? QJsonValue(*value) : QJsonValue());
    }
    object.insert(QStringLiteral("identity"), identity);
    if (r.condition) {
        QJsonObject status;
        for (const auto &[name, on] : namedConditions(*r.condition))
            status.insert(name, on);
        object.insert(QStringLiteral("status"), status);
    } else {
        object.insert(QStringLiteral("status"), QJsonValue::Null);
    }
    object.insert(QStringLiteral("changed"), r.change ? QJsonValue(*r.change) : QJsonValue());
    object.insert(QStringLiteral("resettable"), jsonBlock(r.resettable));
    object.insert(QStringLiteral("life_time"), jsonBlock(r.lifeTime));
    // Stays an empty array, not null, when there are no wear figures.
    QJsonArray wear;
    for (const WearFigure &f : wearFigures(r)) {
        wear.append(QJsonObject{
            {QStringLiteral("part"), QString(f.part)},
            {QStringLiteral("unit"), QString(f.unit)},
            {QStringLiteral("used"), f.used},
            {QStringLiteral("rated"), f.rated},
            {QStringLiteral("used_fraction"), f.usedFraction},
            {QStringLiteral("hours_left"), f.hoursLeft ? QJsonValue(*f.hoursLeft) : QJsonValue()},
            {QStringLiteral("due"), f.dueByHistory
                                        ? QJsonValue(f.dueByHistory->toString(Qt::ISODate))
                                        : QJsonValue()}});
    }
    object.insert(QStringLiteral("wear"), wear);
    return object;
}

// Laid out as one indented document of {"printers": [...]} would be.
QByteArray asJson(const PrinterReading &r)
{
    QByteArray out;
    // Splitting at newlines cannot cut a string in two, since JSON escapes line breaks inside
    // strings. Trimming first removes the final newline, which would otherwise yield an extra line
    // of blanks. Eight spaces match two levels of Qt's four-space indentation: the outer object
    // and the array.
    const QByteArray object = QJsonDocument(jsonReading(r)).toJson();
    for (const QByteArray &line : object.trimmed().split('\n'))
        out += "        " + line + '\n';
    // The last newline is dropped so that add() can put a comma directly after the closing brace.
    out.chop(1);
    return out;
}

// --- CSV ---

QStringList csvHeader()
{
    QStringList header{QStringLiteral("printer"), QStringLiteral("outcome"),
                       QStringLiteral("step"),    QStringLiteral("result_code"),
                       QStringLiteral("reason"),  QStringLiteral("seconds")};
    for (const QLatin1String &name : kCounterNames)
        header << QStringLiteral("resettable_") + name;
    for (const QLatin1String &name : kCounterNames)
        header << QStringLiteral("life_time_") + name;
    for (const QLatin1String &part : kWornParts)
        header << part + QStringLiteral("_used_fraction") << part + QStringLiteral("_hours_left");
    // Later columns come after the earlier ones, so that scripts that count
    // columns keep working.
    for (const auto &[name, item] : kIdentityItems)
        header << name;
    for (const QLatin1String &name : kConditionNames)
        header << name;
    header << QStringLiteral("changed");
    // Added after the columns scripts already read by position.
    for (const QLatin1String &part : kWornParts)
        header << part + QStringLiteral("_due");
    return header;
}

QStringList csvFields(const PrinterReading &r)
{
    QStringList fields{r.name, r.ok() ? QStringLiteral("ok") : QStringLiteral("failed")};
    // Both branches must add exactly three fields, for step, result_code and reason. A success has
    // the code OPOS_SUCCESS between two empty fields.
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
        // Looked up by name and not by position, as the list may lack a part; each part fills two
        // columns either way.
        const auto figure = figureFor(figures, part);
        fields << (figure ? fraction(figure->usedFraction) : QString())
               << (figure && figure->hoursLeft ? hours(*figure->hoursLeft) : QString());
    }
    for (const auto &[name, item] : kIdentityItems)
        fields << (r.identity.*item).value_or(QString());
    if (r.condition) {
        for (const auto &[name, on] : namedConditions(*r.condition))
            fields << (on ? QStringLiteral("1") : QStringLiteral("0"));
    } else {
        // Unknown flags are left empty rather than "0", which means read and not set. One field
        // per condition name keeps the columns after them aligned with the header.
        for (std::size_t i = 0; i < kConditionNames.size(); ++i)
            fields << QString();
    }
    fields << r.change.value_or(QString());
    for (const QLatin1String &part : kWornParts) {
        const auto figure = figureFor(figures, part);
        fields << (figure && figure->dueByHistory ? figure->dueByHistory->toString(Qt::ISODate)
                                                  : QString());
    }
    return fields;
}

} // namespace

QByteArray ReadingWriter::begin() const
{
    // JSON opens its object and array here and CSV writes its header row, even if no reading
    // follows; text has nothing to open.
    switch (m_format) {
    case ReadingFormat::Json:
        return "{\n    \"printers\": [\n";
    case ReadingFormat::Csv:
        return csvRow(csvHeader()).toUtf8();
    case ReadingFormat::Text:
        break;
    }
    return {};
}

QByteArray ReadingWriter::add(const PrinterReading &reading)
{
    // Reads and clears the flag in one step, whatever the format. In JSON the comma goes before
    // each reading except the first, because the writer cannot know on adding one whether another
    // will follow.
    const bool first = std::exchange(m_first, false);
    switch (m_format) {
    case ReadingFormat::Json:
        return (first ? QByteArray() : QByteArray(",\n")) + asJson(reading);
    case ReadingFormat::Csv:
        return csvRow(csvFields(reading)).toUtf8();
    case ReadingFormat::Text:
        break;
    }
    return asText(reading).toUtf8();
}

QByteArray ReadingWriter::end() const
{
    if (m_format != ReadingFormat::Json)
        return {};
    // After a reading the last line is still open and needs a newline first. With no readings,
    // begin() has already ended its line, and the result is a valid document with an empty array.
    return m_first ? QByteArray("    ]\n}\n") : QByteArray("\n    ]\n}\n");
}

QByteArray formatReadings(const QList<PrinterReading> &readings, ReadingFormat format)
{
    // A fresh writer for each call, since m_first is not set back once a reading was added.
    ReadingWriter writer(format);
    QByteArray out = writer.begin();
    for (const PrinterReading &reading : readings)
        out += writer.add(reading);
    return out + writer.end();
}

QString failureText(const PrinterFailure &failure)
{
    // The four texts go in through one arg() call, so a "%1" that happens to stand in the reason
    // is kept as it is and not taken for a marker.
    return QStringLiteral("%1 failed, error %2 (%3): %4")
        .arg(failure.step, QString::number(failure.code), resultCodeName(failure.code),
             failure.reason.isEmpty() ? QStringLiteral("no reason given") : failure.reason);
}

QString failureLine(const QString &printer, const PrinterFailure &failure)
{
    return printer + QStringLiteral(": ") + failureText(failure);
}
