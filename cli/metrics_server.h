#pragma once

// `serve`: an HTTP endpoint /metrics for Prometheus. Each scrape reads the
// printers afresh, on worker threads and never on the thread that serves
// HTTP; a scrape that comes while a reading runs waits for that reading and
// shares it, so overlapping scrapes never queue readings behind each other.

#include "printer_reading.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTcpSocket;
class QThread;

class MetricsServer : public QObject
{
    Q_OBJECT

public:
    // readAll runs on a thread of its own; it reads every printer and returns.
    using ReadAll = std::function<QList<PrinterReading>()>;

    explicit MetricsServer(ReadAll readAll, QObject *parent = nullptr);
    ~MetricsServer() override; // waits for a reading still running

    // The port listened on, 0 when it cannot listen (the reason in *error).
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);

    int readingsStarted() const { return m_readingsStarted; }

signals:
    void readingFinished();

private:
    struct Waiting
    {
        QPointer<QTcpSocket> socket; // gone when the scraper hung up
        std::unique_ptr<QHttpServerResponder> responder;
    };

    void scrape(QHttpServerResponder &&responder);
    void startReading();
    void answerWaiting();
    void reportChanges(const QList<PrinterReading> &readings);

    ReadAll m_readAll;
    QHttpServer m_http;
    std::vector<Waiting> m_waiting;
    std::unique_ptr<QThread> m_reader;
    int m_readingsStarted = 0;
    QHash<QString, QString> m_lastFailure; // by printer, so stderr says what changed

    std::mutex m_resultMutex; // the reader's hand-over of its result
    QList<PrinterReading> m_result;
};
