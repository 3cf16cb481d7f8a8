#include "device_config.h"

#include "device_file_lines.h"
#include "open_file_shortage.h"
#include "parse_boolean.h"
#include "printer_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kRelativeFile = QStringLiteral("odomira/devices.ini");
const QStringList kKnownKeys = {QStringLiteral("link"),         QStringLiteral("cutter"),
                                QStringLiteral("lines_to_cut"), QStringLiteral("timeout_ms"),
                                QStringLiteral("counters"),     QStringLiteral("labels")};
// A model's rated life, for wear figures.
const QStringList kRatedLifeKeys = {
    QStringLiteral("rated_cuts"), QStringLiteral("rated_head_pulses"),
    QStringLiteral("rated_paper_km"), QStringLiteral("line_pitch_mm")};

constexpr qint64 kMaxDevicesFileBytes = 1 << 20;
constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxLinesToCut = 255; // what one feed command can carry
constexpr int32_t kMaxBaud = 4000000;

// Accepts blanks around the number but nothing else, and base 10 is fixed, so "010" is 10 and
// "0x10" fails. Empty text and values too big for an int fail in toInt, before the range, which
// includes both ends, is tested.
std::optional<int> parseInt(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// QSettings splits unquoted values at commas; a URI or list may carry them.
QStringList valueParts(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    return {value.toString()};
}

// Puts back the commas at which QSettings split a bare value. For example, a link written as
// virtual:?counters=20,21 arrives as two strings and leaves as one URI again. A missing key gives
// an empty string.
QString joinedValue(const QVariant &value)
{
    return valueParts(value).join(QLatin1Char(',')).trimmed();
}

// The three flags say which parts of the URL are allowed, not required. A port counts as part of
// the host, and a fragment or user info is refused whatever the flags are, so a part the caller
// would ignore becomes an error instead.
bool hasOnly(const QUrl &url, bool host, bool path, bool query)
{
    return (host || url.host().isEmpty()) && (path || url.path().isEmpty()) &&
           (query || !url.hasQuery()) && !url.hasFragment() && url.userInfo().isEmpty() &&
           (host || url.port() == -1);
}

std::optional<LinkAddress> parseSocket(const QUrl &url, QString *error)
{
    if (url.host().isEmpty() || !hasOnly(url, true, url.path() == u"/", false)) {
        *error = QStringLiteral("a socket link is socket://host[:port]");
        return std::nullopt;
    }
    LinkAddress address;
    address.kind = LinkKind::Socket;
    address.host = url.host();
    // 9100 is used when the URL gives no port. An explicit port 0 is not replaced by it and fails
    // the range check below, which also makes the cast to quint16 lossless.
    const int port = url.port(9100);
    if (port <= 0 || port > 65535) {
        *error = QStringLiteral("bad port %1").arg(port);
        return std::nullopt;
    }
    address.port = static_cast<quint16>(port);
    return address;
}

// Changes one field of s, or sets *error and returns false. Options applied earlier stay in s
// after a failure, so the caller has to drop the whole address, as parseSerial does. Values are
// compared without regard to case, but keys must be in lower case.
bool applySerialOption(SerialSettings &s, const QString &key, const QString &value, QString *error)
{
    const QString v = value.trimmed().toLower();
    // The message quotes the value as it was given, not the trimmed and lowered copy, so it can be
    // found in the device file.
    auto bad = [&] {
        *error = QStringLiteral("bad serial option %1=%2").arg(key, value);
        return false;
    };
    if (key == u"baud") {
        const auto baud = parseInt(v, 1, kMaxBaud);
        if (!baud)
            return bad();
        s.baud = *baud;
    } else if (key == u"bits") {
        const auto bits = parseInt(v, 5, 8);
        if (!bits)
            return bad();
        s.dataBits = *bits;
    } else if (key == u"stop") {
        const auto stop = parseInt(v, 1, 2);
        if (!stop)
            return bad();
        s.stopBits = *stop;
    } else if (key == u"parity") {
        // Looked up with the lowered text, so "Even" works. The contains test must come before
        // value(), which would return a default-constructed Parity for an unknown word and so hide
        // the mistake.
        static const QHash<QString, SerialSettings::Parity> parities = {
            {QStringLiteral("none"), SerialSettings::Parity::None},
            {QStringLiteral("even"), SerialSettings::Parity::Even},
            {QStringLiteral("odd"), SerialSettings::Parity::Odd},
            {QStringLiteral("mark"), SerialSettings::Parity::Mark},
            {QStringLiteral("space"), SerialSettings::Parity::Space}};
        if (!parities.contains(v))
            return bad();
        s.parity = parities.value(v);
    } else if (key == u"flow") {
        static const QHash<QString, SerialSettings::Flow> flows = {
            {QStringLiteral("none"), SerialSettings::Flow::None},
            {QStringLiteral("soft"), SerialSettings::Flow::Soft},
            {QStringLiteral("hard"), SerialSettings::Flow::Hard}};
        if (!flows.contains(v))
            return bad();
        s.flow = flows.value(v);
    } else {
        *error = QStringLiteral("unknown serial option %1").arg(key);
        return false;
    }
    return true;
}

// For serial:/dev/ttyS0?baud=19200+parity=even, the path becomes the device node, the two options
// overwrite their defaults, and data bits, stop bits and flow keep theirs. Without a query the
// loop does not run and the defaults of SerialSettings stand.
std::optional<LinkAddress> parseSerial(const QUrl &url, QString *error)
{
    if (!url.path().startsWith(QLatin1Char('/')) || !hasOnly(url, false, true, true)) {
        *error = QStringLiteral("a serial link is serial:/dev/NAME[?baud=N+bits=N+...]");
        return std::nullopt;
    }
    LinkAddress address;
    address.kind = LinkKind::Serial;
    address.path = url.path();
    // Device URIs of Linux print systems separate serial options with '+'.
    QUrlQuery query;
    // The delimiters must be set before the query, because setQuery splits the text with those in
    // force at that moment.
    query.setQueryDelimiters(QLatin1Char('='), QLatin1Char('+'));
    // The text is handed over still encoded and decoded item by item in the loop, so that an
    // escaped delimiter inside a value is not taken for a separator.
    query.setQuery(url.query(QUrl::FullyEncoded));
    // QUrlQuery keeps repeated keys, so without this set baud=9600+baud=19200 would quietly end
    // with the later value.
    QSet<QString> seen;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (seen.contains(key)) {
            *error = QStringLiteral("serial option %1 given twice").arg(key);
            return std::nullopt;
        }
        seen.insert(key);
        if (!applySerialOption(address.serial, key, value, error))
            return std::nullopt;
    }
    return address;
}

