#include "counter_catalogue.h"
#include "counter_operations.h"
#include "information_box.h"
#include "pos_printer.h"
#include "printer_control.h"
#include "printer_sim_process.h"
#include "printer_start.h"
#include "virtual_printer_state.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Every printer fault against every click, the way the program meets them:
// tools/printer-sim on a loopback port, a device file naming it, our POS
// printer service, the printer start-up and the three counter operations.
// A row holds when the click ends in time, shows and prints only the
// printer's true values or "n/a", and lets the user see what went wrong.

namespace {

constexpr int kTimeoutMs = 300;
// Long enough for a printer at 100 baud to answer the status request at Claim
// (3 bytes in, 1 out: 400 ms), too short for a counter exchange (6 in, 9 out).
constexpr int kSlowLinkTimeoutMs = 1000;
// A printer whose every answer comes late, but within its time-out, by more
// than a status reserve would leave.
constexpr int kLateTimeoutMs = 600;
constexpr int kLateWithinMs = 500;
// Process start, scheduling and sanitizer builds; a hang overshoots it by far.
constexpr int kMarginMs = 1500;
constexpr qint64 kMsPerHour = 3600 * 1000;
constexpr int32_t kHoursCode = 70;
constexpr int kReportPrintCalls = 21;

enum class Click { View, Reset, Report };
enum class Expect {
    TrueValues,     // the fault leaves the replies readable: true values, no error
    FailureVisible, // a "Printer Error" naming a code (a view may show "n/a" alone)
    PrintRefused,   // true values read, nothing printed, one "Print failed" naming E_EXTENDED
};

const QString kUnavailable = QString::fromLatin1(kUnavailableCounterValue);

// Each counter starts far from every other one, so that a stale, truncated or
// misrouted reply can never pass for the right value.
uint32_t initialValue(int32_t code)
{
    return 7000000u + uint32_t(code) * 10000u + 1u;
}

QList<int32_t> allCodes()
{
    QList<int32_t> codes;
    for (const CounterInfo &info : CounterCatalogue)
        codes << info.resettableCode << info.nonResettableCode;
    return codes;
}

bool isHoursCode(int32_t code)
{
    return code % kLifeTimeCodeOffset == kHoursCode;
}

VirtualPrinterState initialState()
{
    VirtualPrinterState state;
    for (const int32_t code : allCodes()) {
        // A minute past the hour: no row runs long enough to tick the hours on.
        if (isHoursCode(code))
            state.operatingMs.insert(code, qint64(initialValue(code)) * kMsPerHour + 60000);
        else
            state.counters.insert(code, initialValue(code));
    }
    return state;
}

uint32_t valueIn(const VirtualPrinterState &state, int32_t code)
{
    if (isHoursCode(code))
        return uint32_t(state.operatingMs.value(code) / kMsPerHour);
    return state.counters.value(code);
}

class RecordingBox : public InformationBox
{
public:
    QStringList shown;
    void show(const QString &title, const QString &text) override { shown << title + '|' + text; }
};

// Passes every call on to the service and keeps what was sent for printing.
class PrintRecorder : public PrinterControl
{
public:
    explicit PrintRecorder(PrinterControl &service) : m_service(service) {}

    struct Print
    {
        QString data;
        int32_t result;
    };
    QList<Print> prints;

