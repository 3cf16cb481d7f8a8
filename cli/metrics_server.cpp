#include "metrics_server.h"

#include "metrics_format.h"
#include "reading_format.h"
#include "terminal.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

MetricsServer::MetricsServer(ReadAll readAll, QObject *parent)
    : QObject(parent), m_readAll(std::move(readAll))
{
    m_http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                 [this](QHttpServerResponder &&responder) { scrape(std::move(responder)); });
    m_http.route(QStringLiteral("/"), QHttpServerRequest::Method::Get, [] {
        return QHttpServerResponse(
            QByteArrayLiteral("text/html"),
            QByteArrayLiteral("<html><body><a href=\"/metrics\">metrics</a></body></html>\n"));
    });
}

MetricsServer::~MetricsServer()
{
    if (m_reader)
        m_reader->wait();
}

quint16 MetricsServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    const quint16 bound = m_http.listen(address, port);
    if (bound == 0) {
        const QList<QTcpServer *> servers = m_http.servers();
        *error = QStringLiteral("cannot listen on %1:%2%3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(servers.isEmpty() ? QString()
                                            : QStringLiteral(": ") + servers.last()->errorString());
    }
    return bound;
}

void MetricsServer::scrape(QHttpServerResponder &&responder)
{
    m_waiting.push_back({QPointer<QTcpSocket>(responder.socket()),
                         std::make_unique<QHttpServerResponder>(std::move(responder))});
    if (!m_reader)
        startReading();
}

void MetricsServer::startReading()
{
    ++m_readingsStarted;
    m_reader.reset(QThread::create([this] {
        QList<PrinterReading> readings = m_readAll();
        const std::lock_guard lock(m_resultMutex);
        m_result = std::move(readings);
    }));
    connect(m_reader.get(), &QThread::finished, this, &MetricsServer::answerWaiting,
            Qt::QueuedConnection);
    m_reader->start();
}

void MetricsServer::answerWaiting()
{
    m_reader->wait();
    m_reader.reset();
    QList<PrinterReading> readings;
    {
        const std::lock_guard lock(m_resultMutex);
        readings = std::move(m_result);
        m_result.clear();
    }
    reportChanges(readings);
    const QByteArray body = formatMetrics(readings);
    for (Waiting &waiting : m_waiting) {
        if (waiting.socket)
            waiting.responder->write(body, QByteArray(kMetricsContentType));
    }
    m_waiting.clear();
    emit readingFinished();
}

// A printer that stays down would otherwise fill the log at every scrape.
void MetricsServer::reportChanges(const QList<PrinterReading> &readings)
{
    for (const PrinterReading &reading : readings) {
        const QString line =
            reading.failure ? failureLine(reading.name, *reading.failure) : QString();
        const auto last = m_lastFailure.constFind(reading.name);
        const bool known = last != m_lastFailure.constEnd();
        if (!line.isEmpty() && (!known || *last != line))
            printError(line);
        else if (line.isEmpty() && known && !last->isEmpty())
            printError(QStringLiteral("%1: answers again").arg(reading.name));
        m_lastFailure.insert(reading.name, line);
    }
}
