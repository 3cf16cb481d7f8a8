// serve's multi-target side: /probe within each scrape's deadline, /targets
// for service discovery, /metrics within its deadline next to a printer that
// answers status but no counter request.

#include "http_message.h"
#include "scrape_deadline.h"
#include "tst_cli_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace clitest;

namespace {

constexpr int kTimeoutMs = 500;
// The silent printer's time-out is far longer than any scrape here may take,
// and than the test waits for an answer: an answer at all can only come
// from the scrape's deadline.
constexpr int kSilentTimeoutMs = 8000;
// It also exceeds 1.5 s, the largest budget that a request reaching the silent printer gets in
// these tests, so serve has room to answer.
constexpr int kAnswerMs = 5000;

// Takes the first line that begins with the series, so the labels must be given in the order serve
// writes them. No such line gives nullopt, while a value that is not a number reads as 0.
std::optional<double> sampleValue(const QByteArray &metrics, const QString &series)
{
    for (const QByteArray &line : metrics.split('\n')) {
        const QString text = QString::fromUtf8(line);
        // The blank ends the series name: asking for odomira_probe_success cannot match a longer
        // name with the same beginning, and HELP and TYPE lines begin with a hash sign.
        if (text.startsWith(series + u' '))
            return text.mid(series.size() + 1).toDouble();
    }
    return std::nullopt;
}

struct Answer
{
    int status = 0; // 0: none within kAnswerMs
    QByteArray contentType;
    QByteArray body;
};

} // namespace

class TestCliProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs scrapeBudget once for each row that scrapeBudget_data adds, and the other pairs
    // below work alike.
    void scrapeBudget_data();
    void scrapeBudget();

    void probeAnswersWithinItsDeadline_data();
    void probeAnswersWithinItsDeadline();
    void probeRefusesATargetNotInTheDeviceFile_data();
    void probeRefusesATargetNotInTheDeviceFile();
    void metricsKeepsTheGoodPrintersNextToASilentOne();
    void debugPageShowsTheBytesAndTheLandingPageLinksIt();
    void targetsListEveryPrinterWithItsLabels();
    void probeAndMetricsPassPromtool();

private:
    Answer get(const QString &path, const QByteArray &scrapeTimeout = {});

    // Declared first and so destroyed last: the directory outlives the processes started with
    // files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<PrinterSimProcess> m_good;
    std::unique_ptr<PrinterSimProcess> m_silent;
    std::unique_ptr<PrinterSimProcess> m_noId;
    QProcess m_serve;
    // Kept as the text startServe returns; an empty string counts as a failed start.
    QString m_port;
    QNetworkAccessManager m_network;
};

// The simulators start first because the device file needs their links, and serve needs the device
// file. A failed check here makes Qt Test pass over all the test functions.
void TestCliProbe::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The seeded state gives the counters known values, which the tests recompute with seed().
    m_good = std::make_unique<PrinterSimProcess>(
        seededStateArguments(m_dir.filePath(QStringLiteral("good.ini"))));
    m_silent = std::make_unique<PrinterSimProcess>(QStringList{"--fault", "silent"});
    // A model that knows no printer ID request.
    m_noId = std::make_unique<PrinterSimProcess>(
        QStringList{"--maker", "", "--model", "", "--firmware", "", "--serial", ""});
    QVERIFY(m_good->port() && m_silent->port() && m_noId->port());
    // Each arg() call fills the lowest markers left: the first takes %1 and %2, the next %3, the
    // last %4. An empty %4 leaves a blank line in place of the labels.
    const QString entry = QStringLiteral("[%1]\nlink = %2\ntimeout_ms = %3\n%4\n");
    const QString devices = m_dir.filePath(QStringLiteral("devices.ini"));
    // The labels of Good come back in targetsListEveryPrinterWithItsLabels, so the two must change
    // together.
    QVERIFY(writeFile(
        devices,
        (entry.arg("Good", m_good->link()).arg(kTimeoutMs).arg("labels = shop=north, till=1") +
         entry.arg("Silent", m_silent->link()).arg(kSilentTimeoutMs).arg(QString()) +
         entry.arg("NoId", m_noId->link()).arg(kTimeoutMs).arg(QString()))
            .toUtf8()));
    m_port = startServe(m_serve, devices);
    QVERIFY(!m_port.isEmpty());
}

