/*
 * Answers HTTP and HTTPS through libmicrohttpd, with one daemon for each bound socket and a thread
 * for each connection. The library's callbacks lead to answer(), which checks the request, lets
 * respond() authenticate it and call its route's handler, then compresses and queues the result.
 * One mutex guards the list of connections, whose busy and idle marks tell the cap, the watchdog,
 * reload and drain what may be closed. A reload starts new daemons on the same sockets and retires
 * the old ones in threads of their own. Sockets are bound before start, which makes daemons only
 * for those it finds.
 */
#include "http_server.h"

#include "http_gzip.h"
#include "password_check.h"

#include <QUrlQuery>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <list>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct HttpServerImpl;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatchdogPeriod = std::chrono::milliseconds(200);
constexpr auto kRetireBound = std::chrono::seconds(60);
constexpr auto kRealm = "odomira-cli";
// Added to the cap to give the library's own limit: with maxConnections 64 that limit is 1024.
constexpr int kClosingRoom = 960;

// What a daemon was started with. A reload starts new daemons on the same
// sockets; the old ones finish their requests and go.
struct DaemonContext
{
    HttpServerImpl *server = nullptr;
    std::shared_ptr<const WebSecurity> security;
    std::unique_ptr<PasswordCheck> passwords;
    MHD_Daemon *daemon = nullptr;
    int listenFd = -1;
    bool retired = false; // under the server's mutex
};

// One open socket as the cap, the watchdog and the shutdown paths see it. It lives from
// connectionStarted to connectionClosed, and its busy, idle and closing marks are kept under the
// server's mutex.
struct Connection
{
    DaemonContext *context = nullptr;
    int fd = -1; // a duplicate of the connection's socket, ours to shut down
    // Set on connecting and again after each answer, so a client still sending its first headers
    // counts as idle.
    Clock::time_point idleSince;
    bool busy = false;    // a request is being answered
    bool refused = false; // over the cap with no idle one to close: gets 503
    bool closing = false; // shut down by us; gone at its close notification
};

struct Listener
{
    int fd = -1;
    bool ipv6 = false;
};

// Carries one request from onUri through the calls of answer() to requestCompleted, which deletes
// it.
struct RequestContext
{
    QByteArray uri;       // as sent, with its query
    bool started = false; // the endpoint's answer is owed
};

// A body is not read (no endpoint takes one): such a request is answered at
// once, and the library closes the connection after the answer.
bool announcesBody(MHD_Connection *connection)
{
    const char *length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
           (length && std::strcmp(length, "0") != 0);
}

QByteArray statusText(int status)
{
    switch (status) {
    case 401:
        return "unauthorized\n";
    case 403:
        return "a valid client certificate is required\n";
    case 404:
        return "not found\n";
    case 405:
        return "method not allowed\n";
    case 431:
        return "request header fields too large\n";
    case 503:
        return "too many connections\n";
    case 505:
        return "HTTP version not supported\n";
    default:
        return "error\n";
    }
}

HttpResponse plainResponse(int status)
{
    HttpResponse response;
    response.status = status;
    response.body = statusText(status);
    return response;
}

// QHostAddress::Any is every interface: IPv6 and IPv4 on one socket.
int bindSocket(const QHostAddress &address, quint16 port, quint16 *bound, QString *error)
{
    const bool any = address == QHostAddress(QHostAddress::Any);
    const bool ipv6 = any || address.protocol() == QAbstractSocket::IPv6Protocol;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (any) {
            in6->sin6_addr = in6addr_any;
        } else {
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        }
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    // Non-blocking, because during a reload two daemons poll this socket: both may wake for one
    // connection, and the one that loses the accept must not hang in it.
    const int fd =
        ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    const auto fail = [&](const char *step) {
        // Kept before close and the string calls can change it, and put back at the end, since
        // HttpServer::bind reads errno to see whether the kernel lacks IPv6.
        const int cause = errno;
        *error = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                              QString::fromLocal8Bit(std::strerror(cause)));
        if (fd >= 0)
            ::close(fd);
        errno = cause;
        return -1;
    };
    if (fd < 0)
        return fail("socket");
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Off for Any, so that the one IPv6 socket takes IPv4 clients too; on for a particular IPv6
    // address.
    const int v6only = any ? 0 : 1;
    if (ipv6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0)
        return fail("bind");
    if (::listen(fd, SOMAXCONN) != 0)
        return fail("listen");
    // Port 0 lets the kernel choose, so the real port is read back from the socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return fail("getsockname");
    *bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return fd;
}

