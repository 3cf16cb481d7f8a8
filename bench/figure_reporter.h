#pragma once

// Turns Google Benchmark results into the figures we publish: the median of a
// measured benchmark over the median of its limit, both from the same run, so
// that a busy or slow machine moves both alike and the ratio stays put.

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

struct Figure
{
    std::string name;
    std::string measured; // benchmark names
    std::string limit;
    double goal;         // the ratio must stay at or below this; 0: shown for comparison
    std::string counter; // empty: compare real time; else this counter's median
};

class FigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    // For figures timed by hand: a benchmark's median time and counters.
    void record(const std::string &name, double medianMs,
                const std::map<std::string, double> &counters = {});

    // One line per figure: name, measured, limit, ratio, goal, PASS/MISS.
    // Returns the number of goals missed (a figure without data counts as
    // missed); one without a goal is never missed.
    int printFigures(const std::vector<Figure> &figures) const;

private:
    std::map<std::string, double> m_medianMs;
    std::map<std::string, std::map<std::string, double>> m_medianCounters;
};

double median(std::vector<double> values);

// Runs the registered benchmarks (in random interleaved order unless the
// command line says otherwise) and prints the figures; returns the exit code.
int runFigures(int argc, char **argv, const std::vector<Figure> &figures);
