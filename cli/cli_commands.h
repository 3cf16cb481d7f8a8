#pragma once

// The commands of odomira-cli, each returning the program's exit status.

#include <QStringList>

inline constexpr int kExitDone = 0;
inline constexpr int kExitPrinterFailed = 1;
inline constexpr int kExitUsage = 2; // also a device file that cannot be used

// Parses the command line (arguments[0] is the program) and runs the command.
// `serve` runs the application's event loop until SIGTERM or SIGINT.
int runCommandLine(const QStringList &arguments);
