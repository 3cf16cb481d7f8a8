// odomira-cli: the counters of every printer in the device file, for scripts,
// timers and Prometheus. All of it lives in the odomira_cli library.

#include "cli_commands.h"
#include "open_file_limit.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

int main(int argc, char *argv[])
{
    // Each printer reached at once holds a descriptor or more.
    raiseOpenFileLimit();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("odomira-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ODOMIRA_VERSION));
    // Each failure is told once, in odomira-cli's own line; QT_LOGGING_RULES
    // still turns the service's warnings back on.
    QLoggingCategory::setFilterRules(QStringLiteral("odomira.device.warning=false"));
    // Past a file size limit (ulimit -f), writing the history fails with
    // EFBIG and is reported, rather than ending the program unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    return runCommandLine(QCoreApplication::arguments());
}
