#pragma once

// Why a link cannot be opened, in the words a technician acts on: a device
// node that is missing, one the user may not open (and the group that may),
// one another process holds (and which process: found through /proc/*/fd);
// a name that does not resolve, a port where nothing listens, an address
// that does not answer at all.

#include "device_config.h"

#include <QList>
#include <QString>

struct Holder
{
    qint64 pid = 0;
    QString command; // /proc/PID/comm
};

// Processes other than this one with `path` open.
QList<Holder> processesHolding(const QString &path);
QString describeHolders(const QList<Holder> &holders); // "cupsd (process 812)"

struct LinkProblem
{
    QString detail; // what is wrong
    QString advice; // what to do about it
};

// A serial port or printer device: missing, not ours to open. Nothing when the
// node looks usable.
std::optional<LinkProblem> deviceNodeProblem(const QString &path, const QString &what);

// A TCP printer that could not be reached within timeoutMs: does the name
// resolve, is the connection refused, or does it time out.
LinkProblem socketProblem(const QString &host, quint16 port, int timeoutMs);
