#pragma once

// What serve's endpoints see of HTTP: a request in, a response out. The server
// owns sockets, limits, TLS, authentication, HEAD and gzip; an endpoint is a
// plain function of these values, run on one of the server's threads, and may
// block until its own deadline (a probe waits for its printer there).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrlQuery>

#include <functional>
#include <optional>

struct HttpRequest
{
    QByteArray method; // "GET", "HEAD"
    QByteArray path;   // decoded, without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case

    std::optional<QByteArray> header(QByteArrayView lowerCaseName) const
    {
        for (const auto &[name, value] : headers) {
            if (name == lowerCaseName)
                return value;
        }
        return std::nullopt;
    }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // beyond Content-Type and Content-Length
};

using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

// One endpoint: the path it answers, exactly or, with `prefix`, every path
// below it ("/printers/" answers "/printers/Till1").
struct HttpRoute
{
    QByteArray path;
    HttpHandler handler;
    bool prefix = false;
};
