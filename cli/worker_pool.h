#pragma once

// Runs independent jobs on a bounded number of worker threads, so that a
// hundred printers take about as long as the slowest of them. Each job runs
// wholly on one worker: a PosPrinter made in a job never leaves its thread.

#include <QList>

#include <functional>
#include <vector>

// Calls job(i) for every i in [0, count) on at most `workers` threads and
// returns once all have ended. progress(done) is called on the calling thread
// as jobs end (not necessarily once per job when several end together).
void runOnWorkers(int count, int workers, const std::function<void(int index)> &job,
                  const std::function<void(int done)> &progress = {});

// job(item) for each item, concurrently; results in the order of the items.
template<typename Result, typename Item>
QList<Result> mapOnWorkers(const QList<Item> &items, int workers,
                           const std::function<Result(const Item &)> &job,
                           const std::function<void(int done)> &progress = {})
{
    // One slot per item, each written by exactly one worker.
    std::vector<Result> results(static_cast<std::size_t>(items.size()));
    runOnWorkers(
        int(items.size()), workers, [&](int i) { results[std::size_t(i)] = job(items.at(i)); },
        progress);
    return QList<Result>(results.begin(), results.end());
}
