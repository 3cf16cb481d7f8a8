/*
 * Raises the process's soft limit on open files and works out how many printers may be handled at
 * once beneath it. jobsWithinOpenFileLimit reads the limit in force and the descriptors open at
 * that moment, so raiseOpenFileLimit has to run earlier for the raise to count.
 */
#include "open_file_limit.h"

#include "terminal.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

namespace {

// A limit that cannot be read counts as unlimited, so the jobs are then left as asked.
rlim_t softLimit()
{
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The largest limit the kernel grants a process, when it tells.
std::optional<rlim_t> kernelMaximum()
{
    FILE *file = std::fopen("/proc/sys/fs/nr_open", "r");
    if (!file)
        return std::nullopt;
    unsigned long long value = 0;
    const bool read = std::fscanf(file, "%llu", &value) == 1;
    std::fclose(file);
    return read ? std::optional<rlim_t>(rlim_t(value)) : std::nullopt;
}

int openFileCount()
{
    const int entries = int(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                                .size());
    // Ten entries mean nine files in use; an empty listing falls back to the three standard
    // streams.
    return entries > 0 ? entries - 1 : 3; // less the one listing the folder
}

} // namespace

rlim_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    if (limit.rlim_cur == limit.rlim_max)
        return limit.rlim_cur;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        // An unlimited hard limit cannot be the soft one beyond the kernel's maximum.
        const std::optional<rlim_t> maximum = kernelMaximum();
        // Guards against lowering: the second try is made only with a kernel maximum above the
        // present soft limit.
        if (!maximum || *maximum <= limit.rlim_cur)
            return limit.rlim_cur;
        raised.rlim_cur = std::min(limit.rlim_max, *maximum);
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return limit.rlim_cur;
    }
    return raised.rlim_cur;
}

int printersThatFit(int wanted, rlim_t limit, int inUse)
{
    if (limit == RLIM_INFINITY)
        return std::max(wanted, 1);
    // Signed arithmetic lets the spare count go below zero, and the clamp turns that into 1. With
    // a limit of 256 and 10 in use, 214 are spare, which fits 53 printers.
    const long long spare = (long long)limit - inUse - kFilesInReserve;
    const long long fit = spare / kFilesPerPrinter;
    return int(std::clamp<long long>(fit, 1, std::max(wanted, 1)));
}

int jobsWithinOpenFileLimit(int jobs, int printers)
{
    const int atOnce = std::max(1, std::min(jobs, printers));
    const rlim_t limit = softLimit();
    const int fit = printersThatFit(atOnce, limit, openFileCount());
    // Hands back jobs itself, even when it exceeds the number of printers.
    if (fit >= atOnce)
        return jobs;
    static std::atomic_bool told = false;
    if (!told.exchange(true))
        printError(QStringLiteral("the open-file limit (%1) leaves room for %2 printer%3 at once: "
                                  "--jobs lowered from %4 to %2")
                       .arg(qulonglong(limit))
                       .arg(fit)
                       .arg(fit == 1 ? QString() : QStringLiteral("s"))
                       .arg(jobs));
    return fit;
}
