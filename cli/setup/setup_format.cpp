/*
 * Turns the results of discover and doctor into the bytes to print, as indented JSON or as UTF-8
 * text. Both discovery forms take their counter codes from presentCounters, so they list the same
 * codes in the same order. In JSON a discovery value that is not known becomes null, where the
 * text shows a question mark or a phrase. The functions share no state and can be called in
 * whatever order.
 */
#include "setup_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Null keeps the key in the object, and keeps a missing value apart from an empty string.
QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QString orUnknown(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("?");
}

// Keeps only the codes marked Present and sorts them, so the output does not depend on the order
// of the checks: 139, 20, 11 comes out as 11, 20, 139.
QList<int32_t> presentCounters(const PrinterDetails &details)
{
    QList<int32_t> codes;
    for (const CounterCheck &counter : details.counters)
        if (counter.presence == CounterCheck::Presence::Present)
            codes << counter.code;
    std::sort(codes.begin(), codes.end());
    return codes;
}

// An unknown state is one null, not four false values that a script would take for a printer that
// is offline.
QJsonValue stateJson(const std::optional<PrinterState> &state)
{
    if (!state)
        return QJsonValue::Null;
    return QJsonObject{{"online", state->online()},
                       {"paper", state->paper()},
                       {"cover_open", state->coverOpen()},
                       {"error", state->error()}};
}

QJsonValue roundTrip(const PrinterDetails &details)
{
    // Without samples medianSeconds is not called; null then says that nothing was measured, which
    // 0 would not.
    if (details.roundTrips.isEmpty())
        return QJsonValue::Null;
    return medianSeconds(details.roundTrips);
}

} // namespace

QByteArray discoveryJson(const QList<FoundPrinter> &printers)
{
    QJsonArray array;
    for (const FoundPrinter &printer : printers) {
        const PrinterDetails &d = printer.details;
        QJsonArray counters;
        for (const int32_t code : presentCounters(d))
            counters.append(code);
        // in_order_status has three values: null when the printer was not asked, else true or
        // false.
        QJsonObject object{{"link", printer.link.uri},
                           {"maker", orNull(d.identity.maker)},
                           {"model", orNull(d.identity.model)},
                           {"firmware", orNull(d.identity.firmware)},
                           {"serial", orNull(d.identity.serial)},
                           {"in_order_status", d.inOrderStatusAsked
                                                   ? QJsonValue(d.answersInOrderStatus)
                                                   : QJsonValue(QJsonValue::Null)},
                           {"counters", counters},
                           {"state", stateJson(d.state)},
                           {"round_trip_seconds", roundTrip(d)}};
        // Unlike the fields above, this key exists only after a failure; the rest of the details
        // are listed all the same.
        if (!d.failure.isEmpty())
            object.insert(QStringLiteral("failure"), d.failure);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray discoveryText(const QList<FoundPrinter> &printers)
{
    QString out;
    for (const FoundPrinter &printer : printers) {
        const PrinterDetails &d = printer.details;
        QStringList codes;
        for (const int32_t code : presentCounters(d))
            codes << QString::number(code);
        out += printer.link.uri + u'\n';
        const PrinterIdentity &who = d.identity;
        // One known field is enough for this line: with only model X known it reads maker ?, model
        // X, firmware ?, serial number ?. The four texts go into one arg call, so a %1 in a
        // printer's reply is not taken for a placeholder.
        if (who.maker || who.model || who.firmware || who.serial)
            out += QStringLiteral("  maker %1, model %2, firmware %3, serial number %4\n")
                       .arg(orUnknown(who.maker), orUnknown(who.model), orUnknown(who.firmware),
                            orUnknown(who.serial));
        else
            out += QStringLiteral("  the printer does not say who it is\n");
        out += QStringLiteral("  %1; transmit status in sequence: %2\n")
                   .arg(d.state ? d.state->summary() : QStringLiteral("state unknown"),
                        d.answersInOrderStatus ? QStringLiteral("yes") : QStringLiteral("no"));
        // 18 is the nine resettable counters and their nine life-time twins.
        out +=
            QStringLiteral("  counters (%1 of 18): %2\n")
                .arg(codes.size())
                .arg(codes.isEmpty() ? QStringLiteral("none") : codes.join(QStringLiteral(", ")));
        // The median is in seconds: 0.0123 prints as 12.3 ms.
        if (!d.roundTrips.isEmpty())
            out += QStringLiteral("  status round trip %1 ms\n")
                       .arg(medianSeconds(d.roundTrips) * 1000, 0, 'f', 1);
        if (!d.failure.isEmpty())
            out += QStringLiteral("  stopped answering: %1\n").arg(d.failure);
    }
    if (printers.isEmpty())
        out = QStringLiteral("no printer found\n");
    return out.toUtf8();
}

QStringList notPrinterLines(const QList<NotAPrinter> &others)
{
    QStringList lines;
    for (const NotAPrinter &other : others)
        lines << QStringLiteral("%1: not a printer: %2").arg(other.uri, other.why);
    return lines;
}

QByteArray doctorText(const DoctorReport &report)
{
    QString out =
        QStringLiteral("doctor %1 (%2)\n")
            .arg(report.printer, report.devicesFile.isEmpty() ? QStringLiteral("no device file")
                                                              : report.devicesFile);
    int number = 0;
    for (const DoctorStep &s : report.steps) {
        // Verdicts are padded to four characters to align what follows; a longer one is not cut.
        // Name and detail go in together and last, so that a %1 inside either stays as it is.
        out += QStringLiteral("%1 %2. %3: %4\n")
                   .arg(verdictName(s.verdict).leftJustified(4))
                   .arg(++number)
                   .arg(s.name, s.detail);
        for (const QString &line : s.details)
            out += QStringLiteral("          %1\n").arg(line);
        if (!s.advice.isEmpty())
            out += QStringLiteral("     -> %1\n").arg(s.advice);
    }
    for (const QString &line : report.exchangeLog)
        out += QStringLiteral("     %1\n").arg(line);
    out += report.usable() ? QStringLiteral("the printer can be used\n")
                           : QStringLiteral("the printer cannot be used yet\n");
    return out.toUtf8();
}

QByteArray doctorJson(const DoctorReport &report)
{
    QJsonArray steps;
    for (const DoctorStep &s : report.steps) {
        QJsonObject object{
            {"step", s.name}, {"verdict", verdictName(s.verdict)}, {"detail", s.detail}};
        // advice is there for each step, null when there is none, whereas details and exchanges
        // are left out when empty.
        object.insert(QStringLiteral("advice"),
                      s.advice.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.advice));
        if (!s.details.isEmpty())
            object.insert(QStringLiteral("details"), QJsonArray::fromStringList(s.details));
        steps.append(object);
    }
    QJsonObject object{{"printer", report.printer},
                       {"device_file", report.devicesFile},
                       {"usable", report.usable()},
                       {"steps", steps}};
    if (!report.exchangeLog.isEmpty())
        object.insert(QStringLiteral("exchanges"), QJsonArray::fromStringList(report.exchangeLog));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
