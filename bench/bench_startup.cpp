// (e) Odomira's start-up to its window shown, and its peak memory, against
// its window without the printer (floor_window: the same ten controls and
// menu bar, no printer service) started the same way in the same run.
// Needs an X display (scripts/bench.sh runs it under xvfb-run): "shown" is the
// moment the X server maps a top-level window with the program's title.
// Timed by hand (median of alternating launches): each sample is a process.
// Usage: bench_startup [REPETITIONS]

#include "figure_reporter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 9;
constexpr int kShowTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 5000;
// After the window maps, its first paint and the printer start are over by far.
constexpr auto kSettle = std::chrono::milliseconds(300);

int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Watches the root window for top-level windows being mapped.
class MapWatcher
{
public:
    MapWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }
    MapWatcher(const MapWatcher &) = delete;
    MapWatcher &operator=(const MapWatcher &) = delete;

    bool ok() const { return m_ok; }
    void forgetEarlierMaps()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
        m_otherTitles.clear();
    }
    // Titles of the other windows mapped meanwhile, for the error message.
    const std::string &otherTitles() const { return m_otherTitles; }

    bool waitForMapped(const std::string &title, Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                std::free(event);
                if (!mapped)
                    continue;
                const std::string seen = titleOf(window);
                if (seen == title)
                    return true;
                m_otherTitles += " \"" + seen + "\"";
            }
            if (xcb_connection_has_error(m_connection) || msLeft(deadline) == 0)
                return false;
            pollfd x{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&x, 1, msLeft(deadline));
        }
    }

private:
    std::string titleOf(xcb_window_t window)
    {
        const auto cookie = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr);
        if (!reply)
            return {};
        const std::string title(static_cast<const char *>(xcb_get_property_value(reply)),
                                size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        return title;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
    std::string m_otherTitles;
};

struct Program
{
    const char *path;
    std::string title;
};

struct Launch
{
    bool shown = false;
    double secondsToShown = 0;
    long maxRssKib = 0;
};

std::string g_workDir;

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> variables;
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
            variable.rfind("ODOMIRA_DEVICES=", 0) != 0)
            variables.push_back(variable);
    }
    variables.push_back("QT_QPA_PLATFORM=xcb");
    variables.push_back("ODOMIRA_DEVICES=" + g_workDir + "/devices.ini");
    return variables;
}

long waitForExit(pid_t pid)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
    rusage usage{};
    int status = 0;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (msLeft(deadline) == 0) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return usage.ru_maxrss;
}

Launch launch(const Program &program, MapWatcher &watcher)
{
    Launch result;
    watcher.forgetEarlierMaps();
    std::vector<std::string> variables = childEnvironment();
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    char *argv[] = {path.data(), nullptr};
    const std::string log = g_workDir + "/output.txt";

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, program.path, &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", program.path,
                     std::strerror(spawned));
        return result;
    }
    result.shown =
        watcher.waitForMapped(program.title, start + std::chrono::milliseconds(kShowTimeoutMs));
    if (!result.shown)
        std::fprintf(stderr, "bench_startup: %s showed no window \"%s\"; other windows:%s\n",
                     program.path, program.title.c_str(), watcher.otherTitles().c_str());
    result.secondsToShown = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(kSettle);
    ::kill(pid, SIGTERM);
    result.maxRssKib = waitForExit(pid);
    return result;
}

const Program kOdomira{ODOMIRA_PATH, "Odomira"};
const Program kFloorWindow{FLOOR_WINDOW_PATH, "Floor window"};

bool writeDevices()
{
    // The demo's printer: the built-in virtual printer keeping its counters.
    const std::string text =
        "[Printer1]\nlink = \"virtual:?state=" + g_workDir + "/counters.ini\"\n";
    FILE *file = std::fopen((g_workDir + "/devices.ini").c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char *argv[])
{
    char workDir[] = "/tmp/odomira-bench-XXXXXX";
    if (!::mkdtemp(workDir) || !(g_workDir = workDir, writeDevices())) {
        std::fprintf(stderr, "bench_startup: cannot write a device file\n");
        return 1;
    }
    // One connection for the whole run: an X server whose last client leaves
    // resets itself, and refuses connections while it does.
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "bench_startup: no X display; run it under xvfb-run\n");
        return 1;
    }
    // Once each untimed, so that both start from a warm file cache.
    launch(kOdomira, watcher);
    launch(kFloorWindow, watcher);

    // Launches alternate, so that a passing disturbance hits both programs.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
    std::map<const Program *, std::vector<double>> ms, rssKib;
    for (int i = 0; i < repetitions; ++i) {
        for (const Program *program : {&kOdomira, &kFloorWindow}) {
            const Launch run = launch(*program, watcher);
            if (!run.shown)
                continue; // said on stderr; the median goes on without it
            ms[program].push_back(run.secondsToShown * 1000);
            rssKib[program].push_back(double(run.maxRssKib));
            std::printf("%-14s %7.1f ms  %8ld KiB\n",
                        program == &kOdomira ? "odomira" : "floor_window",
                        run.secondsToShown * 1000, run.maxRssKib);
        }
    }
    FigureReporter figures;
    for (const auto &[program, name] :
         {std::pair{&kOdomira, "odomira"}, std::pair{&kFloorWindow, "floor_window"}})
        figures.record(name, median(ms[program]), {{"max_rss_kib", median(rssKib[program])}});
    const int missed = figures.printFigures({
        {"(e) start-up to window shown / floor window", "odomira", "floor_window", 1.1, {}},
        {"(e) peak memory (max RSS) / floor window", "odomira", "floor_window", 1.1, "max_rss_kib"},
    });
    std::error_code ignored;
    std::filesystem::remove_all(g_workDir, ignored);
    return missed == 0 ? 0 : 1;
}
