/*
 * Checks the whole chain from simulated printer to stored series, with three serve processes and
 * two Prometheus servers. initTestCase builds it from the printers upwards, because each stage
 * needs an address from the one before: simulators, device file, serve, Prometheus configuration,
 * Prometheus. The test functions only send HTTP queries through api(), and each polls first, since
 * samples arrive by scraping and not on request. cleanupTestCase stops the processes and checks
 * their exit codes. Without a prometheus binary main ends before any of this with the skip code.
 */
#include "counter_names.h"
#include "test_pki.h"
#include "tst_cli_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>

// Debian's real Prometheus server scrapes `odomira-cli serve` in front of
// three printer-sims, and a second serve over HTTPS with a password, and is
// asked, through its HTTP query API, what arrived.

using namespace clitest;

namespace {

constexpr int kSkipped = 77; // CTest's SKIP_RETURN_CODE
// Has to cover the start of Prometheus and several scrapes: the probing server scrapes every 10 s,
// so a minute holds about six rounds.
constexpr int kArrivalMs = 60000;

// Port 0 lets the system choose. The socket closes on return, which leaves the port for Prometheus
// to bind; it needs a number on its command line. 0 means that no port was found.
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Empty when the program is not on the PATH, which main tests before anything is started.
QString prometheusBinary()
{
    return QStandardPaths::findExecutable(QStringLiteral("prometheus"));
}

// A child process that must be stopped, as systemd would stop it.
class Service
{
public:
    // Covers a run that ends early: a failed check returns before the explicit stop(). After an
    // explicit stop() this finds the process ended and sends no signal.
    ~Service() { stop(); }
    QProcess process;
    // Returns the exit code, or -1 when the process died from a signal, so comparing with 0
    // demands a clean end.
    int stop(int signal = SIGTERM)
    {
        // processId() is 0 when nothing runs, and kill() with 0 would reach the test's own process
        // group.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), signal);
            // The process has 30 s to end by itself. After that kill() forces it, which counts as
            // a crash and so gives -1.
            if (!process.waitForFinished(30000))
                process.kill();
            // kill() does not wait, so this gives the forced end time to be noticed before the
            // exit status is read.
            process.waitForFinished(1000);
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

class TestCliPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void seriesArriveWithTheSimulatorsValues();
    void alertRulesSeeThePrinterThatDoesNotAnswer();
    void seriesArriveOverTlsWithAPassword();
    void everyPrinterScrapedOnItsOwnThroughTheReadmesConfiguration();

private:
    void startProbingPrometheus();

    // Asks the first Prometheus only; the probing one is reached by giving api() a full address.
    QJsonArray query(const QString &promql);
    QJsonObject api(const QString &path, const QUrlQuery &query = {});

    // Members are destroyed in reverse order, so each Prometheus goes before the serve it scrapes,
    // each serve before its printers, and the directory with their files last.
    QTemporaryDir m_dir;
    std::unique_ptr<PrinterSimProcess> m_first;
    std::unique_ptr<PrinterSimProcess> m_second;
    std::unique_ptr<PrinterSimProcess> m_faulty;
    Service m_serve;
    Service m_secureServe;
    Service m_prometheus;
    QString m_prometheusUrl;
    // Twenty printers and a silent one, probed each on its own by a second
    // Prometheus with the default scrape time-out.
    std::vector<std::unique_ptr<PrinterSimProcess>> m_fleet;
    std::unique_ptr<PrinterSimProcess> m_silent;
    Service m_probeServe;
    Service m_probingPrometheus;
    QString m_probingUrl;
    QNetworkAccessManager m_network;
};

void TestCliPrometheus::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The offset shifts the seeded counters, so Till1 and Till2 report different values and a
    // mix-up between them shows. The tests pass the same offsets to seed().
    const auto seeded = [&](const char *name, uint32_t offset) {
        return seededStateArguments(m_dir.filePath(QLatin1String(name)), offset);
    };
    m_first = std::make_unique<PrinterSimProcess>(seeded("first.ini", 0));
    m_second = std::make_unique<PrinterSimProcess>(seeded("second.ini", 1000));
    m_faulty = std::make_unique<PrinterSimProcess>(seeded("faulty.ini", 0) +
                                                   QStringList{"--fault", "garbage"});
    QVERIFY(m_first->port() && m_second->port() && m_faulty->port());
    const QString devices = m_dir.filePath(QStringLiteral("devices.ini"));
    // The first arg() call fills %1 to %3 with the links and the second fills %4. The rated cuts
    // are twice the seeded count, which the wear ratio of 0.5 rests on. The 300 ms keep the
    // failure of Till3 well inside a scrape of 1 s.
    QVERIFY(writeFile(devices, QStringLiteral("[Till1]\nlink = %1\nrated_cuts = %4\n"
                                              "[Till2]\nlink = %2\n"
                                              "[Till3]\nlink = %3\ntimeout_ms = 300\n")
                                   .arg(m_first->link(), m_second->link(), m_faulty->link())
                                   .arg(2 * seed(178))
                                   .toUtf8()));

