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
#include <thread>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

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
    QHash<QString, QString> m_lastFailure; // by printer, so stderr says what changed

    // The reader is a standard thread that hands its result over under a
    // standard mutex and then says so through an eventfd, so that no memory
    // crosses threads by Qt's event queue (which ThreadSanitizer cannot see).
    std::thread m_reader;
    int m_readerDone = -1; // eventfd
    std::unique_ptr<QSocketNotifier> m_readerDoneNotifier;
    std::mutex m_resultMutex;
    QList<PrinterReading> m_result;
};
