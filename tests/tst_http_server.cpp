// serve's HTTP server against the clients an exposed exporter meets: huge,
// slow, silent, malformed and too many, each a row of one table, through real
// loopback sockets.

#include "http_server.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <zlib.h>

namespace {

// initTestCase hands this to the server as requestTimeoutMs. The client-side waits are chosen
// around it: exchange stays quiet for three times as long by default, requests() for half as long,
// the slow clients for ten times as long.
constexpr int kTimeoutMs = 1000; // the tests' read and idle time-out

// What the client saw. A failed connect leaves both fields at their defaults, which looks like a
// server that stayed silent and kept the connection open.
struct Exchange
{
    QByteArray reply;
    bool closed = false; // the server closed the connection
};

// "HTTP/1.1 " is nine characters long, so the three digits start at index 9. A reply without a
// status line, an empty one included, gives 0, and the slow-client test relies on that.
int statusOf(const QByteArray &reply)
{
    return reply.startsWith("HTTP/1.") ? reply.mid(9, 3).toInt() : 0;
}

QByteArray headerOf(const QByteArray &reply, const QByteArray &name)
{
    // The cut keeps the line break of the last header, so the search for a value's end finds one
    // there too. Without a blank line indexOf gives -1 and a single character is left, in which no
    // header is found.
    const QByteArray head = reply.left(reply.indexOf("\r\n\r\n") + 2).toLower();
    const qsizetype at = head.indexOf("\r\n" + name.toLower() + ": ");
    if (at < 0)
        return {};
    // The 4 covers the line break before the name and the ": " behind it. In "HTTP/1.1 200
    // OK\r\nAllow: GET" the match is at 15, so the value starts at 15 + 5 + 4 = 24. It is cut from
    // the reply itself and keeps its case, as lower-casing moves no offset.
    const qsizetype start = at + name.size() + 4;
    return reply.mid(start, head.indexOf("\r\n", start) - start);
}

QByteArray bodyOf(const QByteArray &reply)
{
    // A head without its blank line gives an empty body, the same as a reply that has none, so
    // callers check the status as well.
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

// Sends `request` in one go, or `pieces` bytes at a time `gapMs` apart, and
// reads until the server closes or has been silent for `quietMs`.
Exchange exchange(quint16 port, const QByteArray &request, int quietMs = 3 * kTimeoutMs,
                  int pieces = 0, int gapMs = 0)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    Exchange result;
    if (!socket.waitForConnected(5000))
        return result;
    // With pieces at 0 the whole request goes out in one round. An empty request skips the loop
    // and goes straight to reading, and a server that closes halfway ends the sending early.
    for (qsizetype sent = 0;
         sent < request.size() && socket.state() == QTcpSocket::ConnectedState;) {
        const qsizetype size =
            pieces > 0 ? std::min<qsizetype>(pieces, request.size() - sent) : request.size();
        socket.write(request.mid(sent, size));
        socket.waitForBytesWritten(1000);
        sent += size;
        // The gap is spent waiting for input, which also lets the socket notice a close: no event
        // loop runs here, so its state changes within the waitFor calls.
        if (gapMs > 0 && socket.waitForReadyRead(gapMs))
            result.reply += socket.readAll();
    }
    // quietMs bounds each silence, not the whole exchange: every chunk that arrives starts the
    // wait anew.
    while (socket.state() == QTcpSocket::ConnectedState && socket.waitForReadyRead(quietMs))
        result.reply += socket.readAll();
    // Bytes that came together with the close are still in the socket's buffer after the loop has
    // ended on the changed state.
    result.reply += socket.readAll();
    result.closed = socket.state() != QTcpSocket::ConnectedState;
    return result;
}

// extraHeaders must end each of its lines with a line break, since the blank line that closes the
// head follows directly. A body is appended by the caller.
QByteArray get(const QByteArray &path, const QByteArray &extraHeaders = {},
               const QByteArray &method = "GET", const QByteArray &version = "HTTP/1.1")
{
    return method + ' ' + path + ' ' + version + "\r\nHost: test\r\n" + extraHeaders + "\r\n";
}

QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is zlib's largest window and the added 16 makes it accept the gzip wrapper alone, so a
    // bare deflate or zlib stream fails and gives an empty result.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    // Z_FINISH has to unpack everything in one call, so this 1 MiB is the limit. Larger data would
    // not reach Z_STREAM_END and would come back empty; the /big body of 20000 bytes fits well.
    QByteArray out(1 << 20, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// An endpoint that blocks until released, to hold connections busy.
struct Gate
{
    // Guards waiting and open, which handlers change inside pass() and the tests read and set from
    // outside.
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;

    // Counts itself in, waits for the gate and counts itself out, so waiting is the number of
    // requests held at this moment.
    HttpResponse pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        // The predicate looks at open again after each wake-up, since another arrival wakes the
        // waiters too. The 30 s limit lets a handler end even when a test fails before it opens
        // the gate.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        --waiting;
        HttpResponse response;
        response.body = "passed\n";
        return response;
    }
};

// Sets the body alone and leaves the status at its default, which the tables expect to be 200.
HttpResponse textResponse(const QByteArray &body)
{
    HttpResponse response;
    response.body = body;
    return response;
}

} // namespace

