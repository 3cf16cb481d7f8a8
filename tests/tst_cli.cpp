/*
 * Runs the built command-line program against seeded simulator processes and checks its exit
 * status, stdout, stderr and the printers' state afterwards; a few tests call the parsing, wear,
 * metrics, worker and change-tracking code directly instead. initTestCase starts the shared
 * simulators and writes the shared device files, so it has to succeed before the slots that use
 * them. A typical slot writes a device file, runs the program through runCli, a QProcess or
 * OnTerminal, and turns the output back into Parsed records, so that one set of expectations
 * serves text, JSON and CSV. Expected counters come from seed(code), which holds as long as nobody
 * changes a shared simulator; tests that clear counters or swap printers therefore start
 * simulators of their own.
 */
#include "command_line.h"
#include "counter_names.h"
#include "counter_operations.h"
#include "metrics_format.h"
#include "pos_printer.h"
#include "printer_changes.h"
#include "pty_printer.h"
#include "tst_cli_fixture.h"
#include "wear.h"
#include "worker_pool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// odomira-cli as a script or a technician runs it: the real program against
// real printer-sim processes, one healthy, one a smaller model, one that
// answers garbage and one that is not there at all.

using namespace clitest;

namespace {

constexpr int kTimeoutMs = 500;

// One printer's outcome and counters, whatever format they came in; a
// counter that could not be read is an empty string.
struct Parsed
{
    // The defaults describe a printer that was not in the output at all: looking up an absent name
    // in the map yields not ok, code 0, no counters and status "?". A check on such a record fails
    // on its values instead of crashing.
    bool ok = false;
    int code = 0;
    QString reason;
    QMap<QString, QString> values; // "resettable/roll_feed_lines" -> "8480001"
    QString serial;                // empty: not told
    QString status = "?";          // the conditions set, joined by spaces; "?": not known
};

// Parsers and tests both build their map keys here, so the two sides cannot drift apart. The row
// is an index shared by kCounterNames and CounterCatalogue and must be below kCounterCount; it is
// not checked.
QString key(bool lifeTime, std::size_t row)
{
    return (lifeTime ? QStringLiteral("life_time/") : QStringLiteral("resettable/")) +
           kCounterNames[row];
}

// Output that is not valid JSON gives an empty map, which the callers notice when they compare
// names or values. Absent objects need no special case: toObject() of an undefined value is empty,
// so a healthy printer without a failure object ends up with code 0 and an empty reason.
QMap<QString, Parsed> parseJson(const QByteArray &bytes)
{
    QMap<QString, Parsed> printers;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return printers;
    for (const QJsonValue &entry : document.object().value(u"printers").toArray()) {
        const QJsonObject printer = entry.toObject();
        Parsed parsed;
        parsed.ok = printer.value(u"ok").toBool();
        parsed.code = printer.value(u"failure").toObject().value(u"result_code").toInt();
        parsed.reason = printer.value(u"failure").toObject().value(u"reason").toString();
        parsed.serial = printer.value(u"identity").toObject().value(u"serial").toString();
        // The status is replaced if there is an object to read. That keeps "?" (not known) apart
        // from the empty string (known, and no condition set), a difference the tests rely on for
        // Dead and Printer1.
        if (const QJsonValue status = printer.value(u"status"); status.isObject()) {
            QStringList set;
            // Walking kConditionNames instead of the object's own members fixes the order of the
            // joined names, so JSON and CSV give the same string for the same conditions.
            for (const QLatin1String &name : kConditionNames) {
                if (status.toObject().value(name).toBool())
                    set << name;
            }
            parsed.status = set.join(u' ');
        }
        for (const bool lifeTime : {false, true}) {
            const QJsonObject block =
                printer.value(lifeTime ? u"life_time" : u"resettable").toObject();
            for (std::size_t row = 0; row < kCounterCount; ++row) {
                // An explicit null marks a counter that was not read and becomes an empty string,
                // so it cannot be mistaken for a counter that stands at 0. toInteger keeps 64
                // bits, where toInt would give its default for a number beyond 32 bits.
                const QJsonValue value = block.value(kCounterNames[row]);
                parsed.values[key(lifeTime, row)] =
                    value.isNull() ? QString() : QString::number(value.toInteger());
            }
        }
        printers[printer.value(u"printer").toString()] = parsed;
    }
    return printers;
}

// RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote has to be tested before the single one, since its first character
            // alone looks like the end of the quoted part. The extra ++i skips the second quote of
            // the pair, which would otherwise close the field.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            // A row ends at CR LF outside quotes and nowhere else. A lone line feed is taken as
            // cell text, so output with bare line feeds would come back as too few rows and fail
            // the row counts.
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no line break after it. When the text does end in CR LF, both
    // field and row are empty here and no blank row is added, which is why twelve printers and a
    // header count as exactly 13 rows.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

QMap<QString, Parsed> parseCsv(const QByteArray &bytes)
{
    QMap<QString, Parsed> printers;
    const QList<QStringList> rows = readCsv(QString::fromUtf8(bytes));
    if (rows.isEmpty())
        return printers;
    const QStringList header = rows.first();
    for (const QStringList &row : rows.mid(1)) {
        // A row whose width differs from the header's discards everything read so far. A comma or
        // quote that was not escaped properly thus shows up as an empty map, not as values shifted
        // by one column.
        if (row.size() != header.size())
            return {};
        // Finds a cell by its column's name, so the order of the columns does not matter. The name
        // must be in the header: indexOf gives -1 for an absent one, and at() does not accept that
        // index.
        const auto field = [&](const QString &name) { return row.at(header.indexOf(name)); };
        Parsed parsed;
        parsed.ok = field(QStringLiteral("outcome")) == u"ok";
        parsed.code = field(QStringLiteral("result_code")).toInt();
        parsed.reason = field(QStringLiteral("reason"));
        parsed.serial = field(QStringLiteral("serial"));
        // The offline column tells whether the status is known at all: empty means it was not
        // obtained and "?" stays. A known status has a value there, and the conditions that hold
        // are the cells equal to 1.
        if (!field(QStringLiteral("offline")).isEmpty()) {
            QStringList set;
            for (const QLatin1String &name : kConditionNames) {
                if (field(name) == u"1")
                    set << name;
            }
            parsed.status = set.join(u' ');
        }
        for (const bool lifeTime : {false, true}) {
            // This row is a counter index and hides the CSV row of the outer loop. The field
            // lambda still reads the CSV row, because it captured that variable by reference where
            // it was defined.
            for (std::size_t row = 0; row < kCounterCount; ++row)
                parsed.values[key(lifeTime, row)] = field(
                    (lifeTime ? QStringLiteral("life_time_") : QStringLiteral("resettable_")) +
                    kCounterNames[row]);
        }
        printers[field(QStringLiteral("printer"))] = parsed;
    }
    return printers;
}

// Reads the report line by line with two pieces of state: the printer named by the last heading
// and whether the last block title was the life-time one. Counter lines carry neither, so they
// belong to whatever was seen before them and the order of the lines matters.
QMap<QString, Parsed> parseText(const QByteArray &bytes)
{
    // A line such as "Dead: failed (0.1 s): claim failed, error 107 (E_NOHARDWARE): refused" gives
    // the name Dead, the outcome failed, the code 107 and the reason "refused". The part about the
    // error is optional, so an ok line leaves code 0 and no reason. A name containing a space
    // would not match.
    static const QRegularExpression heading(QStringLiteral(
        "^(\\S+): (ok|failed) \\([0-9.]+ s\\)(?:: .* error (\\d+) \\(\\w+\\): (.*))?$"));
    QMap<QString, Parsed> printers;
    QString current;
    bool lifeTime = false;
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n')) {
        if (const auto match = heading.match(line); match.hasMatch()) {
            current = match.captured(1);
            Parsed &parsed = printers[current];
            parsed.ok = match.captured(2) == u"ok";
            parsed.code = match.captured(3).toInt();
            parsed.reason = match.captured(4);
            // Enters all keys as unread before any counter line arrives. A failed printer, which
            // shows no counters, then has the same keys with empty values as it has in the JSON
            // and CSV maps.
            for (const bool block : {false, true}) {
                for (std::size_t row = 0; row < kCounterCount; ++row)
                    parsed.values[key(block, row)] = QString();
            }
        } else if (line.startsWith(u"  Printer: ")) {
            // Without a serial number in the line the pattern does not match, captured(1) is
            // empty, and the serial stays "not told".
            static const QRegularExpression serial(QStringLiteral("serial (.*)$"));
            printers[current].serial = serial.match(line).captured(1);
        } else if (line.startsWith(u"  Status: ")) {
            // Ten is the length of the prefix tested above, two spaces and the colon's blank
            // included. The shown words are turned back into condition names: "paper near end,
            // cover open" first becomes "paper_near_end,_cover_open" and then "paper_near_end
            // cover_open". The word ready becomes the empty string, a known status with nothing
            // set.
            const QString shown = line.mid(10);
            printers[current].status =
                shown == u"ready" ? QString()
                                  : QString(shown)
                                        .replace(u' ', u'_')
                                        .replace(QStringLiteral(",_"), QStringLiteral(" "));
        } else if (line.trimmed() == u"Resettable Counters" ||
                   line.trimmed() == u"Non-Resettable Counters") {
            // Both blocks use the same counter labels, so this flag alone decides whether a value
            // is stored under life_time/ or resettable/.
            lifeTime = line.trimmed().startsWith(u"Non");
        } else {
            for (std::size_t row = 0; row < kCounterCount; ++row) {
                // The label has to reach right up to the value, since the rest of the line is
                // taken as it is, without trimming. The text for an unavailable counter is mapped
                // to an empty string, like null in JSON.
                const QString label = QStringLiteral("    ") + CounterCatalogue[row].reportLabel;
                if (line.startsWith(label)) {
                    const QString value = line.mid(label.size());
                    printers[current].values[key(lifeTime, row)] =
                        value == QLatin1String(kUnavailableCounterValue) ? QString() : value;
                }
            }
        }
    }
    return printers;
}

