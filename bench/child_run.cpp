/*
 * Starts one program, waits for it to end and fills in a ChildRun from the clock and the kernel's
 * resource usage. runChild builds the argument and environment strings first, then the pointer
 * arrays into them, so the strings must stay alive and unchanged until the spawn. A program that
 * cannot be started leaves the result at its defaults.
 */
#include "child_run.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr char kDevicesVariable[] = "ODOMIRA_DEVICES=";

// Pointers into `strings`, ended by a null, as exec wants them.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    // By reference: a copy's data() would dangle after each turn.
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The new entry replaces an inherited one, since a duplicate would leave it to the child which one
// it reads; with an empty devicesFile the inherited entry stays.
std::vector<std::string> environmentWith(const QString &devicesFile)
{
    std::vector<std::string> variables;
    if (!devicesFile.isEmpty())
        variables.push_back(kDevicesVariable + devicesFile.toStdString());
    for (char **e = environ; *e; ++e) {
        if (devicesFile.isEmpty() ||
            std::strncmp(*e, kDevicesVariable, sizeof kDevicesVariable - 1) != 0)
            variables.emplace_back(*e);
    }
    return variables;
}

double ms(const timeval &t)
{
    // 2 s and 500000 us give 2000 + 500 = 2500 ms.
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}

} // namespace

ChildRun runChild(const QString &program, const QStringList &arguments, const QString &devicesFile,
                  ChildErrors errors)
{
    std::vector<std::string> words{program.toStdString()};
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<std::string> variables = environmentWith(devicesFile);
    std::vector<char *> argv = pointersTo(words);
    std::vector<char *> envp = pointersTo(variables);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors == ChildErrors::Hidden)
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned =
        posix_spawnp(&pid, words[0].c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    ChildRun run;
    // posix_spawnp returns the error itself; pid names no child then, so there is nothing to wait
    // for.
    if (spawned != 0)
        return run;
    rusage account{};
    int status = 0;
    ::wait4(pid, &status, 0, &account);
    run.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit status and counts as -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.exitCode == 0;
    run.maxRssKib = double(account.ru_maxrss);
    run.cpuMs = ms(account.ru_utime) + ms(account.ru_stime);
    run.switches = double(account.ru_nvcsw + account.ru_nivcsw);
    return run;
}