    int32_t Open(const QString &name) override { return m_service.Open(name); }
    int32_t Claim(int32_t timeoutMs) override { return m_service.Claim(timeoutMs); }
    int32_t SetDeviceEnabled(bool enabled) override { return m_service.SetDeviceEnabled(enabled); }
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override
    {
        return m_service.DirectIO(command, data, text);
    }
    int32_t PrintNormal(int32_t station, const QString &data) override
    {
        const int32_t result = m_service.PrintNormal(station, data);
        prints.append({data, result});
        return result;
    }
    bool CapRecPapercut() override { return m_service.CapRecPapercut(); }
    int32_t RecLinesToPaperCut() override { return m_service.RecLinesToPaperCut(); }
    int32_t Release() override { return m_service.Release(); }
    int32_t Close() override { return m_service.Close(); }

private:
    PrinterControl &m_service;
};

// The simulator serves hosts in turn and works through each one's bytes
// before the next; once a new host is answered, every earlier connection's
// print data has been taken, as it would have been by a printer left on.
void waitForEarlierHosts(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    if (!probe.waitForConnected(1000))
        return;
    probe.write(QByteArray::fromHex("100401"));
    QElapsedTimer clock;
    clock.start();
    while (probe.bytesAvailable() == 0 && clock.elapsed() < 3000)
        probe.waitForReadyRead(100);
    probe.disconnectFromHost();
}

// A loopback port that nobody listens on.
quint16 refusingPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::optional<VirtualPrinterState> readState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeVirtualPrinterState(file.readAll(), nullptr);
}

bool isErrorNamingCode(const QString &message, const QString &prefix)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\w+) failed on Printer1\\. Error = ( \\d+|-\\d+)$"));
    const auto match = pattern.match(message);
    return match.hasMatch() && match.captured(1) == prefix &&
           match.captured(2).trimmed().toInt() != 0;
}

// The value after a report line's label, without the line ending(s).
QString reportValue(const QString &line)
{
    QString value = line.mid(CounterCatalogue[0].reportLabel.size());
    while (value.endsWith(QLatin1String("\r\n")))
        value.chop(2);
    return value;
}

// What the printer really holds, as far as a click can have seen it.
struct Truth
{
    bool printerThere = true;
    VirtualPrinterState before;
    VirtualPrinterState after;

    // A read before the click printed anything must give the start value.
    bool fitsStart(int32_t code, const QString &shown) const
    {
        return shown == kUnavailable ||
               (printerThere && shown == QString::number(valueIn(before, code)));
    }
    // A read after lines were printed may see their characters and feeds.
    bool fitsRun(int32_t code, const QString &shown) const
    {
        if (shown == kUnavailable)
            return true;
        bool ok = false;
        const uint value = shown.toUInt(&ok);
        return printerThere && ok && shown == QString::number(value) &&
               value >= valueIn(before, code) && value <= valueIn(after, code);
    }
};

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void faultAgainstClick_data();
    void faultAgainstClick();
    void printerLateOnceGivesLaterClicksTheirValues();
    void cleanupTestCase();

private:
    bool checkView(const ViewResult &result, const Truth &truth, Expect expect);
    bool checkReset(const std::optional<QString> &error, const Truth &truth, Expect expect);
    bool checkReport(const std::optional<QString> &error, const PrintRecorder &recorder,
                     const QString &receipt, const Truth &truth, Expect expect, bool whole);

    int m_cases = 0;
    int m_held = 0;
};

