#include "tst_cli_fixture.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// The fleet page in a real browser: headless Chromium loads /printers and
// /printers/NAME from a serve in front of printer-sims, with a history the
// test recorded under faketime. The DOM must hold a row per printer, soonest
// due first, the due dates worked out here, and a hostile model name as
// text; a printer that stopped answering since the history recorded it
// shows its parts and counters from then. The screenshot must show something.

using namespace clitest;

namespace {

constexpr int kTimeoutMs = 500;
constexpr int kResettableCuts = 50;
constexpr int kLifeTimeCuts = 178;
const char kHostileModel[] = "<script>document.title='owned'</script>";

QString chromium()
{
    const QString configured = qEnvironmentVariable("ODOMIRA_CHROMIUM");
    if (!configured.isEmpty())
        return configured;
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Chromium as a test runs it: headless, offline, a profile of its own.
QByteArray runChromium(const QStringList &what, const QString &profile, QString *errors)
{
    QStringList arguments{"--headless",
                          "--disable-gpu",
                          "--disable-quic",
                          "--no-first-run",
                          "--disable-background-networking",
                          "--disable-component-update",
                          "--disable-sync",
                          "--user-data-dir=" + profile};
    if (::geteuid() == 0)
        arguments << "--no-sandbox"; // Chromium refuses root otherwise
    QProcess browser;
    browser.start(chromium(), arguments + what);
    if (!browser.waitForFinished(90000)) {
        browser.kill();
        browser.waitForFinished();
    }
    *errors = QString::fromLocal8Bit(browser.readAllStandardError());
    return browser.readAllStandardOutput();
}

// faketime runs the program as a child of its own and, ended itself, leaves
// that child running: so the child is ended, and faketime follows it.
void endChildOfFaketime(const QProcess &faketime, int signal)
{
    const qint64 pid = faketime.processId();
    if (pid <= 0)
        return;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &child : children.readAll().split(' ')) {
        if (const int id = child.trimmed().toInt(); id > 0)
            ::kill(id, signal);
    }
}

} // namespace

class TestFleetBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fleetPageInChromium();
};

void TestFleetBrowser::initTestCase()
{
    if (chromium().isEmpty())
        QSKIP("needs Chromium (Debian's chromium; or ODOMIRA_CHROMIUM)");
    if (QStandardPaths::findExecutable("faketime").isEmpty())
        QSKIP("needs faketime");
}