// The value of one sample line in Prometheus's text format; nullopt when absent.
std::optional<double> sampleValue(const QByteArray &metrics, const QString &series)
{
    // Compares text, not label sets: the series must be written with its labels in the order in
    // which the program prints them. The added space ends the match at the full series, so a
    // longer metric name with the same beginning is not taken. A series that is absent gives
    // nullopt and so differs from one whose value is 0.
    for (const QByteArray &line : metrics.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(series + u' '))
            return text.mid(series.size() + 1).toDouble();
    }
    return std::nullopt;
}

// An empty path means that promtool is not on the PATH. The metrics tests look at this after their
// own checks, so those checks run even on a machine without promtool.
QString promtool()
{
    return QStandardPaths::findExecutable(QStringLiteral("promtool"));
}

// promtool's verdict on what it reads from stdin (or on files in arguments).
std::pair<int, QString> runPromtool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(promtool(), arguments);
    process.write(input);
    // promtool reads its input to the end. Without closing the channel it would never see that end
    // and the call would sit out the whole minute.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // Both output streams are joined, so that the caller's failure message shows the complaint
    // whichever stream it went to.
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// Builds a reading in memory, without a printer, for the wear calculation. Values are placed by
// life-time code; a code that is in no catalogue row is dropped without notice, and rows that are
// not named keep their default, an unread counter.
PrinterReading readingWith(const QList<std::pair<int32_t, QString>> &lifeTime,
                           std::optional<RatedLife> rated)
{
    PrinterReading reading;
    reading.name = QStringLiteral("Printer1");
    reading.ratedLife = rated;
    for (const auto &[code, value] : lifeTime) {
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            if (CounterCatalogue[row].nonResettableCode == code)
                reading.lifeTime[row].value = value;
        }
    }
    return reading;
}

// The program with a real pseudo-terminal as its stdin and stderr; stdout
// stays a pipe, as in `odomira-cli read > file` typed at a shell.
class OnTerminal
{
public:
    OnTerminal(const QStringList &arguments, const QString &devices)
    {
        // O_NOCTTY keeps the test process from taking the new terminal as its own controlling
        // terminal; the child is to have it. If any step fails no process is started, and waitFor
        // then returns false and finish -1, so the test fails without a special check.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);
        // ptsname returns a pointer to a buffer it may reuse. The name is copied here, before the
        // fork, and the child works from that copy.
        const QByteArray slaveName = ::ptsname(m_master);
        m_process.setProcessEnvironment(cliEnvironment(devices));
        // Runs in the child between fork and exec, after QProcess has set up its pipes. setsid
        // comes first, because only a session leader without a controlling terminal can acquire
        // one through TIOCSCTTY. The two dup2 calls then put the terminal over stdin and stderr,
        // while stdout remains the pipe that output() reads.
        m_process.setChildProcessModifier([slaveName] {
            ::setsid();
            const int slave = ::open(slaveName.constData(), O_RDWR);
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDERR_FILENO);
        });
        m_process.start(QStringLiteral(ODOMIRA_CLI_PATH), arguments);
    }
    ~OnTerminal()
    {
        // A failed check leaves the test function early, possibly while the program still waits
        // for an answer. Killing it and waiting for its end here keeps it from outliving the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    // Polls, because the master side is non-blocking. It searches everything received so far, so
    // text that arrived before the call counts too, and after a successful read it looks again at
    // once, sleeping only when nothing was waiting.
    bool waitFor(const QByteArray &text, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_screen.contains(text) && clock.elapsed() < timeoutMs) {
            if (!readScreen())
                QTest::qWait(20);
        }
        return m_screen.contains(text);
    }
    // Writes to the master side, so the program receives the bytes as typed keys. The line needs
    // its own line feed, and a partial write counts as a failure.
    bool type(const QByteArray &keys)
    {
        return ::write(m_master, keys.constData(), size_t(keys.size())) == ssize_t(keys.size());
    }
    // The exit status once it has ended, -1 if it did not.
    int finish()
    {
        // A time-out and a crash both come out as -1, which no test expects as a status.
        if (!m_process.waitForFinished(30000))
            return -1;
        // The program may have written its last lines just before it ended. Reading on until
        // nothing comes puts them into m_screen before the caller looks at it.
        while (readScreen()) {
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QByteArray &screen() const { return m_screen; }
    // Reading empties the process's buffer, so a second call returns nothing more; keep the result
    // if it is needed twice.
    QByteArray output() { return m_process.readAllStandardOutput(); }

private:
    // False covers three cases alike: nothing waiting at the moment, the other side closed, and no
    // terminal opened. Callers that must tell them apart have to look at the process instead.
    bool readScreen()
    {
        char chunk[512];
        const ssize_t got = m_master < 0 ? -1 : ::read(m_master, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        m_screen.append(chunk, got);
        return true;
    }

    // Owned by this object and closed in the destructor; -1 as long as no terminal could be
    // opened.
    int m_master = -1;
    QProcess m_process;
    QByteArray m_screen;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase first, and
// skips the rest if that one fails. A slot ending in _data fills a table, and its namesake then
// runs once for each row. The helpers further down are plain private methods, so they are not
// taken for tests.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listenAddress_data();
    void listenAddress();
    void serveDefaultsToLoopbackAndAHundredPrintersAtOnce();
    void exitStatusAndMessages_data();
    void exitStatusAndMessages();

    void listShowsTheFileAndEveryLinkInNaturalOrder();
    void listRefusesAFileThatWouldLoseAPrinter_data();
    void listRefusesAFileThatWouldLoseAPrinter();
    void readGivesEveryPrinterInEachFormat_data();
    void readGivesEveryPrinterInEachFormat();
    void csvAndJsonCarryAwkwardReasons();
    void openFileLimitBoundsThePrintersReachedAtOnce_data();
    void openFileLimitBoundsThePrintersReachedAtOnce();
    void threadsRefusedStillReadEveryPrinter();
    void readShowsEachPrinterOnceThoseBeforeItAreIn();
    void wearFigures_data();
    void wearFigures();

    void metricsPassPromtoolWithTheSimulatorsValues();
    void metricsEscapeLabelValues();
    void metricsOutputReplacesTheFileAtomically();
    void metricsOutputAmongOtherFiles_data();
    void metricsOutputAmongOtherFiles();
    void alertRulesPassPromtool();

    void resetOnATerminalAsksFirst_data();
    void resetOnATerminalAsksFirst();
    void resetClearsOnlyTheResettableCounters();
    void progressGoesToATerminalOnly();
    void reportIsTheWindowsReport();

    void serialPrinterIsReadWithoutNoise();
    void slowPrinterCostsAtMostItsLatencyOrOneTimeOut_data();
    void slowPrinterCostsAtMostItsLatencyOrOneTimeOut();

    void workersRunSideBySideWithinTheirBound_data();
    void workersRunSideBySideWithinTheirBound();
    void serveSharesOneReadingOffTheHttpThread();
    void serveFollowsAnEditedDeviceFile();
    void changedPrinters_data();
    void changedPrinters();
    void serveTellsAnotherPrinterAtTheSameAddress();

private:
    QString writeDevices(const QString &name, const QString &text);

    // Holds the device files and the simulators' state files and is deleted with the object. It is
    // declared before the simulators, so C++ destroys it after them and their files are there as
    // long as they run.
    QTemporaryDir m_dir;
    QStringList seeded(const QString &name, uint32_t offset = 0);

    // Pointers, because the processes are started in initTestCase, where a failure can be
    // reported. Later tests compare the counters of m_full with its seeds, so no test may reset it
    // or print on it.
    std::unique_ptr<PrinterSimProcess> m_full;
    std::unique_ptr<PrinterSimProcess> m_small;
    std::unique_ptr<PrinterSimProcess> m_faulty;
    std::unique_ptr<PrinterSimProcess> m_silent;
    // Paths of the shared device files. m_devices names Printer1, Small, Faulty and Dead;
    // m_badDevices has one good and one unusable entry; m_silentDevices names the simulator that
    // answers no counter request.
    QString m_devices;
    QString m_badDevices;
    QString m_silentDevices;
};

// The name picks the state file, so two simulators alive at once need different names. The offset
// shifts the seeds: a simulator started with 1000 is expected to show seed(code, 1000), which lets
// a test tell two printers apart by their counters.
QStringList TestCli::seeded(const QString &name, uint32_t offset)
{
    return seededStateArguments(m_dir.filePath(name + QStringLiteral("-state.ini")), offset);
}

// Gives an empty path when the file could not be written. A name used again means the same path,
// as with tests that run once per data row, so a file that must last needs a name of its own.
QString TestCli::writeDevices(const QString &name, const QString &text)
{
    const QString path = m_dir.filePath(name);
    return writeFile(path, text.toUtf8()) ? path : QString();
}

void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_full = std::make_unique<PrinterSimProcess>(seeded("full"));
    // A model with four of the counters, no serial number and little paper left. It supplies the
    // cases in which a value is absent or a condition set although the reading succeeds.
    m_small = std::make_unique<PrinterSimProcess>(
        seeded("small") +
        QStringList{"--counters", "20,21,50,70", "--serial", "", "--fault", "paper_low"});
    m_faulty =
        std::make_unique<PrinterSimProcess>(seeded("faulty") + QStringList{"--fault", "garbage"});
    // A port of 0 fails here, before a link to it gets into a device file and causes confusing
    // failures later.
    QVERIFY(m_full->port() && m_small->port() && m_faulty->port());
    // The two-argument arg() fills %1 and %2 in one step, after which the single calls take %3 and
    // %4 in turn. %4 is for further settings lines and may be empty.
    const QString entry = QStringLiteral("[%1]\nlink = %2\ntimeout_ms = %3\n%4\n");
    // Printer1's parts are rated so that each is at a round share of its life.
    const QString rated =
        QStringLiteral("rated_cuts = %1\nrated_head_pulses = %2\nrated_paper_km = %3\n"
                       "line_pitch_mm = 5")
            .arg(2 * seed(178))
            .arg(4 * seed(149))
            .arg(QString::number(2 * seed(148) * 5 / 1e6, 'g', 17));
    // Two of the four printers fail by design, so a command over the whole file exits with 1 while
    // it still delivers the results of Printer1 and Small.
    m_devices = writeDevices(
        QStringLiteral("devices.ini"),
        entry.arg("Printer1", m_full->link()).arg(kTimeoutMs).arg(rated) +
            // The device file names the model's counters; the rest cost no time-out.
            entry.arg("Small", m_small->link()).arg(kTimeoutMs).arg("counters = 20, 21, 50, 70") +
            entry.arg("Faulty", m_faulty->link()).arg(kTimeoutMs).arg(QString()) +
            entry.arg("Dead", QStringLiteral("socket://127.0.0.1:%1").arg(refusingPort()))
                .arg(kTimeoutMs)
                .arg(QString()));
    // After the C++ escapes, the file holds a quoted value with escaped quotes inside; read back
    // it is 1,5 "cuts". It is no number, and it contains both characters that CSV has to quote,
    // which csvAndJsonCarryAwkwardReasons builds on.
    m_badDevices =
        writeDevices(QStringLiteral("bad.ini"),
                     entry.arg("Printer1", m_full->link()).arg(kTimeoutMs).arg(QString()) +
                         entry.arg("Bad", m_full->link())
                             .arg(kTimeoutMs)
                             .arg("rated_cuts = \"1,5 \\\"cuts\\\"\""));
    // Answers status but no counter request: on a short time-out, for speed.
    m_silent =
        std::make_unique<PrinterSimProcess>(seeded("silent") + QStringList{"--fault", "noreply"});
    QVERIFY(m_silent->port());
    // 200 ms instead of kTimeoutMs: the tests on this printer have to sit through its time-outs.
    m_silentDevices = writeDevices(QStringLiteral("silent.ini"),
                                   entry.arg("Silent", m_silent->link()).arg(200).arg(QString()));
    QVERIFY(!m_devices.isEmpty() && !m_badDevices.isEmpty() && !m_silentDevices.isEmpty());
}

void TestCli::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("address and port") << "0.0.0.0:9464"
                                      << "0.0.0.0" << 9464;
    QTest::newRow("port alone is every interface") << ":9100"
                                                   << "any" << 9100;
    QTest::newRow("a port without its colon") << "19464"
                                              << "" << 0;
    QTest::newRow("localhost is loopback") << "localhost:80"
                                           << "127.0.0.1" << 80;
    QTest::newRow("IPv6 in brackets") << "[::1]:9464"
                                      << "::1" << 9464;
    // The text is in itself a valid IPv6 address, so without brackets there is no telling where
    // the address ends and the port begins.
    QTest::newRow("IPv6 without brackets") << "::1:9464"
                                           << "" << 0;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0;
    // One more than 65535, the largest port that fits in 16 bits.
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0;
    QTest::newRow("host name") << "printers.example:9464"
                               << "" << 0;
}

