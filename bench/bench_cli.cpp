// odomira-cli over many printers, each against one printer in the same run:
//   (h) `read --all` of 100 printer-sims against `read` of one;
//   (i) one /metrics scrape of `serve` in front of 100 printers against one
//       scrape in front of one printer;
//   (p) `read --all` of 1,000 printer-sims against `read` of one, with the
//       peak memory each printer adds; the goal is 2, or at most 5 % above
//       what a plain asyncio reader of the same exchanges manages with the
//       same 1,000 against one, where the machine is the limit: a thousand
//       paced printer-sims answering at once take longer whoever asks.
// The printers take a real one's time (paced at 9600 baud); the same figures
// on a fast line, on loopback and with at most 16 printers at a time follow
// for comparison. Also the peak memory (max RSS) that each printer adds, and
// the CPU time a reading costs the program and the printer-sim, which bounds
// how fast 100 loopback printers can be read on this machine at all. Timed by
// hand: median of alternating samples. Usage: bench_cli [REPETITIONS]

#include "asyncio_reader.h"
#include "child_run.h"
#include "figure_reporter.h"
#include "printer_sim_process.h"
#include "serve_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 100;
constexpr int kFleet = 1000;
constexpr int kFleetRepetitions = 3; // a reading of the fleet takes seconds
constexpr int kRepetitions = 9;
constexpr int kTimeoutMs = 500;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample
{
    double ms = -1;
    double maxRssKib = 0;
    double cpuMs = 0; // user and system, all threads
};

// odomira-cli read as a script runs it; max RSS from the kernel's own account.
Sample runRead(const QString &devices, const QStringList &arguments)
{
    const ChildRun run = runChild(QStringLiteral(ODOMIRA_CLI_PATH), arguments, devices);
    // Every printer must have been read: a run that failed measures nothing.
    if (!run.ok) {
        std::fprintf(stderr, "bench_cli: read exited with %d\n", run.exitCode);
        return {};
    }
    return {run.wallMs, run.maxRssKib, run.cpuMs};
}

// odomira-cli serve, kept running for its scrapes.
class Server
{
public:
    Server(const QString &devices, const QStringList &jobs)
        : m_port(startServe(m_process, devices, jobs, ServeLog::Shown))
    {}
    ~Server()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    quint16 port() const { return m_port; }

    // One scrape over a fresh connection, as Prometheus makes one per target.
    double scrape(int expectedUp)
    {
        const auto start = Clock::now();
        const QByteArray response = scrapeServe(m_port, "/metrics", {}, 30000);
        const double ms = msSince(start);
        // Every printer up: a scrape that failed some measures nothing.
        static const QRegularExpression down(QStringLiteral("odomira_printer_up\\{[^}]*\\} 0"));
        if (response.count("odomira_printer_up{") != expectedUp ||
            down.match(QString::fromUtf8(response)).hasMatch()) {
            std::fprintf(stderr, "bench_cli: a scrape missed printers\n");
            return -1;
        }
        return ms;
    }

