/*
 * Turns the argument list into a CliOptions, or into a message that says why there is none.
 * QCommandLineParser splits the text into options and positional arguments; parseCommandLine then
 * takes the first positional as the command, refuses options and name counts that do not suit it,
 * and converts the option values in turn. The first check that fails ends the parse through
 * usageError, so options are handed out only once they have passed. Defaults given to the parser
 * as text go through the same checks as typed values.
 */
#include "command_line.h"

#include "history_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <limits>

namespace {

// kDefaultJobs is 1024 too and is checked against this limit as the default of --jobs. A limit
// below it would refuse every command line that does not give --jobs.
constexpr int kMaxJobs = 1024;
constexpr int32_t kMaxClaimTimeoutMs = 60000;

// The lookup is exact and case-sensitive. A new command needs an entry here, its line in
// kCommandsHelp, a case in parseCommandLine's switch and its place in misplacedOption's table.
const QHash<QString, Command> kCommands = {
    {QStringLiteral("list"), Command::List},         {QStringLiteral("read"), Command::Read},
    {QStringLiteral("reset"), Command::Reset},       {QStringLiteral("report"), Command::Report},
    {QStringLiteral("metrics"), Command::Metrics},   {QStringLiteral("serve"), Command::Serve},
    {QStringLiteral("discover"), Command::Discover}, {QStringLiteral("doctor"), Command::Doctor},
    {QStringLiteral("history"), Command::History}, {QStringLiteral("forecast"), Command::Forecast},
};

const char kCommandsHelp[] =
    "Commands:\n"
    "  list                          the device file in use and every printer in it\n"
    "  read [NAME...|--all]          the eighteen counters of each printer\n"
    "  reset NAME... [--yes]         clear the nine resettable counters\n"
    "  report NAME                   print the counter report on the printer\n"
    "  metrics [NAME...|--all]       the counters in Prometheus's text format\n"
    "  serve [NAME...|--all]         an HTTP endpoint /metrics for Prometheus\n"
    "  discover [--network CIDR...] [--port 9100] [--serial] [--usb] [--write]\n"
    "                                find printers; --write adds them to the device file\n"
    "  doctor NAME [--verbose]       check a printer step by step and say what to fix\n"
    "  history NAME [--since DATE]   the readings recorded under NAME, oldest first\n"
    "  forecast [NAME...|--all]      when each rated part is due, from the history\n"
    "Without NAME, read, metrics, serve and forecast take every printer in the device file.\n"
    "Exit status: 0 every printer done, 1 some printer failed, 2 usage or device-file error.\n";

// Leaves options unset and sets isError, which is what tells a refusal from the help and version
// texts: those leave options unset too.
ParsedCommandLine usageError(const QString &message)
{
    return {std::nullopt, message, true};
}

// Base 10 is fixed, so 0x10 is refused and 010 is ten. Empty text and numbers too large for an int
// fail in toInt, before the range, which includes both ends, is looked at.
std::optional<int> parseNumber(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// Options that only make sense with some commands are refused with the others.
QString misplacedOption(const QCommandLineParser &parser, Command command)
{
    // An option without a row here, such as --devices or --claim-timeout, is accepted with every
    // command. The names must match those given to addOptions, or the row has no effect.
    const struct
    {
        const char *option;
        QList<Command> commands;
    } scoped[] = {
        {"format",
         {Command::Read, Command::Discover, Command::Doctor, Command::History, Command::Forecast}},
        {"network", {Command::Discover}},
        {"port", {Command::Discover}},
        {"serial", {Command::Discover}},
        {"usb", {Command::Discover}},
        {"write", {Command::Discover}},
        {"verbose", {Command::Doctor}},
        {"record", {Command::Read, Command::Metrics, Command::Serve}},
        {"history-keep", {Command::Read, Command::Metrics, Command::Serve}},
        {"history",
         {Command::Read, Command::Metrics, Command::Serve, Command::History, Command::Forecast}},
        {"since", {Command::History}},
        {"window", {Command::Read, Command::Serve, Command::Forecast}},
        {"record-interval", {Command::Serve}},
        {"yes", {Command::Reset}},
        {"output", {Command::Metrics}},
        {"listen", {Command::Serve}},
        {"web.config.file", {Command::Serve}},
        {"log-level", {Command::Serve}},
        {"timeout-offset", {Command::Serve}},
        {"all", {Command::Read, Command::Metrics, Command::Serve, Command::Forecast}},
        {"jobs", {Command::Read, Command::Reset, Command::Metrics, Command::Serve}},
    };
    for (const auto &entry : scoped) {
        // isSet is true only for options that were typed. The default of --port, for example, does
        // not count as misplaced when the command is read.
        if (parser.isSet(QLatin1String(entry.option)) && !entry.commands.contains(command))
            return QStringLiteral("--%1 does not go with this command").arg(entry.option);
    }
    return {};
}

constexpr int kMaxKeepDays = 36500;
constexpr int kMaxWindowDays = 3650;
constexpr qint64 kMinRecordIntervalMs = 1000;
// 7 * 24 * 3600 * 1000 = 604800000 ms. The error text of --record-interval spells this range out
// as 1s to 1w, so it has to change along with these two limits.
constexpr qint64 kMaxRecordIntervalMs = 7LL * 24 * 3600 * 1000;

// YYYY-MM-DD (midnight UTC) or an ISO 8601 time; one without a zone is UTC.
std::optional<qint64> parseSince(const QString &text)
{
    // The length check keeps a longer text from being cut down to its date: 2024-01-02 alone
    // becomes 1704153600, while 2024-01-02T10:00:00 goes on to the parse below with its time
    // intact.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10)
        return date.startOfDay(Qt::UTC).toSecsSinceEpoch();
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // The capital T is required, so 2024-01-02 10:00 with a space is refused.
    if (!time.isValid() || !text.contains(QLatin1Char('T')))
        return std::nullopt;
    // Qt takes a time without a zone as local time. Changing the spec keeps the clock digits and
    // reads them as UTC, so 2024-01-02T10:00:00 is 1704189600 on every machine; a conversion to
    // UTC would shift it by the machine's offset. A time with Z or an offset such as +02:00 keeps
    // its own zone.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

} // namespace

// Checks the form of the whole text first, then adds up its parts: 1h30m is 3600000 + 1800000 =
// 5400000. Units may come in any order and repeat, so 1m1m is 120000. Empty text, signs, spaces
// and fractions are refused.
std::optional<qint64> parsePrometheusDuration(const QString &text)
{
    static const QRegularExpression whole(
        QStringLiteral("^(?:\\d+(?:ms|s|m|h|d|w|y))+$"));
    // ms has to stand before m and s in the alternation. With m first, 500ms would match as 500m
    // and count as minutes, and the s left over would be skipped.
    static const QRegularExpression part(QStringLiteral("(\\d+)(ms|s|m|h|d|w|y)"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    // Must hold every unit the two patterns accept. A missing one would come back as 0 from
    // value() and be used as the divisor in the overflow check.
    const QHash<QString, qint64> unitMs = {
        {QStringLiteral("ms"), 1},          {QStringLiteral("s"), 1000},
        {QStringLiteral("m"), 60000},       {QStringLiteral("h"), 3600000},
        {QStringLiteral("d"), 86400000},    {QStringLiteral("w"), 7 * 86400000LL},
        {QStringLiteral("y"), 365 * 86400000LL},
    };
    qint64 total = 0;
    for (const QRegularExpressionMatch &match : part.globalMatch(text)) {
        bool ok = false;
        const qint64 count = match.captured(1).toLongLong(&ok);
        const qint64 unit = unitMs.value(match.captured(2));
        // Dividing the room that is left avoids the overflow that multiplying first could cause.
        // As a single part, 292471208y still fits in 64 bits and 292471209y is refused. A count
        // that is itself too long for 64 bits has already cleared ok.
        if (!ok || count > (std::numeric_limits<qint64>::max() - total) / unit)
            return std::nullopt;
        total += count * unit;
    }
    return total;
}

// Writes *port only on success, after the host has been accepted. Callers should use neither
// output when this returns false.
bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port)
{
    // The last colon is the separator because an IPv6 host has colons of its own: [::1]:9464
    // splits into [::1] and 9464.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    // Port 0 is accepted here, while discover's --port starts at 1.
    const auto number = parseNumber(text.mid(colon + 1), 0, 65535);
    if (!number)
        return false;
    // Without brackets, the last group of an IPv6 address could not be told from a port, so a bare
    // ::1:9464 is refused rather than guessed at.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false; // an IPv6 address needs its brackets
    // localhost stands for the IPv4 loopback address only. Other host names fail in setAddress,
    // which reads numeric addresses and looks nothing up.
    if (host.isEmpty())
        *address = QHostAddress(QHostAddress::Any);
    else if (host == u"localhost")
        *address = QHostAddress(QHostAddress::LocalHost);
    else if (!address->setAddress(host))
        return false;
    *port = quint16(*number);
    return true;
}

// The order of the steps matters: the command must be known before its options and names can be
// judged, and the format and device file must be set before the discover options copy them.
ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads, clears and prints the usage counters of the receipt printers named "
                       "in Odomira's device file, and serves them to Prometheus.\n\n") +
        QLatin1String(kCommandsHelp));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Several defaults stand both here and in CliOptions. For options whose value is read without
    // asking isSet, such as --jobs, --window and --claim-timeout, the text here wins, so a change
    // to one default belongs in both places.
    parser.addOptions({
        {"all", "Every printer in the device file."},
        {"format", "Output of read: text, json or csv (default text).", "FORMAT", "text"},
        {"yes", "Reset without asking; needed when there is no terminal to ask on."},
        {"output", "Write the metrics to FILE, replacing it atomically.", "FILE"},
        {"listen",
         "Address and port of serve (default 127.0.0.1:9464); :PORT is every interface. "
         "May be given several times.",
         "ADDR:PORT"},
        {"web.config.file", "serve's TLS and basic authentication, in the exporters' web "
                            "configuration file (YAML).",
         "FILE"},
        {"log-level", "What serve logs: debug, info, warn or error (default info).", "LEVEL",
         "info"},
        {"timeout-offset",
         "Seconds taken off each scrape's time-out, so that the answer arrives in time "
         "(default 0.5).",
         "SECONDS", "0.5"},
        {"jobs",
         QStringLiteral("Printers reached at once (default %1, fewer where the open-file "
                        "limit leaves no room for them).")
             .arg(kDefaultJobs),
         "N", QString::number(kDefaultJobs)},
        {"devices",
         "The device file (default: $ODOMIRA_DEVICES, else ~/.config/odomira/"
         "devices.ini, else /etc/xdg/odomira/devices.ini).",
         "FILE"},
        {"claim-timeout", "Longest wait in ms to claim a printer (default 5000).", "MS", "5000"},
        {"network", "discover: every address of CIDR (repeatable; at most 1024 in all).", "CIDR"},
        {"port", "discover: the printers' TCP port (default 9100).", "PORT", "9100"},
        {"serial", "discover: the serial ports."},
        {"usb", "discover: the USB printer devices (/dev/usb/lp*)."},
        {"write", "discover: add the printers found to the device file."},
        {"verbose", "doctor: show the bytes of every exchange in hex."},
        {"record", "Add each reading to the reading history."},
        {"history",
         "The reading history (default $XDG_STATE_HOME/odomira/history.sqlite, under "
         "systemd the unit's StateDirectory).",
         "FILE"},
        {"history-keep", "Days of readings the history keeps (default 800).", "DAYS", "800"},
        {"since", "history: readings from DATE on (YYYY-MM-DD or ISO 8601, UTC).", "DATE"},
        {"window", "Days of history the forecast fits (default 30).", "DAYS", "30"},
        {"record-interval",
         "serve --record: at most one reading per printer this often (default 15m).",
         "DURATION", "15m"},
    });
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("list, read, reset, report, metrics, serve, discover or doctor."));
    parser.addPositionalArgument(QStringLiteral("names"), QStringLiteral("Printer names."),
                                 QStringLiteral("[NAME...]"));

    // parse() reports a bad option by returning false, where process() would print the message and
    // end the program itself. Here the caller gets the text and decides.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version are answered before the command is looked at, so both work without one. An
    // unknown option next to them is still an error, since parse() has failed by then.
    if (parser.isSet(help))
        return {std::nullopt, parser.helpText(), false};
    if (parser.isSet(version))
        return {std::nullopt,
                QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                              QCoreApplication::applicationVersion()),
                false};

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString commandName = positional.takeFirst();
    if (!kCommands.contains(commandName))
        return usageError(QStringLiteral("unknown command '%1'").arg(commandName));

    CliOptions options;
    options.command = kCommands.value(commandName);
    options.names = positional;
    if (const QString misplaced = misplacedOption(parser, options.command); !misplaced.isEmpty())
        return usageError(misplaced);

    // Checks only how many names were given; whether they are in the device file is not looked at
    // here. Having no default case lets the compiler warn when a new Command is left out.
    switch (options.command) {
    case Command::List:
        if (!options.names.isEmpty())
            return usageError(QStringLiteral("list takes no printer names"));
        break;
    case Command::Reset:
        // An empty name list means every printer in CliOptions, so reset must not let one through.
        // It does not accept --all either: the printers to clear have to be named.
        if (options.names.isEmpty())
            return usageError(QStringLiteral("reset needs the names of the printers to clear"));
        break;
    case Command::Report:
        if (options.names.size() != 1)
            return usageError(QStringLiteral("report prints on exactly one printer"));
        break;
    case Command::Discover:
        if (!options.names.isEmpty())
            return usageError(QStringLiteral("discover takes no printer names"));
        break;
    case Command::Doctor:
        if (options.names.size() != 1)
            return usageError(QStringLiteral("doctor checks exactly one printer"));
        break;
    case Command::History:
        if (options.names.size() != 1)
            return usageError(QStringLiteral("history lists exactly one printer"));
        break;
    case Command::Forecast:
    case Command::Read:
    case Command::Metrics:
    case Command::Serve:
        // --all is not stored: it leaves the names empty, just as giving neither does, and empty
        // already stands for every printer.
        if (parser.isSet(QStringLiteral("all")) && !options.names.isEmpty())
            return usageError(QStringLiteral("give printer names or --all, not both"));
        break;
    }

    const QString format = parser.value(QStringLiteral("format"));
    // Commands that take no --format get here with the default text, because misplacedOption has
    // refused a typed one. Discover and doctor take text or json, and the error text names only
    // the formats the command accepts.
    const bool takesCsv = options.command == Command::Read ||
                          options.command == Command::History ||
                          options.command == Command::Forecast;
    if (format == u"text")
        options.format = ReadingFormat::Text;
    else if (format == u"json")
        options.format = ReadingFormat::Json;
    else if (format == u"csv" && takesCsv)
        options.format = ReadingFormat::Csv;
    else
        return usageError(
            QStringLiteral("--format is %1, not '%2'")
                .arg(takesCsv ? "text, json or csv" : "text or json",
                     format));

    const auto jobs = parseNumber(parser.value(QStringLiteral("jobs")), 1, kMaxJobs);
    if (!jobs)
        return usageError(QStringLiteral("--jobs is a number from 1 to %1").arg(kMaxJobs));
    options.jobs = *jobs;
    const auto claim =
        parseNumber(parser.value(QStringLiteral("claim-timeout")), 1, kMaxClaimTimeoutMs);
    if (!claim)
        return usageError(
            QStringLiteral("--claim-timeout is 1 to %1 milliseconds").arg(kMaxClaimTimeoutMs));
    options.claimTimeoutMs = *claim;

    if (parser.isSet(QStringLiteral("listen"))) {
        // Typed addresses replace the default loopback one instead of joining it. With --listen
        // :9464 the list holds a single entry.
        options.listen.clear();
        for (const QString &text : parser.values(QStringLiteral("listen"))) {
            ListenAddress listen;
            if (!parseListenAddress(text, &listen.address, &listen.port))
                return usageError(
                    QStringLiteral("--listen is ADDRESS:PORT or :PORT, not '%1'").arg(text));
            options.listen << listen;
        }
    }
    // An empty webConfigFile means plain HTTP without a login. An empty value that was typed,
    // perhaps from an unset shell variable, is therefore an error and does not quietly switch TLS
    // and authentication off.
    if (parser.isSet(QStringLiteral("web.config.file"))) {
        options.webConfigFile = parser.value(QStringLiteral("web.config.file"));
        if (options.webConfigFile.isEmpty())
            return usageError(QStringLiteral("--web.config.file needs a file"));
    }
    const QString logLevel = parser.value(QStringLiteral("log-level"));
    const auto level = parseLogLevel(logLevel);
    if (!level)
        return usageError(
            QStringLiteral("--log-level is debug, info, warn or error, not '%1'").arg(logLevel));
    options.logLevel = *level;
    {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("timeout-offset"));
        const double offset = text.toDouble(&ok);
        if (!ok || !(offset >= 0 && offset <= 60))
            return usageError(
                QStringLiteral("--timeout-offset is 0 to 60 seconds, not '%1'").arg(text));
        options.timeoutOffsetSeconds = offset;
    }
    if (parser.isSet(QStringLiteral("output"))) {
        options.output = parser.value(QStringLiteral("output"));
        if (options.output.isEmpty())
            return usageError(QStringLiteral("--output needs a file"));
    }
    // As with the web configuration, a typed empty path is refused, because an empty devicesFile
    // asks for the default device file.
    if (parser.isSet(QStringLiteral("devices"))) {
        options.devicesFile = parser.value(QStringLiteral("devices"));
        if (options.devicesFile.isEmpty())
            return usageError(QStringLiteral("--devices needs a file"));
    }
    options.yes = parser.isSet(QStringLiteral("yes"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    if (options.command == Command::Discover) {
        const auto port = parseNumber(parser.value(QStringLiteral("port")), 1, 65535);
        if (!port)
            return usageError(QStringLiteral("--port is 1 to 65535, not '%1'")
                                  .arg(parser.value(QStringLiteral("port"))));
        // The values are matched by position. Four bools stand in a row (serial, usb, write, JSON
        // output), so swapping two of them would still compile.
        options.discover = {parser.values(QStringLiteral("network")),
                            quint16(*port),
                            parser.isSet(QStringLiteral("serial")),
                            parser.isSet(QStringLiteral("usb")),
                            parser.isSet(QStringLiteral("write")),
                            options.format == ReadingFormat::Json,
                            options.devicesFile};
    }
    options.record = parser.isSet(QStringLiteral("record"));
    // An empty path is refused whether it was typed or came from defaultHistoryFile, and this is
    // checked for every command.
    options.historyFile = parser.isSet(QStringLiteral("history"))
                              ? parser.value(QStringLiteral("history"))
                              : defaultHistoryFile();
    if (options.historyFile.isEmpty())
        return usageError(QStringLiteral("--history needs a file"));
    const auto keep =
        parseNumber(parser.value(QStringLiteral("history-keep")), 1, kMaxKeepDays);
    if (!keep)
        return usageError(QStringLiteral("--history-keep is 1 to %1 days").arg(kMaxKeepDays));
    options.historyKeepDays = *keep;
    const auto window = parseNumber(parser.value(QStringLiteral("window")), 1, kMaxWindowDays);
    if (!window)
        return usageError(QStringLiteral("--window is 1 to %1 days, not '%2'")
                              .arg(kMaxWindowDays)
                              .arg(parser.value(QStringLiteral("window"))));
    options.windowDays = *window;
    if (parser.isSet(QStringLiteral("since"))) {
        options.since = parseSince(parser.value(QStringLiteral("since")));
        if (!options.since)
            return usageError(QStringLiteral("--since is a date (YYYY-MM-DD) or an ISO 8601 "
                                             "time, not '%1'")
                                  .arg(parser.value(QStringLiteral("since"))));
    }
    const QString interval = parser.value(QStringLiteral("record-interval"));
    const auto intervalMs = parsePrometheusDuration(interval);
    // 500ms is a valid duration but below the 1000 ms minimum, and 8d is 691200000 ms, above the
    // maximum. The default 15m gives 900000.
    if (!intervalMs || *intervalMs < kMinRecordIntervalMs || *intervalMs > kMaxRecordIntervalMs)
        return usageError(QStringLiteral("--record-interval is a duration from 1s to 1w "
                                         "(90s, 15m, 1h), not '%1'")
                              .arg(interval));
    options.recordIntervalMs = *intervalMs;
    return {options, {}, false};
}