void TestCli::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsedAddress;
    quint16 parsedPort = 0;
    const bool ok = parseListenAddress(text, &parsedAddress, &parsedPort);
    // An empty expected address marks a row that must be refused, so this one comparison covers
    // both outcomes; the parsed values are looked at only after a success.
    QCOMPARE(ok, !address.isEmpty());
    if (ok) {
        // "any" is this table's own word for QHostAddress::Any. It needs the special case because
        // QHostAddress cannot parse it from text.
        QCOMPARE(parsedAddress,
                 address == u"any" ? QHostAddress(QHostAddress::Any) : QHostAddress(address));
        QCOMPARE(int(parsedPort), port);
    }
}

// Parses the command line in process and starts no server. The options are tested for presence
// first, since the lines after that dereference them. The number of jobs is checked as a lower
// bound, so the default may be raised without touching this test.
void TestCli::serveDefaultsToLoopbackAndAHundredPrintersAtOnce()
{
    const ParsedCommandLine parsed = parseCommandLine({"odomira-cli", "serve"});
    QVERIFY(parsed.options);
    QCOMPARE(parsed.options->command, Command::Serve);
    QCOMPARE(parsed.options->listen.size(), 1);
    QCOMPARE(parsed.options->listen.first().address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(parsed.options->listen.first().port, quint16(9464));
    QVERIFY(parsed.options->jobs >= 100);
    QVERIFY(parsed.options->names.isEmpty());
}

void TestCli::exitStatusAndMessages_data()
{
    // In this table 0 means that all went well, 1 that a printer failed, and 2 that the command
    // line or the device file was refused. Patterns that begin with ^ and end in \n$ describe the
    // whole of stderr: as .+ does not cross a line break, a second message would fail them. The
    // others look for a phrase anywhere.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("devices"); // main, bad, silent or missing
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrPattern"); // empty: stderr stays empty

    const QString none;
    QTest::newRow("list") << QStringList{"list"} << "main" << 0 << none;
    // The device file spells the name Printer1: names are matched without regard to case.
    QTest::newRow("one healthy printer") << QStringList{"read", "printer1"} << "main" << 0 << none;
    QTest::newRow("a model lacking counters is no failure")
        << QStringList{"read", "Small"} << "main" << 0 << none;
    QTest::newRow("garbage names the printer, the step, the code and why")
        << QStringList{"read", "Printer1", "Faulty"} << "main" << 1
        << "^odomira-cli: Faulty: read counter \\d+ failed, error 111 \\(E_FAILURE\\): .+\n$";
    QTest::newRow("a printer that is not there")
        << QStringList{"metrics", "Dead"} << "main" << 1
        << "^odomira-cli: Dead: claim failed, error 107 \\(E_NOHARDWARE\\): .+\n$";
    QTest::newRow("a printer that answers no counter request has failed")
        << QStringList{"read", "Silent"} << "silent" << 1
        << "^odomira-cli: Silent: read failed, error 106 \\(E_ILLEGAL\\): the printer answered no "
           "counter request\n$";
    QTest::newRow("nor does a reset that it answers in no way succeed")
        << QStringList{"reset", "Silent", "--yes"} << "silent" << 1
        << "^odomira-cli: Silent: reset failed, error 106 \\(E_ILLEGAL\\): the printer answered no "
           "reset\n$";
    QTest::newRow("a name not in the file")
        << QStringList{"read", "Nobody"} << "main" << 2 << "has no printer 'Nobody'";
    QTest::newRow("names and --all")
        << QStringList{"read", "Printer1", "--all"} << "main" << 2 << "names or --all";
    QTest::newRow("unknown format")
        << QStringList{"read", "--format", "xml"} << "main" << 2 << "text, json or csv";
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << "main" << 2 << "unknown command";
    QTest::newRow("no command") << QStringList{} << "main" << 2 << "no command";
    QTest::newRow("report on two printers")
        << QStringList{"report", "Printer1", "Small"} << "main" << 2 << "exactly one";
    QTest::newRow("option of another command")
        << QStringList{"metrics", "--yes"} << "main" << 2 << "--yes does not go";
    QTest::newRow("no jobs") << QStringList{"read", "--jobs", "0"} << "main" << 2 << "--jobs";
    // runCli gives the program no terminal to ask on, so the question that
    // resetOnATerminalAsksFirst answers cannot be put, and the command is refused before anything
    // is cleared.
    QTest::newRow("reset without a terminal needs --yes")
        << QStringList{"reset", "Printer1"} << "main" << 2 << "give --yes";
    QTest::newRow("no device file") << QStringList{"read"} << "missing" << 2 << "does not exist";
    QTest::newRow("list names an unusable entry")
        << QStringList{"list"} << "bad" << 2 << "Bad: unusable: .*rated_cuts";
    // The same file that makes list exit with 2 gives 1 here: Bad fails at open with its own
    // message, and Printer1 is still read.
    QTest::newRow("an unusable entry fails that printer alone")
        << QStringList{"read", "--all"} << "bad" << 1
        << "^odomira-cli: Bad: open failed, error 104 \\(E_NOSERVICE\\): .*rated_cuts '1,5 "
           "\"cuts\"'.*\n$";
    QTest::newRow("help") << QStringList{"--help"} << "main" << 0 << none;
    QTest::newRow("version") << QStringList{"--version"} << "main" << 0 << none;
}

void TestCli::exitStatusAndMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, devices);
    QFETCH(int, status);
    QFETCH(QString, stderrPattern);
    // The last choice is a path in the temporary folder that no test writes, which is the case of
    // an absent device file.
    const QString file = devices == u"main"     ? m_devices
                         : devices == u"bad"    ? m_badDevices
                         : devices == u"silent" ? m_silentDevices
                                                : m_dir.filePath(QStringLiteral("missing.ini"));
    const CliRun run = runCli(arguments, file);
    const QString err = QString::fromUtf8(run.err);
    // QVERIFY2 in place of QCOMPARE, so that a wrong exit status is reported together with the
    // stderr that explains it.
    QVERIFY2(run.exitCode == status,
             qPrintable(QStringLiteral("exit %1, stderr: %2").arg(run.exitCode).arg(err)));
    if (stderrPattern.isEmpty())
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(QRegularExpression(stderrPattern).match(err).hasMatch(), qPrintable(err));
    // Nothing but results on stdout: a failed run leaves no half output there.
    if (status == 2)
        QVERIFY2(run.out.isEmpty() || arguments == QStringList{"list"}, run.out.constData());
    if (arguments == QStringList{"--version"})
        QVERIFY(run.out.startsWith("odomira-cli "));
}

void TestCli::listShowsTheFileAndEveryLinkInNaturalOrder()
{
    // Natural order compares digits as numbers and ignores case: Till2, till3, Till10. Plain
    // character order would put Till10 before Till2 and the lower-case till3 last. The names are
    // padded to the longest one, Till10, plus two blanks. The link with a comma stands in quotes
    // in the file and is listed without them.
    const QString devices = writeDevices(
        QStringLiteral("list.ini"),
        QStringLiteral(
            "[Till10]\nlink = socket://till10.example\n[till3]\nlink = serial:/dev/ttyS0\n"
            "[Till2]\nlink = \"virtual:?counters=20,21\"\n"));
    const CliRun run = runCli({"list"}, devices);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("device file: %1\n"
                                                        "Till2   virtual:?counters=20,21\n"
                                                        "till3   serial:/dev/ttyS0\n"
                                                        "Till10  socket://till10.example\n")
                                             .arg(devices));
}