void TestFleetBrowser::fleetPageInChromium()
{
    QTemporaryDir dir;
    const double cuts = seed(kLifeTimeCuts);
    // Zulu is due in 98 days, Alpha in 998: the date orders them, not the name.
    PrinterSimProcess soon(QStringList{"--serial", "SOON-1"} +
                           seededStateArguments(dir.filePath("soon.ini")));
    PrinterSimProcess later(QStringList{"--serial", "LATER-1"} +
                            seededStateArguments(dir.filePath("later.ini")));
    PrinterSimProcess hostile(QStringList{"--model", kHostileModel} +
                              seededStateArguments(dir.filePath("hostile.ini"), 7));
    // Recorded on the first two days, hung when serve reads it (it keeps its
    // port, so no other test's printer can answer there).
    PrinterSimProcess gone(QStringList{"--serial", "GONE-1"} +
                           seededStateArguments(dir.filePath("gone.ini")));
    QVERIFY(soon.isListening() && later.isListening() && hostile.isListening() &&
            gone.isListening());
    const QString devices = dir.filePath("devices.ini");
    const QString rated = QStringLiteral("rated_cuts = %1\n");
    QVERIFY(writeFile(
        devices,
        QStringLiteral("[Zulu-Soon]\nlink = %1\ntimeout_ms = %4\nlabels = shop=north, till=1\n%5"
                       "[Alpha-Later]\nlink = %2\ntimeout_ms = %4\nlabels = shop=south\n%6"
                       "[Bravo-Hostile]\nlink = %3\ntimeout_ms = %4\n"
                       "[Charlie-Down]\nlink = socket://127.0.0.1:%7\ntimeout_ms = %4\n%5"
                       "[Delta-Gone]\nlink = %8\ntimeout_ms = %4\n%9")
            .arg(soon.link(), later.link(), hostile.link())
            .arg(kTimeoutMs)
            .arg(rated.arg(cuts + 100, 0, 'f', 0), rated.arg(cuts + 1000, 0, 'f', 0))
            .arg(refusingPort())
            .arg(gone.link(), rated.arg(cuts + 300, 0, 'f', 0))
            .toUtf8()));
    const QString history = dir.filePath("history.sqlite");
    // The dates below need every good printer's reading on both days; a
    // loaded machine misses a 500 ms time-out now and then, so a day whose
    // reading missed one is read again.
    const auto readAll = [](const QByteArray &out) {
        for (const char *name : {"Zulu-Soon", "Alpha-Later", "Bravo-Hostile", "Delta-Gone"}) {
            const QRegularExpression ok(QStringLiteral("^%1: ok").arg(QLatin1String(name)),
                                        QRegularExpression::MultilineOption);
            if (!ok.match(QString::fromUtf8(out)).hasMatch())
                return false;
        }
        return true;
    };
    // The first day half a minute early: faketime's clock runs from each
    // start, and a slower first run must not bring the two readings closer
    // than the day a fit needs (the printer gone has no third).
    for (const char *day : {"2027-03-01 09:59:30", "2027-03-02 10:00:00"}) {
        bool everyPrinterRead = false;
        for (int attempt = 0; attempt < 3 && !everyPrinterRead; ++attempt) {
            const CliRun read = runCliAt(day, {"read", "--record", "--history", history}, devices);
            QVERIFY2(read.exitCode == 1, read.err.constData()); // Charlie-Down fails
            everyPrinterRead = readAll(read.out);
            if (!everyPrinterRead)
                qInfo("%s: a printer was not read, reading again:\n%s", day, read.out.constData());
        }
        QVERIFY2(everyPrinterRead, day);
        QCOMPARE(runCli({"report", "Zulu-Soon"}, devices).exitCode, 0);
        QCOMPARE(runCli({"report", "Alpha-Later"}, devices).exitCode, 0);
        QCOMPARE(runCli({"report", "Delta-Gone"}, devices).exitCode, 0);
    }
    gone.pause();
    // serve on the third day: one cut a day.
    QProcess serve;
    serve.setProcessEnvironment(faketimeEnvironment(devices));
    const auto killServe = qScopeGuard([&serve] { endChildOfFaketime(serve, SIGKILL); });
    serve.start("faketime", {"2027-03-03 10:00:00", ODOMIRA_CLI_PATH, "serve", "--listen",
                             "127.0.0.1:0", "--history", history});
    QVERIFY(serve.waitForReadyRead(20000));
    const QString port = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)")
                             .match(serve.readLine())
                             .captured(1);
    QVERIFY(!port.isEmpty());
    const QString base = "http://127.0.0.1:" + port;

    QString errors;
    const QString page = QString::fromUtf8(
        runChromium({"--dump-dom", base + "/printers"}, dir.filePath("profile"), &errors));
    QVERIFY2(page.contains("<table id=\"printers\">"), qPrintable(errors));
    static const QRegularExpression rowName(
        "<tr class=\"printer\"><td><a href=\"/printers/[^\"]*\">([^<]*)</a>");
    QStringList order;
    for (const QRegularExpressionMatch &match : rowName.globalMatch(page))
        order << match.captured(1);
    QCOMPARE(order, (QStringList{"Zulu-Soon", "Delta-Gone", "Alpha-Later", "Bravo-Hostile",
                                 "Charlie-Down"}));
    // Worked out here: 98 and 998 cuts left at one cut a day from 2027-03-03,
    // and for the printer gone, 299 from its last reading on 2027-03-02.
    const QDate third(2027, 3, 3);
    QVERIFY(page.contains("<time>" + third.addDays(98).toString(Qt::ISODate) + "</time>"));
    QVERIFY(page.contains("<time>" + third.addDays(998).toString(Qt::ISODate) + "</time>"));
    const QString goneRow =
        QRegularExpression("<tr class=\"printer\"><td><a href=\"/printers/Delta-Gone\">.*?</tr>")
            .match(page)
            .captured(0);
    QVERIFY2(
        goneRow.contains(QRegularExpression("<span class=\"down\">down</span>: [^<]*E_TIMEOUT")),
        qPrintable(goneRow));
    QVERIFY2(goneRow.contains(QRegularExpression("as read <time>2027-03-02T10:00:\\d\\dZ</time>")),
             qPrintable(goneRow));
    QVERIFY(goneRow.contains("<meter"));
    QVERIFY(goneRow.contains("GONE-1"));
    QVERIFY(goneRow.contains("<time>" + QDate(2027, 3, 2).addDays(299).toString(Qt::ISODate) +
                             "</time>"));
    // The model is text on the page, never an element, and ran nothing.
    QVERIFY(page.contains("&lt;script&gt;document.title='owned'&lt;/script&gt;"));
    QVERIFY(!page.contains("<script"));
    QVERIFY(!page.contains("owned</title>"));
    QVERIFY(page.contains("shop=north"));
    QVERIFY(page.contains("E_NOHARDWARE"));

    const QString detail = QString::fromUtf8(runChromium(
        {"--dump-dom", base + "/printers/Zulu-Soon"}, dir.filePath("profile"), &errors));
    QVERIFY2(detail.contains("<table id=\"counters\">"), qPrintable(errors));
    QCOMPARE(detail.count("<polyline"), 9); // each life-time counter over the days recorded
    QVERIFY2(detail.contains(">2027-03-01<") && detail.contains(">2027-03-02<"),
             detail.toUtf8().constData());

    // The printer gone: its counters as the history's reading of the second
    // day has them (one receipt a day since the seed), marked as such, and
    // why it is down now.
    const QString goneDetail = QString::fromUtf8(runChromium(
        {"--dump-dom", base + "/printers/Delta-Gone"}, dir.filePath("profile"), &errors));
    QVERIFY2(goneDetail.contains("<table id=\"counters\">"), qPrintable(errors));
    QVERIFY2(goneDetail.contains(QStringLiteral("<tr><td>autocutter operations</td><td>%1</td>"
                                                "<td>%2</td></tr>")
                                     .arg(seed(kResettableCuts) + 1)
                                     .arg(seed(kLifeTimeCuts) + 1)),
             qPrintable(goneDetail));
    QVERIFY(goneDetail.contains(
        QRegularExpression("Counters as read <time>2027-03-02T10:00:\\d\\dZ</time>")));
    QVERIFY(goneDetail.contains(
        QRegularExpression("<span class=\"down\">down</span>: [^<]*E_TIMEOUT")));
    QVERIFY(!goneDetail.contains("n/a</td><td>n/a"));
    // A printer never read well has no counters to show, and says so.
    const QString downDetail = QString::fromUtf8(runChromium(
        {"--dump-dom", base + "/printers/Charlie-Down"}, dir.filePath("profile"), &errors));
    QVERIFY2(downDetail.contains("never been read"), qPrintable(downDetail));
    QVERIFY(downDetail.contains("<tr><td>autocutter operations</td><td>n/a</td><td>n/a</td></tr>"));
    QVERIFY(downDetail.contains("E_NOHARDWARE"));

    const QString shot = dir.filePath("printers.png");
    runChromium({"--screenshot=" + shot, "--window-size=1400,540", base + "/printers"},
                dir.filePath("profile"), &errors);
    const QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(errors));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    // ODOMIRA_FLEET_SCREENSHOT=FILE keeps it, for the README.
    if (const QString keep = qEnvironmentVariable("ODOMIRA_FLEET_SCREENSHOT"); !keep.isEmpty()) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(shot, keep));
    }
    endChildOfFaketime(serve, SIGTERM);
    QVERIFY(serve.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(TestFleetBrowser)
#include "tst_fleet_browser.moc"