std::optional<LinkAddress> parseFile(const QUrl &url, QString *error)
{
    if (!url.path().startsWith(QLatin1Char('/')) || !hasOnly(url, false, true, false)) {
        *error = QStringLiteral("a file link is file:/dev/usb/lpN");
        return std::nullopt;
    }
    LinkAddress address;
    address.kind = LinkKind::File;
    address.path = url.path();
    return address;
}

std::optional<LinkAddress> parseVirtual(const QUrl &url, QString *error)
{
    if (!hasOnly(url, false, false, true)) {
        *error = QStringLiteral("a virtual link is virtual:[?options]");
        return std::nullopt;
    }
    // The options' own parser reports into a separate string, so that its reason can be wrapped in
    // a message that says which kind of link it came from.
    QString why;
    const auto config = VirtualPrinterConfig::fromQuery(QUrlQuery(url.query()), &why);
    if (!config) {
        *error = QStringLiteral("bad virtual printer option: %1").arg(why);
        return std::nullopt;
    }
    LinkAddress address;
    address.kind = LinkKind::Virtual;
    address.virtualPrinter = *config;
    return address;
}

bool isResettableCounter(int code)
{
    return std::find(PrinterBytes::kResettableCounters.begin(),
                     PrinterBytes::kResettableCounters.end(),
                     code) != PrinterBytes::kResettableCounters.end();
}

QString resettableCounterList()
{
    QStringList codes;
    for (const int32_t code : PrinterBytes::kResettableCounters)
        codes << QString::number(code);
    return codes.join(QStringLiteral(", "));
}

