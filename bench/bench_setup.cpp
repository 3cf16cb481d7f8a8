// The set-up commands, each against a limit measured in the same run:
//   (m) `discover --network` over a /24 in network namespaces of its own, where
//       three printer-sims answer and the other addresses have nobody behind
//       them, against one connect time-out (300 ms) to such an address: the
//       time-outs run side by side, so the scan should cost about one;
//   (n) `doctor` on a healthy printer-sim against one `read` of it, on
//       loopback (the goal) and paced at 9600 baud (for comparison).
// (m) needs root for the namespaces; without it the figure has no data.
// Timed by hand: median of alternating samples. Usage: bench_setup [REPETITIONS]

#include "figure_reporter.h"
#include "network_lab.h"
#include "printer_sim_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 9;
constexpr int kConnectTimeoutMs = 300; // discover's
constexpr int kPrinters = 3;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Samples = std::map<std::string, std::vector<double>>;

// A program run to its end; -1 unless it exited with `expected`.
double timeRun(const QString &program, const QStringList &arguments, const QString &devices,
               int expected = 0, QByteArray *out = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!devices.isEmpty())
        environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    process.setProcessEnvironment(environment);
    const auto start = Clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    const double ms = msSince(start);
    if (out)
        *out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != expected) {
        std::fprintf(stderr, "bench_setup: %s exited with %d: %s\n",
                     qPrintable(arguments.join(u' ')), process.exitCode(),
                     process.readAllStandardError().constData());
        return -1;
    }
    return ms;
}

// One connect to an address nobody answers, from inside the lab's host
// namespace, until the time-out gives up on it.
double connectTimeOut(const NetworkLab &lab)
{
    std::promise<double> elapsed;
    std::thread([&] {
        if (!NetworkLab::enterNamespace(lab.hostNamespace())) {
            elapsed.set_value(-1);
            return;
        }
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy); // as discover connects
        const auto start = Clock::now();
        socket.connectToHost(QHostAddress(NetworkLab::address(200)), 9100);
        const bool connected = socket.waitForConnected(kConnectTimeoutMs);
        elapsed.set_value(connected ? -1 : msSince(start));
    }).join();
    return elapsed.get_future().get();
}

bool measureDiscover(int repetitions, Samples &ms)
{
    if (!NetworkLab::available()) {
        std::fprintf(stderr, "bench_setup: (m) needs root and the ip tool\n");
        return true;
    }
    NetworkLab lab(kPrinters);
    if (!lab.isReady()) {
        std::fprintf(stderr, "bench_setup: %s\n", qPrintable(lab.error()));
        return false;
    }
    for (int i = 0; i < kPrinters; ++i) {
        if (!lab.startPrinterSim(i, 9100, {})) {
            std::fprintf(stderr, "bench_setup: printer-sim %d did not start\n", i + 1);
            return false;
        }
    }
    const QStringList discover = NetworkLab::inNamespace(
        lab.hostNamespace(), QStringLiteral(ODOMIRA_CLI_PATH),
        {"discover", "--network", "10.19.0.0/24", "--format", "json"});
    QByteArray out;
    timeRun(NetworkLab::ipTool(), discover, {}, 0, &out); // warm
    if (out.count("\"link\"") != kPrinters) {
        std::fprintf(stderr, "bench_setup: discover found %lld printers, not %d\n",
                     qlonglong(out.count("\"link\"")), kPrinters);
        return false;
    }
    for (int i = 0; i < repetitions; ++i) {
        if (const double t = timeRun(NetworkLab::ipTool(), discover, {}); t >= 0)
            ms["m_discover_24"].push_back(t);
        if (const double t = connectTimeOut(lab); t >= 0)
            ms["m_connect_timeout"].push_back(t);
    }
    return true;
}

bool measureDoctor(const std::string &prefix, const QStringList &simArguments, int repetitions,
                   Samples &ms)
{
    PrinterSimProcess sim(simArguments);
    if (!sim.isListening())
        return false;
    QTemporaryDir dir;
    const QString devices = writeDevicesFile(dir.path(), QStringLiteral("devices.ini"), sim.link(),
                                             2000);
    const QString cli = QStringLiteral(ODOMIRA_CLI_PATH);
    timeRun(cli, {"doctor", "Printer1"}, devices); // warm
    timeRun(cli, {"read", "Printer1"}, devices);
    for (int i = 0; i < repetitions; ++i) {
        if (const double t = timeRun(cli, {"doctor", "Printer1"}, devices); t >= 0)
            ms[prefix + "n_doctor"].push_back(t);
        if (const double t = timeRun(cli, {"read", "Printer1"}, devices); t >= 0)
            ms[prefix + "n_read"].push_back(t);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
    Samples ms;
    if (!measureDiscover(repetitions, ms) || !measureDoctor("", {}, repetitions, ms) ||
        !measureDoctor("slow_", {"--baud", "9600"}, repetitions, ms))
        return 1;

    FigureReporter figures;
    for (const auto &[name, values] : ms) {
        figures.record(name, median(values));
        std::printf("%-28s %8.1f ms  (%zu samples)\n", name.c_str(), median(values),
                    values.size());
    }
    const int missed = figures.printFigures({
        {"(m) discover /24, 3 printers / one time-out", "m_discover_24", "m_connect_timeout", 2.5,
         {}},
        {"(n) doctor / read, loopback", "n_doctor", "n_read", 1.5, {}},
    });
    std::printf("\nfor comparison, not goals:");
    figures.printFigures({{"(n) doctor / read, 9600 baud", "slow_n_doctor", "slow_n_read", 0, {}}});
    std::fflush(stdout);
    return missed == 0 ? 0 : 1;
}