void TestCli::listRefusesAFileThatWouldLoseAPrinter_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    const QByteArray till1 = "[Till1]\nlink = socket://till1.example\n";
    QTest::newRow("[General]") << till1 + "[General]\nlink = socket://till2.example\n"
                               << "line 3: \"[General]\" names no printer";
    QTest::newRow("a group name with a slash")
        << till1 + "[Shop/Till2]\nlink = socket://till2.example\n"
        << "line 3: the group name in \"[Shop/Till2]\" holds '/'";
    // 1 << 20 is 1,048,576 line feeds, exactly 1 MiB; the entry in front of them takes the file
    // over the limit.
    QTest::newRow("over 1 MiB") << till1 + QByteArray(1 << 20, '\n')
                                << "is larger than a device file may be";
}

void TestCli::listRefusesAFileThatWouldLoseAPrinter()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    // The row's tag becomes part of the file name, so a tag in this table must not contain a
    // slash.
    const QString devices = writeDevices(QStringLiteral("list-%1.ini").arg(QTest::currentDataTag()),
                                         QString::fromUtf8(text));
    const CliRun run = runCli({"list"}, devices);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    QVERIFY2(run.out.isEmpty(), run.out.constData());
}

void TestCli::readGivesEveryPrinterInEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("json") << "json";
    QTest::newRow("csv") << "csv";
}

void TestCli::readGivesEveryPrinterInEachFormat()
{
    QFETCH(QString, format);
    const CliRun run = runCli({"read", "--all", "--format", format}, m_devices);
    QCOMPARE(run.exitCode, 1); // Faulty and Dead
    const QMap<QString, Parsed> printers = format == u"json"  ? parseJson(run.out)
                                           : format == u"csv" ? parseCsv(run.out)
                                                              : parseText(run.out);
    // keys() of a QMap comes sorted, so the order of the output plays no part here. Output that
    // could not be parsed gives an empty map and stops the test at this line.
    QCOMPARE(printers.keys(), (QStringList{"Dead", "Faulty", "Printer1", "Small"}));

    // The codes are those of the resettable counters. The same list decides the life-time block
    // too, because a model that has a counter has both of its forms; hence the lookup by
    // resettableCode in both passes.
    const QList<int32_t> smallModel{20, 21, 50, 70};
    for (const bool lifeTime : {false, true}) {
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            const CounterInfo &info = CounterCatalogue[row];
            const int32_t code = lifeTime ? info.nonResettableCode : info.resettableCode;
            const QString k = key(lifeTime, row);
            const QString value = QString::number(seed(code));
            QCOMPARE(printers["Printer1"].values.value(k), value);
            QCOMPARE(printers["Small"].values.value(k),
                     smallModel.contains(info.resettableCode) ? value : QString());
            QCOMPARE(printers["Faulty"].values.value(k), QString());
            QCOMPARE(printers["Dead"].values.value(k), QString());
        }
    }
    QVERIFY(printers["Printer1"].ok);
    QVERIFY(printers["Small"].ok);
    // Who each is, and its state; Small has no serial number and runs low on paper.
    QCOMPARE(printers["Printer1"].serial, QStringLiteral("VP0000001"));
    // An empty status means known and without any condition, unlike the "?" expected of Dead
    // below, whose status was never obtained.
    QCOMPARE(printers["Printer1"].status, QString());
    QCOMPARE(printers["Small"].serial, QString());
    QCOMPARE(printers["Small"].status, QStringLiteral("paper_near_end"));
    QCOMPARE(printers["Dead"].serial, QString());
    QCOMPARE(printers["Dead"].status, QStringLiteral("?"));
    QVERIFY(!printers["Faulty"].ok);
    QCOMPARE(printers["Faulty"].code, OPOS_E_FAILURE);
    QVERIFY(!printers["Dead"].ok);
    QCOMPARE(printers["Dead"].code, OPOS_E_NOHARDWARE);
    QVERIFY(!printers["Dead"].reason.isEmpty());
}

void TestCli::readShowsEachPrinterOnceThoseBeforeItAreIn()
{
    // Held hangs (stopped) until the test lets it go: Fast's result must be
    // out before then, and Held's after Fast's all the same.
    PrinterSimProcess held(seeded("held"));
    QVERIFY(held.port());
    // Held gets 30 seconds, longer than the 20 seconds the loop below may take. With a shorter
    // time-out Held could fail by itself while the test is still waiting for Fast.
    const QString entry = QStringLiteral("[%1]\nlink = %2\ntimeout_ms = %3\n");
    const QString devices =
        writeDevices(QStringLiteral("held.ini"), entry.arg("Fast", m_full->link()).arg(kTimeoutMs) +
                                                     entry.arg("Held", held.link()).arg(30000));
    // Stopped before the program starts, so Held cannot have answered by the time Fast's row
    // appears.
    held.pause();
    QProcess read;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    read.setProcessEnvironment(environment);
    read.start(QStringLiteral(ODOMIRA_CLI_PATH), {"read", "Fast", "Held", "--format", "csv"});
    QVERIFY(read.waitForStarted());
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    // Gives up at the deadline or when the program ends, whichever comes first. The leading line
    // break in the pattern ties the match to the start of a row after the header.
    while (!out.contains("\r\nFast,ok,") && !deadline.hasExpired() &&
           read.state() == QProcess::Running) {
        read.waitForReadyRead(100);
        out += read.readAllStandardOutput();
    }
    QVERIFY2(out.contains("\r\nFast,ok,"), out.constData());
    // The program still running and Held absent from the output together show that Fast's row was
    // written during the reading and not at its end.
    QCOMPARE(read.state(), QProcess::Running);
    QVERIFY(!out.contains("Held"));
    held.resume();
    QVERIFY(read.waitForFinished(30000));
    out += read.readAllStandardOutput();
    QCOMPARE(read.exitCode(), 0);
    // If Held's row were absent, indexOf would give -1, which is below Fast's position, so the one
    // comparison checks both presence and order. The count after it makes sure that writing in
    // pieces did not repeat the header.
    QVERIFY2(out.indexOf("\r\nHeld,ok,") > out.indexOf("\r\nFast,ok,"), out.constData());
    QCOMPARE(out.count("printer,outcome,"), 1);
}

void TestCli::csvAndJsonCarryAwkwardReasons()
{
    // The bad entry's reason quotes its value, which holds a comma and quotes.
    const CliRun csv = runCli({"read", "--all", "--format", "csv"}, m_badDevices);
    const CliRun json = runCli({"read", "--all", "--format", "json"}, m_badDevices);
    QCOMPARE(csv.exitCode, 1);
    QCOMPARE(json.exitCode, 1);
    const QMap<QString, Parsed> fromCsv = parseCsv(csv.out);
    const QMap<QString, Parsed> fromJson = parseJson(json.out);
    QCOMPARE(fromCsv.keys(), (QStringList{"Bad", "Printer1"}));
    QVERIFY2(fromCsv["Bad"].reason.contains(u"'1,5 \"cuts\"'"), qPrintable(fromCsv["Bad"].reason));
    // Both formats have to give back the identical text, so neither may alter the comma or the
    // quotes in the reason.
    QCOMPARE(fromCsv["Bad"].reason, fromJson["Bad"].reason);
    QCOMPARE(fromCsv["Bad"].code, OPOS_E_NOSERVICE);
    QVERIFY(fromCsv["Printer1"].ok);

    // Python's csv module, as a spreadsheet script would read it, gets the
    // same fields back.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QProcess reader;
    // strict=True makes Python raise an error on malformed CSV, which ends the script with a
    // nonzero status, instead of guessing at the fields. Printing the result as JSON keeps a
    // second CSV step out of the comparison.
    reader.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "rows = list(csv.DictReader(sys.stdin, strict=True))\n"
                                 "print(json.dumps({r['printer']: r['reason'] for r in rows}))")});
    QVERIFY(reader.waitForStarted());
    reader.write(csv.out);
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    const QJsonObject reasons = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    QCOMPARE(reasons.value(u"Bad").toString(), fromJson["Bad"].reason);
    QCOMPARE(reasons.value(u"Printer1").toString(), QString());
}

void TestCli::openFileLimitBoundsThePrintersReachedAtOnce_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<bool>("lowered");

    // With a soft limit of 40 the 12 printers get through without a note because the hard limit
    // leaves room to raise it. At 48 and 48 there is no such room, and the number of jobs has to
    // come down.
    QTest::newRow("the soft limit is raised to the hard one") << 40 << 4096 << "128" << false;
    QTest::newRow("too few even so: --jobs lowered") << 48 << 48 << "128" << true;
    QTest::newRow("few enough printers fit as they are") << 64 << 64 << "2" << false;
    // An empty jobs text leaves the option out, so the note must then name kDefaultJobs as the
    // number it was lowered from.
    QTest::newRow("the default is lowered alike") << 48 << 48 << "" << true;
}