// The resettable counters a model has; each brings its life-time twin. A
// code that names no resettable counter would make every read of this
// printer fail or miss counters, as if it were dead: refused here.
std::optional<QSet<int32_t>> parseCounters(const QVariant &value, QString *error)
{
    QSet<int32_t> codes;
    const QString expected =
        QStringLiteral("counters takes the resettable counters %1, separated by commas, and each "
                       "brings its life-time twin (n + %2)")
            .arg(resettableCounterList())
            .arg(PrinterBytes::kLifeTimeOffset);
    // Split by QSettings when bare, by us when quoted.
    for (const QString &part : valueParts(value).join(QLatin1Char(',')).split(QLatin1Char(','))) {
        const auto code = parseInt(part, 0, PrinterCommands::kMaxCounterNumber);
        if (!code) {
            *error = QStringLiteral("bad counter number '%1': %2").arg(part.trimmed(), expected);
            return std::nullopt;
        }
        if (!isResettableCounter(*code)) {
            const int twin = *code - PrinterBytes::kLifeTimeOffset;
            *error = isResettableCounter(twin)
                         ? QStringLiteral("counter %1 is the life-time twin of %2; %3")
                               .arg(*code)
                               .arg(twin)
                               .arg(expected)
                         : QStringLiteral("counter %1 is not a resettable counter; %2")
                               .arg(*code)
                               .arg(expected);
            return std::nullopt;
        }
        codes.insert(*code);
        codes.insert(*code + PrinterBytes::kLifeTimeOffset);
    }
    return codes;
}

