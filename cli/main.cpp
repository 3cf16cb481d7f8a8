// odomira-cli: the counters of every printer in the device file, for scripts,
// timers and Prometheus. All of it lives in the odomira_cli library.

#include "cli_commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("odomira-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ODOMIRA_VERSION));
    return runCommandLine(QCoreApplication::arguments());
}
