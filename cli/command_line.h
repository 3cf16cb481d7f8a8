#pragma once

// The command line of odomira-cli: a command, printer names and options.
// Parsing only; nothing here touches a printer or the device file.

#include "event_log.h"
#include "reading_format.h"
#include "setup_commands.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class Command {
    List,
    Read,
    Reset,
    Report,
    Metrics,
    Serve,
    Discover,
    Doctor,
    History,
    Forecast,
};

// A chain's thousand printers at once: a reading mostly waits for its
// printer, so fewer at a time would make a thousand take several times as
// long as one. Each costs a thread (a small stack, an event dispatcher's
// descriptor) and a connection while it is being read; where the open-file
// limit leaves no room for this many, fewer are reached at once.
inline constexpr int kDefaultJobs = 1024;
inline constexpr quint16 kDefaultMetricsPort = 9464;

struct ListenAddress
{
    QHostAddress address; // QHostAddress::Any: every interface
    quint16 port = 0;
};

struct CliOptions
{
    Command command = Command::List;
    QStringList names; // empty: every printer in the device file
    ReadingFormat format = ReadingFormat::Text;
    bool yes = false;
    QString output;
    QList<ListenAddress> listen = {{QHostAddress(QHostAddress::LocalHost), kDefaultMetricsPort}};
    QString webConfigFile; // empty: plain HTTP, no login
    LogLevel logLevel = LogLevel::Info;
    double timeoutOffsetSeconds = 0.5; // taken off a scrape's time-out, for the answer
    int jobs = kDefaultJobs;
    QString devicesFile; // empty: the one the service finds
    int32_t claimTimeoutMs = 5000;
    DiscoverOptions discover; // discover only
    bool verbose = false;     // doctor only
    // The reading history.
    bool record = false;
    QString historyFile; // defaultHistoryFile() unless --history says
    int historyKeepDays = 800;
    std::optional<qint64> since; // Unix seconds
    int windowDays = 30;
    qint64 recordIntervalMs = 15 * 60 * 1000;
};

struct ParsedCommandLine
{
    std::optional<CliOptions> options;
    QString message; // the error, or the help or version text when options is unset
    bool isError = false;
};

ParsedCommandLine parseCommandLine(const QStringList &arguments);

// A duration as Prometheus writes them: "90s", "15m", "1h30m", "500ms"; in ms.
std::optional<qint64> parsePrometheusDuration(const QString &text);

// HOST:PORT, [IPv6]:PORT or :PORT (every interface); HOST is an address or "localhost".
bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port);