    // The redirection must be set before the process starts to take effect.
    m_serve.process.setStandardErrorFile(m_dir.filePath(QStringLiteral("serve.log")));
    const QString servePort = startServe(m_serve.process, devices);
    QVERIFY(!servePort.isEmpty());

    // The same printer behind TLS and basic authentication, as a shop's
    // network would see it; a name of its own keeps its series apart.
    const testpki::Pki pki = testpki::makePki(m_dir.path());
    QVERIFY2(pki.error.isEmpty(), qPrintable(pki.error));
    const QString secureDevices = m_dir.filePath(QStringLiteral("secure-devices.ini"));
    QVERIFY(writeFile(secureDevices,
                      QStringLiteral("[Secure]\nlink = %1\n").arg(m_first->link()).toUtf8()));
    const QString webConfig = m_dir.filePath(QStringLiteral("web.yml"));
    // The certificate and key are named without a directory, and web.yml lies in m_dir, the
    // directory makePki was given. Only a hash of the password stands here; prometheus.yml holds
    // the plain text, so both have to be changed together.
    QVERIFY(writeFile(webConfig, "tls_server_config:\n  cert_file: server.crt\n"
                                 "  key_file: server.key\nbasic_auth_users:\n  prometheus: " +
                                     testpki::bcryptHash("scrape horse") + "\n"));
    m_secureServe.process.setStandardErrorFile(m_dir.filePath(QStringLiteral("secure.log")));
    const QString securePort =
        startServe(m_secureServe.process, secureDevices, {"--web.config.file", webConfig});
    QVERIFY(!securePort.isEmpty());

