// odomira-cli: the counters of every printer in the device file, for scripts,
// timers and Prometheus. All of it lives in the odomira_cli library.

#include "cli_commands.h"
#include "open_file_limit.h"

#include <QCoreApplication>
#include <QLoggingCategory>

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
    return runCommandLine(QCoreApplication::arguments());
}
