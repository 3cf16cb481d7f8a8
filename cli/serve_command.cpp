/*
 * Runs the HTTP service from start to shutdown: it resolves the printers and the web
 * configuration, wires the shared readings to the endpoints that use them, binds the addresses and
 * then stays in the Qt event loop until a signal ends it. Requests reach the readings through the
 * endpoint objects, and each finished reading passes through one callback to the watch, the latest
 * readings and, when recording, the recorder. These objects live on serveCommand()'s stack and
 * hold references to one another, so the order of their declarations is a rule of lifetime.
 */
#include "serve_command.h"

#include "cli_commands.h"
#include "event_log.h"
#include "fleet_endpoint.h"
#include "http_server.h"
#include "landing_page.h"
#include "metrics_endpoint.h"
#include "printer_targets.h"
#include "probe_endpoint.h"
#include "reading_watch.h"
#include "serve_recorder.h"
#include "shared_readings.h"
#include "targets_endpoint.h"
#include "terminal.h"
#include "unix_signal_notifier.h"
#include "web_config.h"
#include "worker_pool.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/resource.h>

namespace {

// Scrapes in flight get this long to be answered once SIGTERM came.
constexpr int kDrainBoundMs = 30000;

// Keeps a route and its text together, so that the routes and the landing page's list come from
// one table.
struct Endpoint
{
    HttpRoute route;
    QByteArray description; // on the landing page; empty: not listed there
};

// The body is captured by value, so the handler stays usable after the argument is gone.
HttpHandler shortAnswer(const QByteArray &body)
{
    return [body](const HttpRequest &) {
        HttpResponse response;
        response.body = body;
        return response;
    };
}

// Every endpoint of serve, one line each; "/" lists the described ones.
QList<HttpRoute> serveRoutes(MetricsEndpoint &metrics, ProbeEndpoint &probe,
                             const HttpHandler &targets, FleetEndpoint &fleet)
{
    // The handlers hold references to the endpoint objects, which must therefore outlive the
    // server that gets these routes.
    const QList<Endpoint> endpoints = {
        {{"/metrics", [&metrics](const HttpRequest &request) { return metrics.scrape(request); }},
         "the counters of every printer, read for each scrape"},
        {{"/probe", [&probe](const HttpRequest &request) { return probe.probe(request); }},
         "/probe?target=NAME: one printer, read for its own scrape (&debug=true: its log and "
         "bytes)"},
        {{"/targets", targets}, "every printer, for Prometheus' HTTP service discovery"},
        {{"/printers", [&fleet](const HttpRequest &request) { return fleet.list(request); }},
         "the fleet page: every printer, its state and when each part is due"},
        {{"/printers/", [&fleet](const HttpRequest &request) { return fleet.printer(request); },
          true},
         {}},
        {{"/logs", [&probe](const HttpRequest &request) { return probe.logs(request); }}, {}},
        {{"/-/healthy", shortAnswer("Healthy\n")}, "200 while the process runs"},
        {{"/-/ready", shortAnswer("Ready\n")}, "200 once it takes scrapes"},
    };
    QList<HttpRoute> routes;
    QList<LandingLink> links;
    for (const Endpoint &endpoint : endpoints) {
        routes << endpoint.route;
        if (!endpoint.description.isEmpty())
            links << LandingLink{endpoint.route.path, endpoint.description};
    }
    // Added after the loop because the page needs the finished list of links; so it does not list
    // itself.
    routes << HttpRoute{
        "/", landingPage("odomira-cli", links, [&probe] { return probe.recentProbesHtml(); })};
    return routes;
}

QString hostText(const QHostAddress &address)
{
    if (address == QHostAddress(QHostAddress::Any))
        return QString(); // ":9464", as exporters write every interface
    // Brackets keep the colons of an IPv6 address apart from the one before the port: ::1 with
    // port 9464 is shown as [::1]:9464.
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(address.toString())
               : address.toString();
}

// The printers serve reads; SIGHUP puts a new list in while scrapes go on.
class CurrentTargets
{
public:
    explicit CurrentTargets(Targets targets) : m_targets(std::move(targets)) {}
    // Returns a copy, so that a caller goes on with the list it took even when set() puts in
    // another one meanwhile.
    Targets get() const
    {
        const std::lock_guard lock(m_mutex);
        return m_targets;
    }
    void set(Targets targets)
    {
        const std::lock_guard lock(m_mutex);
        m_targets = std::move(targets);
    }

private:
    // Mutable so that the const get() can lock it.
    mutable std::mutex m_mutex;
    Targets m_targets;
};

// SIGHUP: the device file and the web configuration read again; what cannot
// be used is logged and the old one kept.
void reload(const CliOptions &options, CurrentTargets &targets, HttpServer &server,
            WebSecurity &security)
{
    QString error;
    // The two files are independent: a device file that fails does not keep the web configuration
    // below from being read again.
    if (auto fresh = resolveTargets(options, &error)) {
        targets.set(std::move(*fresh));
        logEvent(LogLevel::Info, QStringLiteral("device file read again"),
                 {{QStringLiteral("printers"), QString::number(targets.get().names.size())}});
    } else {
        logEvent(LogLevel::Error, QStringLiteral("device file not taken; the old one stays"),
                 {{QStringLiteral("reason"), error}});
    }
    if (options.webConfigFile.isEmpty())
        return;
    const auto fresh = readWebConfig(options.webConfigFile, &error);
    if (!fresh) {
        logEvent(LogLevel::Error, QStringLiteral("web configuration not taken; the old one stays"),
                 {{QStringLiteral("reason"), error}});
        return;
    }
    // An unchanged configuration leaves the server alone and logs nothing.
    if (*fresh == security)
        return;
    if (!server.reload(*fresh, &error)) {
        logEvent(LogLevel::Error, QStringLiteral("web configuration not taken; the old one stays"),
                 {{QStringLiteral("reason"), error}});
        return;
    }
    // Only once the server has taken it, so that the next SIGHUP compares against what is really
    // in use.
    security = *fresh;
    logEvent(LogLevel::Info, QStringLiteral("web configuration read again"),
             {{QStringLiteral("file"), options.webConfigFile}});
}

} // namespace