void TestCliProbe::cleanupTestCase()
{
    // Without a running process processId() is 0, and kill() with 0 would signal the test's own
    // process group.
    if (m_serve.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_serve.processId()), SIGTERM);
        // Waiting here lets serve finish before the simulators it talks to are destroyed with the
        // members.
        m_serve.waitForFinished(30000);
    }
}

// Blocks in an event loop until the reply is finished or kAnswerMs has passed. An HTTP error such
// as 400 is still an answer, with its status and body; a connection that fails leaves no status
// attribute, which reads as 0.
Answer TestCliProbe::get(const QString &path, const QByteArray &scrapeTimeout)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port, path)));
    // Left out rather than sent empty, so that such a request exercises the default time-out.
    if (!scrapeTimeout.isEmpty())
        request.setRawHeader("X-Prometheus-Scrape-Timeout-Seconds", scrapeTimeout);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    // Creating the spy after the request loses nothing, as the reply finishes only once the event
    // loop runs.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(kAnswerMs))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
}

void TestCliProbe::scrapeBudget_data()
{
    QTest::addColumn<QByteArray>("header"); // empty: none
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("budget");

    // Without the header 10 s are assumed: 10 - 0.5 = 9.5.
    QTest::newRow("no header: 10 s less the offset") << QByteArray() << 0.5 << 9.5;
    QTest::newRow("the scrape's time-out less the offset") << QByteArray("2") << 0.5 << 1.5;
    QTest::newRow("fractions and blanks") << QByteArray(" 0.75 ") << 0.25 << 0.5;
    QTest::newRow("no offset") << QByteArray("3") << 0.0 << 3.0;
    // 0.4 - 0.5 would be negative, so the budget is half the time-out instead: 0.4 / 2 = 0.2.
    QTest::newRow("an offset that leaves nothing: half the time-out")
        << QByteArray("0.4") << 0.5 << 0.2;
    QTest::newRow("not a number: the default") << QByteArray("soon") << 0.5 << 9.5;
    QTest::newRow("negative: the default") << QByteArray("-3") << 0.5 << 9.5;
    // This one parses as a number, yet its size makes it fall back to 10 s, and the offset still
    // comes off: 9.5.
    QTest::newRow("beyond an hour: the default") << QByteArray("1e9") << 0.5 << 9.5;
}

void TestCliProbe::scrapeBudget()
{
    QFETCH(QByteArray, header);
    QFETCH(double, offset);
    QFETCH(double, budget);
    HttpRequest request;
    // The request is built by hand, so the name is given in lower case here; get() sends it in
    // mixed case through the real server.
    if (!header.isEmpty())
        request.headers << qMakePair(QByteArray("x-prometheus-scrape-timeout-seconds"), header);
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in the subtraction
    // does no harm.
    QCOMPARE(scrapeBudgetSeconds(request, offset), budget);
}

void TestCliProbe::probeAnswersWithinItsDeadline_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("scrapeTimeout");
    // The header less half a second, as serve runs here without an offset of its own: 3 gives 2.5,
    // and 0.8 gives 0.3.
    QTest::addColumn<double>("budget");
    QTest::addColumn<bool>("success");

    QTest::newRow("good printer, no header") << "Good" << QByteArray() << 9.5 << true;
    QTest::newRow("good printer, with the header") << "Good" << QByteArray("3") << 2.5 << true;
    QTest::newRow("target matched without regard to case") << "gOOD" << QByteArray() << 9.5 << true;
    QTest::newRow("printer without printer ID requests")
        << "NoId" << QByteArray("3") << 2.5 << true;
    QTest::newRow("silent printer: failure in time") << "Silent" << QByteArray("2") << 1.5 << false;
    QTest::newRow("silent printer, header shorter than its time-out")
        << "Silent" << QByteArray("0.8") << 0.3 << false;
}