// One server, started once, serves all the tests, and Qt Test runs the slots in the order
// declared. A test must therefore leave the gate shut and the server able to answer for those
// after it.
class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requests_data();
    void requests();
    void slowAndSilentClientsAreClosed_data();
    void slowAndSilentClientsAreClosed();
    void idleConnectionsMakeRoomForAScrape();
    void busyConnectionsGet503();
    void keepAliveAndTheRequestAsSent();

private:
    Gate m_gate;
    std::unique_ptr<HttpServer> m_server;
    quint16 m_port = 0;
    // Written by the /echo handler and read by the last test, both under m_lastMutex.
    HttpRequest m_lastRequest;
    std::mutex m_lastMutex;
};

void TestHttpServer::initTestCase()
{
    const QByteArray big(20000, 'm');
    // The last route's true makes it a prefix route that echoes the decoded path below /printers/;
    // the others match their path exactly. Handlers capture this, so the server must be gone
    // before the members are.
    QList<HttpRoute> routes = {
        {"/metrics", [](const HttpRequest &) { return textResponse("up 1\n"); }},
        {"/big", [big](const HttpRequest &) { return textResponse(big); }},
        {"/echo",
         [this](const HttpRequest &request) {
             const std::lock_guard lock(m_lastMutex);
             m_lastRequest = request;
             return textResponse(
                 request.query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded)
                     .toUtf8());
         }},
        {"/gate", [this](const HttpRequest &) { return m_gate.pass(); }},
        {"/printers/", [](const HttpRequest &request) { return textResponse(request.path); }, true},
    };
    // The other limits stay at their defaults, which is why the connection tests can take the cap
    // from a fresh HttpLimits{}.
    HttpLimits limits;
    limits.requestTimeoutMs = kTimeoutMs;
    m_server = std::make_unique<HttpServer>(routes, limits);
    QString error;
    // Port 0 lets the system choose a free one, so parallel runs do not collide. The port chosen
    // comes back, and 0 means failure.
    m_port = m_server->bind(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
    QVERIFY2(m_server->start(WebSecurity{}, &error), qPrintable(error));
}

void TestHttpServer::cleanupTestCase()
{
    {
        // Handlers still in pass() are let go first, or they could hold their connections for up
        // to 30 s. The lock ends with this block because a handler must take the mutex again to
        // leave its wait.
        const std::lock_guard lock(m_gate.mutex);
        m_gate.open = true;
    }
    m_gate.changed.notify_all();
    m_server.reset();
}