    // Peak resident memory so far, from the kernel.
    double peakRssKib() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB"))
                               .match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toDouble() : 0;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

QString writeDevices(const QString &path,
                     const std::vector<std::unique_ptr<PrinterSimProcess>> &sims, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("[Till%1]\nlink = %2\ntimeout_ms = %3\n")
                    .arg(i + 1)
                    .arg(sims[std::size_t(i)]->link())
                    .arg(kTimeoutMs);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return {};
    return path;
}

using Samples = std::map<std::string, std::vector<double>>;

// CPU time the printer-sims have used so far (each is one thread), from the
// scheduler's own account in nanoseconds.
double simsCpuMs(const std::vector<std::unique_ptr<PrinterSimProcess>> &sims)
{
    double ns = 0;
    for (const auto &sim : sims) {
        QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(sim->processId()));
        if (schedstat.open(QIODevice::ReadOnly))
            ns += schedstat.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

// Alternating samples of read and scrape, over 100 printers and over one.
// Names get `prefix`; simArguments shape the printers, jobs the program.
bool measure(const std::string &prefix, const QStringList &simArguments, const QStringList &jobs,
             int repetitions, Samples &ms, Samples &rss, Samples &cpu, Samples &simCpu)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PrinterSimProcess>> sims;
    for (int i = 0; i < kPrinters; ++i) {
        sims.push_back(std::make_unique<PrinterSimProcess>(simArguments));
        if (sims.back()->port() == 0) {
            std::fprintf(stderr, "bench_cli: printer-sim %d did not start\n", i + 1);
            return false;
        }
    }
    const QString one = writeDevices(dir.filePath(QStringLiteral("one.ini")), sims, 1);
    const QString all = writeDevices(dir.filePath(QStringLiteral("all.ini")), sims, kPrinters);
    if (one.isEmpty() || all.isEmpty())
        return false;

    const auto read = [&](const std::string &name, const QString &devices,
                          const QStringList &names) {
        const double simsBefore = simsCpuMs(sims);
        const Sample sample =
            runRead(devices, QStringList{"read", "--format", "json"} + jobs + names);
        if (sample.ms < 0)
            return;
        ms[prefix + name].push_back(sample.ms);
        rss[prefix + name].push_back(sample.maxRssKib);
        cpu[prefix + name].push_back(sample.cpuMs);
        simCpu[prefix + name].push_back(simsCpuMs(sims) - simsBefore);
    };
    // Once each untimed, for a warm file cache and printers that have been reached.
    read("warm", one, {"Till1"});
    read("warm", all, {"--all"});
    for (int i = 0; i < repetitions; ++i) {
        read("h_read_all_100", all, {"--all"});
        read("h_read_one", one, {"Till1"});
    }

    Server serveOne(one, jobs);
    Server serveAll(all, jobs);
    if (!serveOne.port() || !serveAll.port()) {
        std::fprintf(stderr, "bench_cli: serve did not start\n");
        return false;
    }
    serveOne.scrape(1);
    serveAll.scrape(kPrinters);
    for (int i = 0; i < repetitions; ++i) {
        for (const auto &[name, server, up] : {std::tuple{"i_scrape_100", &serveAll, kPrinters},
                                               std::tuple{"i_scrape_one", &serveOne, 1}}) {
            if (const double t = server->scrape(up); t >= 0)
                ms[prefix + name].push_back(t);
        }
    }
    rss[prefix + "i_scrape_100"].push_back(serveAll.peakRssKib());
    rss[prefix + "i_scrape_one"].push_back(serveOne.peakRssKib());
    return true;
}

// (p): alternating samples of read over a thousand printers and over one.
// Each printer-sim holds a few descriptors of this process (its pipes).
bool measureFleet(Samples &ms, Samples &rss)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PrinterSimProcess>> sims;
    for (int i = 0; i < kFleet; ++i) {
        sims.push_back(std::make_unique<PrinterSimProcess>(QStringList{"--baud", "9600"}));
        if (sims.back()->port() == 0) {
            std::fprintf(stderr, "bench_cli: printer-sim %d of the fleet did not start\n", i + 1);
            return false;
        }
    }
    const QString one = writeDevices(dir.filePath(QStringLiteral("one.ini")), sims, 1);
    const QString all = writeDevices(dir.filePath(QStringLiteral("fleet.ini")), sims, kFleet);
    if (one.isEmpty() || all.isEmpty())
        return false;
    const auto read = [&](const std::string &name, const QString &devices, const QString &names) {
        const Sample sample = runRead(devices, QStringList{"read", "--format", "json", names});
        if (sample.ms < 0)
            return;
        ms[name].push_back(sample.ms);
        rss[name].push_back(sample.maxRssKib);
    };
    const QList<ReaderStep> steps =
        readerStepsOfRead(QStringLiteral(ODOMIRA_CLI_PATH), one, QStringLiteral("Till1"));
    const QString script = writeAsyncioReader(dir.path());
    QList<quint16> ports;
    for (const auto &sim : sims)
        ports << sim->port();
    if (steps.isEmpty() || script.isEmpty())
        return false;
    const auto reader = [&](const std::string &name, const QList<quint16> &to) {
        if (const double t = asyncioRead(script, steps, to); t > 0)
            ms[name].push_back(t);
    };
    read("p_warm", all, QStringLiteral("--all"));
    for (int i = 0; i < kFleetRepetitions; ++i) {
        read("p_read_all_1000", all, QStringLiteral("--all"));
        read("p_read_one", one, QStringLiteral("Till1"));
        reader("p_reader_1000", ports);
        reader("p_reader_one", {ports.first()});
    }
    return true;
}

