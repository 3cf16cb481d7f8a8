// (g) How fast the window answers during the slowest click: a report on a
// printer that answers its real-time status but neither a counter request
// nor the status asked in sequence behind it (printer-sim --fault silent, the
// default time-out of 2000 ms), so each of the 18 reads waits out its time. A 10 ms timer on the window's thread stands
// for the user's input: its largest delay while the click runs, against its
// largest delay while the window is idle plus 50 ms, the most a user still
// takes for at once. Each repetition is a new window on a new service, whose
// first report is the slow one (a silent counter is then known as missing).
// Usage: bench_window_latency [REPETITIONS]

#include "figure_reporter.h"
#include "information_box.h"
#include "main_window.h"
#include "pos_printer.h"
#include "printer_sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kTickMs = 10;
constexpr int kIdleMs = 3000;
constexpr int kDefaultTimeoutMs = 2000;
constexpr double kAllowanceMs = 50;
constexpr int kRepetitions = 1;

class CountingBox : public InformationBox
{
public:
    int shown = 0;
    void show(const QString &title, const QString &text) override
    {
        ++shown;
        std::fprintf(stderr, "bench_window_latency: box %s: %s\n", qPrintable(title),
                     qPrintable(text));
    }
};

// The largest lateness of a 10 ms timer on this thread while `until` is false.
double largestTimerDelayMs(const std::function<bool()> &until)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTickMs);
    QElapsedTimer clock;
    double largest = 0;
    qint64 last = 0;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        largest = std::max(largest, double(now - last) / 1e6 - kTickMs);
        last = now;
        if (until())
            loop.quit();
    });
    clock.start();
    timer.start();
    loop.exec();
    return largest;
}

struct Sample
{
    double idleMs = -1;  // largest delay, idle before and after the click
    double clickMs = -1; // largest delay during the click
    double clickSeconds = 0;
};

Sample measureOnce(const QString &devices)
{
    qputenv("ODOMIRA_DEVICES", devices.toLocal8Bit());
    PosPrinter printer;
    CountingBox box;
    Form2 window(printer, box, [] {});
    window.show();
    auto *report = window.findChild<QPushButton *>(QStringLiteral("Command4"));
    auto *view = window.findChild<QPushButton *>(QStringLiteral("Command1"));
    if (!report || !view || box.shown > 0)
        return {};

    const auto idleFor = [](int ms) {
        QElapsedTimer idle;
        idle.start();
        return largestTimerDelayMs([&idle, ms] { return idle.elapsed() >= ms; });
    };
    Sample sample;
    const double idleBefore = idleFor(kIdleMs / 2);
    // Clicked from within the measuring loop, so that a click that held the
    // thread would show as one long delay.
    bool clicked = false;
    QElapsedTimer click;
    click.start();
    QTimer::singleShot(0, report, [report, &clicked] {
        report->click();
        clicked = true;
    });
    sample.clickMs = largestTimerDelayMs([&clicked, view] { return clicked && view->isEnabled(); });
    sample.clickSeconds = double(click.elapsed()) / 1000;
    sample.idleMs = std::max(idleBefore, idleFor(kIdleMs / 2));
    window.close();
    return sample;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;

    PrinterSimProcess sim({"--fault", "silent"});
    QTemporaryDir dir;
    if (sim.port() == 0 || !dir.isValid()) {
        std::fprintf(stderr, "bench_window_latency: printer-sim did not start\n");
        return 1;
    }
    const QString devices =
        writeDevicesFile(dir.path(), QStringLiteral("devices.ini"), sim.link(), kDefaultTimeoutMs);

    std::vector<double> idle, during;
    for (int i = 0; i < repetitions; ++i) {
        const Sample sample = measureOnce(devices);
        if (sample.clickMs < 0) {
            std::fprintf(stderr, "bench_window_latency: the window did not start cleanly\n");
            continue;
        }
        std::printf("report click %6.1f s   largest 10 ms timer delay: %7.1f ms clicking, "
                    "%5.1f ms idle\n",
                    sample.clickSeconds, sample.clickMs, sample.idleMs);
        idle.push_back(sample.idleMs + kAllowanceMs);
        during.push_back(sample.clickMs);
    }
    FigureReporter figures;
    figures.record("during_click", median(during));
    figures.record("idle_plus_allowance", median(idle));
    const int missed = figures.printFigures({
        {"(g) timer delay, slowest click / idle + 50 ms",
         "during_click",
         "idle_plus_allowance",
         1.0,
         {}},
    });
    return missed == 0 ? 0 : 1;
}