void TestHttpServer::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // expected, after gunzip where gzipped; "-": any
    QTest::addColumn<bool>("closes");     // the server closes after answering

    // For rows whose body is an error text: requests() then checks the status and the closing, not
    // the wording.
    const QByteArray any = "-";
    QTest::newRow("GET") << get("/metrics") << 200 << QByteArray("up 1\n") << false;
    QTest::newRow("HEAD: no body") << get("/metrics", {}, "HEAD") << 200 << QByteArray() << false;
    QTest::newRow("HTTP/1.0") << get("/metrics", {}, "GET", "HTTP/1.0") << 200
                              << QByteArray("up 1\n") << true;
    QTest::newRow("POST: 405") << get("/metrics", {}, "POST") << 405 << any << false;
    // Without a body the same refusal keeps the connection. Here five bytes follow the head, and
    // on a connection kept open they could be taken for the start of the next request.
    QTest::newRow("POST with a body: 405, closed")
        << get("/metrics", "Content-Length: 5\r\n", "POST") + "abcde" << 405 << any << true;
    QTest::newRow("DELETE: 405") << get("/metrics", {}, "DELETE") << 405 << any << false;
    QTest::newRow("unknown path") << get("/nothing") << 404 << any << false;
    // The path is judged before the method: PUT gives 405 on a known path but 404 here.
    QTest::newRow("unknown path, other method")
        << get("/nothing", {}, "PUT") << 404 << any << false;
    QTest::newRow("below a prefix route")
        << get("/printers/Till%201") << 200 << QByteArray("/printers/Till 1") << false;
    QTest::newRow("a path beside an exact route") << get("/metrics/x") << 404 << any << false;
    QTest::newRow("gzip") << get("/big", "Accept-Encoding: deflate, gzip\r\n") << 200
                          << QByteArray(20000, 'm') << false;
    QTest::newRow("gzip refused by q=0")
        << get("/big", "Accept-Encoding: gzip;q=0\r\n") << 200 << QByteArray(20000, 'm') << false;
    QTest::newRow("header block just under 16 KiB")
        << get("/metrics", "X-Pad: " + QByteArray(16000, 'a') + "\r\n") << 200
        << QByteArray("up 1\n") << false;
    QTest::newRow("header block over 16 KiB: 431")
        << get("/metrics", "X-Pad: " + QByteArray(16 * 1024 + 100, 'a') + "\r\n") << 431 << any
        << true;
    QTest::newRow("header block of 4 MiB: 431")
        << get("/metrics", "X-Pad: " + QByteArray(4 << 20, 'a') + "\r\n") << 431 << any << true;
    // No line is long by itself; the 500 together pass the limit, so it must hold for the whole
    // block.
    QTest::newRow("many small headers over 16 KiB: 431")
        << get("/metrics",
               QByteArray("X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(500))
        << 431 << any << true;
    QTest::newRow("HTTP/9.9: 505") << get("/metrics", {}, "GET", "HTTP/9.9") << 505 << any << true;
    QTest::newRow("HTTP/2.0: 505") << get("/metrics", {}, "GET", "HTTP/2.0") << 505 << any << true;
    QTest::newRow("HTTP/1.7: 505") << get("/metrics", {}, "GET", "HTTP/1.7") << 505 << any << true;
    QTest::newRow("no version: 400") << QByteArray("GET /metrics\r\n\r\n") << 400 << any << true;
    QTest::newRow("garbage: 400") << QByteArray("garbage garbage\r\n\r\n") << 400 << any << true;
    QTest::newRow("Content-Length -1: 400")
        << get("/metrics", "Content-Length: -1\r\n") << 400 << any << true;
    // "zz" is no chunk size, so the end of the body cannot be found and the connection cannot be
    // used again. The GET itself needs no body and is still answered.
    QTest::newRow("broken chunked body: answered, closed")
        << get("/metrics", "Transfer-Encoding: chunked\r\n") + "zz\r\n"
        << 200 << QByteArray("up 1\n") << true;
}

void TestHttpServer::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, closes);
    // 500 ms is half the server's time-out, so an idle connection is not closed by that while we
    // wait. A close seen here belongs to the answer.
    const Exchange result = exchange(m_port, request, 500);
    QCOMPARE(statusOf(result.reply), status);
    QCOMPARE(result.closed, closes);
    const bool gzipped = headerOf(result.reply, "Content-Encoding") == "gzip";
    // Rows are told apart by the bytes they send, so a new row with the same text in its request
    // falls under these checks too.
    if (request.contains("deflate, gzip"))
        QVERIFY(gzipped);
    if (request.contains("q=0"))
        QVERIFY(!gzipped);
    if (status == 405)
        QCOMPARE(headerOf(result.reply, "Allow"), QByteArray("GET, HEAD"));
    if (body != "-")
        QCOMPARE(gzipped ? gunzip(bodyOf(result.reply)) : bodyOf(result.reply), body);
    // A HEAD reply still announces the length a GET would have had: "up 1\n" is 5 bytes.
    if (request.startsWith("HEAD"))
        QCOMPARE(headerOf(result.reply, "Content-Length"), QByteArray("5"));
}

void TestHttpServer::slowAndSilentClientsAreClosed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("gapMs");
    // 246 bytes in all. One every 50 ms takes about 12 s against a time-out of 1 s, while no
    // single gap comes near it. The first 30 bytes break off inside the Host line.
    const QByteArray whole = get("/metrics", "X-Pad: " + QByteArray(200, 'a') + "\r\n");
    QTest::newRow("sends nothing") << QByteArray() << 0 << 0;
    QTest::newRow("half a request, then nothing") << whole.left(30) << 0 << 0;
    // Each byte well within the time-out, the request as a whole far beyond it.
    QTest::newRow("a byte every 50 ms") << whole << 1 << 50;
    QTest::newRow("half a TLS hello") << QByteArray::fromHex("16030100a5010000a10303") << 0 << 0;
}

