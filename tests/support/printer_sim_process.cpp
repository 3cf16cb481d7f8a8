/*
 * Launches the simulator in the constructor and blocks there until its output names a port or the
 * waits run out, so a finished object either has its port or reports 0. Both output streams go to
 * files in the object's temporary folder, and later queries read those files again from the start.
 * The offset recorded at startup separates the greeting from the receipts.
 */
#include "printer_sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace {

constexpr int kStartMs = 5000;
constexpr int kStopMs = 3000;
constexpr int kPollMs = 5;
const QString kStdout = QStringLiteral("stdout.txt");
const QString kStderr = QStringLiteral("stderr.txt");

} // namespace

QString PrinterSimProcess::executable()
{
    return QStringLiteral(ODOMIRA_PRINTER_SIM_PATH);
}

PrinterSimProcess::PrinterSimProcess(const QStringList &arguments, const QStringList &launcher)
{
    m_process.setStandardOutputFile(m_dir.filePath(kStdout));
    m_process.setStandardErrorFile(m_dir.filePath(kStderr));
    // Port 0 makes the kernel choose a free port, so runs side by side do not collide. Only the
    // exact argument "--port" suppresses this default.
    const QStringList portArgument =
        arguments.contains(QLatin1String("--port")) ? QStringList{} : QStringList{"--port", "0"};
    // The launcher has to exec the simulator, not fork it: pause(), resume() and stop() signal the
    // pid that QProcess started.
    if (launcher.isEmpty())
        m_process.start(executable(), portArgument + arguments);
    else
        m_process.start(launcher.first(),
                        launcher.mid(1) + QStringList{executable()} + portArgument + arguments);
    if (!m_process.waitForStarted(kStartMs))
        return;
    static const QRegularExpression listening(
        QStringLiteral("listening on [^\\s:]+:(\\d+)\n")); // any --bind
    const QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (const auto match = listening.match(readFile(kStdout)); match.hasMatch()) {
            m_port = match.captured(1).toUShort();
            m_receiptsStart = int(match.capturedEnd());
            return;
        }
        // Also sees a start that failed: state() alone learns of the exit
        // only from an event loop.
        m_process.waitForFinished(kPollMs);
    }
}

PrinterSimProcess::~PrinterSimProcess()
{
    stop();
}

QString PrinterSimProcess::link() const
{
    return QStringLiteral("socket://127.0.0.1:%1").arg(m_port);
}

QString PrinterSimProcess::readFile(const QString &name) const
{
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PrinterSimProcess::receipts() const
{
    return readFile(kStdout).mid(m_receiptsStart);
}

bool PrinterSimProcess::waitForReceipts(const QString &text, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!receipts().contains(text)) {
        // The text may have arrived since the loop's check, so the file is read once more before
        // giving up.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return receipts().contains(text);
        QThread::msleep(kPollMs);
    }
    return true;
}

QString PrinterSimProcess::errors() const
{
    return readFile(kStderr);
}

int PrinterSimProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A process halted by SIGSTOP does not act on SIGTERM until it is continued; without this,
        // a paused simulator would sit out the wait, be killed and yield -1.
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(kStopMs)) {
            m_process.kill();
            m_process.waitForFinished(kStopMs);
            return -1;
        }
    }
    // Also reached when the process had already ended, so a repeated call, such as the
    // destructor's after an explicit stop(), sends no signal and reads the stored result.
    if (m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

void PrinterSimProcess::pause()
{
    // SIGSTOP cannot be caught, and the kernel keeps a stopped process's sockets open.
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