void TestCliProbe::probeAnswersWithinItsDeadline()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, scrapeTimeout);
    QFETCH(double, budget);
    QFETCH(bool, success);
    const Answer answer = get(QStringLiteral("/probe?target=") + target, scrapeTimeout);
    // A failed probe is also answered with 200; the failure shows only in odomira_probe_success.
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.contentType.startsWith("text/plain; version=0.0.4"));
    const QByteArray &m = answer.body;
    // A missing sample is nullopt, which differs from 0.0, so it cannot pass for a reported
    // failure.
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_probe_success")), success ? 1.0 : 0.0);
    // With -1 for a missing sample the difference is at least 1.3, far beyond the tolerance.
    QVERIFY(qAbs(sampleValue(m, QStringLiteral("odomira_probe_timeout_seconds")).value_or(-1) -
                 budget) < 1e-9);
    QVERIFY(sampleValue(m, QStringLiteral("odomira_probe_duration_seconds")).value_or(-1) >= 0);
    // The label carries the spelling of the device file, not that of the request: gOOD must come
    // back as Good.
    const QString name =
        target.compare(u"good", Qt::CaseInsensitive) == 0 ? QStringLiteral("Good") : target;
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_up{printer=\"%1\"}").arg(name)),
             success ? 1.0 : 0.0);
    // That printer's series only.
    for (const QByteArray &line : m.split('\n')) {
        // Comments and the probe's own samples have no printer label and are passed over.
        if (line.contains("printer=\""))
            QVERIFY2(line.contains("printer=\"" + name.toUtf8() + "\""), line.constData());
    }
    if (name == u"Good") {
        QCOMPARE(sampleValue(m, QStringLiteral("odomira_cuts_total{printer=\"Good\"}")),
                 double(seed(178)));
        QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_info{printer=\"Good\",maker="
                                               "\"Odomira\",model=\"Virtual Printer\",firmware="
                                               "\"1.0\",serial=\"VP0000001\"}")),
                 1.0);
    } else if (name == u"NoId") {
        // A printer that gives no identity keeps its info sample, with empty labels, and its probe
        // counts as a success.
        QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_info{printer=\"NoId\",maker=\"\","
                                               "model=\"\",firmware=\"\",serial=\"\"}")),
                 1.0);
    } else {
        // The brace limits the check to samples, so a HELP or TYPE line naming the metric would
        // not fail it.
        QVERIFY(!m.contains("odomira_cuts_total{"));
    }
}

void TestCliProbe::probeRefusesATargetNotInTheDeviceFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("unknown target")
        << "/probe?target=Till99" << QByteArray("unknown target \"Till99\"");
    // An absent parameter and an empty one must give the same message.
    QTest::newRow("no target") << "/probe" << QByteArray("target parameter is missing");
    QTest::newRow("empty target") << "/probe?target=" << QByteArray("target parameter is missing");
}

void TestCliProbe::probeRefusesATargetNotInTheDeviceFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, reason);
    const Answer answer = get(path);
    QCOMPARE(answer.status, 400);
    QVERIFY2(answer.body.contains(reason), answer.body.constData());
    // One newline in all: the reason is a single line.
    QCOMPARE(answer.body.count('\n'), 1);
}

void TestCliProbe::metricsKeepsTheGoodPrintersNextToASilentOne()
{
    // All three printers share this one 2 s scrape, so the silent one must not use up the others'
    // answers.
    const Answer answer = get(QStringLiteral("/metrics"), "2");
    QCOMPARE(answer.status, 200);
    const QByteArray &m = answer.body;
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_up{printer=\"Good\"}")), 1.0);
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_up{printer=\"NoId\"}")), 1.0);
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_up{printer=\"Silent\"}")), 0.0);
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_cuts_total{printer=\"Good\"}")),
             double(seed(178)));
    // The series has to be absent, not 0: Prometheus would take a drop to 0 as a counter reset.
    QVERIFY(!m.contains("odomira_cuts_total{printer=\"Silent\"}"));
}