// The CPUs this process may run on (taskset narrows them), which its
// printer-sims inherit.
int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
    Samples ms, rss, cpu, simCpu;
    // The goals are taken with printer-sims that take a real printer's time,
    // paced at 9600 baud, and odomira-cli with its defaults. For comparison:
    // a fast line (115200 baud), loopback with no pacing at all, and at most
    // 16 printers at a time.
    const QStringList defaults;
    const QStringList sixteen{"--jobs", "16"};
    if (!measure("", {"--baud", "9600"}, defaults, repetitions, ms, rss, cpu, simCpu) ||
        !measure("fast_", {"--baud", "115200"}, defaults, repetitions, ms, rss, cpu, simCpu) ||
        !measure("loopback_", {}, defaults, repetitions, ms, rss, cpu, simCpu) ||
        !measure("bound16_", {"--baud", "9600"}, sixteen, repetitions, ms, rss, cpu, simCpu) ||
        !measureFleet(ms, rss))
        return 1;

    FigureReporter figures;
    for (const auto &[name, values] : ms) {
        figures.record(name, median(values), {{"max_rss_kib", median(rss[name])}});
        std::printf("%-28s %8.1f ms  %9.0f KiB  (%zu samples)\n", name.c_str(), median(values),
                    median(rss[name]), values.size());
    }
    int missed = figures.printFigures({
        {"(h) read --all of 100 / read of one", "h_read_all_100", "h_read_one", 1.5, {}},
        {"(i) scrape of 100 / scrape of one", "i_scrape_100", "i_scrape_one", 2.0, {}},
    });
    figures.printFigures({
        {"(p) read --all of 1000 / read of one", "p_read_all_1000", "p_read_one", 0, {}},
        {"(p) asyncio reader: longest of 1000 / one", "p_reader_1000", "p_reader_one", 0, {}},
    });
    // (p): 2, or within 5 % of what a plain reader manages on this machine.
    const double fleet = median(ms["p_read_all_1000"]) / median(ms["p_read_one"]);
    const double plain = median(ms["p_reader_1000"]) / median(ms["p_reader_one"]);
    const bool fleetPass = fleet <= 2.0 || fleet <= 1.05 * plain;
    std::printf("(p) goal: %.3f <= 2.00, or <= 1.05 x the reader's %.3f (%.3f): %s\n", fleet, plain,
                1.05 * plain, fleetPass ? "PASS" : "MISS");
    missed += fleetPass ? 0 : 1;
    std::printf("\nfor comparison, not goals:");
    std::vector<Figure> comparisons;
    for (const auto &[label, prefix] :
         {std::pair{"115200 baud", "fast_"}, std::pair{"loopback, no pacing", "loopback_"},
          std::pair{"9600 baud, --jobs 16", "bound16_"}}) {
        const std::string p = prefix;
        comparisons.push_back(
            {"(h) " + std::string(label), p + "h_read_all_100", p + "h_read_one", 0, {}});
        comparisons.push_back(
            {"(i) " + std::string(label), p + "i_scrape_100", p + "i_scrape_one", 0, {}});
    }
    figures.printFigures(comparisons);
    std::printf("\n");
    const auto perPrinter = [&](const std::string &many, const std::string &single,
                                int printers = kPrinters) {
        return (median(rss[many]) - median(rss[single])) / (printers - 1);
    };
    std::printf("(p) peak memory per printer, read --all of 1000: %.1f KiB (max RSS %.0f KiB for "
                "1000, %.0f KiB for one)\n",
                perPrinter("p_read_all_1000", "p_read_one", kFleet), median(rss["p_read_all_1000"]),
                median(rss["p_read_one"]));
    std::printf("(h) peak memory per printer, read --all: %.0f KiB (max RSS %.0f KiB for 100, "
                "%.0f KiB for one)\n",
                perPrinter("h_read_all_100", "h_read_one"), median(rss["h_read_all_100"]),
                median(rss["h_read_one"]));
    std::printf("(i) peak memory per printer, serve: %.0f KiB (peak RSS %.0f KiB for 100, %.0f KiB "
                "for one)\n",
                perPrinter("i_scrape_100", "i_scrape_one"), median(rss["i_scrape_100"]),
                median(rss["i_scrape_one"]));
    // On loopback nothing waits: a reading is CPU time (mostly the kernel's
    // TCP for many small writes) on both ends, the printer-sims' included,
    // and 100 of them cannot take less than that CPU time spread over every
    // CPU of the machine.
    const double programPerPrinter =
        (median(cpu["loopback_h_read_all_100"]) - median(cpu["loopback_h_read_one"])) /
        (kPrinters - 1);
    const double simPerPrinter = median(simCpu["loopback_h_read_all_100"]) / kPrinters;
    const double allCpu = kPrinters * (programPerPrinter + simPerPrinter);
    const int cpus = usableCpus();
    std::printf("(h) CPU per printer on loopback: odomira-cli %.2f ms, printer-sim %.2f ms; 100 "
                "printers take %.0f ms of CPU, %.1f ms at best on all %d CPUs (start-up and one "
                "reading: %.1f ms of CPU)\n",
                programPerPrinter, simPerPrinter, allCpu, allCpu / cpus, cpus,
                median(cpu["loopback_h_read_one"]));
    std::fflush(stdout);
    return missed == 0 ? 0 : 1;
}
