#pragma once

// serve's HTTP server: GNU libmicrohttpd under the limits that an exporter's
// HTTP server has, so that it can face a shop's network. One daemon per
// listening address, one thread per connection (an endpoint may block until
// its own deadline), all sharing one table of connections. A watchdog closes
// a connection that sends nothing, or sends its request too slowly; when the
// connections are all taken, the longest-idle one is closed to make room, and
// a connection that finds no idle one to replace is answered 503.
//
// The server owns HEAD (the endpoint's answer without its body), 405 for
// other methods, 404, gzip, TLS and basic authentication; endpoints are the
// plain functions of http_message.h.

#include "http_message.h"
#include "web_security.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct HttpLimits
{
    int maxHeaderBytes = 16 * 1024; // the request line and headers; more: 431
    int requestTimeoutMs = 10000;   // idle, or receiving one request, in all
    int maxConnections = 64;        // open at once, over every address
};

struct HttpServerImpl;

// What the server tells of each request it answered through its routes (or
// refused before them: authentication, methods, paths), for a debug log.
struct HttpRequestRecord
{
    QByteArray method;
    QByteArray path;
    QString client; // address:port
    int status = 0;
    double seconds = 0;
};
using HttpRequestLog = std::function<void(const HttpRequestRecord &)>;

class HttpServer
{
public:
    explicit HttpServer(QList<HttpRoute> routes, HttpLimits limits = {},
                        HttpRequestLog requestLog = {});
    ~HttpServer(); // stops at once, waiting for the endpoints still running
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds address:port (port 0: any free one) and returns the port bound, or
    // 0 with the reason in *error. Answering starts with start().
    quint16 bind(const QHostAddress &address, quint16 port, QString *error);

    // Answers on every bound address; false with *error when TLS cannot be set up.
    bool start(const WebSecurity &security, QString *error);

    // Takes new TLS settings and users for the connections from now on, on the
    // same sockets; false with *error leaves the old ones in force.
    bool reload(const WebSecurity &security, QString *error);

    // Stops taking connections, closes the idle ones and waits up to
    // `boundMs` for the requests in flight to be answered.
    void drain(int boundMs);

private:
    std::unique_ptr<HttpServerImpl> d;
};
