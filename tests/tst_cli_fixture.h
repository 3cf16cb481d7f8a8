#pragma once

// What the odomira-cli tests share: printer-sim processes with known counters,
// and the real odomira-cli run as a child process the way a script runs it.

#include "counter_catalogue.h"
#include "virtual_printer_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace clitest {

constexpr qint64 kMsPerHour = 3600 * 1000;

inline bool isHoursCode(int32_t code)
{
    return code % kLifeTimeCodeOffset == 70;
}

// Each counter far from every other, so that a misrouted value never passes.
// `offset` tells printers apart.
inline uint32_t seed(int32_t code, uint32_t offset = 0)
{
    return offset +
           (isHoursCode(code) ? 5000u + uint32_t(code) : 7000000u + uint32_t(code) * 10000u + 1u);
}

// A minute past the hour: no test runs long enough to tick an hour on.
inline QByteArray seededState(uint32_t offset = 0)
{
    VirtualPrinterState state;
    for (const CounterInfo &info : CounterCatalogue) {
        for (const int32_t code : {info.resettableCode, info.nonResettableCode}) {
            if (isHoursCode(code))
                state.operatingMs.insert(code, qint64(seed(code, offset)) * kMsPerHour + 60000);
            else
                state.counters.insert(code, seed(code, offset));
        }
    }
    return encodeVirtualPrinterState(state);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// tools/printer-sim on a free loopback port, its counters seeded from seededState(offset).
class SimPrinter
{
public:
    explicit SimPrinter(const QStringList &arguments, uint32_t offset = 0)
    {
        const QString state = m_dir.filePath(QStringLiteral("state.ini"));
        if (!writeFile(state, seededState(offset)))
            return;
        m_process.start(QStringLiteral(PRINTER_SIM_PATH),
                        QStringList{"--port", "0", "--state", state} + arguments);
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
        QElapsedTimer clock;
        clock.start();
        while (m_port == 0 && clock.elapsed() < 10000 &&
               m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
            if (const auto match = listening.match(QString::fromUtf8(m_output)); match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                m_output.remove(0, match.capturedEnd());
            }
        }
    }
    ~SimPrinter() { stop(); }
    SimPrinter(const SimPrinter &) = delete;
    SimPrinter &operator=(const SimPrinter &) = delete;

    quint16 port() const { return m_port; }
    QString link() const { return QStringLiteral("socket://127.0.0.1:%1").arg(m_port); }

    // Stops it (counters saved, last receipt out) and returns every receipt.
    QString stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(1000);
            m_output += m_process.readAllStandardOutput();
        }
        return QString::fromUtf8(m_output);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// A loopback port that nobody listens on.
inline quint16 refusingPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun runCli(const QStringList &arguments, const QString &devicesFile,
                     int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devicesFile);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ODOMIRA_CLI_PATH), arguments);
    process.closeWriteChannel(); // no terminal, nothing to read
    CliRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace clitest