// A connection without a valid client certificate, where one is required.
bool lacksClientCertificate(MHD_Connection *connection)
{
    // A check that cannot be made counts as no certificate: a missing TLS session, no peer
    // certificate or a failed verification call all give true, as does a nonzero status.
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (!info || !info->tls_session)
        return true;
    auto session = static_cast<gnutls_session_t>(info->tls_session);
    unsigned count = 0;
    if (!gnutls_certificate_get_peers(session, &count) || count == 0)
        return true;
    unsigned status = 0;
    return gnutls_certificate_verify_peers2(session, &status) < 0 || status != 0;
}

} // namespace

// The state behind HttpServer. routes, limits and requestLog are set before start and read without
// the mutex; connections, contexts and stopping are guarded by it. listeners and retirers are not
// guarded, so bind, start, reload, drain and destruction must not overlap.
struct HttpServerImpl
{
    QList<HttpRoute> routes;
    HttpLimits limits;
    HttpRequestLog requestLog;
    std::vector<Listener> listeners;

    std::mutex mutex;
    std::condition_variable changed; // a connection went idle or closed; stop
    // A list, because the library holds a pointer to each element as its socket context while
    // other elements come and go around it.
    std::list<Connection> connections;
    std::list<std::unique_ptr<DaemonContext>> contexts; // live and retiring
    std::vector<std::thread> retirers;
    bool stopping = false;
    std::thread watchdog;

    ~HttpServerImpl();
    bool startDaemons(const WebSecurity &security, std::vector<int> fds, QString *error);
    void retire(DaemonContext *context);
    void retireAll();
    void watch();
    void closeIdle(std::unique_lock<std::mutex> &, DaemonContext *only);
    int openCount(DaemonContext *context) const;

    void connectionStarted(DaemonContext *context, MHD_Connection *connection,
                           void **socketContext);
    void connectionClosed(void **socketContext);
    MHD_Result answer(DaemonContext *context, MHD_Connection *connection, const char *url,
                      const char *method, const char *version, size_t *uploadSize,
                      void **requestContext);
    HttpResponse respond(DaemonContext *context, MHD_Connection *connection,
                         const HttpRequest &request);
    void requestCompleted(MHD_Connection *connection, void **requestContext);
};

namespace {

HttpServerImpl *serverOf(void *cls)
{
    return static_cast<DaemonContext *>(cls)->server;
}

MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url, const char *method,
                    const char *version, const char *, size_t *uploadSize, void **requestContext)
{
    return serverOf(cls)->answer(static_cast<DaemonContext *>(cls), connection, url, method,
                                 version, uploadSize, requestContext);
}

void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                  MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        serverOf(cls)->connectionStarted(static_cast<DaemonContext *>(cls), connection,
                                         socketContext);
    else
        serverOf(cls)->connectionClosed(socketContext);
}

void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                 MHD_RequestTerminationCode)
{
    serverOf(cls)->requestCompleted(connection, requestContext);
}

// The result becomes the request context that onAccess gets. The raw URI is kept here because
// onAccess is given the path without its query.
void *onUri(void *, const char *uri, MHD_Connection *)
{
    return new RequestContext{QByteArray(uri)};
}

Connection *connectionState(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

QString clientOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    QHostAddress address(info->client_addr);
    const quint16 port =
        info->client_addr->sa_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(info->client_addr)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_port);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *headers = static_cast<QList<QPair<QByteArray, QByteArray>> *>(cls);
    // Lower case, because HttpRequest::header compares names as they are. A repeated header stays
    // as separate entries, of which header() gives the first.
    headers->append({QByteArray(key).toLower(), QByteArray(value ? value : "")});
    return MHD_YES;
}

MHD_Result queue(MHD_Connection *connection, const HttpResponse &response, bool close)
{
    // Copied, since the caller's body is gone before the connection's thread has sent it.
    MHD_Response *mhd = MHD_create_response_from_buffer(
        size_t(response.body.size()), const_cast<char *>(response.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!mhd)
        return MHD_NO;
    MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.constData());
    for (const auto &[name, value] : response.headers)
        MHD_add_response_header(mhd, name.constData(), value.constData());
    if (close)
        MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result result = response.status == 401
                                  ? MHD_queue_basic_auth_fail_response(connection, kRealm, mhd)
                                  : MHD_queue_response(connection, unsigned(response.status), mhd);
    MHD_destroy_response(mhd);
    return result;
}

} // namespace

