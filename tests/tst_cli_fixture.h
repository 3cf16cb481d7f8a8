#pragma once

// What the odomira-cli tests share: printer-sims with known counters, and the
// real odomira-cli run as a child process the way a script runs it.

#include "counter_catalogue.h"
#include "printer_sim_process.h"
#include "virtual_printer_state.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clitest {

constexpr qint64 kMsPerHour = 3600 * 1000;

// The series that holds catalogue row `row` of `printer`, written out here
// rather than taken from the program, so that a counter filed under the
// wrong family or station fails.
inline QString counterSeries(std::size_t row, bool lifeTime, const QString &printer)
{
    static const char *const kSeries[][2] = {
        {"printed_characters", "slip"},
        {"printed_characters", "roll"},
        {"fed_lines", "roll"},
        {"fed_lines", "slip"},
        {"head_energizings", nullptr},
        {"carriage_returns", nullptr},
        {"cuts", nullptr},
        {"micr_reads", nullptr},
        {"operating_seconds", nullptr},
    };
    QString series =
        QStringLiteral("odomira_%1_%2{printer=\"%3\"")
            .arg(QLatin1String(kSeries[row][0]),
                 lifeTime ? QLatin1String("total") : QLatin1String("since_reset"), printer);
    if (kSeries[row][1])
        series += QStringLiteral(",station=\"%1\"").arg(QLatin1String(kSeries[row][1]));
    return series + QLatin1Char('}');
}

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

// printer-sim's arguments for a state file seeded with seededState(offset).
inline QStringList seededStateArguments(const QString &path, uint32_t offset = 0)
{
    if (!writeFile(path, seededState(offset)))
        return {"--no-such-state-file"}; // printer-sim refuses it: the test sees no port
    return {"--state", path};
}

// A loopback port that nobody listens on, and nobody can: a socket of this
// process holds it without listening until the process ends. A port merely
// left free is taken by another test's printer-sim often enough that a
// "dead" printer then answers.
inline quint16 refusingPort()
{
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (held < 0 || ::bind(held, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(held, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (held >= 0)
            ::close(held);
        return 0;
    }
    return ntohs(address.sin_port);
}

// odomira-cli's environment in the tests: reading `devices`, and ending at
// the first Qt warning (QSocketNotifier on a thread without an event loop,
// and the like), so that no such noise on stderr goes unnoticed.
inline QProcessEnvironment cliEnvironment(const QString &devices)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    return environment;
}

struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun runProgram(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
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

inline CliRun runCli(const QStringList &arguments, const QString &devicesFile,
                     int timeoutMs = 60000)
{
    return runProgram(QStringLiteral(ODOMIRA_CLI_PATH), arguments, cliEnvironment(devicesFile),
                      timeoutMs);
}

// For odomira-cli under faketime: its wall clock starts at the time given to
// faketime, in UTC; the monotonic clock its time-outs run on is left alone.
inline QProcessEnvironment faketimeEnvironment(const QString &devices)
{
    QProcessEnvironment environment = cliEnvironment(devices);
    environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // faketime is preloaded ahead of AddressSanitizer's runtime in the
    // sanitizer build; the order does not matter to either.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

// odomira-cli at `when` ("2027-03-01 10:00:00", UTC) through faketime.
inline CliRun runCliAt(const QString &when, const QStringList &arguments, const QString &devices)
{
    return runProgram(QStringLiteral("faketime"),
                      QStringList{when, QStringLiteral(ODOMIRA_CLI_PATH)} + arguments,
                      faketimeEnvironment(devices));
}

// odomira-cli serve on a free loopback port, reading `devices`, with `extra`
// arguments; the port it says it listens on, empty when it does not say so
// within 10 s.
inline QString startServe(QProcess &serve, const QString &devices, const QStringList &extra = {})
{
    serve.setProcessEnvironment(cliEnvironment(devices));
    serve.start(QStringLiteral(ODOMIRA_CLI_PATH),
                QStringList{"serve", "--listen", "127.0.0.1:0"} + extra);
    const QDeadlineTimer deadline(10000);
    while (!serve.canReadLine() && serve.state() != QProcess::NotRunning && !deadline.hasExpired())
        serve.waitForReadyRead(100);
    static const QRegularExpression listening(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n$"));
    const auto match = listening.match(QString::fromUtf8(serve.readLine()));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace clitest