void TestCli::openFileLimitBoundsThePrintersReachedAtOnce()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(QString, jobs);
    QFETCH(bool, lowered);
    QString entries;
    for (int i = 1; i <= 12; ++i)
        entries += QStringLiteral("[V%1]\nlink = virtual:\n").arg(i);
    const QString devices = writeDevices(QStringLiteral("virtual-%1.ini").arg(soft), entries);

    QProcess process;
    process.setProcessEnvironment(cliEnvironment(devices));
    // Runs in the child, so the test process keeps its own limits. The hard limit is set as well,
    // which decides how far the program can raise the soft one.
    process.setChildProcessModifier([soft, hard] {
        const rlimit limit{rlim_t(soft), rlim_t(hard)};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    process.start(QStringLiteral(ODOMIRA_CLI_PATH),
                  QStringList{"read", "--all", "--format", "csv"} +
                      (jobs.isEmpty() ? QStringList() : QStringList{"--jobs", jobs}));
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(readCsv(QString::fromUtf8(process.readAllStandardOutput())).size(), 13);
    // The 48 is part of the pattern, so a row that expects the note must use that limit. The \1 at
    // the end refers back to the first number: the jobs have to be lowered to exactly the count
    // the note says there is room for. How large that count is stays open.
    const QRegularExpression note(
        QStringLiteral("^odomira-cli: the open-file limit \\(48\\) leaves room for (\\d+) "
                       "printers? at once: --jobs lowered from %1 to \\1\n$")
            .arg(jobs.isEmpty() ? QString::number(kDefaultJobs) : jobs));
    if (lowered)
        QVERIFY2(note.match(err).hasMatch(), qPrintable(err)); // once, and nothing else
    else
        QCOMPARE(err, QString());
}

// A user's process limit refuses most worker threads: those that started
// (or the main thread, when none did) read every printer, rather than the
// reading waiting for workers that never ran.
void TestCli::threadsRefusedStillReadEveryPrinter()
{
    // The kernel does not hold root to RLIMIT_NPROC, so the program has to run under another user
    // id, and changing to that id takes root.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to run as a user whose process limit holds");
    QTemporaryDir dir;
    // A QTemporaryDir is accessible to its owner alone. The other user has to enter the folder and
    // read the device file, so this test uses a folder of its own and opens that one, leaving
    // m_dir as it is.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    QString entries;
    for (int i = 1; i <= 12; ++i)
        entries += QStringLiteral("[V%1]\nlink = virtual:\n").arg(i);
    const QString devices = dir.filePath(QStringLiteral("devices.ini"));
    QVERIFY(writeFile(devices, entries.toUtf8()));

    QProcess process;
    process.setProcessEnvironment(cliEnvironment(devices));
    // Set before setpriv starts and inherited across its change of user, where it begins to bite:
    // the limit counts the processes and threads of that user together, so three leave little room
    // for workers.
    process.setChildProcessModifier([] {
        const rlimit limit{3, 3};
        setrlimit(RLIMIT_NPROC, &limit);
    });
    process.start(QStringLiteral("setpriv"),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", ODOMIRA_CLI_PATH, "read",
                   "--all", "--format", "csv"});
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QList<QStringList> rows = readCsv(QString::fromUtf8(process.readAllStandardOutput()));
    QCOMPARE(rows.size(), 13);
    // Checks the outcome column of the rows after the header. value(1) gives an empty text for a
    // row that is too short, which fails the comparison in an orderly way.
    for (const QStringList &row : rows.mid(1))
        QCOMPARE(row.value(1), QStringLiteral("ok"));
}

void TestCli::wearFigures_data()
{
    QTest::addColumn<QString>("lifeTime"); // code=value,...
    QTest::addColumn<double>("ratedCuts"); // 0: not rated
    QTest::addColumn<double>("ratedPaperKm");
    QTest::addColumn<QString>("expected"); // part used-fraction hours-left; ...

    // 250,000 of 1,000,000 cuts is 0.25. If a quarter of the life took 1000 hours, the other three
    // quarters take 1000 * 0.75 / 0.25 = 3000.
    QTest::newRow("a quarter used in 1000 hours leaves 3000")
        << "178=250000,198=1000" << 1e6 << 0.0 << "cutter 0.25 3000";
    // The row sets no line pitch, so the default of RatedLife applies. Half of 8.46 km over
    // 1,000,000 lines is 4.23 mm per line; a different default pitch would change the expected
    // 0.5.
    QTest::newRow("paper length from fed lines and the line pitch")
        << "148=1000000,198=100" << 0.0 << 8.46 << "paper_feed 0.5 100";
    // The hours stop at 0 and do not turn negative, while the used fraction goes on past 1 to show
    // by how much the rating is exceeded.
    QTest::newRow("beyond its rating: no hours left")
        << "178=1500000,198=10" << 1e6 << 0.0 << "cutter 1.5 0";
    // With nothing used there is no rate to extend into the future; the formula would divide by
    // zero. The figure itself is still given, with its hours left open.
    QTest::newRow("never used: hours left unknown") << "178=0,198=10" << 1e6 << 0.0 << "cutter 0 -";
    QTest::newRow("no hours read: hours left unknown")
        << "178=10" << 1e6 << 0.0 << "cutter 1e-05 -";
    QTest::newRow("counter not read: no figure") << "198=10" << 1e6 << 0.0 << "";
    QTest::newRow("nothing rated: no figure") << "178=10,198=10" << 0.0 << 0.0 << "";
}

void TestCli::wearFigures()
{
    QFETCH(QString, lifeTime);
    QFETCH(double, ratedCuts);
    QFETCH(double, ratedPaperKm);
    QFETCH(QString, expected);
    QList<std::pair<int32_t, QString>> values;
    for (const QString &pair : lifeTime.split(u',')) {
        const QStringList parts = pair.split(u'=');
        values.append({parts[0].toInt(), parts[1]});
    }
    // Stays empty when the row rates nothing, which is a different input from a RatedLife whose
    // parts are all unset.
    std::optional<RatedLife> rated;
    if (ratedCuts > 0 || ratedPaperKm > 0) {
        rated = RatedLife{};
        if (ratedCuts > 0)
            rated->cuts = ratedCuts;
        if (ratedPaperKm > 0)
            rated->paperKm = ratedPaperKm;
    }
    QStringList shown;
    // The leading :: is needed: inside this method the plain name would find the test method of
    // the same name and not the function under test.
    for (const WearFigure &figure : ::wearFigures(readingWith(values, rated))) {
        shown << QStringLiteral("%1 %2 %3")
                     .arg(QString(figure.part), QString::number(figure.usedFraction, 'g', 6),
                          figure.hoursLeft ? QString::number(*figure.hoursLeft, 'g', 6)
                                           : QStringLiteral("-"));
    }
    QCOMPARE(shown.join(QStringLiteral("; ")), expected);
}

void TestCli::metricsPassPromtoolWithTheSimulatorsValues()
{
    const CliRun run = runCli({"metrics"}, m_devices);
    // Faulty and Dead make the exit status 1, yet the metrics are complete on stdout, including an
    // up value of 0 for each of the two.
    QCOMPARE(run.exitCode, 1);
    const QByteArray &m = run.out;
    // Writes a series the way the program does, with the printer label first, for example
    // odomira_wear_used_ratio{printer="Printer1",part="cutter"}. sampleValue compares text, so
    // this order matters.
    const auto series = [](const char *name, const QString &printer, const QString &label = {},
                           const QString &value = {}) {
        QString s = QStringLiteral("%1{printer=\"%2\"").arg(QLatin1String(name), printer);
        if (!label.isEmpty())
            s += QStringLiteral(",%1=\"%2\"").arg(label, value);
        return s + u'}';
    };
    QCOMPARE(sampleValue(m, series("odomira_printer_up", "Printer1")), 1.0);
    QCOMPARE(sampleValue(m, series("odomira_printer_up", "Small")), 1.0);
    QCOMPARE(sampleValue(m, series("odomira_printer_up", "Faulty")), 0.0);
    QCOMPARE(sampleValue(m, series("odomira_printer_up", "Dead")), 0.0);
    // A missing series becomes -1 and fails the comparison. The duration is expected even of a
    // printer that could not be reached.
    QVERIFY(sampleValue(m, series("odomira_printer_read_duration_seconds", "Dead")).value_or(-1) >=
            0);
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const CounterInfo &info = CounterCatalogue[row];
        // The printer counts hours, the metric is in seconds: 2 hours have to appear as 7200. The
        // other rows are exported as they are.
        const double scale = row == kHoursRow ? 3600 : 1;
        QCOMPARE(sampleValue(m, counterSeries(row, true, "Printer1")),
                 seed(info.nonResettableCode) * scale);
        QCOMPARE(sampleValue(m, counterSeries(row, false, "Printer1")),
                 seed(info.resettableCode) * scale);
        // A counter that was not read has no series at all.
        const bool onSmall = QList<int32_t>{20, 21, 50, 70}.contains(info.resettableCode);
        QCOMPARE(sampleValue(m, counterSeries(row, true, "Small")).has_value(), onSmall);
        QVERIFY(!sampleValue(m, counterSeries(row, true, "Faulty")));
    }
    // Who each printer is, and its state, where it was reached.
    QCOMPARE(sampleValue(m, QStringLiteral("odomira_printer_info{printer=\"Printer1\",maker="
                                           "\"Odomira\",model=\"Virtual Printer\",firmware="
                                           "\"1.0\",serial=\"VP0000001\"}")),
             1.0);
    QVERIFY(!m.contains("odomira_printer_info{printer=\"Dead\""));
    for (const char *condition : {"paper_near_end", "paper_end", "cover_open", "offline", "error"})
        QCOMPARE(sampleValue(m, series("odomira_printer_status", "Printer1", "condition",
                                       QLatin1String(condition))),
                 0.0);
    QVERIFY(!m.contains("odomira_printer_status{printer=\"Dead\""));
    QVERIFY(!m.contains("odomira_printer_changes_total")); // metrics keeps no history
    QVERIFY(QRegularExpression(
                QStringLiteral("\nodomira_build_info\\{version=\"%1\",revision=\"[0-9a-f]+\","
                               "qt_version=\"6\\.[0-9.]+\"\\} 1\n")
                    .arg(QRegularExpression::escape(QStringLiteral(ODOMIRA_VERSION))))
                .match(QString::fromUtf8(m))
                .hasMatch());
    // The head is at a quarter of its life, so three times the hours run so far remain, and the
    // metric gives them in seconds: 3 * hours * 3600.
    const double hoursSoFar = seed(198);
    QCOMPARE(sampleValue(m, series("odomira_wear_used_ratio", "Printer1", "part", "cutter")), 0.5);
    QCOMPARE(sampleValue(m, series("odomira_wear_used_ratio", "Printer1", "part", "head")), 0.25);
    // The paper figure has gone through a length in kilometres, written as decimal text and read
    // back, so it is compared with a tolerance. The cutter and head ratings are whole multiples of
    // the counters, 2 and 4, and their ratios come out exact.
    QVERIFY(qFuzzyCompare(
        *sampleValue(m, series("odomira_wear_used_ratio", "Printer1", "part", "paper_feed")), 0.5));
    QCOMPARE(sampleValue(
                 m, series("odomira_wear_remaining_operating_seconds", "Printer1", "part", "head")),
             3 * hoursSoFar * 3600);
    QVERIFY(!sampleValue(m, series("odomira_wear_used_ratio", "Small", "part", "cutter")));

    if (promtool().isEmpty())
        QSKIP("promtool (Debian's prometheus package) is not installed");
    const auto [status, output] = runPromtool({"check", "metrics"}, m);
    QVERIFY2(status == 0, qPrintable(output));
}

