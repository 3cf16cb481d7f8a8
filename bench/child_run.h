#pragma once

// One run of a program as a script runs it, with the kernel's own account of
// what it cost: wall time, peak memory, and the CPU time and context switches
// of all its threads. Its output goes nowhere; so does its error output when
// asked.

#include <QString>
#include <QStringList>

struct ChildRun
{
    bool ok = false; // it started and exited with 0
    int exitCode = -1;
    double wallMs = 0;
    double maxRssKib = 0;
    double cpuMs = 0;    // user and system
    double switches = 0; // voluntary and involuntary
};

enum class ChildErrors { Shown, Hidden };

// `program` is looked up on PATH; a non-empty `devicesFile` becomes its
// ODOMIRA_DEVICES.
ChildRun runChild(const QString &program, const QStringList &arguments,
                  const QString &devicesFile = {}, ChildErrors errors = ChildErrors::Shown);
