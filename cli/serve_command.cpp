#include "serve_command.h"

#include "cli_commands.h"
#include "http_server.h"
#include "landing_page.h"
#include "metrics_endpoint.h"
#include "printer_targets.h"
#include "terminal.h"
#include "unix_signal_notifier.h"
#include "worker_pool.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Scrapes in flight get this long to be answered once SIGTERM came.
constexpr int kDrainBoundMs = 30000;

struct Endpoint
{
    HttpRoute route;
    QByteArray description; // on the landing page; empty: not listed there
};

HttpHandler shortAnswer(const QByteArray &body)
{
    return [body](const HttpRequest &) {
        HttpResponse response;
        response.body = body;
        return response;
    };
}

// Every endpoint of serve, one line each; "/" lists the described ones.
QList<HttpRoute> serveRoutes(MetricsEndpoint &metrics)
{
    const QList<Endpoint> endpoints = {
        {{"/metrics", [&metrics](const HttpRequest &request) { return metrics.scrape(request); }},
         "the counters of every printer, read for each scrape"},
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
    routes << HttpRoute{"/", landingPage("odomira-cli", links)};
    return routes;
}

QString hostText(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(address.toString())
               : address.toString();
}

} // namespace

int serveCommand(const CliOptions &options)
{
    const auto targets = resolveTargets(options);
    if (!targets)
        return kExitUsage;
    const int jobs = options.jobs;
    const Targets printers = *targets;
    // Readings run on the endpoint's reader thread: no progress line there.
    MetricsEndpoint metrics([printers, jobs] {
        return mapOnWorkers<PrinterReading, QString>(
            printers.names, jobs,
            [&](const QString &name) { return readPrinter(printers.settings, name); });
    });
    HttpServer server(serveRoutes(metrics));
    QString error;
    const quint16 port = server.bind(options.listenAddress, options.listenPort, &error);
    if (port == 0 || !server.start(WebSecurity{}, &error)) {
        printError(error);
        return kExitUsage;
    }
    // SIGTERM and SIGINT end the event loop rather than the program, so that
    // the scrapes in flight are answered and every printer is given back;
    // caught before the line that tells a service manager or a test that we
    // are up.
    UnixSignalNotifier terminationSignals{SIGTERM, SIGINT};
    QObject::connect(&terminationSignals, &UnixSignalNotifier::activated,
                     QCoreApplication::instance(), &QCoreApplication::quit);
    if (!terminationSignals.isWatching())
        printError(QStringLiteral("cannot catch SIGTERM/SIGINT: they end the program without "
                                  "giving the printers back"));
    const QByteArray line =
        QStringLiteral("listening on %1:%2\n").arg(hostText(options.listenAddress)).arg(port).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    QCoreApplication::exec();
    server.drain(kDrainBoundMs);
    return kExitDone;
}
