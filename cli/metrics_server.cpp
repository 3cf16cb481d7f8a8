/*
 * Parks each scrape in m_waiting and starts one reader thread when none is there. The thread
 * stores its readings under m_resultMutex and then writes to an eventfd, whose notifier brings
 * control back to the event loop in answerWaiting. That method joins the thread, formats one body
 * and sends it to the parked scrapers. The thread touches m_readAll, m_result and the descriptor
 * but not m_waiting or m_lastFailure, which is why those two need no lock.
 */
#include "metrics_server.h"

#include "metrics_format.h"
#include "reading_format.h"
#include "terminal.h"

#include <QHttpServerResponder>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/eventfd.h>
#include <unistd.h>

MetricsServer::MetricsServer(ReadAll readAll, QObject *parent)
    : QObject(parent), m_readAll(std::move(readAll))
{
    // Non-blocking, so that a read with nothing pending returns at once instead of stalling the
    // event loop. A failure leaves a negative value, which listen() turns into an error.
    m_readerDone = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_readerDone >= 0) {
        m_readerDoneNotifier =
            std::make_unique<QSocketNotifier>(m_readerDone, QSocketNotifier::Read);
        connect(m_readerDoneNotifier.get(), &QSocketNotifier::activated, this,
                &MetricsServer::answerWaiting);
    }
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
    // Joined first, because the thread still uses m_result and the eventfd, and destroying a
    // joinable std::thread ends the program.
    if (m_reader.joinable())
        m_reader.join();
    // The notifier goes before the descriptor it watches is closed.
    m_readerDoneNotifier.reset();
    if (m_readerDone >= 0)
        ::close(m_readerDone);
}

quint16 MetricsServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_readerDone < 0) {
        *error = QStringLiteral("cannot make an eventfd for the reader thread");
        return 0;
    }
    // Our own QTcpServer, so that a port in use is told with its reason.
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(address, port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(server->errorString());
        return 0;
    }
    // With port 0 the system picks a free port, and this is the one picked.
    const quint16 bound = server->serverPort();
    m_http.bind(server.release()); // the HTTP server takes it as its child
    return bound;
}

void MetricsServer::scrape(QHttpServerResponder &&responder)
{
    // Braces evaluate their elements left to right, so socket() is asked before the responder is
    // moved from.
    m_waiting.push_back({QPointer<QTcpSocket>(responder.socket()),
                         std::make_unique<QHttpServerResponder>(std::move(responder))});
    // Joinable means that a reading runs or that its result is not yet collected; either way
    // answerWaiting will still serve this scrape.
    if (!m_reader.joinable())
        startReading();
}

void MetricsServer::startReading()
{
    m_reader = std::thread([this] {
        QList<PrinterReading> readings = m_readAll();
        {
            const std::lock_guard lock(m_resultMutex);
            m_result = std::move(readings);
        }
        // Written only after the result is stored, so the event loop finds it there when it wakes.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_readerDone, &one, sizeof one);
    });
}

void MetricsServer::answerWaiting()
{
    uint64_t count = 0;
    // Reading sets the eventfd's count back to zero; otherwise the notifier would keep firing.
    [[maybe_unused]] const ssize_t drained = ::read(m_readerDone, &count, sizeof count);
    if (!m_reader.joinable())
        return;
    m_reader.join();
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
}

// A printer that stays down would otherwise fill the log at every scrape.
void MetricsServer::reportChanges(const QList<PrinterReading> &readings)
{
    for (const PrinterReading &reading : readings) {
        const QString line =
            reading.failure ? failureLine(reading.name, *reading.failure) : QString();
        // A failure prints when it is new or its text changed: "claim failed" twice in a row
        // prints once, and a good reading after it prints "answers again". A printer that is good
        // from the start prints nothing. The insert below comes last, as it may invalidate this
        // iterator.
        const auto last = m_lastFailure.constFind(reading.name);
        const bool known = last != m_lastFailure.constEnd();
        if (!line.isEmpty() && (!known || *last != line))
            printError(line);
        else if (line.isEmpty() && known && !last->isEmpty())
            printError(QStringLiteral("%1: answers again").arg(reading.name));
        m_lastFailure.insert(reading.name, line);
    }
}
