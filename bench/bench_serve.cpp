// serve as an exposed exporter, each figure against a limit from the same run:
//   (k) serve's peak memory (VmHWM) after 50 slow clients and 10 clients that
//       send 16 MiB headers, against its peak after 100 ordinary scrapes;
//   (l) a /probe over TLS with basic authentication of one printer-sim paced
//       at 9600 baud, against a plain one, each Prometheus-style (one
//       keep-alive connection, the same password every time), 50 each,
//       alternating. Timed by hand: medians.
// Usage: bench_serve [SCRAPES]

#include "figure_reporter.h"
#include "printer_sim_process.h"
#include "serve_process.h"
#include "test_pki.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScrapes = 50;
constexpr int kOrdinaryScrapes = 100;
constexpr int kSlowClients = 50;
constexpr int kHugeHeaderClients = 10;
// 16 << 20 is 16,777,216 bytes, which the clients below send as 256 chunks of 64 KiB when every
// send is taken whole.
constexpr qsizetype kHugeHeaderBytes = 16 << 20;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ties one serve process to a scope: the constructor starts it, the destructor ends it. A port of
// 0 stands for a failed start, so main checks port() before it scrapes.
class Serve
{
public:
    Serve(const QString &devices, const QStringList &arguments)
        : m_port(startServe(m_process, devices, arguments, ServeLog::Dropped))
    {}
    ~Serve()
    {
        // Asks for an orderly exit and waits up to 40 s for it, so main can hold the process until
        // its scope ends without further clean-up.
        m_process.terminate();
        m_process.waitForFinished(40000);
    }
    quint16 port() const { return m_port; }

    // From the kernel: VmHWM (peak) or VmRSS (now), in KiB.
    double memoryKib(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        // The field name goes into the pattern as it is, so a line such as "VmHWM:   51200 kB"
        // gives 51200. An unreadable status file or an absent field gives 0, not an error.
        const auto match =
            QRegularExpression(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)))
                .match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toDouble() : 0;
    }

private:
    // Must stay declared before m_port: members are initialised in this order, and m_port's
    // initialiser already uses m_process to start serve.
    QProcess m_process;
    quint16 m_port = 0;
};

// Prometheus' way: one client, one keep-alive connection, the same
// credentials on every scrape. Returns the time, -1 when the scrape failed.
class Scraper
{
public:
    Scraper(const QUrl &url, const QByteArray &authorization, const QString &caFile) : m_url(url)
    {
        m_request = QNetworkRequest(url);
        m_request.setRawHeader("X-Prometheus-Scrape-Timeout-Seconds", "10");
        // Sent with the first request rather than after a 401 challenge, so no scrape pays for an
        // extra round trip.
        if (!authorization.isEmpty())
            m_request.setRawHeader("Authorization", authorization);
        if (!caFile.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Replaces the default CA list, so the https scrape accepts a server certificate only
            // if it chains to the CA in caFile.
            tls.setCaCertificates(QSslCertificate::fromPath(caFile));
            m_request.setSslConfiguration(tls);
        }
    }

