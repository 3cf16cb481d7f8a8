/*
 * Builds a small network on one machine from Linux network namespaces: one for the host, holding a
 * bridge, and one per device, joined to that bridge by a veth pair. The constructor lays it out
 * through run(), which hands each step to the ip tool and records a failure in m_error. Simulators
 * then start inside the device namespaces, and a test thread can move itself into a namespace.
 * tearDown() undoes it all, both at destruction and after a layout that failed halfway.
 */
#include "network_lab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int kCommandMs = 10000;
constexpr int kStartMs = 5000;

QString printerSimPath()
{
    return QStringLiteral(ODOMIRA_PRINTER_SIM_PATH);
}

} // namespace

bool NetworkLab::available()
{
    return ::geteuid() == 0 && !ipTool().isEmpty();
}

QString NetworkLab::ipTool()
{
    QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    // The search path of a session may lack the sbin folders, where ip is often installed.
    if (ip.isEmpty())
        ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin"});
    return ip;
}

QString NetworkLab::address(int host)
{
    return QStringLiteral("10.19.0.%1").arg(host);
}

QString NetworkLab::hostNamespace() const
{
    return m_prefix + QStringLiteral("-h");
}

QString NetworkLab::deviceNamespace(int device) const
{
    return m_prefix + QStringLiteral("-d%1").arg(device);
}

// Gives the arguments for the ip tool, not a complete command line: the caller must start ipTool()
// with them.
QStringList NetworkLab::inNamespace(const QString &name, const QString &program,
                                    const QStringList &arguments)
{
    return QStringList{"netns", "exec", name, program} + arguments;
}

bool NetworkLab::run(const QStringList &arguments)
{
    QProcess process;
    process.start(ipTool(), arguments);
    // waitForFinished() also returns false when the tool could not be started, so that case ends
    // here too.
    if (!process.waitForFinished(kCommandMs) || process.exitCode() != 0) {
        m_error = QStringLiteral("ip %1: %2")
                      .arg(arguments.join(u' '),
                           QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// The process id in every name keeps test programs that run at the same time from taking each
// other's namespaces.
NetworkLab::NetworkLab(int devices)
    : m_prefix(QStringLiteral("odomira-%1").arg(QCoreApplication::applicationPid())),
      m_devices(devices)
{
    if (!available()) {
        m_error = QStringLiteral("needs root and the ip tool");
        return;
    }
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString host = hostNamespace();
    const QString bridge = QStringLiteral("odb%1").arg(pid);
    // The && chain stops at the first failing command, so m_error names the one that broke the
    // layout.
    bool ok = run({"netns", "add", host}) && run({"-n", host, "link", "set", "lo", "up"}) &&
              run({"-n", host, "link", "add", bridge, "type", "bridge"}) &&
              run({"-n", host, "addr", "add", address(1) + "/24", "dev", bridge}) &&
              run({"-n", host, "link", "set", bridge, "up"});
    for (int i = 0; ok && i < devices; ++i) {
        const QString device = deviceNamespace(i);
        // Linux allows 15 characters for an interface name, hence the short forms: process 4194303
        // and device 0 give odh4194303x0, which is 12.
        const QString outer = QStringLiteral("odh%1x%2").arg(pid).arg(i);
        const QString inner = QStringLiteral("odd%1x%2").arg(pid).arg(i);
        ok = run({"netns", "add", device}) && run({"-n", device, "link", "set", "lo", "up"}) &&
             run({"-n", host, "link", "add", outer, "type", "veth", "peer", "name", inner, "netns",
                  device}) &&
             run({"-n", host, "link", "set", outer, "master", bridge, "up"}) &&
             run({"-n", device, "addr", "add", deviceAddress(i) + "/24", "dev", inner}) &&
             run({"-n", device, "link", "set", inner, "up"});
    }
    if (!ok)
        tearDown();
}

NetworkLab::~NetworkLab()
{
    tearDown();
}

void NetworkLab::tearDown()
{
    // The simulators must end before the namespaces are deleted, since a running process keeps its
    // namespace alive after the name is gone.
    for (const auto &process : m_processes) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    m_processes.clear();
    for (const QString &log : m_logs)
        QFile::remove(log);
    m_logs.clear();
    // Deleting a namespace takes its ends of the veth pairs, and so the pairs.
    const QString saved = m_error;
    for (int i = 0; i < m_devices; ++i)
        run({"netns", "del", deviceNamespace(i)});
    run({"netns", "del", hostNamespace()});
    // Deleting a namespace that was never made fails and overwrites m_error, so the first error is
    // put back. Without one, the text still marks the lab as no longer usable.
    m_error = saved.isEmpty() ? QStringLiteral("torn down") : saved;
}

bool NetworkLab::startPrinterSim(int device, quint16 port, const QStringList &arguments)
{
    QTemporaryFile log;
    // The simulator goes on writing to the log after this object is gone; tearDown() removes the
    // file.
    log.setAutoRemove(false);
    if (!log.open())
        return false;
    m_logs.push_back(log.fileName());
    auto process = std::make_unique<QProcess>();
    process->setStandardOutputFile(log.fileName());
    process->setProcessChannelMode(QProcess::MergedChannels);
    const QString where = deviceAddress(device);
    process->start(
        ipTool(),
        inNamespace(deviceNamespace(device), printerSimPath(),
                    QStringList{"--bind", where, "--port", QString::number(port)} + arguments));
    QProcess *started = process.get();
    // Stored before the wait, so that tearDown() also stops a simulator that never reported
    // listening.
    m_processes.push_back(std::move(process));
    const QByteArray listening = QStringLiteral("listening on %1:%2").arg(where).arg(port).toUtf8();
    const QDeadlineTimer deadline(kStartMs);
    // The log is read afresh every 10 ms, for up to 5 seconds, until the simulator's own line
    // shows that its port is open.
    while (!deadline.hasExpired() && started->state() != QProcess::NotRunning) {
        QFile file(log.fileName());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(listening))
            return true;
        QThread::msleep(10);
    }
    return false;
}

bool NetworkLab::enterNamespace(const QString &name)
{
    const QByteArray path = QFile::encodeName(QStringLiteral("/run/netns/") + name);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // setns() moves only the calling thread, and sockets it already has stay in their old
    // namespace, so enter before opening any.
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}