// Returns kExitUsage when the targets, the web configuration, a bind or the server's start fails,
// and kExitDone once the event loop has ended.
int serveCommand(const CliOptions &options)
{
    setLogLevel(options.logLevel);
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    QString error;
    WebSecurity security;
    if (!options.webConfigFile.isEmpty()) {
        const auto read = readWebConfig(options.webConfigFile, &error);
        if (!read) {
            printError(error);
            return kExitUsage;
        }
        security = *read;
    }
    CurrentTargets current(*targets);
    // Asks for the names at each call, so that the recorder and the endpoints see a list that
    // SIGHUP put in later.
    const auto printers = [&current] { return current.get().names; };
    // Declared before the readings, so that it outlives every one of them.
    std::optional<ServeRecorder> recorder;
    // The recorder is built before the readings it has to start, so it reaches them through this
    // pointer, which is null until they exist. It is atomic because the recorder's thread loads it
    // while this one stores it.
    std::atomic<SharedReadings *> recorderReads = nullptr;
    if (options.record) {
        recorder.emplace(
            RecorderSettings{options.historyFile, options.historyKeepDays,
                             options.recordIntervalMs},
            printers, [&recorderReads](const QString &name) {
                if (SharedReadings *reads = recorderReads.load())
                    reads->start(name);
            });
        logEvent(LogLevel::Info, QStringLiteral("recording readings"),
                 {{QStringLiteral("file"), options.historyFile},
                  {QStringLiteral("interval_ms"), QString::number(options.recordIntervalMs)}});
    }
    LatestReadings latest;
    // Readings run on threads of their own: no progress line there.
    ReadingWatch watch;
    // The settings are looked up for each reading, so a reloaded device file counts from the next
    // one on. The job count is taken once, here, and a reload does not change it.
    SharedReadings readings(
        [&current](const QString &name) { return readPrinter(current.get().settings, name); },
        current.get().jobs, [&watch, &recorder, &latest](PrinterReading &reading) {
            // The watch goes first: it may set reading.change, which the other two then find in
            // the reading.
            watch.ended(reading);
            latest.take(reading);
            if (recorder)
                recorder->take(reading);
        });
    // Must be set before the recorder starts, since its thread may want a reading at once.
    recorderReads = &readings;
    if (recorder)
        recorder->start();
    const auto changes = [&watch] { return watch.changes(); };
    MetricsEndpoint metrics(readings, printers, options.timeoutOffsetSeconds, changes);
    ProbeEndpoint probe(readings, printers, options.timeoutOffsetSeconds, changes);
    HttpRequestLog requestLog;
    if (options.logLevel == LogLevel::Debug) {
        requestLog = [](const HttpRequestRecord &record) {
            logEvent(LogLevel::Debug, QStringLiteral("request"),
                     {{QStringLiteral("method"), QString::fromLatin1(record.method)},
                      {QStringLiteral("path"), QString::fromUtf8(record.path)},
                      {QStringLiteral("status"), QString::number(record.status)},
                      {QStringLiteral("seconds"), QString::number(record.seconds, 'f', 3)},
                      {QStringLiteral("client"), record.client}});
        };
    }
    const auto devicesFile = [&current] { return current.get().settings.devicesFile; };
    FleetEndpoint fleet(latest, readings, printers, devicesFile, options.historyFile,
                        options.windowDays);
    // Declared after all that its routes refer to, so that it is destroyed before them.
    HttpServer server(serveRoutes(metrics, probe, targetsEndpoint(devicesFile), fleet),
                      HttpLimits{}, requestLog);
    QStringList bound;
    for (const ListenAddress &listen : options.listen) {
        const quint16 port = server.bind(listen.address, listen.port, &error);
        // A result of 0 means failure, and one address that fails ends the command even if others
        // are bound already. Any other value is the port shown in the "listening on" line.
        if (port == 0) {
            printError(error);
            return kExitUsage;
        }
        bound << QStringLiteral("%1:%2").arg(hostText(listen.address)).arg(port);
    }
    if (!server.start(security, &error)) {
        printError(error);
        return kExitUsage;
    }
    // Signals end the event loop rather than the program, so that the scrapes
    // in flight are answered and every printer is given back; caught before
    // the line that tells a service manager or a test that we are up.
    UnixSignalNotifier signalNotifier{SIGTERM, SIGINT, SIGHUP};
    // With the application object as context the lambda runs in the event loop's thread, so
    // `security` is used from that thread alone and needs no lock. The references it captures hold
    // because the notifier is destroyed before the locals above it.
    QObject::connect(&signalNotifier, &UnixSignalNotifier::activated, QCoreApplication::instance(),
                     [&](int signalNumber) {
                         if (signalNumber == SIGHUP)
                             reload(options, current, server, security);
                         else
                             QCoreApplication::quit();
                     });
    // Not fatal: serving goes on, only without the orderly end.
    if (!signalNotifier.isWatching())
        printError(QStringLiteral("cannot catch SIGTERM/SIGINT/SIGHUP: they end the program "
                                  "without giving the printers back"));
    QByteArray lines;
    for (const QString &address : bound) {
        lines += QStringLiteral("listening on %1\n").arg(address).toUtf8();
        logEvent(LogLevel::Info, QStringLiteral("listening"),
                 {{QStringLiteral("address"), address},
                  {QStringLiteral("tls"),
                   security.tls ? QStringLiteral("true") : QStringLiteral("false")},
                  {QStringLiteral("users"), QString::number(security.users.size())}});
    }
    // Written in one piece and flushed, because stdout is buffered when it is a pipe and a reader
    // waiting for these lines would not see them yet.
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
    std::fflush(stdout);
    QCoreApplication::exec();
    logEvent(LogLevel::Info, QStringLiteral("stopping: answering the scrapes in flight"));
    // Drained while the readings and the recorder still work, because the scrapes in flight need
    // the former and their readings can still be recorded by the latter.
    server.drain(kDrainBoundMs);
    if (recorder)
        recorder->stop(); // before the readings it would start go away
    // The readings are declared after the recorder and so are destroyed first; from here on its
    // callback can no longer reach them. A reading that ends now may still call take(), which
    // ignores it after stop().
    recorderReads = nullptr;
    return kExitDone;
}
