// serve's per-printer scrapes and read's streaming, each against one printer
// in the same run:
//   (i') Debian's Prometheus scraping 100 printer-sims (paced at 9600 baud,
//        one of them silent) each through /probe, found at /targets: the
//        longest good printer's scrape against one probe of one printer
//        alone. For comparison, the same ratio of a plain single-threaded
//        asyncio reader (python3) that sends the same bytes to all 100 at
//        once and waits for the same answers: the goal is 1.2, or at most
//        5 % above that reader's ratio when the machine itself is the limit.
//   (j)  `read --all` of 20 good printers and a silent one (last in the
//        file): the time to its first line of output against a read of one
//        good printer.
//   (o)  the CPU time (user and system, from the kernel's account of the
//        process) of `read --all` of 100 printer-sims paced at 9600 baud,
//        against that of the same asyncio reader making the same reading's
//        exchanges with all 100; with the context switches of both.
// Timed by hand: medians of alternating samples. Usage: bench_probe [REPETITIONS]

#include "asyncio_reader.h"
#include "child_run.h"
#include "figure_reporter.h"
#include "printer_sim_process.h"
#include "serve_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 100;
constexpr int kReadPrinters = 20;
constexpr int kRepetitions = 9;
constexpr int kScrapeIntervalS = 2;
constexpr int kSilentTimeoutMs = 5000;

// Each median as recorded, for the verdicts the reporter does not give.
std::map<std::string, double> g_medians;

void record(FigureReporter &figures, const std::string &name, const std::vector<double> &ms)
{
    g_medians[name] = median(ms);
    figures.record(name, g_medians[name]);
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

using Sims = std::vector<std::unique_ptr<PrinterSimProcess>>;

// Good printers Till001…, then the silent one.
QString writeDevices(const QString &path, const Sims &good, int count,
                     const PrinterSimProcess *silent)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("[Till%1]\nlink = %2\n")
                    .arg(i + 1, 3, 10, QLatin1Char('0'))
                    .arg(good[std::size_t(i)]->link());
    if (silent)
        text += QStringLiteral("[Zsilent]\nlink = %1\ntimeout_ms = %2\n")
                    .arg(silent->link())
                    .arg(kSilentTimeoutMs);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 ? path : QString();
}

class Serve
{
public:
    explicit Serve(const QString &devices)
        : m_port(startServe(m_process, devices, {}, ServeLog::Dropped))
    {}
    ~Serve()
    {
        m_process.terminate();
        m_process.waitForFinished(20000);
    }
    quint16 port() const { return m_port; }

    // One GET over a fresh connection, as Prometheus makes it; the body,
    // empty when it failed.
    QByteArray get(const QByteArray &path, double *ms = nullptr)
    {
        const auto start = Clock::now();
        const QByteArray body =
            scrapeServe(m_port, path, "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n", 10000);
        if (ms)
            *ms = msSince(start);
        return body;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The exchanges of one reading as the service makes them, from a debug
// probe's byte log.
QList<ReaderStep> readingSteps(Serve &serve, const QByteArray &target)
{
    return readerStepsOf(serve.get("/probe?target=" + target + "&debug=true"));
}

// Prometheus' own account of the scrapes: the longest good scrape of each
// interval over [from, to].
std::vector<double> longestGoodScrapes(const QString &url, double from, double to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("query"),
                       QStringLiteral("max(max_over_time(scrape_duration_seconds{instance!="
                                      "\"Zsilent\"}[%1s]))")
                           .arg(kScrapeIntervalS));
    query.addQueryItem(QStringLiteral("start"), QString::number(from, 'f', 3));
    query.addQueryItem(QStringLiteral("end"), QString::number(to, 'f', 3));
    query.addQueryItem(QStringLiteral("step"), QString::number(kScrapeIntervalS));
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {"-s", "-G", url + QStringLiteral("/api/v1/query_range"), "--data-urlencode",
                "query=" + query.queryItemValue(QStringLiteral("query")), "-d",
                "start=" + query.queryItemValue(QStringLiteral("start")), "-d",
                "end=" + query.queryItemValue(QStringLiteral("end")), "-d",
                "step=" + query.queryItemValue(QStringLiteral("step"))});
    curl.waitForFinished(30000);
    const QJsonArray result = QJsonDocument::fromJson(curl.readAllStandardOutput())
                                  .object()
                                  .value(u"data")
                                  .toObject()
                                  .value(u"result")
                                  .toArray();
    std::vector<double> maxima;
    if (result.isEmpty())
        return maxima;
    for (const QJsonValue &point : result.first().toObject().value(u"values").toArray())
        maxima.push_back(point.toArray().at(1).toString().toDouble() * 1000);
    return maxima;
}