std::optional<double> parsePositive(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// The rated_* keys and line_pitch_mm; nullopt without any rated part.
// "shop=north, till=3": label names as Prometheus takes them, none twice.
std::optional<QList<QPair<QString, QString>>> parseLabels(const QString &text, QString *error)
{
    static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    QList<QPair<QString, QString>> labels;
    for (const QString &item : text.split(u',')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString name = item.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
        const auto bad = [&](const QString &why) {
            *error = QStringLiteral("labels '%1': %2").arg(text.left(200), why);
            return std::nullopt;
        };
        if (equals < 0 || value.isEmpty())
            return bad(QStringLiteral("'%1' is not name=value").arg(item.trimmed()));
        if (!labelName.match(name).hasMatch() || name.startsWith(QLatin1String("__")))
            return bad(QStringLiteral("'%1' is no label name (letters, digits and _, not "
                                      "starting with a digit or __)")
                           .arg(name));
        if (std::any_of(labels.cbegin(), labels.cend(),
                        [&](const auto &label) { return label.first == name; }))
            return bad(QStringLiteral("'%1' is given twice").arg(name));
        labels.append({name, value});
    }
    return labels;
}

// The rated_* keys and line_pitch_mm; nullopt without any rated part.
std::optional<RatedLife> parseRatedLife(QSettings &settings, QString *error)
{
    // A nullopt result has two meanings: *error is filled when a value was bad and left alone when
    // nothing was rated. The caller must pass in an empty string and look at it afterwards.
    RatedLife life;
    // Pairs each key with the RatedLife member it fills, so the loop below treats them alike. A
    // further rated figure needs a row here and its key in kRatedLifeKeys.
    const std::pair<const char *, std::optional<double> RatedLife::*> parts[] = {
        {"rated_cuts", &RatedLife::cuts},
        {"rated_head_pulses", &RatedLife::headPulses},
        {"rated_paper_km", &RatedLife::paperKm}};
    const auto number = [&](const QString &key) -> std::optional<double> {
        const QString text = joinedValue(settings.value(key));
        const auto value = parsePositive(text);
        if (!value)
            *error = QStringLiteral("%1 '%2' is not a positive number").arg(key, text);
        return value;
    };
    bool rated = false;
    for (const auto &[key, member] : parts) {
        if (!settings.contains(QLatin1String(key)))
            continue;
        life.*member = number(QLatin1String(key));
        if (!(life.*member))
            return std::nullopt;
        rated = true;
    }
    // The pitch is checked even if no rated key is present, so a bad one still fails the group. A
    // good pitch on its own does not count as a rating and is dropped with the nullopt below.
    if (settings.contains(QStringLiteral("line_pitch_mm"))) {
        const auto pitch = number(QStringLiteral("line_pitch_mm"));
        if (!pitch)
            return std::nullopt;
        life.linePitchMm = *pitch;
    }
    if (!rated)
        return std::nullopt;
    return life;
}

DeviceLookup failed(ServiceFailure failure, const QString &error)
{
    return {std::nullopt, failure, error};
}

// The virtual printer models what the entry says about the model unless its
// own options say otherwise.
void shareModelFacts(DeviceConfig &config, const QString &uri)
{
    if (config.link.kind != LinkKind::Virtual)
        return;
    // The URI is parsed again because the finished VirtualPrinterConfig does not show whether a
    // value was given or is a default. Only the presence of the option in the query tells that.
    const QUrlQuery query(QUrl(uri).query());
    // config.cutter is true when the entry has no cutter key, and that default is passed on too.
    // With cutter = false in the group, virtual: gets no cutter, while virtual:?cutter=true keeps
    // its own setting.
    if (!query.hasQueryItem(QStringLiteral("cutter")))
        config.link.virtualPrinter.cutter = config.cutter;
    // Life-time codes are left out of the list handed over, including the twins that parseCounters
    // added.
    if (!query.hasQueryItem(QStringLiteral("counters")) && config.counters) {
        QList<int32_t> resettable;
        for (int32_t code : *config.counters) {
            if (!PrinterBytes::isLifeTimeCounter(code))
                resettable << code;
        }
        // A QSet has no fixed iteration order, so sorting makes the virtual printer's list the
        // same on each run.
        std::sort(resettable.begin(), resettable.end());
        config.link.virtualPrinter.counters = resettable;
    }
}

// A relative state file lies beside the device file that names it, not in
// whatever folder the program happened to be started from.
void anchorStateFile(DeviceLookup &lookup, const QString &devicesFile)
{
    if (!lookup.config || lookup.config->link.kind != LinkKind::Virtual)
        return;
    // A reference into the lookup, so the assignment below changes the result itself. With
    // /etc/xdg/odomira/devices.ini, the name state/a.ini becomes /etc/xdg/odomira/state/a.ini. An
    // empty name stays empty and is not turned into the folder.
    QString &state = lookup.config->link.virtualPrinter.stateFile;
    if (!state.isEmpty() && QDir::isRelativePath(state))
        state = QDir::cleanPath(QFileInfo(devicesFile).absoluteDir().filePath(state));
}

// A line of its own that starts with '#' and holds no '=' is what people
// write as a comment (earlier demo device files did); QSettings skips it and
// it hides nothing. With an '=' it is a key, refused as unknown.
bool isHashComment(const DeviceFileLine &line)
{
    // The line numbers must agree because an open quote in a '#' line makes it swallow the lines
    // after it. Such a line does hide something and has to be reported.
    return line.kind == DeviceFileLine::Kind::Stray && line.lastLine == line.line &&
           line.text.trimmed().startsWith(QLatin1Char('#'));
}

// Lines QSettings skips before the first group: what they held never reached
// any device, and an open quote there hides the groups after it.
QString strayLineBeforeFirstGroup(const QList<DeviceFileLine> &lines, const QString &path)
{
    // Stops at the first group header, since later stray lines belong to a group and are reported
    // by hiddenInGroup for that group alone. A stray line found here makes parseDevicesFile fail
    // the file as a whole.
    for (const DeviceFileLine &line : lines) {
        if (line.kind == DeviceFileLine::Kind::Group)
            return {};
        if (line.kind != DeviceFileLine::Kind::Stray || isHashComment(line))
            continue;
        QString why = QStringLiteral("%1 line %2, before the first group, is not a [group], a "
                                     "key = value or a ; comment: \"%3\"")
                          .arg(path)
                          .arg(line.line)
                          .arg(line.text);
        if (line.lastLine > line.line)
            why += QStringLiteral(" (a quote opened there runs on to line %1)").arg(line.lastLine);
        return why;
    }
    return {};
}

// Group names that QSettings takes apart: [General] (and []) is its name for
// the keys outside any group, so that printer would vanish from the list, and
// '/' or '\\' in a name make a group inside a group, so the printer would show
// under the first part of its name.
QString groupNameProblem(const QList<DeviceFileLine> &lines, const QString &path)
{
    for (const DeviceFileLine &line : lines) {
        if (line.kind != DeviceFileLine::Kind::Group)
            continue;
        if (line.name.isEmpty())
            return QStringLiteral("%1 line %2: \"%3\" names no printer (a device file keeps "
                                  "[General] for keys outside any group); give the printer "
                                  "another name")
                .arg(path)
                .arg(line.line)
                .arg(line.text);
        if (line.name.contains(QLatin1Char('/')))
            return QStringLiteral("%1 line %2: the group name in \"%3\" holds '/' or '\\', "
                                  "which a device file takes as a group inside a group; give "
                                  "the printer a name without them")
                .arg(path)
                .arg(line.line)
                .arg(line.text);
    }
    return {};
}

// What QSettings does not show of a group: a key given twice (only the last
// counts), a line without '=', a key inside a subgroup.
QString hiddenInGroup(const QList<DeviceFileLine> &lines, const QString &group)
{
    // The slash keeps group "lab" from also claiming the lines of "lab2", while still matching
    // those of the subgroup "lab/x".
    const QString prefix = group + QLatin1Char('/');
    // Maps each key to the line where it was first seen. It spans the whole file, so a key
    // repeated under a second header of the same group is caught as well.
    QHash<QString, int> firstLine;
    for (const DeviceFileLine &line : lines) {
        if (line.kind == DeviceFileLine::Kind::Group || !line.keyPrefix.startsWith(prefix) ||
            isHashComment(line))
            continue;
        // What follows the prefix is the subgroup, if there is one. For group "lab", a link key
        // under [lab/x] has the prefix "lab/x/" and becomes "x/link", whose slash gets it refused
        // below.
        const QString key = line.keyPrefix.mid(prefix.size()) + line.name;
        if (line.kind == DeviceFileLine::Kind::Stray)
            return QStringLiteral("line %1 is not key = value: \"%2\"")
                .arg(line.line)
                .arg(line.text);
        if (key.contains(QLatin1Char('/')))
            return QStringLiteral("unknown key '%1' (line %2)").arg(key).arg(line.line);
        if (const auto it = firstLine.constFind(key); it != firstLine.cend())
            return QStringLiteral("key '%1' is given twice (lines %2 and %3)")
                .arg(key)
                .arg(it.value())
                .arg(line.line);
        firstLine.insert(key, line.line);
    }
    return {};
}

DeviceLookup readGroup(QSettings &settings, const QString &group)
{
    settings.beginGroup(group);
    const auto endGroup = qScopeGuard([&] { settings.endGroup(); });
    auto bad = [&](const QString &why) {
        return failed(ServiceFailure::BadConfigEntry, QStringLiteral("[%1]: %2").arg(group, why));
    };

    for (const QString &key : settings.childKeys()) {
        if (!kKnownKeys.contains(key) && !kRatedLifeKeys.contains(key))
            return bad(QStringLiteral("unknown key '%1'").arg(key));
    }

    DeviceConfig config;
    config.name = group;
    const QString uri = joinedValue(settings.value(QStringLiteral("link")));
    if (uri.isEmpty())
        return bad(QStringLiteral("no link"));
    QString why;
    const auto link = parseLinkUri(uri, &why);
    if (!link)
        return bad(why);
    config.link = *link;

    if (settings.contains(QStringLiteral("cutter"))) {
        const QString text = joinedValue(settings.value(QStringLiteral("cutter")));
        const auto cutter = parseBoolean(text);
        if (!cutter)
            return bad(QStringLiteral("cutter '%1' is not true or false").arg(text));
        config.cutter = *cutter;
    }
    if (settings.contains(QStringLiteral("lines_to_cut"))) {
        const QString text = joinedValue(settings.value(QStringLiteral("lines_to_cut")));
        const auto lines = parseInt(text, 0, kMaxLinesToCut);
        if (!lines)
            return bad(
                QStringLiteral("lines_to_cut '%1' is not 0 to %2").arg(text).arg(kMaxLinesToCut));
        config.linesToCut = *lines;
    }
    if (settings.contains(QStringLiteral("timeout_ms"))) {
        const QString text = joinedValue(settings.value(QStringLiteral("timeout_ms")));
        const auto timeout = parseInt(text, 1, kMaxTimeoutMs);
        if (!timeout)
            return bad(
                QStringLiteral("timeout_ms '%1' is not 1 to %2").arg(text).arg(kMaxTimeoutMs));
        config.timeoutMs = *timeout;
    }
    if (settings.contains(QStringLiteral("counters"))) {
        const auto counters = parseCounters(settings.value(QStringLiteral("counters")), &why);
        if (!counters)
            return bad(why);
        config.counters = *counters;
    }
    if (settings.contains(QStringLiteral("labels"))) {
        const auto labels =
            parseLabels(joinedValue(settings.value(QStringLiteral("labels"))), &why);
        if (!labels)
            return bad(why);
        config.labels = *labels;
    }
    why.clear();
    config.ratedLife = parseRatedLife(settings, &why);
    if (!why.isEmpty())
        return bad(why);
    shareModelFacts(config, uri);
    return {config, ServiceFailure::None, {}};
}

// A device file read once for all its groups. QSettings reads every group
// under one process-wide lock, so a program that opens many printers at once
// would have them wait on each other's lookups of the same file.
struct ParsedDevicesFile
{
    // Identifies one state of the file on disk. The three values are compared together, and a
    // difference in any of them leads to a new parse.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };

    Stamp stamp;
    std::optional<DeviceLookup> failure; // when the file as a whole cannot be used
    QStringList groups;
    QHash<QString, DeviceLookup> entries; // by group, as the file writes it
};

std::optional<ParsedDevicesFile::Stamp> stampOf(const QString &path)
{
    struct stat status = {};
    // stat follows symbolic links, so the stamp is that of the target, and an edit there is
    // noticed even though the link itself is unchanged.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // The seconds are widened to 64 bits before the multiplication, which would overflow a
    // narrower time type. Keeping nanoseconds lets two saves within one second differ where the
    // file system records such times.
    return ParsedDevicesFile::Stamp{
        qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
        quint64(status.st_ino)};
}

DeviceLookup readEntry(QSettings &settings, const QList<DeviceFileLine> &lines,
                       const QString &group, const QString &path)
{
    // The scan runs first because readGroup cannot see these mistakes: it would accept a group
    // with a repeated key and use the last value.
    if (const QString why = hiddenInGroup(lines, group); !why.isEmpty())
        return failed(ServiceFailure::BadConfigEntry, QStringLiteral("[%1]: %2").arg(group, why));
    DeviceLookup lookup = readGroup(settings, group);
    anchorStateFile(lookup, path);
    return lookup;
}

std::shared_ptr<const ParsedDevicesFile>
parseDevicesFile(const QString &path, ParsedDevicesFile::Stamp stamp, const QByteArray &bytes)
{
    auto parsed = std::make_shared<ParsedDevicesFile>();
    parsed->stamp = stamp;
    const QList<DeviceFileLine> lines = scanDeviceFileLines(bytes);
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        parsed->failure = failed(ServiceFailure::UnreadableConfig,
                                 QStringLiteral("%1 is not an INI file").arg(path));
        return parsed;
    }
    if (const QString why = strayLineBeforeFirstGroup(lines, path); !why.isEmpty()) {
        parsed->failure = failed(ServiceFailure::UnreadableConfig, why);
        return parsed;
    }
    if (const QString why = groupNameProblem(lines, path); !why.isEmpty()) {
        parsed->failure = failed(ServiceFailure::BadConfigEntry, why);
        return parsed;
    }
    parsed->groups = settings.childGroups();
    for (const QString &group : std::as_const(parsed->groups))
        parsed->entries.insert(group, readEntry(settings, lines, group, path));
    return parsed;
}

