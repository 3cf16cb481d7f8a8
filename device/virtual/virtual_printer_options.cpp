/*
 * Turns the query of a virtual printer link into a configuration, and translates fault names to
 * and from their enum values. fromQuery walks the decoded key/value pairs once, hands each value
 * to a small parser that answers nullopt for bad text, and gives up at the first problem with a
 * message. Nothing is half applied: the caller gets a complete configuration or none. One fault
 * table serves the lookup, the reverse lookup and the list in the error message, so these agree
 * with each other.
 */
#include "virtual_printer_options.h"

#include "parse_boolean.h"
#include "virtual_printer_state.h"

#include <QSet>

#include <algorithm>

namespace {

using namespace PrinterBytes;

// An item longer than a printer may send is kept, to model one that does,
// within reason.
constexpr qsizetype kMaxConfiguredIdentityBytes = 1024;

// Option keys are compared case-sensitively. The pointer goes into a constant table with static
// lifetime, so it can be kept; null tells fromQuery that the key is no identity item.
const VirtualIdentityItem *findIdentityItem(QStringView key)
{
    for (const VirtualIdentityItem &identityItem : kVirtualIdentityItems) {
        if (key == QLatin1String(identityItem.key))
            return &identityItem;
    }
    return nullptr;
}

bool isResettableCode(int32_t code)
{
    return std::find(kResettableCounters.begin(), kResettableCounters.end(), code) !=
           kResettableCounters.end();
}

// Accepts plain ASCII digits only: no sign, spaces or separators. The limit of 12 characters,
// leading zeros included, keeps the running value at or below 999999999999, so it cannot overflow
// before it is compared with max.
std::optional<qint64> parseNonNegative(const QString &text, qint64 max)
{
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// Whole seconds or up to three decimals ("30", "0.25"), as milliseconds.
std::optional<qint64> parseSecondsAsMs(const QString &text, qint64 maxMs)
{
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.first(point);
    const QString fraction = point < 0 ? QString() : text.sliced(point + 1);
    // A point needs one to three digits after it: "1." and "0.1234" are refused, and so is ".5",
    // whose empty whole part fails in parseNonNegative.
    if (point >= 0 && (fraction.isEmpty() || fraction.size() > 3))
        return std::nullopt;
    const auto seconds = parseNonNegative(whole, maxMs / 1000);
    // Zeros are added on the right to make the fraction thousandths: "0.25" gives "25", then
    // "250", so 250 ms. Without them it would read as 25 ms.
    const auto thousandths = fraction.isEmpty()
                                 ? std::optional<qint64>(0)
                                 : parseNonNegative(fraction.leftJustified(3, u'0'), 999);
    // The sum is checked again because the whole seconds alone can reach the limit: with maxMs
    // 86400000, "86400" passes and "86400.001" does not.
    if (!seconds || !thousandths || *seconds * 1000 + *thousandths > maxMs)
        return std::nullopt;
    return *seconds * 1000 + *thousandths;
}

// One bad item fails the whole list, and an empty text is one empty item, so it fails too. Repeats
// are merged in the order first given: "20, 21,20" becomes 20, 21.
std::optional<QList<int32_t>> parseCounterList(const QString &text)
{
    QList<int32_t> codes;
    for (const QString &item : text.split(u',')) {
        const auto code = parseNonNegative(item.trimmed(), 65535);
        if (!code || !isResettableCode(int32_t(*code)))
            return std::nullopt;
        if (!codes.contains(int32_t(*code)))
            codes.append(int32_t(*code));
    }
    return codes;
}

struct FaultName
{
    VirtualFault fault;
    const char16_t *name;
};
// A new fault needs a row here and a larger count; until then it has no name and cannot be chosen
// in a query. The row order is the order in which virtualFaultNames lists them.
constexpr std::array<FaultName, 17> kFaultNames = {{
    {VirtualFault::None, u"none"},
    {VirtualFault::NoReply, u"noreply"},
    {VirtualFault::Silent, u"silent"},
    {VirtualFault::Garbage, u"garbage"},
    {VirtualFault::NoTerminator, u"noterminator"},
    {VirtualFault::OversizedReply, u"oversized"},
    {VirtualFault::LateReply, u"late"},
    {VirtualFault::DropConnection, u"drop"},
    {VirtualFault::StatusBeforeReply, u"status"},
    {VirtualFault::XoffInsideReply, u"xoff"},
    {VirtualFault::LateOnce, u"late_once"},
    {VirtualFault::DropOnce, u"drop_once"},
    {VirtualFault::PaperOut, u"paper_out"},
    {VirtualFault::PaperLow, u"paper_low"},
    {VirtualFault::CoverOpen, u"cover_open"},
    {VirtualFault::PaperRunsLow, u"paper_runs_low"},
    {VirtualFault::CoverOpens, u"cover_opens"},
}};

} // namespace

VirtualPrinterIdentity defaultVirtualIdentity()
{
    return {"Odomira", "Virtual Printer", "1.0", "VP0000001"};
}

// Upper and lower case are the same here, unlike in option keys. "none" gives VirtualFault::None,
// while nullopt means the name is unknown.
std::optional<VirtualFault> virtualFaultFromName(QStringView name)
{
    for (const FaultName &entry : kFaultNames) {
        if (name.compare(QStringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.fault;
    }
    return std::nullopt;
}

QStringList virtualFaultNames()
{
    QStringList names;
    for (const FaultName &entry : kFaultNames)
        names.append(QString::fromUtf16(entry.name));
    return names;
}

QString virtualFaultName(VirtualFault fault)
{
    for (const FaultName &entry : kFaultNames) {
        if (entry.fault == fault)
            return QString::fromUtf16(entry.name);
    }
    return {};
}

std::optional<VirtualPrinterConfig> VirtualPrinterConfig::fromQuery(const QUrlQuery &query,
                                                                    QString *error)
{
    VirtualPrinterConfig config;
    // Each refusal goes through here, so error may be null and is left untouched on success.
    const auto fail = [error](const QString &why) -> std::optional<VirtualPrinterConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto badValue = [&](const QString &key, const QString &value, const QString &expected) {
        return fail(
            QStringLiteral("virtual printer option \"%1\" has the bad value \"%2\" (expected %3)")
                .arg(key, value, expected));
    };

    QSet<QString> seen;
    // Percent escapes are decoded before the comparisons, so an escaped key is recognised and a
    // repeat of it is found as well.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (seen.contains(key))
            return fail(QStringLiteral("virtual printer option \"%1\" is given twice").arg(key));
        seen.insert(key);

        if (key == u"state") {
            if (const QString problem = stateFilePathProblem(value); !problem.isEmpty())
                return fail(QStringLiteral("virtual printer option \"state\": %1").arg(problem));
            config.stateFile = value;
        } else if (key == u"fault") {
            const auto fault = virtualFaultFromName(value);
            if (!fault)
                return badValue(key, value,
                                QStringLiteral("one of ") +
                                    virtualFaultNames().join(QStringLiteral(", ")));
            config.fault = *fault;
        } else if (key == u"late_ms") {
            // The upper limits here and below (3600000, 86400000 and 4000000) are what makes the
            // narrowing to int lossless.
            const auto ms = parseNonNegative(value, 3600 * 1000);
            if (!ms)
                return badValue(key, value, QStringLiteral("milliseconds from 0 to 3600000"));
            config.lateReplyMs = int(*ms);
        } else if (key == u"idle_close") {
            const auto ms = parseSecondsAsMs(value, 24 * 3600 * 1000);
            if (!ms)
                return badValue(
                    key, value,
                    QStringLiteral("seconds from 0 (never) to 86400, up to 3 decimals"));
            config.idleCloseMs = int(*ms);
        } else if (key == u"baud") {
            const auto baud = parseNonNegative(value, 4000000);
            if (!baud)
                return badValue(key, value,
                                QStringLiteral("0 (unpaced) or a baud rate up to 4000000"));
            config.baud = int(*baud);
        } else if (key == u"counters") {
            const auto codes = parseCounterList(value);
            if (!codes)
                return badValue(
                    key, value,
                    QStringLiteral("resettable counter numbers from 10, 11, 20, 21, 40, 41, 50, "
                                   "60, 70, separated by commas"));
            config.counters = *codes;
        } else if (key == u"receipts") {
            if (value.isEmpty())
                return badValue(key, value, QStringLiteral("a folder"));
            config.receiptsFolder = value;
        } else if (const VirtualIdentityItem *identityKey = findIdentityItem(key)) {
            const QByteArray text = value.toUtf8();
            // It ends up on a line of the state file and inside a reply
            // that a NUL would end.
            if (text.size() > kMaxConfiguredIdentityBytes || text.contains('\0') ||
                text.contains('\n') || text.contains('\r'))
                return badValue(key, value,
                                QStringLiteral("text of at most %1 bytes on one line")
                                    .arg(kMaxConfiguredIdentityBytes));
            // The size limit above applies to the UTF-8 bytes before trimming. A value that is
            // empty or only spaces still sets the item, to an empty text, which differs from
            // leaving it unset.
            config.identity.*(identityKey->item) = text.trimmed();
        } else if (key == u"cutter" || key == u"seed") {
            const auto flag = parseBoolean(value);
            if (!flag)
                return badValue(key, value, QStringLiteral("true/false, yes/no, on/off or 1/0"));
            (key == u"cutter" ? config.cutter : config.seedCounters) = *flag;
        } else {
            return fail(
                QStringLiteral(
                    "unknown virtual printer option \"%1\" (known: state, fault, late_ms, "
                    "idle_close, baud, counters, cutter, seed, receipts, maker, model, firmware, "
                    "serial)")
                    .arg(key));
        }
    }
    return config;
}