void TestCli::metricsEscapeLabelValues()
{
    // Formats a reading made up in memory. The name holds the three characters that the text
    // format escapes in a label value; a raw line feed would even split the sample in two, as the
    // format goes by lines.
    PrinterReading reading;
    reading.name = QStringLiteral("Till \"7\" \\ back\nroom");
    reading.lifeTime[0].value = QStringLiteral("12");
    const QByteArray metrics = formatMetrics({reading});
    // Quote, backslash and line feed escaped as the text format says.
    const QByteArray expected = "odomira_printed_characters_total{printer=\"Till \\\"7\\\" \\\\ "
                                "back\\nroom\",station=\"slip\"} 12\n";
    QVERIFY2(metrics.contains(expected), metrics.constData());
    if (promtool().isEmpty())
        QSKIP("promtool (Debian's prometheus package) is not installed");
    const auto [status, output] = runPromtool({"check", "metrics"}, metrics);
    QVERIFY2(status == 0, qPrintable(output));
}

void TestCli::metricsOutputReplacesTheFileAtomically()
{
    const QString folder = m_dir.filePath(QStringLiteral("textfile"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/odomira.prom");
    QVERIFY(writeFile(target, "old\n"));
    // The inode number identifies the file itself, not its name. As the old file still exists
    // while the new one is being written, the two numbers cannot coincide, so a different one
    // afterwards proves a replacement rather than a write in place.
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    QCOMPARE(runCli({"metrics", "Printer1", "--output", target}, m_devices).exitCode, 0);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.startsWith("# HELP odomira_printer_up"));
    QCOMPARE(sampleValue(written, QStringLiteral("odomira_printer_up{printer=\"Printer1\"}")), 1.0);
    // A new file renamed over the old one: a reader has the old or the new, whole.
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    QVERIFY(before.st_ino != after.st_ino);
    // With the target as the one file in the folder, no temporary file was left behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"odomira.prom"});

}

void TestCli::metricsOutputAmongOtherFiles_data()
{
    // What is beside or at FILE before the run, and what must be there after.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QStringList>("kept");    // names beside FILE that stay
    QTest::addColumn<QStringList>("removed"); // names beside FILE that go
    QTest::addColumn<int>("exitCode");
    const QStringList none;
    QTest::newRow("a symbolic link at FILE") << "link" << QStringList{"victim"} << none << 0;
    QTest::newRow("a temporary file a killed run left")
        << "left" << none << QStringList{"odomira.prom.odomira-tmp-Kd93Lq"} << 0;
    // Names that come close to a leftover of the program, which is the target's name,
    // ".odomira-tmp-" and six letters or digits. They lack the marker, have four characters at the
    // end, have a punctuation mark among the six, belong to another target, or fit the pattern but
    // are a directory. None of them may be deleted.
    QTest::newRow("the user's own files beside it")
        << "mine"
        << QStringList{"odomira.prom.backup", "odomira.prom.2026ab", "odomira.prom.odomira-tmp-Kd93",
                       "odomira.prom.odomira-tmp-Kd93L!", "other.prom.odomira-tmp-Kd93Lq",
                       "odomira.prom.odomira-tmp-Dir123"}
        << none << 0;
    // The same kind of name as the leftover that goes, but locked: the lock is what tells a writer
    // at work from one that was killed.
    QTest::newRow("a temporary file a running writer holds")
        << "held" << QStringList{"odomira.prom.odomira-tmp-Hx81Qa"} << none << 0;
    QTest::newRow("a directory at FILE") << "directory" << none << none << 1;
    QTest::newRow("a folder that is not there") << "nofolder" << none << none << 1;
}

void TestCli::metricsOutputAmongOtherFiles()
{
    QFETCH(QString, planted);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, removed);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString target = dir.filePath(QStringLiteral("odomira.prom"));
    const QByteArray victim = QFile::encodeName(dir.filePath(QStringLiteral("victim")));
    int held = -1;
    if (planted == u"link") {
        QVERIFY(writeFile(QFile::decodeName(victim), "victim\n"));
        QCOMPARE(::symlink(victim.constData(), QFile::encodeName(target).constData()), 0);
    } else if (planted == u"directory") {
        QVERIFY(QDir().mkpath(target));
    } else if (planted == u"nofolder") {
        target = dir.filePath(QStringLiteral("no/such/folder/odomira.prom"));
    } else {
        for (const QString &name : kept + removed) {
            // This one entry must be a directory: its name fits the leftover pattern, so its type
            // is all that protects it.
            if (name.endsWith(u"Dir123"))
                QVERIFY(QDir().mkpath(dir.filePath(name)));
            else
                QVERIFY(writeFile(dir.filePath(name), "not mine to remove\n"));
        }
        if (planted == u"held") {
            // Opening for reading is enough, as flock does not depend on the access mode. The
            // descriptor has to stay open through the run, because the lock ends when it is
            // closed.
            held = ::open(QFile::encodeName(dir.filePath(kept.first())).constData(), O_RDONLY);
            QVERIFY(held >= 0);
            QCOMPARE(::flock(held, LOCK_EX), 0);
        }
    }

    const CliRun run = runCli({"metrics", "Printer1", "--output", target}, m_devices);
    // Closed after the run and before the first check, so a failing check cannot leave the
    // descriptor open.
    if (held >= 0)
        ::close(held);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(run.err.contains("cannot write " + QFile::encodeName(target) + ": "),
                 run.err.constData());
        // A failed run must not have put a regular file at the target. The directory planted there
        // is allowed to remain.
        QVERIFY(!QFileInfo(target).isFile());
        return;
    }
    // isFile() follows links, so a link to a regular file would pass it; the second test makes
    // sure the link itself was replaced.
    QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("# HELP odomira_printer_up"));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : removed)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    if (planted == u"link") {
        // Had the program written through the link, the text would be in this file. It has to be
        // as it was planted.
        QFile untouched(QFile::decodeName(victim));
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("victim\n"));
    }
    // Nothing of the run itself is left beside FILE.
    for (const QString &entry : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(entry == u"odomira.prom" || entry == u"victim" || kept.contains(entry),
                 qPrintable(entry));
}

void TestCli::alertRulesPassPromtool()
{
    // Skips at the start, since without promtool there is nothing here to check.
    if (promtool().isEmpty())
        QSKIP("promtool (Debian's prometheus package) is not installed");
    // CONTRIB_PROMETHEUS_DIR is a macro that has to expand to a string literal, as it is joined
    // here with the file name at compile time.
    const QString rules = QStringLiteral(CONTRIB_PROMETHEUS_DIR "/odomira-alerts.yml");
    const auto [checkStatus, checkOutput] = runPromtool({"check", "rules", rules});
    QVERIFY2(checkStatus == 0, qPrintable(checkOutput));
    // The rules' own unit tests: each alert fires when it should and not before.
    const auto [testStatus, testOutput] = runPromtool(
        {"test", "rules", QStringLiteral(CONTRIB_PROMETHEUS_DIR "/odomira-alerts.test.yml")});
    QVERIFY2(testStatus == 0, qPrintable(testOutput));
}

void TestCli::resetOnATerminalAsksFirst_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cleared");
    // The default is no, as the capital N of the prompt says: an empty line keeps the counters and
    // counts as declined, with status 1.
    QTest::newRow("no keeps the counters") << QByteArray("n\n") << 1 << false;
    QTest::newRow("a plain return keeps them") << QByteArray("\n") << 1 << false;
    QTest::newRow("yes clears them") << QByteArray("yes\n") << 0 << true;
}

void TestCli::resetOnATerminalAsksFirst()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(bool, cleared);
    // Each row gets a printer of its own, because one of the answers clears the counters and the
    // next row needs them at their seeds.
    PrinterSimProcess printer(seeded(QStringLiteral("tty %1").arg(QTest::currentDataTag())));
    QVERIFY(printer.port());
    const QString devices = writeDevices(QStringLiteral("tty.ini"),
                                         QStringLiteral("[Till]\nlink = %1\n").arg(printer.link()));

    OnTerminal terminal({"reset", "till"}, devices);
    // The answer is typed after the prompt has appeared, so the test also fails if the program
    // clears the counters without asking. The question names the printer as the device file spells
    // it, Till, not as it was typed.
    QVERIFY2(terminal.waitFor("[y/N]"), terminal.screen().constData());
    QVERIFY(terminal.screen().contains("Clear the nine resettable counters of Till?"));
    QVERIFY(terminal.type(answer));
    QCOMPARE(terminal.finish(), status);

    // A second run asks the printer itself, so the check rests on its counters and not on what the
    // reset reported.
    const CliRun read = runCli({"read", "Till", "--format", "json"}, devices);
    const Parsed till = parseJson(read.out).value(QStringLiteral("Till"));
    QCOMPARE(till.values.value(key(false, kAutocutterRow)),
             cleared ? QStringLiteral("0") : QString::number(seed(50)));
}