// A device file names a few printers; one this large is something else, and
// QSettings would take many times a normal start and its size in memory.
std::shared_ptr<const ParsedDevicesFile> tooLargeDevicesFile(const QString &path,
                                                             ParsedDevicesFile::Stamp stamp)
{
    auto parsed = std::make_shared<ParsedDevicesFile>();
    parsed->stamp = stamp;
    parsed->failure = failed(
        ServiceFailure::UnreadableConfig,
        QStringLiteral("%1 is larger than a device file may be (%2 bytes; at most 1 MiB, %3 bytes)")
            .arg(path)
            .arg(stamp.size)
            .arg(kMaxDevicesFileBytes));
    return parsed;
}

// The file as it is now. One of the same size and modification time as when it
// was last read is taken as unchanged, the test QSettings itself makes before
// it reads a file again; the inode catches a file replaced by a rename.
// The file opened for reading, or -1 with errno set.
int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// A file that could not be opened for `error`; a process out of file
// descriptors is told so, not that the file is unreadable.
DeviceLookup unreadable(const QString &path, int error)
{
    if (isOpenFileShortage(error))
        return failed(ServiceFailure::OutOfOpenFiles,
                      QStringLiteral("%1: %2").arg(path, systemErrorText(error)));
    return failed(ServiceFailure::UnreadableConfig, QStringLiteral("%1 cannot be read").arg(path));
}