HttpServerImpl::~HttpServerImpl()
{
    // The order matters. The watchdog keeps running while the retirers wait, because it closes
    // connections that fall idle on a retired daemon; without it they could wait the whole of
    // kRetireBound. Listening sockets go last, and drain has set those it closed to -1.
    retireAll();
    for (std::thread &retirer : retirers)
        retirer.join();
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (watchdog.joinable())
        watchdog.join();
    for (const Listener &listener : listeners) {
        if (listener.fd >= 0)
            ::close(listener.fd);
    }
}

// Starts one daemon for each listener, or none: when one fails, those already started are stopped
// and contexts is unchanged. fds[i] must belong to listeners[i].
bool HttpServerImpl::startDaemons(const WebSecurity &security, std::vector<int> fds, QString *error)
{
    auto shared = std::make_shared<const WebSecurity>(security);
    std::vector<std::unique_ptr<DaemonContext>> started;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        // On the heap, as callbacks may use its address as soon as the daemon runs, before it is
        // in contexts.
        auto context = std::make_unique<DaemonContext>();
        context->server = this;
        context->security = shared;
        context->passwords = std::make_unique<PasswordCheck>(security.users);
        context->listenFd = fds[i];
        // A thread for each connection lets an endpoint block without holding up the others. poll
        // has no limit on descriptor numbers as select has, and the ITC channel lets a quiesce or
        // stop wake the accepting thread.
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                         MHD_USE_POLL | MHD_USE_ITC;
        if (listeners[i].ipv6)
            flags |= MHD_USE_IPv6;
        if (shared->tls)
            flags |= MHD_USE_TLS;
        // The cap is kept by closing the longest-idle connection; the
        // library's own limit is only there for connections closed but not
        // yet gone, and must not refuse a scrape during a burst of them.
        const auto hardCap = unsigned(limits.maxConnections + kClosingRoom);
        // Rounded up to whole seconds: 1500 ms gives 2, and 200 ms gives 1 rather than 0, which
        // the library takes as no timeout.
        const auto timeoutSeconds = unsigned((limits.requestTimeoutMs + 999) / 1000);
        // The header block plus room for MHD's own bookkeeping and the
        // response headers; a larger block is refused before the endpoint.
        const auto memory = size_t(limits.maxHeaderBytes + 8 * 1024);
        std::vector<MHD_OptionItem> options = {
            {MHD_OPTION_LISTEN_SOCKET, intptr_t(fds[i]), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, intptr_t(hardCap), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(timeoutSeconds), nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(memory), nullptr},
            {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection),
             context.get()},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), context.get()},
            {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onUri), nullptr},
        };
        if (shared->tls) {
            // The options below point into these settings; context->security keeps them alive for
            // as long as the context.
            const TlsSettings &tls = *shared->tls;
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(tls.certificatePem.constData())});
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(tls.keyPem.constData())});
            options.push_back(
                {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(tls.priorities.constData())});
            if (!tls.clientCaPem.isEmpty())
                options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0,
                                   const_cast<char *>(tls.clientCaPem.constData())});
        }
        options.push_back({MHD_OPTION_END, 0, nullptr});
        context->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onAccess, context.get(),
                                           MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        if (!context->daemon) {
            *error = shared->tls ? QStringLiteral("cannot start HTTPS with these certificate, "
                                                  "key and TLS settings")
                                 : QStringLiteral("cannot start the HTTP server");
            // Quiesced first so that stopping a daemon does not close its listening socket, which
            // belongs to listeners and may still serve the old daemons.
            for (auto &done : started) {
                MHD_quiesce_daemon(done->daemon);
                MHD_stop_daemon(done->daemon);
            }
            return false;
        }
        started.push_back(std::move(context));
    }
    const std::lock_guard lock(mutex);
    for (auto &context : started)
        contexts.push_back(std::move(context));
    return true;
}