void TestCli::resetClearsOnlyTheResettableCounters()
{
    PrinterSimProcess printer(seeded("reset") + QStringList{"--counters", "20,21,50,70"});
    QVERIFY(printer.port());
    const QString devices = writeDevices(
        QStringLiteral("reset.ini"),
        QStringLiteral("[Till]\nlink = %1\ncounters = 20, 21, 50, 70\n[Other]\nlink = %2\n")
            .arg(printer.link(), m_full->link()));
    // --yes replaces the question, as this run has no terminal. One printer of the two in the file
    // is named, which is what the last check builds on.
    const CliRun reset = runCli({"reset", "Till", "--yes"}, devices);
    QVERIFY2(reset.exitCode == 0, reset.err.constData());
    QCOMPARE(reset.out, QByteArray("Till: resettable counters cleared\n"));

    const Parsed till = parseJson(runCli({"read", "Till", "--format", "json"}, devices).out)
                            .value(QStringLiteral("Till"));
    QVERIFY(till.ok);
    for (std::size_t row = 0; row < kCounterCount; ++row) {
        const CounterInfo &info = CounterCatalogue[row];
        // Counters the model lacks must read as empty after the reset, not as 0: the reset may not
        // make them look supported.
        const bool onModel = QList<int32_t>{20, 21, 50, 70}.contains(info.resettableCode);
        QCOMPARE(till.values.value(key(false, row)), onModel ? QStringLiteral("0") : QString());
        QCOMPARE(till.values.value(key(true, row)),
                 onModel ? QString::number(seed(info.nonResettableCode)) : QString());
    }
    // The other printer of the file was not touched.
    const Parsed other = parseJson(runCli({"read", "Other", "--format", "json"}, devices).out)
                             .value(QStringLiteral("Other"));
    // Other is the shared m_full. If a reset ever reached it, later tests that expect its seeds
    // would fail as well, so this is the place to look first.
    QCOMPARE(other.values.value(key(false, kAutocutterRow)), QString::number(seed(50)));
}

void TestCli::progressGoesToATerminalOnly()
{
    OnTerminal terminal({"read", "--all"}, m_devices);
    // Faulty and Dead give the status 1. Failed printers count as done all the same, so the
    // progress has to reach 4 of 4.
    QCOMPARE(terminal.finish(), 1);
    QVERIFY2(terminal.screen().contains("reading printers: 4 of 4"), terminal.screen().constData());
    QVERIFY(terminal.screen().contains("Faulty: read counter"));
    // The results on stdout carry none of it.
    const QByteArray out = terminal.output();
    QCOMPARE(parseText(out).keys(), (QStringList{"Dead", "Faulty", "Printer1", "Small"}));
    QVERIFY(!out.contains("reading printers"));
}

void TestCli::reportIsTheWindowsReport()
{
    // Two printers in the same state: one printed on by the program, one by
    // the window's own report operation through the same service.
    PrinterSimProcess byCli(seeded("by-cli") + QStringList{"--no-cutter"});
    PrinterSimProcess byWindow(seeded("by-window") + QStringList{"--no-cutter"});
    QVERIFY(byCli.port() && byWindow.port());
    const QString devices =
        writeDevices(QStringLiteral("report.ini"),
                     QStringLiteral("[Till]\nlink = %1\ncutter = false\nlines_to_cut = 3\n"
                                    "[Printer1]\nlink = %2\ncutter = false\nlines_to_cut = 3\n")
                         .arg(byCli.link(), byWindow.link()));
    const CliRun run = runCli({"report", "TILL"}, devices);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("Till: counter report printed\n"));
    {
        // The printer is opened, claimed and enabled before printing. The block ends its life
        // before the simulators are stopped, so no connection is left when their exit status is
        // checked.
        PosPrinter printer(devices);
        QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
        QCOMPARE(printer.Claim(5000), OPOS_SUCCESS);
        QCOMPARE(printer.SetDeviceEnabled(true), OPOS_SUCCESS);
        QCOMPARE(printCounterReport(printer), std::nullopt);
        QCOMPARE(printer.Close(), OPOS_SUCCESS);
    }
    // The simulators are stopped first and have to exit cleanly; their receipts are compared after
    // that, when nothing more can be printed.
    QCOMPARE(byCli.stop(), 0);
    QCOMPARE(byWindow.stop(), 0);
    const QString receipt = byCli.receipts();
    // Makes sure the receipt holds a real counter value. Without it, two empty receipts would pass
    // as equal in the last check.
    QVERIFY2(receipt.contains(QStringLiteral("Autocutter operations        = %1").arg(seed(50))),
             qPrintable(receipt));
    QCOMPARE(receipt, byWindow.receipts());
}

void TestCli::serialPrinterIsReadWithoutNoise()
{
    // Its port's notifiers need a thread with an event dispatcher: a worker
    // without one read the right values but warned on stderr.
    PtyPrinter pty{VirtualPrinterConfig{}};
    QVERIFY(pty.isValid());
    const QString devices = writeDevices(
        QStringLiteral("serial.ini"),
        QStringLiteral("[Till1]\nlink = serial:%1?baud=19200\ntimeout_ms = 1000\n").arg(pty.path()));
    const CliRun run = runCli({"read", "--format", "json"}, devices);
    // The warning that the comment above speaks of would show here while the values below are
    // right, so an empty stderr is the point of this test.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    const Parsed till = parseJson(run.out).value(QStringLiteral("Till1"));
    QVERIFY(till.ok);
    for (const bool lifeTime : {false, true}) {
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            const CounterInfo &info = CounterCatalogue[row];
            const int32_t code = lifeTime ? info.nonResettableCode : info.resettableCode;
            // The expected values come from the printer object when they are compared, after the
            // program has read them. An hours counter could have moved between those two moments,
            // so it is left out.
            if (!isHoursCode(code)) // an hour may tick on meanwhile
                QCOMPARE(till.values.value(key(lifeTime, row)), pty.counter(code));
        }
    }
}

void TestCli::slowPrinterCostsAtMostItsLatencyOrOneTimeOut_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<bool>("read");      // else the reading fails
    QTest::addColumn<int>("boundMs");    // plus kMarginMs
    QTest::addColumn<QString>("reason"); // of a failed reading

    // 1000 ms, with kTimeoutMs at 500. The first row then answers 800 ms late and is allowed 1000,
    // the second is allowed 1100 and the third 2200, each plus kMarginMs. Waiting 800 ms for every
    // counter in turn would go far beyond the first bound, so that row also shows that the
    // requests overlap.
    const int timeoutMs = 2 * kTimeoutMs;
    // Each answer 80 % of its time-out late: read, in about one latency.
    QTest::newRow("late but within the time-out")
        << QStringList{"--fault", "late", "--late-ms", QString::number(timeoutMs * 4 / 5)} << true
        << timeoutMs << QString();
    // Asked in sequence, wedged: one time-out (and a status request) for all.
    QTest::newRow("wedged on its first counter request")
        << QStringList{"--fault", "late", "--late-ms", "600000"} << false << timeoutMs * 11 / 10
        << "no reply in the time left";
    // No markers: one silence is a missing counter, two in a row a stop.
    QTest::newRow("silent on counters and markers")
        << QStringList{"--fault", "silent"} << false << 2 * timeoutMs * 11 / 10
        << "got no reply in time";
}

void TestCli::slowPrinterCostsAtMostItsLatencyOrOneTimeOut()
{
    QFETCH(QStringList, fault);
    QFETCH(bool, read);
    QFETCH(int, boundMs);
    QFETCH(QString, reason);
    constexpr int kMarginMs = 1500; // process start-up and a loaded machine
    PrinterSimProcess sim(seeded(QStringLiteral("slow-%1").arg(QTest::currentDataTag()).replace(' ', '-')) + fault);
    QVERIFY(sim.port());
    // The time-out written here has to equal timeoutMs in the data function, where both the delays
    // and the bounds are worked out from it.
    const QString devices = writeDevices(
        QStringLiteral("slow.ini"),
        QStringLiteral("[Slow]\nlink = %1\ntimeout_ms = %2\n").arg(sim.link()).arg(2 * kTimeoutMs));
    QElapsedTimer clock;
    // The clock covers the whole run, from starting the process to its end, which is what
    // kMarginMs makes allowance for.
    clock.start();
    const CliRun run = runCli({"read", "--format", "json"}, devices);
    const qint64 tookMs = clock.elapsed();
    const Parsed slow = parseJson(run.out).value(QStringLiteral("Slow"));
    QCOMPARE(slow.ok, read);
    QCOMPARE(run.exitCode, read ? 0 : 1);
    if (read) {
        for (const bool lifeTime : {false, true}) {
            for (std::size_t row = 0; row < kCounterCount; ++row) {
                const CounterInfo &info = CounterCatalogue[row];
                const int32_t code = lifeTime ? info.nonResettableCode : info.resettableCode;
                QCOMPARE(slow.values.value(key(lifeTime, row)), QString::number(seed(code)));
            }
        }
    } else {
        QCOMPARE(slow.code, OPOS_E_TIMEOUT);
        QVERIFY2(slow.reason.contains(reason), qPrintable(slow.reason));
    }
    QVERIFY2(tookMs <= boundMs + kMarginMs, qPrintable(QString::number(tookMs)));
}

void TestCli::workersRunSideBySideWithinTheirBound_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("expectedAtOnce");
    QTest::newRow("more jobs than workers") << 12 << 4 << 4;
    QTest::newRow("fewer jobs than workers") << 3 << 16 << 3;
    QTest::newRow("one worker runs them in turn") << 5 << 1 << 1;
}

void TestCli::workersRunSideBySideWithinTheirBound()
{
    QFETCH(int, jobs);
    QFETCH(int, workers);
    QFETCH(int, expectedAtOnce);
    // Each job waits until expectedAtOnce jobs run at once (or a generous
    // while), so the bound is reached whenever the workers truly run side by side.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    QList<int> order;
    for (int i = 0; i < jobs; ++i)
        order << i;
    // Atomic, so the count holds whichever thread the progress function is called on.
    std::atomic<int> progressCalls = 0;
    const QList<int> doubled = mapOnWorkers<int, int>(
        order, workers,
        [&](const int &i) {
            // The mutex guards running and most; waiting releases it, which lets the next job in.
            // The wait is on most, the highest number so far, and not on running, which falls
            // again as jobs leave and could strand the others. With 12 jobs on 4 workers three
            // jobs wait, the fourth sets most to 4 and wakes them, and later jobs pass straight
            // through.
            std::unique_lock lock(mutex);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return most >= expectedAtOnce; });
            --running;
            return 2 * i;
        },
        [&](int) { ++progressCalls; });
    // Catches both directions: too few at once ends in the five-second time-outs and a smaller
    // number, too many would push the number above the bound.
    QCOMPARE(most, expectedAtOnce);
    // Results belong to the inputs by position, whatever order the jobs finished in: input 3 has
    // to give 6 at index 3.
    QCOMPARE(doubled.size(), jobs);
    for (int i = 0; i < jobs; ++i)
        QCOMPARE(doubled[i], 2 * i);
    QVERIFY(progressCalls > 0);
}