// `error` gets errno when it cannot be read.
std::shared_ptr<const ParsedDevicesFile> parsedDevicesFile(const QString &path, int *error)
{
    constexpr qsizetype kMaxFiles = 8; // few are ever used; tests go through many
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<const ParsedDevicesFile>> files;

    const std::lock_guard lock(mutex);
    // Stamped before it is read: a change while reading shows at the next lookup.
    const auto stamp = stampOf(path);
    if (!stamp) {
        *error = ENOENT;
        return nullptr;
    }
    const auto known = files.constFind(path);
    if (known != files.constEnd() && (*known)->stamp == *stamp)
        return *known;
    const int fd = openForReading(path);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = fd < 0 ? errno : EIO;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (files.size() >= kMaxFiles)
        files.clear();
    // Read one byte past the limit, so that a file that grew since its
    // stamp is refused too.
    const QByteArray bytes =
        stamp->size > kMaxDevicesFileBytes ? QByteArray() : file.read(kMaxDevicesFileBytes + 1);
    const auto parsed = stamp->size > kMaxDevicesFileBytes || bytes.size() > kMaxDevicesFileBytes
                            ? tooLargeDevicesFile(path, *stamp)
                            : parseDevicesFile(path, *stamp, bytes);
    files.insert(path, parsed);
    return parsed;
}

} // namespace

