/*
 * Starts the simulator on a port the system picks and learns that port by polling the file its
 * standard output goes to. The constructor blocks until the port is known or the wait ends, and
 * link() is useful only once port() is not 0. pause and resume stop and continue the process by
 * signal, sharing m_paused with the destructor, which must wake the process before ending it.
 */
#include "printer_sim_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace {

// Applies twice, to the launch and then to the wait for the port.
constexpr int kStartMs = 5000;

} // namespace

PrinterSimProcess::PrinterSimProcess(const QStringList &arguments)
{
    const QString output = m_dir.filePath(QStringLiteral("receipts.txt"));
    m_process.setStandardOutputFile(output);
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
    m_process.start(
        QStringLiteral(PRINTER_SIM_PATH),
        QStringList{"--port", "0", "--state", m_dir.filePath(QStringLiteral("counters.ini"))} +
            arguments);
    if (!m_process.waitForStarted(kStartMs))
        return;
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    QElapsedTimer clock;
    clock.start();
    // Also ends as soon as the process exits, leaving the port at 0.
    while (clock.elapsed() < kStartMs && m_process.state() == QProcess::Running) {
        QFile file(output);
        if (file.open(QIODevice::ReadOnly)) {
            const auto match = listening.match(QString::fromUtf8(file.readAll()));
            if (match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return;
            }
        }
        QThread::msleep(5);
    }
}

PrinterSimProcess::~PrinterSimProcess()
{
    // A stopped process would not act on the terminate request until continued, and the wait below
    // would run its full 3 seconds.
    resume();
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

QString PrinterSimProcess::link() const
{
    return QStringLiteral("socket://127.0.0.1:%1").arg(m_port);
}

void PrinterSimProcess::pause()
{
    if (!m_paused && m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
    m_paused = true;
}

void PrinterSimProcess::resume()
{
    if (m_paused && m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
    m_paused = false;
}

QString writeDevicesFile(const QString &directory, const QString &name, const QString &link,
                         int timeoutMs, const QString &extra)
{
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral("[Printer1]\nlink = %1\ntimeout_ms = %2\nlines_to_cut = 4\n%3")
                       .arg(link)
                       .arg(timeoutMs)
                       .arg(extra)
                       .toUtf8());
    }
    return path;
}