void TestCli::serveSharesOneReadingOffTheHttpThread()
{
    // The replies come late, so a reading lasts a second: long enough for
    // scrapes to overlap and for the server to be asked something meanwhile.
    PrinterSimProcess slow(seeded("slow") + QStringList{"--fault", "late", "--late-ms", "1000"});
    QVERIFY(slow.port());
    const QString devices =
        writeDevices(QStringLiteral("serve.ini"),
                     QStringLiteral("[Slow]\nlink = %1\ntimeout_ms = 2000\n").arg(slow.link()));
    QProcess serve;
    const QString port = startServe(serve, devices);
    QVERIFY(!port.isEmpty());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // A second server on the same port says why it cannot start.
    const CliRun second = runCli({"serve", "--listen", "127.0.0.1:" + port}, devices);
    // The first server holds the port, so this one has to give up with status 2 and a message, and
    // not run on without a listener.
    QCOMPARE(second.exitCode, 2);
    QVERIFY2(second.err.contains("cannot listen on 127.0.0.1:" + port.toUtf8() + ": "),
             second.err.constData());

    QNetworkAccessManager network;
    QStringList finished;
    // The tag is captured by value because the slot runs after this call has returned; the list is
    // captured by reference and outlives the replies' signals awaited below. The replies belong to
    // the network manager, which deletes them.
    const auto get = [&](const QString &path, const QString &tag) {
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(base + path)));
        connect(reply, &QNetworkReply::finished, this, [&finished, tag] { finished << tag; });
        return reply;
    };
    QList<QNetworkReply *> scrapes;
    for (int i = 0; i < 3; ++i)
        scrapes << get(QStringLiteral("/metrics"), QStringLiteral("metrics"));
    QTest::qWait(200); // the scrapes are in and the reading has begun
    QNetworkReply *index = get(QStringLiteral("/"), QStringLiteral("index"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 30000);
    // The index was asked for last, 200 ms after the scrapes, and still finishes first. That is
    // possible only if the server goes on answering while a reading is under way.
    QCOMPARE(finished.first(), QStringLiteral("index"));
    QCOMPARE(index->error(), QNetworkReply::NoError);

    // readAll empties a reply, so the first body is kept and the other two are compared with it.
    const QByteArray body = scrapes.first()->readAll();
    for (QNetworkReply *scrape : scrapes) {
        QCOMPARE(scrape->error(), QNetworkReply::NoError);
        QCOMPARE(scrape->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QString::fromLatin1(kMetricsContentType));
    }
    // One reading for all three: the same duration to the nanosecond.
    QCOMPARE(scrapes[1]->readAll(), body);
    QCOMPARE(scrapes[2]->readAll(), body);
    QCOMPARE(sampleValue(body, QStringLiteral("odomira_cuts_total{printer=\"Slow\"}")),
             double(seed(178)));

    // SIGTERM during a reading: the reading ends, the printer is given back.
    get(QStringLiteral("/metrics"), QStringLiteral("last"));
    // Gives the request time to arrive, so that the signal falls into a reading, which takes about
    // a second on this printer. The server must still end by itself with status 0.
    QTest::qWait(200);
    ::kill(pid_t(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
}

void TestCli::serveFollowsAnEditedDeviceFile()
{
    // A printer moved to another address needs no restart of the service,
    // even when the edit leaves the file as long as it was.
    PrinterSimProcess moved(seeded("moved", 1000));
    QVERIFY(moved.port());
    const QString entry = QStringLiteral("[Till]\nlink = %1\ntimeout_ms = %2\n");
    const QString devices =
        writeDevices(QStringLiteral("edited.ini"), entry.arg(m_full->link()).arg(kTimeoutMs));
    QProcess serve;
    const QString port = startServe(serve, devices);
    QVERIFY(!port.isEmpty());

    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    const auto scrape = [&] {
        // The spy is set up before any event is processed, so the end of the request cannot be
        // missed. A time-out gives an empty body, in which sampleValue finds nothing, and the
        // comparison fails.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(30000) ? reply->readAll() : QByteArray();
    };
    const QString cuts = QStringLiteral("odomira_cuts_total{printer=\"Till\"}");
    QCOMPARE(sampleValue(scrape(), cuts), double(seed(178)));

    const QByteArray edited = entry.arg(moved.link()).arg(kTimeoutMs).toUtf8();
    // Checks the premise of the test: the new text must be as long as the old one, so that the
    // size of the file cannot give the edit away. It holds when both ports have the same number of
    // digits.
    QCOMPARE(edited.size(), QFileInfo(devices).size());
    QVERIFY(writeFile(devices, edited));
    // No pause after the edit: the very next scrape has to come from the new address.
    QCOMPARE(sampleValue(scrape(), cuts), double(seed(178, 1000)));

    ::kill(pid_t(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(serve.exitCode(), 0);
}

void TestCli::changedPrinters_data()
{
    // Readings in turn under one name: "serial:cuts", "-" for an unknown
    // serial, "fail" for a reading that failed.
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QString>("lastChange");

    // The second and third readings are equal: a counter that stands still is not one that went
    // down.
    QTest::newRow("the same printer again") << QStringList{"A:10", "A:12", "A:12"} << 0 << "";
    QTest::newRow("another serial number")
        << QStringList{"A:10", "B:10"} << 1 << "serial number B, where A was seen before";
    QTest::newRow("a life-time counter went down")
        << QStringList{"A:10", "A:3"} << 1 << "life-time autocutter_operations 3, down from 10";
    QTest::newRow("no serial number: only the counters tell")
        << QStringList{"-:10", "-:11", "-:2"} << 1 << "down from 11";
    // The failed reading in the middle neither counts as a change nor wipes out the memory of A,
    // so B is still recognised as different.
    QTest::newRow("a failed reading forgets nothing")
        << QStringList{"A:10", "fail", "B:11"} << 1 << "where A was seen";
    // After the change B is the one remembered, so the third reading reports nothing, while the
    // count stays at 1.
    QTest::newRow("the new printer is the one remembered")
        << QStringList{"A:10", "B:10", "B:11"} << 1 << "";
}

void TestCli::changedPrinters()
{
    QFETCH(QStringList, readings);
    QFETCH(int, changes);
    QFETCH(QString, lastChange);
    // One object takes all readings of the row in turn, because what it remembers from one to the
    // next is what is being tested.
    PrinterChanges seen;
    QString last;
    for (const QString &text : readings) {
        PrinterReading reading;
        reading.name = QStringLiteral("Till1");
        if (text == u"fail") {
            reading.failure = PrinterFailure{QStringLiteral("claim"), OPOS_E_NOHARDWARE, {}};
        } else {
            // A dash leaves the serial unset. The part after the colon goes into the autocutter's
            // life-time counter, the one value these readings carry.
            if (text.section(u':', 0, 0) != u"-")
                reading.identity.serial = text.section(u':', 0, 0);
            reading.lifeTime[kAutocutterRow].value = text.section(u':', 1);
        }
        seen.note(reading);
        // note() reports through the reading it is given. The text is overwritten on each pass, so
        // lastChange describes the final reading alone and is empty if that one brought no change,
        // even when an earlier one did.
        last = reading.change.value_or(QString());
    }
    // A name that is not in the counts gives 0, so the rows without a change pass whether or not
    // the printer was entered.
    QCOMPARE(seen.counts().value(QStringLiteral("Till1")), quint64(changes));
    QVERIFY2(lastChange.isEmpty() ? last.isEmpty() : last.contains(lastChange), qPrintable(last));
}

void TestCli::serveTellsAnotherPrinterAtTheSameAddress()
{
    // A till printer swapped: another printer answers at the same port.
    auto first =
        std::make_unique<PrinterSimProcess>(seeded("swap-a") + QStringList{"--serial", "SERIAL-A"});
    QVERIFY(first->port());
    // Saved now, since the first simulator is gone by the time the second one needs the number.
    const quint16 port = first->port();
    const QString devices = writeDevices(
        QStringLiteral("swap.ini"),
        QStringLiteral("[Till]\nlink = %1\ntimeout_ms = %2\n").arg(first->link()).arg(kTimeoutMs));
    QProcess serve;
    const QString servePort = startServe(serve, devices);
    QVERIFY(!servePort.isEmpty());
    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(servePort));
    const auto scrape = [&] {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(30000) ? reply->readAll() : QByteArray();
    };
    const QString changes = QStringLiteral("odomira_printer_changes_total{printer=\"Till\"}");
    const QByteArray before = scrape();
    // The series has to exist with the value 0 before anything has changed. An absent series would
    // give nullopt and fail.
    QCOMPARE(sampleValue(before, changes), 0.0);
    QVERIFY(before.contains("serial=\"SERIAL-A\"} 1"));

    // The first printer has to be gone before the second starts, as both use the same port.
    QCOMPARE(first->stop(), 0);
    first.reset();
    // A new state with the same seeds: the counters do not go down, so the serial number alone
    // shows the swap. The check after it confirms that the simulator got the port that the server
    // keeps asking.
    PrinterSimProcess second(seeded("swap-b") +
                             QStringList{"--serial", "SERIAL-B", "--port", QString::number(port)});
    QCOMPARE(second.port(), port);
    const QByteArray after = scrape();
    QCOMPARE(sampleValue(after, changes), 1.0);
    QVERIFY(after.contains("serial=\"SERIAL-B\"} 1"));
    QCOMPARE(sampleValue(scrape(), changes), 1.0); // counted once

    ::kill(pid_t(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(30000));
    // Read once the server has ended, so the log is complete. The message must be there exactly
    // once although two scrapes followed the swap.
    const QString log = QString::fromUtf8(serve.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("another printer answers")), 1);
    QVERIFY2(log.contains(QStringLiteral("printer=Till change=\"serial number SERIAL-B, where "
                                         "SERIAL-A was seen before\"")),
             qPrintable(log));
}

// Makes a main function with a QCoreApplication, so the tests need no display. The .moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
