#pragma once

// Starting odomira-cli serve for the benchmarks that scrape it, and one
// scrape of it. Needs ODOMIRA_CLI_PATH, as each such benchmark defines.

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>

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

// One GET of `path` over a fresh loopback connection to serve's `port`, as
// Prometheus makes one, with `headers` (each ended by CRLF); each read waits
// up to `waitMs`. The body as far as it came, empty when no header did.
inline QByteArray scrapeServe(quint16 port, const QByteArray &path, const QByteArray &headers,
                              int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    QByteArray response;
    qsizetype bodyStart = -1;
    qsizetype length = -1;
    while (socket.waitForReadyRead(waitMs)) {
        response += socket.readAll();
        if (bodyStart < 0 && (bodyStart = response.indexOf("\r\n\r\n")) >= 0) {
            bodyStart += 4;
            const auto match = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                                   .match(QString::fromLatin1(response.left(bodyStart)));
            length = match.hasMatch() ? match.captured(1).toLongLong() : -1;
        }
        if (bodyStart >= 0 && length >= 0 && response.size() - bodyStart >= length)
            break;
    }
    return bodyStart < 0 ? QByteArray() : response.mid(bodyStart);
}