// Lets a daemon finish in the background. The caller has quiesced it, so no new connection arrives
// while its idle ones are closed here and a thread waits for the busy ones.
void HttpServerImpl::retire(DaemonContext *context)
{
    {
        std::unique_lock lock(mutex);
        context->retired = true;
        closeIdle(lock, context);
    }
    retirers.emplace_back([this, context] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kRetireBound, [&] { return openCount(context) == 0; });
        // Stopped without the mutex: MHD_stop_daemon waits for connection threads, whose
        // completion and close callbacks take it, so holding it would deadlock. The context goes
        // only afterwards, because those callbacks still use it.
        lock.unlock();
        MHD_stop_daemon(context->daemon);
        lock.lock();
        contexts.remove_if([&](const auto &owned) { return owned.get() == context; });
    });
}

void HttpServerImpl::retireAll()
{
    std::vector<DaemonContext *> live;
    {
        const std::lock_guard lock(mutex);
        for (const auto &context : contexts) {
            if (!context->retired)
                live.push_back(context.get());
        }
    }
    for (DaemonContext *context : live) {
        MHD_quiesce_daemon(context->daemon);
        retire(context);
    }
}

int HttpServerImpl::openCount(DaemonContext *context) const
{
    int count = 0;
    for (const Connection &connection : connections)
        count += connection.context == context ? 1 : 0;
    return count;
}

// Shuts down idle connections. The unnamed lock argument shows that the caller holds the mutex.
// With `only`, that daemon's idle connections go at once; without it, those of all retired daemons
// do. In both cases the others go once idle for requestTimeoutMs.
void HttpServerImpl::closeIdle(std::unique_lock<std::mutex> &, DaemonContext *only)
{
    const Clock::time_point now = Clock::now();
    const auto timeout = std::chrono::milliseconds(limits.requestTimeoutMs);
    for (Connection &connection : connections) {
        if (connection.busy || connection.closing)
            continue;
        const bool retiring = only ? connection.context == only : connection.context->retired;
        // With requestTimeoutMs 5000, a connection idle for 4900 ms stays and one idle for 5000 ms
        // goes. Headers that trickle in do not reset idleSince, so they must be complete within
        // that time as well.
        if (retiring || now - connection.idleSince >= timeout) {
            ::shutdown(connection.fd, SHUT_RDWR);
            // Only shut down, not closed: the library still owns the connection and notices the
            // end of the stream, and its close notification removes the entry. The mark keeps it
            // out of the cap's count and from a second shutdown.
            connection.closing = true;
        }
    }
}

void HttpServerImpl::watch()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        changed.wait_for(lock, kWatchdogPeriod);
        closeIdle(lock, nullptr);
    }
}

// Adds the newcomer and keeps the cap over all daemons together, retiring ones included. With
// maxConnections 2 and two others open, a third makes open 3: the longest-idle of the other two is
// shut down or, if both are busy, the newcomer is marked refused.
void HttpServerImpl::connectionStarted(DaemonContext *context, MHD_Connection *connection,
                                       void **socketContext)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const std::lock_guard lock(mutex);
    Connection &added = connections.emplace_back();
    added.context = context;
    // Our own descriptor of the socket: shutting it down can never reach a
    // later connection that the library gave the same number.
    added.fd = info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
    added.idleSince = Clock::now();
    *socketContext = &added;
    int open = 0;
    Connection *longestIdle = nullptr;
    for (Connection &other : connections) {
        if (other.closing)
            continue;
        ++open;
        if (&other != &added && !other.busy &&
            (!longestIdle || other.idleSince < longestIdle->idleSince))
            longestIdle = &other;
    }
    if (open <= limits.maxConnections)
        return;
    if (longestIdle) {
        ::shutdown(longestIdle->fd, SHUT_RDWR);
        longestIdle->closing = true;
    } else {
        // Not closed here, so that answer() can send it a 503.
        added.refused = true;
    }
}

void HttpServerImpl::connectionClosed(void **socketContext)
{
    auto *closed = static_cast<Connection *>(*socketContext);
    if (!closed)
        return;
    *socketContext = nullptr;
    // Told under the lock: a waiter that sees the connection gone may go on
    // to destroy the server, condition variable and all.
    const std::lock_guard lock(mutex);
    if (closed->fd >= 0)
        ::close(closed->fd);
    connections.remove_if([&](const Connection &each) { return &each == closed; });
    changed.notify_all();
}

// The connection may now wait for another request, so its idle time starts again and the cap or
// the watchdog may close it. The notification lets drain see that it is no longer busy.
void HttpServerImpl::requestCompleted(MHD_Connection *connection, void **requestContext)
{
    delete static_cast<RequestContext *>(*requestContext);
    *requestContext = nullptr;
    const std::lock_guard lock(mutex);
    if (Connection *state = connectionState(connection)) {
        state->busy = false;
        state->idleSince = Clock::now();
    }
    changed.notify_all();
}