void TestCliProbe::debugPageShowsTheBytesAndTheLandingPageLinksIt()
{
    const Answer debug = get(QStringLiteral("/probe?target=Good&debug=true"));
    QCOMPARE(debug.status, 200);
    QVERIFY(debug.contentType.startsWith("text/plain"));
    const QByteArray &text = debug.body;
    QVERIFY2(text.startsWith("Logs of the probe:\n"), text.constData());
    // The bytes exchanged: the identity asked at Claim and a counter request.
    QVERIFY2(text.contains("> 1d 49 42 1d 72 01"), text.constData());
    QVERIFY2(text.contains("< 5f 4f 64 6f 6d 69 72 61 00"), text.constData());
    QVERIFY2(text.contains("> 1d 67 32 00"), text.constData());
    QVERIFY(text.contains("probe succeeded"));
    // The heading must come after some log text, hence an index above 0. Searching only from there
    // keeps a log line from standing in for the metric.
    const qsizetype metrics = text.indexOf("\n\nMetrics that would have been returned:\n");
    QVERIFY(metrics > 0);
    QCOMPARE(sampleValue(text.mid(metrics), QStringLiteral("odomira_probe_success")), 1.0);

    const Answer landing = get(QStringLiteral("/"));
    QCOMPARE(landing.status, 200);
    // The dot does not match a line break, so the link must be on the same line as the name's
    // cell; the lazy match takes the first link after it.
    static const QRegularExpression link(
        QStringLiteral("<td>Good</td>.*?href=\"(/logs\\?id=\\d+)\""));
    const auto match = link.match(QString::fromUtf8(landing.body));
    QVERIFY2(match.hasMatch(), landing.body.constData());
    // The captured text is already a path with its query, so it goes to get() unchanged.
    const Answer stored = get(match.captured(1));
    QCOMPARE(stored.status, 200);
    QVERIFY(stored.body.startsWith("Logs of the probe:\n"));
    QVERIFY(stored.body.contains("probe of Good begins"));
    // An ID that no probe was stored under is answered with 404, not with an empty log.
    QCOMPARE(get(QStringLiteral("/logs?id=999999")).status, 404);
}

void TestCliProbe::targetsListEveryPrinterWithItsLabels()
{
    const Answer answer = get(QStringLiteral("/targets"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/json"));
    QJsonParseError error;
    // Text that is not JSON yields an empty array here, and the check of the error then reports
    // why.
    const QJsonArray groups = QJsonDocument::fromJson(answer.body, &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QStringList seen;
    for (const QJsonValue &group : groups) {
        const QJsonObject object = group.toObject();
        const QJsonArray targets = object.value(u"targets").toArray();
        // One group for each printer, since in service discovery the labels belong to a group and
        // not to a single target.
        QCOMPARE(targets.size(), 1);
        QVERIFY(object.value(u"labels").isObject());
        seen << targets.first().toString();
        if (seen.last() == u"Good")
            QCOMPARE(object.value(u"labels").toObject(),
                     (QJsonObject{{"shop", "north"}, {"till", "1"}}));
        else
            QVERIFY(object.value(u"labels").toObject().isEmpty());
    }
    // Sorted by name: in the device file Silent stands before NoId. The outer parentheses keep the
    // macro from splitting the list at its commas.
    QCOMPARE(seen, (QStringList{"Good", "NoId", "Silent"}));
}

void TestCliProbe::probeAndMetricsPassPromtool()
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool (Debian's prometheus package) is not installed");
    for (const QString &path :
         {QStringLiteral("/probe?target=Good"), QStringLiteral("/probe?target=Silent"),
          QStringLiteral("/metrics")}) {
        // A time-out of 1 s leaves the silent printer a short budget, so the output of a failed
        // probe is checked too.
        const Answer answer = get(path, "1");
        QCOMPARE(answer.status, 200);
        QProcess check;
        check.start(promtool, {"check", "metrics"});
        check.write(answer.body);
        // promtool reads its input to the end, so it would wait on without this.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0,
                 qPrintable(path + QStringLiteral(": ") +
                            QString::fromUtf8(check.readAllStandardOutput() +
                                              check.readAllStandardError())));
    }
}

QTEST_GUILESS_MAIN(TestCliProbe)
#include "tst_cli_probe.moc"