    const QString config = m_dir.filePath(QStringLiteral("prometheus.yml"));
    // One arg() call fills the four markers in order: rule file, serve's address, CA certificate,
    // secure serve's address. Prometheus refuses a scrape time-out longer than the interval, so
    // both are 1 s. The two job names are what the queries use to tell the plain series from those
    // over TLS.
    QVERIFY(writeFile(config, QStringLiteral("global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  scrape_timeout: 1s\n"
                                             "  evaluation_interval: 1s\n"
                                             "rule_files:\n"
                                             "  - %1\n"
                                             "scrape_configs:\n"
                                             "  - job_name: odomira\n"
                                             "    static_configs:\n"
                                             "      - targets: ['%2']\n"
                                             "  - job_name: odomira_tls\n"
                                             "    scheme: https\n"
                                             "    basic_auth:\n"
                                             "      username: prometheus\n"
                                             "      password: scrape horse\n"
                                             "    tls_config:\n"
                                             "      ca_file: %3\n"
                                             "    static_configs:\n"
                                             "      - targets: ['%4']\n")
                                  .arg(QStringLiteral(CONTRIB_PROMETHEUS_DIR "/odomira-alerts.yml"),
                                       QStringLiteral("127.0.0.1:") + servePort, pki.caCert,
                                       QStringLiteral("127.0.0.1:") + securePort)
                                  .toUtf8()));
    const quint16 port = freePort();
    QVERIFY(port);
    m_prometheusUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Prometheus logs to standard error; merging the channels puts that into the one log file.
    m_prometheus.process.setProcessChannelMode(QProcess::MergedChannels);
    m_prometheus.process.setStandardOutputFile(m_dir.filePath(QStringLiteral("prometheus.log")));
    m_prometheus.process.start(prometheusBinary(),
                               {"--config.file=" + config,
                                "--storage.tsdb.path=" + m_dir.filePath(QStringLiteral("tsdb")),
                                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    // This shows only that the process was launched. The HTTP API may not answer yet, which is one
    // reason why the tests poll.
    QVERIFY(m_prometheus.process.waitForStarted(10000));
    // Kept last, because a failed check in there returns from that function only and would not
    // stop any steps after it.
    startProbingPrometheus();
}

namespace {

// The scrape job of the README's multi-target configuration, as written there.
QString readmeProbeJob()
{
    QFile readme(QStringLiteral(CONTRIB_PROMETHEUS_DIR "/../../README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    // The probe path is the anchor: the job begins at the last job_name before it and ends at the
    // code fence after it.
    const qsizetype probe = text.indexOf(QStringLiteral("metrics_path: /probe"));
    const qsizetype start = text.lastIndexOf(QStringLiteral("  - job_name:"), probe);
    const qsizetype end = text.indexOf(QStringLiteral("```"), probe);
    return probe < 0 || start < 0 || end < 0 ? QString() : text.mid(start, end - start);
}

} // namespace

// Builds a second chain beside the first: 21 printers, a serve of their own, and a Prometheus that
// finds them through service discovery instead of a fixed target.
void TestCliPrometheus::startProbingPrometheus()
{
    QString devices;
    for (int i = 1; i <= 20; ++i) {
        // The number is also the offset of the counters, so each printer has values of its own and
        // a scrape of the wrong one would show.
        m_fleet.push_back(std::make_unique<PrinterSimProcess>(
            seededStateArguments(m_dir.filePath(QStringLiteral("fleet%1.ini").arg(i)), i)));
        QVERIFY(m_fleet.back()->port());
        // Pads the number to two digits and fills both places of %1 at once: 7 gives the section
        // Shop07 with the label shop=s07.
        devices += QStringLiteral("[Shop%1]\nlink = %2\nlabels = shop=s%1\n")
                       .arg(i, 2, 10, QLatin1Char('0'))
                       .arg(m_fleet.back()->link());
    }
    // Answers status, never a counter: its reading outlasts every scrape.
    m_silent = std::make_unique<PrinterSimProcess>(QStringList{"--fault", "silent"});
    QVERIFY(m_silent->port());
    // 15 s is longer than the 10 s scrape time-out, so only the probe's deadline can end the
    // reading in time.
    devices += QStringLiteral("[Silent]\nlink = %1\ntimeout_ms = 15000\n").arg(m_silent->link());
    const QString devicesFile = m_dir.filePath(QStringLiteral("fleet-devices.ini"));
    QVERIFY(writeFile(devicesFile, devices.toUtf8()));
    m_probeServe.process.setStandardErrorFile(m_dir.filePath(QStringLiteral("probe-serve.log")));
    const QString servePort = startServe(m_probeServe.process, devicesFile);
    QVERIFY(!servePort.isEmpty());

    QString job = readmeProbeJob();
    // Also catches an empty job, which would otherwise leave a configuration without targets.
    QVERIFY2(job.contains(u"http_sd_configs"), qPrintable(job));
    // Replaces each occurrence of the README's address in the job, so that discovery and probes
    // both go to the port serve was given.
    job.replace(QStringLiteral("127.0.0.1:9464"), QStringLiteral("127.0.0.1:") + servePort);
    // Prometheus' default scrape time-out (10 s), at an interval as short as it allows.
    const QString config = m_dir.filePath(QStringLiteral("probing.yml"));
    QVERIFY(writeFile(config, (QStringLiteral("global:\n  scrape_interval: 10s\n"
                                              "scrape_configs:\n") +
                               job)
                                  .toUtf8()));
    const quint16 port = freePort();
    QVERIFY(port);
    m_probingUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    m_probingPrometheus.process.setProcessChannelMode(QProcess::MergedChannels);
    m_probingPrometheus.process.setStandardOutputFile(
        m_dir.filePath(QStringLiteral("probing-prometheus.log")));
    // Needs a storage directory of its own, since a running Prometheus locks the one it uses.
    m_probingPrometheus.process.start(
        prometheusBinary(),
        {"--config.file=" + config,
         "--storage.tsdb.path=" + m_dir.filePath(QStringLiteral("probing-tsdb")),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    QVERIFY(m_probingPrometheus.process.waitForStarted(10000));
}

void TestCliPrometheus::cleanupTestCase()
{
    // The scraper stops before the serve it asks. A failed comparison returns at once, and the
    // destructors of the services then stop whatever still runs.
    QCOMPARE(m_probingPrometheus.stop(), 0);
    m_silent.reset(); // its reading ends with its connection
    QCOMPARE(m_probeServe.stop(), 0);
    QCOMPARE(m_prometheus.stop(), 0);
    // serve ends cleanly on SIGINT (Ctrl+C) as on SIGTERM (systemd; the other tests).
    QCOMPARE(m_serve.stop(SIGINT), 0);
    QCOMPARE(m_secureServe.stop(), 0);
}

// Waits in a local event loop and returns the answer's top-level object. No answer in 10 s, or one
// that is not a JSON object, gives an empty object, from which the callers' chains of value()
// yield empty arrays; polling callers simply try again.
QJsonObject TestCliPrometheus::api(const QString &path, const QUrlQuery &query)
{
    // A query of the probing Prometheus starts with its address.
    QUrl url(path.startsWith(u"http") ? path : m_prometheusUrl + path);
    url.setQuery(query);
    QNetworkReply *reply = m_network.get(QNetworkRequest(url));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as its context the timer is dropped when the loop goes out of scope, so it
    // cannot fire into a later call.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // The deletion waits for control to return to an event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    if (!reply->isFinished())
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// Returns one element for each matching series, with its labels under metric and a pair of time
// and value under value. An empty array can mean no match as well as a failed request.
QJsonArray TestCliPrometheus::query(const QString &promql)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), promql);
    return api(QStringLiteral("/api/v1/query"), q)
        .value(u"data")
        .toObject()
        .value(u"result")
        .toArray();
}

void TestCliPrometheus::seriesArriveWithTheSimulatorsValues()
{
    // Scraped every second: wait until both answering printers have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(
        query(QStringLiteral("odomira_printed_characters_total{job=\"odomira\"}")).size(), 4,
        kArrivalMs);
    // This is Prometheus' own verdict on the scrape. It is 1 although Till3 answers garbage, as
    // serve itself answered. The value is the second item of the pair and arrives as text.
    QCOMPARE(query(QStringLiteral("up{job=\"odomira\"}"))
                 .first()
                 .toObject()
                 .value(u"value")
                 .toArray()
                 .at(1)
                 .toString(),
             QStringLiteral("1"));

    // Gives the value when exactly one series matches and otherwise the number of series as text,
    // so a failed comparison tells what was found.
    const auto value = [&](const QString &promql) {
        const QJsonArray result = query(promql);
        return result.size() == 1
                   ? result.first().toObject().value(u"value").toArray().at(1).toString()
                   : QStringLiteral("%1 series").arg(result.size());
    };
    // The offsets must match those the simulators were started with in initTestCase.
    for (const auto &[printer, offset] : {std::pair{"Till1", 0u}, std::pair{"Till2", 1000u}}) {
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            const CounterInfo &info = CounterCatalogue[row];
            // The hours row is exported in seconds, so 2 hours must arrive as 7200. The product is
            // taken in 64 bits: 2000000 hours make 7200000000 seconds, more than 32 bits hold.
            const uint32_t scale = row == kHoursRow ? 3600 : 1;
            QCOMPARE(value(counterSeries(row, true, QLatin1String(printer))),
                     QString::number(qint64(seed(info.nonResettableCode, offset)) * scale));
            QCOMPARE(value(counterSeries(row, false, QLatin1String(printer))),
                     QString::number(qint64(seed(info.resettableCode, offset)) * scale));
        }
        QCOMPARE(value(QStringLiteral("odomira_printer_up{printer=\"%1\"}").arg(printer)),
                 QStringLiteral("1"));
    }
    QCOMPARE(value(QStringLiteral("odomira_printer_up{printer=\"Till3\"}")), QStringLiteral("0"));
    // count() over no series returns no result rather than 0, hence the expected text.
    QCOMPARE(value(QStringLiteral("count(odomira_cuts_total{printer=\"Till3\"})")),
             QStringLiteral("0 series"));
    // Half of the rated cuts are used: seed(178) / (2 * seed(178)) = 0.5.
    QCOMPARE(value(QStringLiteral("odomira_wear_used_ratio{printer=\"Till1\",part=\"cutter\"}")),
             QStringLiteral("0.5"));
}

void TestCliPrometheus::alertRulesSeeThePrinterThatDoesNotAnswer()
{
    // The shipped rules load into the real server and match the real series:
    // the printer that answers garbage is pending (it has not been ten minutes).
    const auto pending = [&] {
        QStringList printers;
        const QJsonArray alerts = api(QStringLiteral("/api/v1/alerts"))
                                      .value(u"data")
                                      .toObject()
                                      .value(u"alerts")
                                      .toArray();
        for (const QJsonValue &alert : alerts) {
            const QJsonObject labels = alert.toObject().value(u"labels").toObject();
            if (labels.value(u"alertname").toString() == u"OdomiraPrinterNotAnswering")
                printers << labels.value(u"printer").toString();
        }
        return printers;
    };
    // The whole list is compared, so an alert for Till1, Till2 or Secure would fail this too.
    QTRY_COMPARE_WITH_TIMEOUT(pending(), QStringList{"Till3"}, kArrivalMs);
    const QJsonArray groups =
        api(QStringLiteral("/api/v1/rules")).value(u"data").toObject().value(u"groups").toArray();
    QCOMPARE(groups.size(), 1);
    // A rule's health becomes ok once it has been evaluated without an error, so this finds
    // expressions that load but cannot be computed.
    for (const QJsonValue &rule : groups.first().toObject().value(u"rules").toArray())
        QCOMPARE(rule.toObject().value(u"health").toString(), QStringLiteral("ok"));
}

void TestCliPrometheus::seriesArriveOverTlsWithAPassword()
{
    const auto value = [&](const QString &promql) {
        const QJsonArray result = query(promql);
        return result.size() == 1
                   ? result.first().toObject().value(u"value").toArray().at(1).toString()
                   : QStringLiteral("%1 series").arg(result.size());
    };
    // Until the first scrape arrives the text is "0 series", which keeps the poll going.
    QTRY_COMPARE_WITH_TIMEOUT(value(QStringLiteral("odomira_printer_up{job=\"odomira_tls\"}")),
                              QStringLiteral("1"), kArrivalMs);
    // A 1 here takes both a certificate that verifies against the test's CA and an accepted
    // password, since either failure would fail the scrape.
    QCOMPARE(value(QStringLiteral("up{job=\"odomira_tls\"}")), QStringLiteral("1"));
    // Secure is the printer of Till1 under another name, so the count without an offset is
    // expected.
    QCOMPARE(value(QStringLiteral("odomira_cuts_total{job=\"odomira_tls\"}")),
             QString::number(seed(178)));
}

void TestCliPrometheus::everyPrinterScrapedOnItsOwnThroughTheReadmesConfiguration()
{
    // Does the same as query(), but against the second server, as the full address makes api()
    // leave out m_prometheusUrl.
    const auto probing = [&](const QString &promql) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("query"), promql);
        return api(m_probingUrl + QStringLiteral("/api/v1/query"), q)
            .value(u"data")
            .toObject()
            .value(u"result")
            .toArray();
    };
    // Found through /targets, each scraped through /probe: 21 targets, all up.
    QTRY_COMPARE_WITH_TIMEOUT(probing(QStringLiteral("up == 1")).size(), 21, kArrivalMs);
    // Maps each instance label, which holds the printer's name here, to its value. A second series
    // of the same instance would replace the first, so it suits queries with one series for each
    // printer.
    const auto byInstance = [&](const QString &promql) {
        QHash<QString, QString> values;
        for (const QJsonValue &series : probing(promql)) {
            const QJsonObject object = series.toObject();
            values.insert(object.value(u"metric").toObject().value(u"instance").toString(),
                          object.value(u"value").toArray().at(1).toString());
        }
        return values;
    };
    const QHash<QString, QString> success = byInstance(QStringLiteral("odomira_probe_success"));
    const QHash<QString, QString> cuts = byInstance(QStringLiteral("odomira_cuts_total"));
    // The shop label travels from the device file through /targets to the stored series, so this
    // checks discovery and not only the probe.
    const QHash<QString, QString> shops = [&] {
        QHash<QString, QString> labels;
        for (const QJsonValue &series : probing(QStringLiteral("odomira_printer_up"))) {
            const QJsonObject metric = series.toObject().value(u"metric").toObject();
            labels.insert(metric.value(u"instance").toString(), metric.value(u"shop").toString());
        }
        return labels;
    }();
    for (int i = 1; i <= 20; ++i) {
        const QString shop = QStringLiteral("Shop%1").arg(i, 2, 10, QLatin1Char('0'));
        // value() gives an empty string for an instance that is not there, so a missing series
        // fails these comparisons.
        QCOMPARE(success.value(shop), QStringLiteral("1"));
        QCOMPARE(cuts.value(shop), QString::number(seed(178, uint32_t(i))));
        QCOMPARE(shops.value(shop), QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    // The silent one failed its probe in time: its scrape is up, its printer not.
    QCOMPARE(success.value(QStringLiteral("Silent")), QStringLiteral("0"));
    QCOMPARE(byInstance(QStringLiteral("odomira_printer_up")).value(QStringLiteral("Silent")),
             QStringLiteral("0"));
    // No cuts series at all, as a 0 would look like a real count.
    QVERIFY(!cuts.contains(QStringLiteral("Silent")));
    // The range takes over the temporary hash, which so lives through the loop. 10 s is the scrape
    // time-out, and the silent printer is held to it as well.
    for (const auto &[instance, seconds] :
         byInstance(QStringLiteral("scrape_duration_seconds")).asKeyValueRange())
        QVERIFY2(seconds.toDouble() < 10, qPrintable(instance + QLatin1Char(' ') + seconds));
}

// Written out instead of using Qt's macro so that a missing Prometheus ends with the code CTest
// counts as skipped; QSKIP would end the program with 0, a pass.
int main(int argc, char *argv[])
{
    if (prometheusBinary().isEmpty()) {
        std::fputs("prometheus is not installed (Debian's prometheus package): skipped\n", stdout);
        return kSkipped;
    }
    QCoreApplication application(argc, argv);
    // Created after the application object, which its network member needs, and so destroyed
    // before it, when the services still running are stopped.
    TestCliPrometheus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cli_prometheus.moc"