    // Blocks the caller by running a local event loop until the reply finishes or 30 s pass. The
    // request goes through m_network, which lives as long as the Scraper, so repeated calls can
    // reuse its connection while a new Scraper starts with a fresh one.
    double scrape()
    {
        const auto start = Clock::now();
        QNetworkReply *reply = m_network.get(m_request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a reply that comes first leaves no timer
        // behind: it goes when the loop is destroyed on return.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        // Taken before the body is read and searched, so these checks don't count towards the
        // time.
        const double ms = msSince(start);
        const QByteArray body = reply->readAll();
        // An answer alone isn't enough: the printer must be reported as up, and a /probe must also
        // report success. After the 30 s time-out isFinished() is false, so a late reply counts as
        // failed too.
        const bool ok =
            reply->isFinished() && reply->error() == QNetworkReply::NoError &&
            body.contains("odomira_printer_up{printer=\"Till\"} 1") &&
            (!m_url.path().startsWith(u"/probe") || body.contains("odomira_probe_success 1"));
        if (!ok)
            std::fprintf(stderr, "bench_serve: scrape of %s failed: %s\n",
                         qPrintable(m_url.toString()), qPrintable(reply->errorString()));
        reply->deleteLater();
        return ok ? ms : -1;
    }

private:
    QUrl m_url;
    QNetworkRequest m_request;
    QNetworkAccessManager m_network;
};

// Opens a blocking TCP connection to loopback; port is in host byte order. Returns -1 when either
// the socket or the connect fails, otherwise a descriptor the caller must close.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 50 clients that each send a request a byte at a time, far slower than the
// read time-out allows, and 10 that send a header of 16 MiB; returns once
// serve has closed them all (or after 60 s).
void hostileClients(quint16 port)
{
    // One thread per client, as their sends block; all 60 overlap, so serve faces both kinds at
    // once.
    std::vector<std::thread> clients;
    for (int i = 0; i < kSlowClients; ++i) {
        clients.emplace_back([port] {
            const int fd = connectTo(port);
            const QByteArray request =
                "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(4096, 's') + "\r\n\r\n";
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            // The request is 4140 bytes, which at 100 ms each would take about 414 s. The 60 s
            // deadline therefore ends the loop after some 600 bytes, well before the header is
            // complete, unless serve closes the connection first and a send fails.
            for (qsizetype i = 0; fd >= 0 && i < request.size() && Clock::now() < deadline; ++i) {
                // Without MSG_NOSIGNAL, a send on a connection serve has closed would raise
                // SIGPIPE and end the whole benchmark instead of returning an error.
                if (::send(fd, request.constData() + i, 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (int i = 0; i < kHugeHeaderClients; ++i) {
        clients.emplace_back([port] {
            const int fd = connectTo(port);
            const QByteArray chunk(64 * 1024, 'h');
            QByteArray head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Huge: ";
            qsizetype sent = 0;
            bool open =
                fd >= 0 && ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) > 0;
            // The blank line that ends a header is never sent, so serve only ever sees one that
            // keeps growing. The loop stops at 16 MiB or at the first failed send, and partial
            // sends count by what was really taken.
            while (open && sent < kHugeHeaderBytes) {
                const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
                open = n > 0;
                sent += n > 0 ? n : 0;
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (std::thread &client : clients)
        client.join();
}

// Returns the path on success and an empty string on failure, so main can test the result later
// with isEmpty().
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, and max raises that and negative values to 1, so
    // at least one pair is timed.
    const int scrapes = argc > 1 ? std::max(1, std::atoi(argv[1])) : kScrapes;
    // Declared before the printer and both serves, so it is destroyed last: the files stay until
    // the processes using them are gone.
    QTemporaryDir dir;
    PrinterSimProcess printer({"--baud", "9600"});
    if (!dir.isValid() || !printer.port()) {
        std::fprintf(stderr, "bench_serve: printer-sim did not start\n");
        return 1;
    }
    // The section name Till is what the probes pass as target and what scrape() looks for in the
    // printer label; change all of them together.
    const QString devices =
        writeFile(dir.filePath(QStringLiteral("devices.ini")),
                  QStringLiteral("[Till]\nlink = %1\n").arg(printer.link()).toUtf8());
    const testpki::Pki pki = testpki::makePki(dir.path());
    if (!pki.error.isEmpty()) {
        std::fprintf(stderr, "bench_serve: %s\n", qPrintable(pki.error));
        return 1;
    }
    const QByteArray password = "bench horse";
    const QString webConfig =
        writeFile(dir.filePath(QStringLiteral("web.yml")),
                  "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                  "basic_auth_users:\n  prometheus: " +
                      testpki::bcryptHash(password) + "\n");
    // Both use the same devices file and thus the same printer-sim, which leaves TLS and the
    // password as the difference between the two probes.
    Serve plain(devices, {});
    Serve secure(devices, {"--web.config.file", webConfig});
    if (!plain.port() || !secure.port() || devices.isEmpty() || webConfig.isEmpty()) {
        std::fprintf(stderr, "bench_serve: serve did not start\n");
        return 1;
    }

    FigureReporter figures;
    // (l): alternating, after one untimed scrape each (the connection made,
    // the password checked once).
    Scraper plainScraper(
        QUrl(QStringLiteral("http://127.0.0.1:%1/probe?target=Till").arg(plain.port())), {}, {});
    Scraper secureScraper(
        QUrl(QStringLiteral("https://127.0.0.1:%1/probe?target=Till").arg(secure.port())),
        "Basic " + ("prometheus:" + password).toBase64(), pki.caCert);
    plainScraper.scrape();
    secureScraper.scrape();
    std::vector<double> plainMs, secureMs;
    for (int i = 0; i < scrapes; ++i) {
        // Failed scrapes are left out rather than entered as -1, which would pull the median down;
        // the two sample counts can therefore differ.
        if (const double ms = plainScraper.scrape(); ms >= 0)
            plainMs.push_back(ms);
        if (const double ms = secureScraper.scrape(); ms >= 0)
            secureMs.push_back(ms);
    }
    figures.record("l_tls_basic_auth_scrape", median(secureMs));
    figures.record("l_plain_scrape", median(plainMs));
    std::printf(
        "(l) %zu plain probes, median %.1f ms; %zu over TLS with a password, median %.1f ms\n",
        plainMs.size(), median(plainMs), secureMs.size(), median(secureMs));

    // (k): the ordinary scrapes first, each on a connection of its own.
    for (int i = 0; i < kOrdinaryScrapes; ++i) {
        Scraper once(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(plain.port())), {}, {});
        once.scrape();
    }
    // Has to be read before hostileClients() runs: VmHWM is a high-water mark that doesn't fall
    // again, so afterwards the two peaks couldn't be told apart. It also covers the plain probes
    // of (l), which went to this same process.
    const double ordinaryPeak = plain.memoryKib("VmHWM");
    const auto start = Clock::now();
    hostileClients(plain.port());
    const double hostileMs = msSince(start);
    const double hostilePeak = plain.memoryKib("VmHWM");
    figures.record("k_peak_after_hostile_clients", hostileMs, {{"peak_rss_kib", hostilePeak}});
    // The time is 0 because this entry only supplies the memory value that (k) is compared with.
    figures.record("k_peak_after_ordinary_scrapes", 0, {{"peak_rss_kib", ordinaryPeak}});
    std::printf(
        "(k) peak RSS %.0f KiB after %d ordinary scrapes, %.0f KiB after %d slow clients and "
        "%d sending 16 MiB headers (closed within %.1f s); RSS now %.0f KiB\n",
        ordinaryPeak, kOrdinaryScrapes, hostilePeak, kSlowClients, kHugeHeaderClients,
        hostileMs / 1000, plain.memoryKib("VmRSS"));
    // A scrape still answers after all that.
    Scraper after(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(plain.port())), {}, {});
    const bool answers = after.scrape() >= 0;
    std::printf("(k) a scrape after the hostile clients: %s\n", answers ? "answered" : "FAILED");

    // Each row gives a label, the measured entry, its baseline and the highest ratio allowed. With
    // 1.1, an ordinary peak of 50,000 KiB allows 55,000; with 1.3, a plain probe of 1000 ms allows
    // 1300 ms.
    const int missed = figures.printFigures({
        {"(k) peak RSS, hostile clients / ordinary scrapes", "k_peak_after_hostile_clients",
         "k_peak_after_ordinary_scrapes", 1.1, "peak_rss_kib"},
        {"(l) TLS + basic auth probe / plain probe",
         "l_tls_basic_auth_scrape",
         "l_plain_scrape",
         1.3,
         {}},
    });
    std::fflush(stdout);
    // A serve that no longer answers fails the run even when every figure is within its limit.
    return missed == 0 && answers ? 0 : 1;
}