// Called twice for an accepted request without a body: first with the headers, when it is checked,
// then once it is complete, when the endpoint runs. A request that announces a body is answered in
// the first call.
MHD_Result HttpServerImpl::answer(DaemonContext *context, MHD_Connection *connection,
                                  const char *url, const char *method, const char *version,
                                  size_t *uploadSize, void **requestContext)
{
    if (!*requestContext)
        *requestContext = new RequestContext;
    auto *raw = static_cast<RequestContext *>(*requestContext);
    Connection *state = connectionState(connection);
    bool close = false;
    {
        const std::lock_guard lock(mutex);
        if (state) {
            // Set before any other work, so closeIdle and the cap leave the connection alone from
            // here until requestCompleted.
            state->busy = true;
            // A connection of a retired daemon ends after its answer, so that the client's next
            // one reaches a new daemon with the new settings.
            close = state->refused || context->retired;
        }
    }
    if (raw->started) {
        *uploadSize = 0; // nothing of a body is kept
    } else {
        raw->started = true;
        const QByteArrayView httpVersion(version);
        if (httpVersion != MHD_HTTP_VERSION_1_1 && httpVersion != MHD_HTTP_VERSION_1_0)
            return queue(connection, plainResponse(505), true);
        if (state && state->refused)
            return queue(connection, plainResponse(503), true);
        const MHD_ConnectionInfo *size =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        if (size && size->header_size > size_t(limits.maxHeaderBytes))
            return queue(connection, plainResponse(431), true);
        if (!announcesBody(connection))
            return MHD_YES; // answered on the next call, once the request is complete
        close = true;
    }

    HttpRequest request;
    request.method = QByteArray(method);
    request.path = QByteArray(url);
    // For "/a?x=1&y=2" the text after the mark is "x=1&y=2". It is still percent-encoded, so an
    // encoded & stays inside its value when QUrlQuery splits the pairs.
    const qsizetype mark = raw->uri.indexOf('?');
    if (mark >= 0)
        request.query = QUrlQuery(QString::fromUtf8(raw->uri.mid(mark + 1)));
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &request.headers);

    // The logged time covers respond(), with its password check and endpoint, but not compression
    // or sending. requestLog runs on the connection's thread, so calls to it may overlap.
    const auto started = Clock::now();
    HttpResponse response = respond(context, connection, request);
    if (requestLog)
        requestLog({request.method, request.path, clientOf(connection), response.status,
                    std::chrono::duration<double>(Clock::now() - started).count()});
    const auto encoding = request.header("accept-encoding");
    if (response.status == 200 && !response.body.isEmpty() && encoding && acceptsGzip(*encoding)) {
        if (auto gzipped = gzipCompress(response.body)) {
            response.body = std::move(*gzipped);
            response.headers.emplaceBack("Content-Encoding", "gzip");
        }
        response.headers.emplaceBack("Vary", "Accept-Encoding");
    }
    return queue(connection, response, close);
}

// Decides in a fixed order: client certificate, password, route, method. With users set, an
// unknown path therefore gets 401 like a known one until the password is right.
HttpResponse HttpServerImpl::respond(DaemonContext *context, MHD_Connection *connection,
                                     const HttpRequest &request)
{
    const WebSecurity &security = *context->security;
    if (security.tls && security.tls->requireClientCertificate &&
        lacksClientCertificate(connection))
        return plainResponse(403);
    if (context->passwords->hasUsers()) {
        char *password = nullptr;
        char *user = MHD_basic_auth_get_username_password(connection, &password);
        const bool passed =
            user && password && context->passwords->verify(QByteArray(user), QByteArray(password));
        if (password) {
            std::memset(password, 0, std::strlen(password));
            MHD_free(password);
        }
        if (user)
            MHD_free(user);
        if (!passed)
            return plainResponse(401);
    }

    const HttpRoute *route = nullptr;
    // An exact path wins at once; otherwise the longest prefix does, whatever the order of routes.
    // With prefixes "/a/" and "/a/b/", "/a/b/c" goes to the second.
    for (const HttpRoute &each : routes) {
        if (each.path == request.path) {
            route = &each;
            break;
        }
        if (each.prefix && request.path.startsWith(each.path) &&
            (!route || each.path.size() > route->path.size()))
            route = &each;
    }
    if (!route)
        return plainResponse(404);
    // HEAD runs the handler as GET does; the library sends the headers and leaves the body out.
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused = plainResponse(405);
        refused.headers.emplaceBack("Allow", "GET, HEAD");
        return refused;
    }
    return route->handler(request);
}

