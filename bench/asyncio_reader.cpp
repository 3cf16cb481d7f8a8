/*
 * Turns the byte log of one printer reading into steps of "write these bytes, then wait for that
 * many", and replays the steps with a python3 script against many ports at once. The steps come
 * from the log on stderr of a real `read`, travel to the script as a JSON argument, and come back
 * as one number on stdout. The script has to be written to a folder before it can be run. Failures
 * show as an empty list, an empty path or -1.
 */
#include "asyncio_reader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace {

// A port's clock starts before its connection is opened, so connecting counts but the
// interpreter's start-up does not. All ports share one event loop.
const char kScript[] = R"(
import asyncio, json, sys, time
steps = [(bytes.fromhex(s), n) for s, n in json.loads(sys.argv[1])]
ports = [int(p) for p in sys.argv[2].split(',')]
async def read(port):
    start = time.monotonic()
    reader, writer = await asyncio.open_connection('127.0.0.1', port)
    for data, expect in steps:
        writer.write(data)
        await writer.drain()
        if expect:
            await reader.readexactly(expect)
    writer.close()
    return (time.monotonic() - start) * 1000
async def main():
    times = await asyncio.gather(*(read(p) for p in ports))
    print(max(times))
asyncio.run(main())
)";

} // namespace

QList<ReaderStep> readerStepsOf(const QByteArray &log)
{
    QList<ReaderStep> steps;
    static const QRegularExpression line(
        QStringLiteral("^(?:odomira.device.bytes: )?\\S+ ([<>]) ((?:[0-9a-f]{2} ?)+)$"));
    for (const QString &text : QString::fromUtf8(log).split(u'\n')) {
        const auto match = line.match(text);
        if (!match.hasMatch())
            continue;
        // "> 1b 40" followed by "< 06" and "< 12 34" becomes one step: send 1b40, expect 3. Bytes
        // received before the first write have no step to belong to and are dropped.
        const QByteArray bytes = QByteArray::fromHex(match.captured(2).toLatin1());
        if (match.captured(1) == u">")
            steps.append({bytes, 0});
        else if (!steps.isEmpty())
            steps.last().expect += bytes.size();
    }
    return steps;
}

QList<ReaderStep> readerStepsOfRead(const QString &cli, const QString &devices, const QString &name)
{
    QProcess read;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("odomira.device.bytes.debug=true"));
    read.setProcessEnvironment(environment);
    read.start(cli, {"read", name});
    read.waitForFinished(30000);
    return readerStepsOf(read.readAllStandardError());
}

QString writeAsyncioReader(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("reader.py"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(kScript) >= 0 ? path : QString();
}

QStringList asyncioReaderArguments(const QString &script, const QList<ReaderStep> &steps,
                                   const QList<quint16> &ports)
{
    // Hex keeps arbitrary bytes intact inside JSON text; the script undoes it with bytes.fromhex.
    QJsonArray json;
    for (const ReaderStep &step : steps)
        json.append(QJsonArray{QString::fromLatin1(step.send.toHex()), qint64(step.expect)});
    QStringList portList;
    for (const quint16 port : ports)
        portList << QString::number(port);
    return {script, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)),
            portList.join(u',')};
}

double asyncioRead(const QString &script, const QList<ReaderStep> &steps,
                   const QList<quint16> &ports)
{
    QProcess python;
    python.start(QStringLiteral("python3"), asyncioReaderArguments(script, steps, ports));
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return -1;
    bool ok = false;
    const double ms = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? ms : -1;
}