void TestFaultMatrix::faultAgainstClick_data()
{
    QTest::addColumn<bool>("listening"); // false: nobody listens on the printer's port
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("idleMs"); // the printer is left alone this long before the click
    QTest::addColumn<Click>("click");
    QTest::addColumn<int>("boundInTimeouts"); // the click ends within this many time-outs + margin
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<bool>("reportWhole"); // every report line and the cut come out, n/a or not

    const QString late = QString::number(2 * kTimeoutMs);
    struct Bound
    {
        Expect expect;
        int timeouts; // plus kMarginMs
    };
    struct Fault
    {
        const char *name;
        bool listening;
        QStringList arguments;
        int timeoutMs;
        Bound view, reset, report;
        int idleMs = 0;
        bool reportWhole = true;
    };
    const Expect fails = Expect::FailureVisible;
    const Expect holds = Expect::TrueValues;
    // Bounds: a counter request the printer is silent on while it answers
    // status costs one time-out, and the rest of the click fails at once (two,
    // from a printer that answers no 1D 72 01: one silence alone is a counter
    // the model lacks); one it says it lacks (its answer to 1D 72 01 comes
    // with no reply before it) costs none; a broken reply is noticed once the
    // line has gone quiet for a tenth of one; a link that failed makes the rest
    // of the click fail at once.
    const Fault faults[] = {
        {"no reply, marker answered",
         true,
         {"--fault", "noreply"},
         kTimeoutMs,
         {fails, 1},
         {fails, 1},
         {fails, 1}},
        {"silent, no marker either",
         true,
         {"--fault", "silent"},
         kTimeoutMs,
         {fails, 2},
         {fails, 2},
         {fails, 2}},
        {"garbage", true, {"--fault", "garbage"}, kTimeoutMs, {fails, 1}, {fails, 3}, {fails, 3}},
        {"no terminator",
         true,
         {"--fault", "noterminator"},
         kTimeoutMs,
         {fails, 1},
         {fails, 3},
         {fails, 3}},
        {"1 MiB reply",
         true,
         {"--fault", "oversized"},
         kTimeoutMs,
         {fails, 1},
         {fails, 3},
         {fails, 3}},
        {"reply late but within the time-out",
         true,
         {"--fault", "late", "--late-ms", QString::number(kLateWithinMs)},
         kLateTimeoutMs,
         {holds, 2},
         {holds, 9},
         {holds, 18}},
        {"reply after the time-out",
         true,
         {"--fault", "late", "--late-ms", late},
         kTimeoutMs,
         {fails, 1},
         {fails, 1},
         {fails, 1}},
        {"first reply after the time-out",
         true,
         {"--fault", "late_once", "--late-ms", late},
         kTimeoutMs,
         {fails, 2},
         {fails, 2},
         {fails, 2}},
        {"connection refused", false, {}, kTimeoutMs, {fails, 1}, {fails, 1}, {fails, 1}, 0, false},
        {"dropped mid-reply",
         true,
         {"--fault", "drop"},
         kTimeoutMs,
         {fails, 1},
         {fails, 1},
         {fails, 1},
         0,
         false},
        {"closed as the first counter request comes",
         true,
         {"--fault", "drop_once"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {holds, 1}},
        {"one byte every 100 ms",
         true,
         {"--baud", "100"},
         kSlowLinkTimeoutMs,
         {fails, 2},
         {fails, 2},
         {fails, 2},
         0,
         false},
        {"status before the reply",
         true,
         {"--fault", "status"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {holds, 1}},
        {"XOFF inside the reply",
         true,
         {"--fault", "xoff"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {holds, 1}},
        {"roll paper ended",
         true,
         {"--fault", "paper_out"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {Expect::PrintRefused, 1},
         0,
         false},
        {"cover open",
         true,
         {"--fault", "cover_open"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {Expect::PrintRefused, 1},
         0,
         false},
        {"roll paper near its end",
         true,
         {"--fault", "paper_low"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {holds, 1}},
        {"idle connection dropped",
         true,
         {"--idle-close", "0.2"},
         kTimeoutMs,
         {holds, 1},
         {holds, 3},
         {holds, 1},
         600},
    };
    for (const Fault &fault : faults) {
        const auto row = [&](const char *click) -> QTestData & {
            return QTest::addRow("%s: %s", fault.name, click)
                   << fault.listening << fault.arguments << fault.timeoutMs << fault.idleMs;
        };
        row("view") << Click::View << fault.view.timeouts << fault.view.expect << false;
        row("reset") << Click::Reset << fault.reset.timeouts << fault.reset.expect << false;
        row("report") << Click::Report << fault.report.timeouts << fault.report.expect
                      << fault.reportWhole;
    }
}

void TestFaultMatrix::faultAgainstClick()
{
    QFETCH(bool, listening);
    QFETCH(QStringList, simArguments);
    QFETCH(int, timeoutMs);
    QFETCH(int, idleMs);
    QFETCH(Click, click);
    QFETCH(int, boundInTimeouts);
    QFETCH(Expect, expect);
    QFETCH(bool, reportWhole);
    ++m_cases;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("counters.ini"));
    Truth truth;
    truth.printerThere = listening;
    truth.before = initialState();
    QVERIFY(writeFile(stateFile, encodeVirtualPrinterState(truth.before)));

    std::optional<PrinterSimProcess> sim;
    quint16 port = 0;
    if (truth.printerThere) {
        sim.emplace(QStringList{"--state", stateFile} + simArguments);
        port = sim->port();
    } else {
        port = refusingPort();
    }
    QVERIFY2(port != 0, "printer-sim did not say where it listens");

    const QString devices = dir.filePath(QStringLiteral("devices.ini"));
    QVERIFY(writeFile(devices, QStringLiteral("[Printer1]\nlink = socket://127.0.0.1:%1\n"
                                              "timeout_ms = %2\nlines_to_cut = 4\n")
                                   .arg(port)
                                   .arg(timeoutMs)
                                   .toUtf8()));
    qputenv("ODOMIRA_DEVICES", devices.toLocal8Bit());

    PosPrinter service;
    PrintRecorder printer(service);
    RecordingBox box;
    StartPrinter(printer, box);
    QVERIFY2(truth.printerThere || !box.shown.isEmpty(),
             "start-up without a printer showed no error");
    if (expect == Expect::TrueValues || expect == Expect::PrintRefused)
        QVERIFY2(box.shown.isEmpty(), qPrintable(box.shown.join(u'\n')));
    QThread::msleep(idleMs);

    ViewResult view;
    std::optional<QString> error;
    QElapsedTimer clock;
    clock.start();
    switch (click) {
    case Click::View:
        view = viewCounters(printer, QString(CounterCatalogue[1].listLabel),
                            QString(CounterCatalogue[2].listLabel));
        break;
    case Click::Reset:
        error = resetCounters(printer);
        break;
    case Click::Report:
        error = printCounterReport(printer);
        break;
    }
    const qint64 tookMs = clock.elapsed();
    StopPrinter(printer);

    const qint64 boundMs = qint64(boundInTimeouts) * timeoutMs + kMarginMs;
    QVERIFY2(
        tookMs <= boundMs,
        qPrintable(QStringLiteral("the click took %1 ms, bound %2 ms").arg(tookMs).arg(boundMs)));

    QString receipt;
    if (sim) {
        waitForEarlierHosts(sim->port()); // ends it as a printer is switched off
        QVERIFY2(sim->stop() == 0, "printer-sim did not end cleanly");
        receipt = sim->receipts();
        const auto after = readState(stateFile);
        QVERIFY2(after, "printer-sim left no readable state");
        truth.after = *after;
    }

    switch (click) {
    case Click::View:
        QVERIFY(checkView(view, truth, expect));
        break;
    case Click::Reset:
        QVERIFY(checkReset(error, truth, expect));
        break;
    case Click::Report:
        QVERIFY(checkReport(error, printer, receipt, truth, expect, reportWhole));
        break;
    }
    ++m_held;
}

bool TestFaultMatrix::checkView(const ViewResult &result, const Truth &truth, Expect expect)
{
    const QString text1 = result.text1.value_or(QStringLiteral("<unset>"));
    const QString text2 = result.text2.value_or(QStringLiteral("<unset>"));
    const QString error = result.errorMessage.value_or(QString());
    const auto explain = [&](const char *why) {
        qWarning("%s: Text1 \"%s\", Text2 \"%s\", error \"%s\"", why, qPrintable(text1),
                 qPrintable(text2), qPrintable(error));
        return false;
    };
    if (!truth.fitsStart(CounterCatalogue[1].resettableCode, text1) ||
        !truth.fitsStart(CounterCatalogue[2].nonResettableCode, text2))
        return explain("a value box shows a number the printer does not hold");
    if (result.errorMessage && !isErrorNamingCode(error, QStringLiteral("Read")))
        return explain("the error names no result code");
    const bool unavailable = text1 == kUnavailable || text2 == kUnavailable;
    if (expect == Expect::TrueValues && (unavailable || result.errorMessage))
        return explain("readable replies did not show as the true values");
    if (expect == Expect::FailureVisible && !unavailable && !result.errorMessage)
        return explain("the failure is not visible");
    return true;
}

bool TestFaultMatrix::checkReset(const std::optional<QString> &error, const Truth &truth,
                                 Expect expect)
{
    const auto explain = [&](const QString &why) {
        qWarning("%s; error \"%s\"", qPrintable(why), qPrintable(error.value_or(QString())));
        return false;
    };
    if (error && !isErrorNamingCode(*error, QStringLiteral("Reset")))
        return explain(QStringLiteral("the error names no result code"));
    if (expect == Expect::TrueValues && error)
        return explain(QStringLiteral("a reset the printer took was reported failed"));
    if (expect == Expect::FailureVisible && !error)
        return explain(QStringLiteral("the failure is not shown in a box"));
    if (!truth.printerThere)
        return error ? true
                     : explain(QStringLiteral("a reset without a printer was reported done"));
    for (const CounterInfo &info : CounterCatalogue) {
        const uint32_t before = valueIn(truth.before, info.resettableCode);
        const uint32_t after = valueIn(truth.after, info.resettableCode);
        if (after != 0 && after != before)
            return explain(QStringLiteral("counter %1 went from %2 to %3")
                               .arg(info.resettableCode)
                               .arg(before)
                               .arg(after));
        if (after != 0 && !error)
            return explain(QStringLiteral("counter %1 was not cleared, yet no error")
                               .arg(info.resettableCode));
        if (valueIn(truth.after, info.nonResettableCode) !=
            valueIn(truth.before, info.nonResettableCode))
            return explain(
                QStringLiteral("life-time counter %1 changed").arg(info.nonResettableCode));
    }
    return true;
}

bool TestFaultMatrix::checkReport(const std::optional<QString> &error,
                                  const PrintRecorder &recorder, const QString &receipt,
                                  const Truth &truth, Expect expect, bool whole)
{
    const auto explain = [&](const QString &why) {
        qWarning("%s; error \"%s\"; receipt:\n%s", qPrintable(why),
                 qPrintable(error.value_or(QString())), qPrintable(receipt));
        return false;
    };
    if (recorder.prints.size() != kReportPrintCalls)
        return explain(QStringLiteral("%1 lines sent, not %2")
                           .arg(recorder.prints.size())
                           .arg(kReportPrintCalls));
    if (error && !isErrorNamingCode(*error, QStringLiteral("Read")) &&
        !isErrorNamingCode(*error, QStringLiteral("Print")))
        return explain(QStringLiteral("the error names no result code"));

    // Calls 1 to 9 carry the resettable block, 11 to 19 the life-time block.
    QStringList counterLines;
    bool unavailable = false;
    bool allPrinted = true;
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const CounterInfo &info = CounterCatalogue[row];
        const PrintRecorder::Print &first = recorder.prints[qsizetype(row) + 1];
        const PrintRecorder::Print &second = recorder.prints[qsizetype(row) + 11];
        const QString resettable = reportValue(first.data);
        const QString lifeTime = reportValue(second.data);
        if (!truth.fitsStart(info.resettableCode, resettable) ||
            !truth.fitsRun(info.nonResettableCode, lifeTime))
            return explain(
                QStringLiteral("\"%1\" printed as %2 and %3, which the printer does not hold")
                    .arg(QString(info.reportLabel).trimmed(), resettable, lifeTime));
        unavailable = unavailable || resettable == kUnavailable || lifeTime == kUnavailable;
        counterLines << QString(info.reportLabel) + resettable;
        counterLines << QString(info.reportLabel) + lifeTime;
    }
    for (const PrintRecorder::Print &print : recorder.prints)
        allPrinted = allPrinted && print.result == OPOS_SUCCESS;

    // What came out of the printer is exactly what was sent, or nothing.
    QStringList onPaper;
    for (const QString &line : receipt.split(QLatin1Char('\n'))) {
        for (const CounterInfo &info : CounterCatalogue) {
            if (line.startsWith(info.reportLabel))
                onPaper << line.trimmed();
        }
    }
    for (const QString &line : onPaper) {
        if (!counterLines.contains(line))
            return explain(
                QStringLiteral("\"%1\" came out of the printer but was not sent").arg(line));
    }
    const bool cut = receipt.contains(QLatin1String(" cut "));
    if (!error && (!allPrinted || onPaper.size() != counterLines.size() || !cut))
        return explain(QStringLiteral("a report that did not come out whole was reported done"));
    if (expect == Expect::TrueValues && (error || unavailable))
        return explain(QStringLiteral("readable replies did not print as the true values"));
    if (expect == Expect::FailureVisible && !error)
        return explain(QStringLiteral("the failure is not shown in a box"));
    if (whole && (onPaper.size() != counterLines.size() || !cut))
        return explain(QStringLiteral("the report did not come out whole"));
    if (expect == Expect::PrintRefused) {
        if (unavailable)
            return explain(QStringLiteral("counters the printer answered printed as n/a"));
        if (!error ||
            *error != printerErrorText(QStringLiteral("Print failed on Printer1. Error = "),
                                       OPOS_E_EXTENDED))
            return explain(QStringLiteral("the report did not end in one E_EXTENDED print box"));
        if (!onPaper.isEmpty() || cut)
            return explain(
                QStringLiteral("a printer without paper or with its cover open printed"));
    }
    return true;
}

// One reply after its time-out: that click fails, and every later one, with
// a user's pause between, shows and prints the printer's true values.
void TestFaultMatrix::printerLateOnceGivesLaterClicksTheirValues()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("counters.ini"));
    const VirtualPrinterState before = initialState();
    QVERIFY(writeFile(stateFile, encodeVirtualPrinterState(before)));
    PrinterSimProcess sim({"--state", stateFile, "--fault", "late_once", "--late-ms",
                           QString::number(2 * kTimeoutMs)});
    QVERIFY(sim.port() != 0);
    const QString devices = dir.filePath(QStringLiteral("devices.ini"));
    QVERIFY(writeFile(devices, QStringLiteral("[Printer1]\nlink = socket://127.0.0.1:%1\n"
                                              "timeout_ms = %2\n")
                                   .arg(sim.port())
                                   .arg(kTimeoutMs)
                                   .toUtf8()));
    qputenv("ODOMIRA_DEVICES", devices.toLocal8Bit());
    PosPrinter service;
    RecordingBox box;
    StartPrinter(service, box);
    QVERIFY2(box.shown.isEmpty(), qPrintable(box.shown.join(u'\n')));

    const QString resettable = QString(CounterCatalogue[1].listLabel);
    const QString lifeTime = QString(CounterCatalogue[2].listLabel);
    QVERIFY(viewCounters(service, resettable, lifeTime).errorMessage.has_value());
    for (int click = 0; click < 3; ++click) {
        QThread::msleep(300); // the user's pause between clicks
        const ViewResult view = viewCounters(service, resettable, lifeTime);
        QVERIFY2(!view.errorMessage, qPrintable(view.errorMessage.value_or(QString())));
        QCOMPARE(view.text1,
                 QString::number(valueIn(before, CounterCatalogue[1].resettableCode)));
        QCOMPARE(view.text2,
                 QString::number(valueIn(before, CounterCatalogue[2].nonResettableCode)));
    }
    QThread::msleep(300);
    const std::optional<QString> error = printCounterReport(service);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    StopPrinter(service);
    waitForEarlierHosts(sim.port());
    QCOMPARE(sim.stop(), 0);
    const QString receipt = sim.receipts();
    for (const CounterInfo &info : CounterCatalogue) {
        QVERIFY2(receipt.contains(QString(info.reportLabel) +
                                  QString::number(valueIn(before, info.resettableCode))),
                 qPrintable(receipt));
    }
    QVERIFY(receipt.contains(QLatin1String(" cut ")));
}

void TestFaultMatrix::cleanupTestCase()
{
    qInfo("fault matrix: %d of %d cases hold", m_held, m_cases);
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