// The environment variable wins without a check that its file exists; lookUpDevice makes that
// check and reports the path. A variable that is set but empty counts as unset.
QString locateDevicesFile()
{
    if (!qEnvironmentVariableIsEmpty("ODOMIRA_DEVICES"))
        return qEnvironmentVariable("ODOMIRA_DEVICES");
    // The user's folder comes first, then the system's (/etc/xdg).
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, kRelativeFile);
}

DeviceLookup lookUpDevice(const QString &deviceName, const QString &devicesFile)
{
    const QString path = devicesFile.isEmpty() ? locateDevicesFile() : devicesFile;
    if (path.isEmpty()) {
        return failed(ServiceFailure::NoConfiguration,
                      QStringLiteral("no %1 in the user's or the system's configuration folder")
                          .arg(kRelativeFile));
    }
    const QFileInfo info(path);
    if (!info.exists())
        return failed(ServiceFailure::NoConfiguration,
                      QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        return unreadable(path, EISDIR);
    const int probe = openForReading(path);
    if (probe < 0)
        return unreadable(path, errno);
    ::close(probe);

    int error = 0;
    const std::shared_ptr<const ParsedDevicesFile> file = parsedDevicesFile(path, &error);
    if (!file) // gone or made unreadable since the checks above
        return unreadable(path, error);
    if (file->failure)
        return *file->failure;

    QStringList matches;
    for (const QString &group : file->groups) {
        if (group.compare(deviceName, Qt::CaseInsensitive) == 0)
            matches << group;
    }
    if (matches.isEmpty()) {
        return failed(ServiceFailure::UnknownDevice,
                      QStringLiteral("%1 has no device '%2'").arg(path, deviceName));
    }
    if (matches.size() > 1) {
        return failed(ServiceFailure::BadConfigEntry,
                      QStringLiteral("%1 names device '%2' more than once (%3)")
                          .arg(path, deviceName, matches.join(QStringLiteral(", "))));
    }
    return file->entries.value(matches.first());
}

QString devicesFileProblem(const QString &devicesFile)
{
    int error = 0;
    const std::shared_ptr<const ParsedDevicesFile> file = parsedDevicesFile(devicesFile, &error);
    if (!file)
        return unreadable(devicesFile, error).error;
    return file->failure ? file->failure->error : QString();
}

// Callers must pass a valid error pointer, because failures write through it unchecked; a
// successful parse leaves it alone.
std::optional<LinkAddress> parseLinkUri(const QString &uri, QString *error)
{
    // Strict mode makes QUrl report malformed text instead of repairing it. A bare /dev/usb/lp0 is
    // still a valid URL, but it has no scheme and so ends at the unknown scheme message.
    const QUrl url(uri.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("bad link '%1': %2").arg(uri, url.errorString());
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"socket")
        return parseSocket(url, error);
    if (scheme == u"serial")
        return parseSerial(url, error);
    if (scheme == u"file")
        return parseFile(url, error);
    if (scheme == u"virtual")
        return parseVirtual(url, error);
    *error = QStringLiteral("unknown link scheme '%1' in '%2'").arg(url.scheme(), uri);
    return std::nullopt;
}