HttpServer::HttpServer(QList<HttpRoute> routes, HttpLimits limits, HttpRequestLog requestLog)
    : d(std::make_unique<HttpServerImpl>())
{
    d->routes = std::move(routes);
    d->limits = limits;
    d->requestLog = std::move(requestLog);
}

HttpServer::~HttpServer() = default;

quint16 HttpServer::bind(const QHostAddress &address, quint16 port, QString *error)
{
    quint16 bound = 0;
    QString reason;
    int fd = bindSocket(address, port, &bound, &reason);
    bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol ||
                address == QHostAddress(QHostAddress::Any);
    // Only a kernel without IPv6 leads to the second try; a port in use or denied is reported as
    // it is, not tried again on IPv4.
    if (fd < 0 && address == QHostAddress(QHostAddress::Any) && errno == EAFNOSUPPORT) {
        fd = bindSocket(QHostAddress(QHostAddress::AnyIPv4), port, &bound, &reason);
        ipv6 = false; // a kernel without IPv6
    }
    if (fd < 0) {
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString())
                                 : address.toString();
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(host).arg(port).arg(reason);
        return 0;
    }
    d->listeners.push_back({fd, ipv6});
    return bound;
}

// Called once: giving watchdog a new thread while the first is still joinable would end the
// process. A failed start has made no thread and can be tried again.
bool HttpServer::start(const WebSecurity &security, QString *error)
{
    std::vector<int> fds;
    for (const Listener &listener : d->listeners)
        fds.push_back(listener.fd);
    if (!d->startDaemons(security, fds, error))
        return false;
    d->watchdog = std::thread([this] { d->watch(); });
    return true;
}

bool HttpServer::reload(const WebSecurity &security, QString *error)
{
    // Taken before the new daemons join contexts, or they would be retired along with the old
    // ones. When the new ones fail to start, the old ones have not been touched and go on.
    std::vector<DaemonContext *> old;
    {
        const std::lock_guard lock(d->mutex);
        for (const auto &context : d->contexts) {
            if (!context->retired)
                old.push_back(context.get());
        }
    }
    // The new daemons share the listening sockets with the old ones until
    // these stop accepting, so no connection is refused in between.
    std::vector<int> fds;
    for (const Listener &listener : d->listeners)
        fds.push_back(listener.fd);
    if (!d->startDaemons(security, fds, error))
        return false;
    for (DaemonContext *context : old) {
        MHD_quiesce_daemon(context->daemon);
        d->retire(context);
    }
    return true;
}

// Ends the service: stops accepting, waits up to boundMs for busy connections, then stops the
// daemons. The listeners are at -1 afterwards, so a reload would have no socket to start on.
void HttpServer::drain(int boundMs)
{
    std::vector<DaemonContext *> live;
    {
        const std::lock_guard lock(d->mutex);
        for (const auto &context : d->contexts) {
            if (!context->retired)
                live.push_back(context.get());
        }
    }
    // Comes before the sockets are closed below, so that no daemon still polls a descriptor number
    // that the system may hand out again.
    for (DaemonContext *context : live)
        MHD_quiesce_daemon(context->daemon);
    // Closed rather than left listening: a client that comes now is refused
    // at once instead of waiting in the backlog for nobody.
    for (Listener &listener : d->listeners) {
        ::close(listener.fd);
        listener.fd = -1;
    }
    std::unique_lock lock(d->mutex);
    // Makes answer() close connections after their answers, and lets closeIdle take these daemons'
    // idle ones whatever their age.
    for (DaemonContext *context : live)
        context->retired = true;
    d->closeIdle(lock, nullptr);
    d->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
        // Looks at the connections of all daemons, so requests on ones retired by an earlier
        // reload are waited for too.
        for (const Connection &connection : d->connections) {
            if (connection.busy)
                return false;
        }
        return true;
    });
    lock.unlock();
    for (DaemonContext *context : live) {
        MHD_stop_daemon(context->daemon); // closes what is left
        lock.lock();
        d->contexts.remove_if([&](const auto &owned) { return owned.get() == context; });
        lock.unlock();
    }
}
