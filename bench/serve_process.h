#pragma once

// Starting odomira-cli serve for the benchmarks that scrape it. Needs
// ODOMIRA_CLI_PATH, as each such benchmark defines.

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

enum class ServeLog { Shown, Dropped };

// serve on a free loopback port with `arguments`, reading `devices`: the port
// it says it listens on, 0 when it does not say so within 10 s.
inline quint16 startServe(QProcess &process, const QString &devices, const QStringList &arguments,
                          ServeLog log)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    process.setProcessEnvironment(environment);
    if (log == ServeLog::Dropped)
        process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral(ODOMIRA_CLI_PATH),
                  QStringList{"serve", "--listen", "127.0.0.1:0"} + arguments);
    if (!process.waitForReadyRead(10000))
        return 0;
    const auto match = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                           .match(QString::fromUtf8(process.readLine()));
    return match.hasMatch() ? match.captured(1).toUShort() : 0;
}
