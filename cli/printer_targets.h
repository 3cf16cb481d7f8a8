#pragma once

// The printers a command works on, as the device file and the command line
// name them.

#include "command_line.h"
#include "printer_tasks.h"

#include <QStringList>

#include <optional>

struct Targets
{
    PrinterTaskSettings settings;
    QStringList names; // as the device file writes them
    int jobs = 1;      // --jobs, lowered to what the open-file limit leaves room for
};

// nullopt (and the reason in *error) when the device file cannot be used or
// names a printer it does not have.
std::optional<Targets> resolveTargets(const CliOptions &options, QString *error);

// The same, with the reason on stderr.
std::optional<Targets> resolveTargets(const CliOptions &options);