void TestHttpServer::slowAndSilentClientsAreClosed()
{
    QFETCH(QByteArray, request);
    QFETCH(int, pieces);
    QFETCH(int, gapMs);
    // Closed without an answer, long before the client would be done.
    const Exchange result = exchange(m_port, request, 10 * kTimeoutMs, pieces, gapMs);
    // The client would have kept quiet for 10 s, so the closing is the server's doing. Status 0
    // then shows that no status line came before it.
    QVERIFY(result.closed);
    QCOMPARE(statusOf(result.reply), 0);
}

void TestHttpServer::idleConnectionsMakeRoomForAScrape()
{
    // Holding the sockets here keeps the client's side open, so any that are closed in the end
    // were closed by the server.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3 * HttpLimits{}.maxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket->waitForConnected(5000));
        idle.push_back(std::move(socket));
    }
    // Within a scrape's own deadline, however slowly the others were taken.
    const Exchange scrape = exchange(m_port, get("/metrics", "Connection: close\r\n"), 10000);
    QCOMPARE(statusOf(scrape.reply), 200);
    // The longest-idle ones made room: at most the cap are still open.
    int open = 0;
    // The zero wait lets the socket take in a close that has already arrived; without it the state
    // would still read connected.
    for (auto &socket : idle) {
        socket->waitForReadyRead(0);
        open += socket->state() == QTcpSocket::ConnectedState ? 1 : 0;
    }
    QVERIFY2(open < HttpLimits{}.maxConnections, qPrintable(QString::number(open)));
}

void TestHttpServer::busyConnectionsGet503()
{
    const int cap = HttpLimits{}.maxConnections;
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < cap; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(get("/gate"));
        QVERIFY(socket->waitForBytesWritten(5000));
        busy.push_back(std::move(socket));
    }
    // The lambda runs again at each poll and holds the lock just for the read. All cap requests
    // must be inside the gate first, or the next client could take the place of an idle connection
    // instead of meeting a full server.
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            const std::lock_guard lock(m_gate.mutex);
            return m_gate.waiting;
        }(),
        cap, 20000);
    const Exchange refused = exchange(m_port, get("/metrics"), 500);
    QCOMPARE(statusOf(refused.reply), 503);
    QVERIFY(refused.closed);
    {
        const std::lock_guard lock(m_gate.mutex);
        m_gate.open = true;
    }
    m_gate.changed.notify_all();
    for (auto &socket : busy) {
        QByteArray reply;
        // A reply may come in several parts, so this reads on until the body is there or 10 s pass
        // in silence.
        while (!reply.contains("passed") && socket->waitForReadyRead(10000))
            reply += socket->readAll();
        QCOMPARE(statusOf(reply), 200);
    }
    // All cap replies have been read, so no handler is left in pass() when the gate shuts again.
    const std::lock_guard lock(m_gate.mutex);
    m_gate.open = false;
}

void TestHttpServer::keepAliveAndTheRequestAsSent()
{
    // Two requests on one connection, as Prometheus sends them; the query is
    // the endpoint's to decode, header names come in lower case.
    const Exchange result =
        exchange(m_port,
                 get("/metrics") + get("/echo?target=Till%201%26north&x=1",
                                       "X-Prometheus-Scrape-Timeout-Seconds: 9.5\r\n"),
                 500);
    // The silence of 500 ms is shorter than the idle time-out, so an open connection shows that
    // neither answer closed it.
    QVERIFY(!result.closed);
    QCOMPARE(result.reply.count("HTTP/1.1 200 OK"), 2);
    // The query is split at "&" before it is decoded: %26 stays inside target and becomes "&", %20
    // becomes a space, and x=1 is a parameter of its own.
    QVERIFY(result.reply.endsWith("Till 1&north"));
    const std::lock_guard lock(m_lastMutex);
    QCOMPARE(m_lastRequest.method, QByteArray("GET"));
    QCOMPARE(m_lastRequest.path, QByteArray("/echo"));
    QCOMPARE(m_lastRequest.header("x-prometheus-scrape-timeout-seconds"), QByteArray("9.5"));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_http_server.moc"