bool measureProbes(int repetitions, FigureReporter &figures)
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    if (prometheus.isEmpty()) {
        std::fprintf(stderr, "bench_probe: prometheus is not installed\n");
        return false;
    }
    QTemporaryDir dir;
    Sims good;
    for (int i = 0; i < kPrinters - 1; ++i) {
        good.push_back(std::make_unique<PrinterSimProcess>(QStringList{"--baud", "9600"}));
        if (!good.back()->port())
            return false;
    }
    const PrinterSimProcess silent({"--baud", "9600", "--fault", "silent"});
    const PrinterSimProcess alone({"--baud", "9600"});
    const QString fleet = writeDevices(dir.filePath("fleet.ini"), good, kPrinters - 1, &silent);
    const QString oneFile = dir.filePath("one.ini");
    {
        QFile file(oneFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("[Till001]\nlink = %1\n").arg(alone.link()).toUtf8()) < 0)
            return false;
    }
    Serve serveFleet(fleet);
    Serve serveOne(oneFile);
    if (!serveFleet.port() || !serveOne.port())
        return false;

    // The reader's bytes, from the service's own log of a reading.
    const QList<ReaderStep> steps = readingSteps(serveOne, "Till001");
    const QString script = writeAsyncioReader(dir.path());
    if (script.isEmpty())
        return false;
    QList<quint16> fleetPorts;
    for (const auto &sim : good)
        fleetPorts << sim->port();

    const QString config = dir.filePath("prometheus.yml");
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("global:\n  scrape_interval: %1s\n  scrape_timeout: %1s\n"
                                  "scrape_configs:\n"
                                  "  - job_name: odomira\n"
                                  "    metrics_path: /probe\n"
                                  "    http_sd_configs: [{url: \"http://127.0.0.1:%2/targets\"}]\n"
                                  "    relabel_configs:\n"
                                  "      - {source_labels: [__address__], target_label: "
                                  "__param_target}\n"
                                  "      - {source_labels: [__param_target], target_label: "
                                  "instance}\n"
                                  "      - {target_label: __address__, replacement: "
                                  "\"127.0.0.1:%2\"}\n")
                       .arg(kScrapeIntervalS)
                       .arg(serveFleet.port())
                       .toUtf8());
    }
    const quint16 port = freePort();
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.setStandardOutputFile(dir.filePath("prometheus.log"));
    server.start(prometheus,
                 {"--config.file=" + config, "--storage.tsdb.path=" + dir.filePath("tsdb"),
                  QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    if (!server.waitForStarted(10000))
        return false;
    // Every target scraped a few times before the samples count.
    QThread::sleep(3 * kScrapeIntervalS);
    const double from = double(QDateTime::currentMSecsSinceEpoch()) / 1000;

    // Alone and the reader's pair, alternating, while Prometheus scrapes.
    std::vector<double> aloneMs, readerFleetMs, readerOneMs;
    for (int i = 0; i < repetitions; ++i) {
        double ms = 0;
        if (serveOne.get("/probe?target=Till001", &ms).contains("odomira_probe_success 1"))
            aloneMs.push_back(ms);
        if (const double t = asyncioRead(script, steps, fleetPorts); t > 0)
            readerFleetMs.push_back(t);
        if (const double t = asyncioRead(script, steps, {alone.port()}); t > 0)
            readerOneMs.push_back(t);
        QThread::msleep(kScrapeIntervalS * 500);
    }
    QThread::sleep(kScrapeIntervalS);
    const double to = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const std::vector<double> longest = longestGoodScrapes(url, from, to);
    server.terminate();
    server.waitForFinished(10000);
    if (longest.empty() || aloneMs.empty())
        return false;
    record(figures, "i_longest_good_probe", longest);
    record(figures, "i_probe_alone", aloneMs);
    record(figures, "i_reader_fleet", readerFleetMs);
    record(figures, "i_reader_one", readerOneMs);
    return true;
}

// Spawns read and times the first line on its stdout, and its end.
std::pair<double, double> timeRead(const QString &devices, const QStringList &names)
{
    QProcess read;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    read.setProcessEnvironment(environment);
    read.setStandardErrorFile(QProcess::nullDevice());
    const auto start = Clock::now();
    read.start(QStringLiteral(ODOMIRA_CLI_PATH), QStringList{"read"} + names);
    double first = -1;
    while (first < 0 && read.waitForReadyRead(20000)) {
        if (read.canReadLine())
            first = msSince(start);
    }
    read.waitForFinished(30000);
    return {first, msSince(start)};
}

bool measureRead(int repetitions, FigureReporter &figures)
{
    QTemporaryDir dir;
    Sims good;
    for (int i = 0; i < kReadPrinters; ++i) {
        good.push_back(std::make_unique<PrinterSimProcess>(QStringList{"--baud", "9600"}));
        if (!good.back()->port())
            return false;
    }
    const PrinterSimProcess silent({"--baud", "9600", "--fault", "silent"});
    const QString all = writeDevices(dir.filePath("all.ini"), good, kReadPrinters, &silent);
    const QString one = writeDevices(dir.filePath("one.ini"), good, 1, nullptr);
    std::vector<double> firstLine, allDone, oneRead;
    timeRead(one, {"Till001"}); // warm
    for (int i = 0; i < repetitions; ++i) {
        const auto [first, done] = timeRead(all, {"--all"});
        if (first > 0)
            firstLine.push_back(first);
        allDone.push_back(done);
        oneRead.push_back(timeRead(one, {"Till001"}).second);
    }
    record(figures, "j_first_line", firstLine);
    record(figures, "j_all_done", allDone);
    record(figures, "j_read_one", oneRead);
    return true;
}

bool measureCpu(int repetitions, std::vector<double> (&cpu)[2], std::vector<double> (&switches)[2])
{
    QTemporaryDir dir;
    Sims good;
    for (int i = 0; i < kPrinters; ++i) {
        good.push_back(std::make_unique<PrinterSimProcess>(QStringList{"--baud", "9600"}));
        if (!good.back()->port())
            return false;
    }
    const QString all = writeDevices(dir.filePath("all.ini"), good, kPrinters, nullptr);
    const QList<ReaderStep> steps =
        readerStepsOfRead(QStringLiteral(ODOMIRA_CLI_PATH), all, QStringLiteral("Till001"));
    const QString script = writeAsyncioReader(dir.path());
    if (steps.isEmpty() || script.isEmpty())
        return false;
    QList<quint16> ports;
    for (const auto &sim : good)
        ports << sim->port();
    const QStringList reader = asyncioReaderArguments(script, steps, ports);
    runChild(QStringLiteral(ODOMIRA_CLI_PATH), {"read", "--all"}, all, ChildErrors::Hidden); // warm
    for (int i = 0; i < repetitions; ++i) {
        const ChildRun program =
            runChild(QStringLiteral(ODOMIRA_CLI_PATH), {"read", "--format", "json", "--all"}, all,
                     ChildErrors::Hidden);
        const ChildRun plain = runChild(QStringLiteral("python3"), reader, {}, ChildErrors::Hidden);
        if (!program.ok || !plain.ok) {
            std::fprintf(stderr, "bench_probe: a reading of the 100 failed (%s)\n",
                         program.ok ? "asyncio reader" : "read --all");
            return false;
        }
        cpu[0].push_back(program.cpuMs);
        cpu[1].push_back(plain.cpuMs);
        switches[0].push_back(program.switches);
        switches[1].push_back(plain.switches);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
    FigureReporter figures;
    std::vector<double> cpu[2], switches[2];
    if (!measureCpu(repetitions, cpu, switches) || !measureRead(repetitions, figures) ||
        !measureProbes(repetitions, figures))
        return 1;
    // CPU milliseconds stand in for the time: the reporter takes any median.
    figures.record("o_read_all_cpu", median(cpu[0]));
    figures.record("o_reader_cpu", median(cpu[1]));
    int missed = figures.printFigures({
        {"(j) read --all, 20 + silent: first line / one", "j_first_line", "j_read_one", 1.2, {}},
        {"(o) CPU of read --all of 100 / asyncio reader",
         "o_read_all_cpu",
         "o_reader_cpu",
         1.0,
         {}},
    });
    std::printf("(o) CPU: read --all %.0f ms, asyncio reader %.0f ms; context switches: read "
                "--all %.0f, asyncio reader %.0f\n",
                median(cpu[0]), median(cpu[1]), median(switches[0]), median(switches[1]));
    // (i'): 1.2, or within 5 % of what a plain reader manages on this machine.
    const std::vector<Figure> probe = {
        {"(i') longest good probe of 100 / probe alone",
         "i_longest_good_probe",
         "i_probe_alone",
         0,
         {}},
        {"(i') asyncio reader: longest of 100 / one", "i_reader_fleet", "i_reader_one", 0, {}},
    };
    figures.printFigures(probe);
    const double ratio = g_medians["i_longest_good_probe"] / g_medians["i_probe_alone"];
    const double reader = g_medians["i_reader_fleet"] / g_medians["i_reader_one"];
    const bool pass = ratio <= 1.2 || ratio <= 1.05 * reader;
    std::printf("(i') goal: %.3f <= 1.20, or <= 1.05 x the reader's %.3f (%.3f): %s\n", ratio,
                reader, 1.05 * reader, pass ? "PASS" : "MISS");
    missed += pass ? 0 : 1;
    std::printf("\nfor comparison, not goals:");
    figures.printFigures(
        {{"(j) read --all, 20 + silent: all done / one", "j_all_done", "j_read_one", 0, {}}});
    std::fflush(stdout);
    return missed == 0 ? 0 : 1;
}
