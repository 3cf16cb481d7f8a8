/*
 * Gathers one median time and a set of counters per benchmark name, then sets pairs of them
 * against each other as ratios. The medians arrive either from Google Benchmark through ReportRuns
 * or, for hand-timed programs, through record; both fill the same two maps, keyed by name, which
 * printFigures reads. So printFigures has to come after the runs or records it compares.
 * runFigures does the whole sequence for registered benchmarks and turns the number of missed
 * goals into an exit code.
 */
#include "figure_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void FigureReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // Only the library's "median" aggregate is kept, so a benchmark run without repetitions
        // leaves no entry and its figure prints as having no data.
        if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" ||
            run.error_occurred)
            continue;
        const std::string &name = run.run_name.function_name;
        // The multipliers are units per second: for a run in nanoseconds this is 1e3 / 1e9 = 1e-6,
        // so 2,500,000 ns is stored as 2.5 ms.
        const double toMs = benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                            benchmark::GetTimeUnitMultiplier(run.time_unit);
        m_medianMs[name] = run.GetAdjustedRealTime() * toMs;
        for (const auto &[counter, value] : run.counters)
            m_medianCounters[name][counter] = value.value;
    }
}

void FigureReporter::record(const std::string &name, double medianMs,
                            const std::map<std::string, double> &counters)
{
    m_medianMs[name] = medianMs;
    m_medianCounters[name] = counters;
}

double median(std::vector<double> values)
{
    // No samples gives -1, which printFigures takes for missing data; a 0 would pass as a perfect
    // measurement.
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int FigureReporter::printFigures(const std::vector<Figure> &figures) const
{
    int missed = 0;
    std::printf("\n%-44s %14s %14s %7s %7s  %s\n", "figure", "measured", "limit", "ratio", "goal",
                "");
    for (const Figure &figure : figures) {
        const auto value = [&](const std::string &benchmarkName) -> double {
            if (figure.counter.empty()) {
                const auto it = m_medianMs.find(benchmarkName);
                return it == m_medianMs.end() ? -1 : it->second;
            }
            const auto it = m_medianCounters.find(benchmarkName);
            if (it == m_medianCounters.end() || !it->second.count(figure.counter))
                return -1;
            return it->second.at(figure.counter);
        };
        const double measured = value(figure.measured);
        const double limit = value(figure.limit);
        const char *unit = figure.counter.empty() ? "ms" : "KiB";
        const bool hasGoal = figure.goal > 0;
        // A limit of zero is turned away too, since it is the divisor below.
        if (measured < 0 || limit <= 0) {
            std::printf("%-44s %14s %14s %7s %7.2f  %s\n", figure.name.c_str(), "-", "-", "-",
                        figure.goal, hasGoal ? "MISS (no data)" : "(no data)");
            missed += hasGoal ? 1 : 0;
            continue;
        }
        const double ratio = measured / limit;
        if (!hasGoal) {
            std::printf("%-44s %11.1f %-3s %10.1f %-3s %7.3f\n", figure.name.c_str(), measured,
                        unit, limit, unit, ratio);
            continue;
        }
        // The goal itself still passes: with a goal of 1.1, 110 ms against 100 ms is a PASS.
        const bool pass = ratio <= figure.goal;
        missed += pass ? 0 : 1;
        std::printf("%-44s %11.1f %-3s %10.1f %-3s %7.3f %7.2f  %s\n", figure.name.c_str(),
                    measured, unit, limit, unit, ratio, figure.goal, pass ? "PASS" : "MISS");
    }
    std::fflush(stdout);
    return missed;
}

int runFigures(int argc, char **argv, const std::vector<Figure> &figures)
{
    // Interleaving the repetitions of a figure's two benchmarks spreads a
    // passing disturbance over both instead of onto one.
    std::vector<char *> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const bool chosen = std::any_of(arguments.begin(), arguments.end(), [](const char *argument) {
        return std::strstr(argument, "random_interleaving") != nullptr;
    });
    // Inserted right behind the program name and before Initialize, which reads the flags and
    // takes out those it knows.
    if (!chosen)
        arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 2;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printFigures(figures) == 0 ? 0 : 1;
}
