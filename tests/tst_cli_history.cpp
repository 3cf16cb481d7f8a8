/*
 * Runs odomira-cli as a child process against simulated printers and judges it from outside, by
 * its exit code, its output and the SQLite file it leaves. A recording test writes a devices file
 * with devicesText(), lets the program record into a history file, prints a report to move the cut
 * counter, and reads the result back through the command line or through checkFile(). Expected
 * numbers are worked out from seed() and the steps of the test. Most tests share one temporary
 * directory, so their file names must differ. A simulator has to be listening before its link is
 * written into a devices file.
 */
#include "history_version_1.h"
#include "sqlite_scalar.h"
#include "tst_cli_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

// The reading history end to end: the real odomira-cli recording real
// printer-sims, at other dates through faketime (the program has no clock of
// its own to set), then history and forecast read back; and history files
// that are broken, locked or cannot grow, which must never cost the reading
// or the readings kept before.

using namespace clitest;

namespace {

// Written into each section that devicesText() makes, as the printer's timeout_ms.
constexpr int kTimeoutMs = 500;
// In seconds, the unit of utc() and dayOf(), so whole days can be added to their values.
constexpr qint64 kDay = 86400;
// A counter code for seed(), which gives the value the simulator starts with; the tests add one
// for each report printed since.
constexpr int kLifeTimeCuts = 178;
constexpr int kLifeTimeHeadPulses = 149;

QString devicesText(const QList<QPair<QString, QString>> &printers, const QString &extra)
{
    QString text;
    for (const auto &[name, link] : printers)
        text += QStringLiteral("[%1]\nlink = %2\ntimeout_ms = %3\n%4\n")
                    .arg(name, link)
                    .arg(kTimeoutMs)
                    .arg(extra);
    return text;
}

qint64 utc(const QString &when)
{
    // fromString() takes the text as local time, so the offset is added back to get the seconds
    // the same text means in UTC. In a zone two hours ahead, "10:00:00" parses as 08:00 UTC, and
    // the offset of 7200 s brings it to 10:00 UTC. This keeps the expected dates the same in
    // whatever zone the tests run.
    return QDateTime::fromString(when, "yyyy-MM-dd HH:mm:ss").toSecsSinceEpoch() +
           QDateTime::fromString(when, "yyyy-MM-dd HH:mm:ss").offsetFromUtc();
}

QString dayOf(qint64 at)
{
    // The date is taken in UTC because the program under faketime runs with TZ=UTC; a local date
    // could be a day off.
    return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).date().toString(Qt::ISODate);
}

// The first row for this printer and part. Without one it gives an empty object, whose members
// read as undefined, so that a missing row fails the comparisons on its values instead of stopping
// the test here.
QJsonObject forecastOf(const QJsonArray &rows, const QString &printer, const QString &part)
{
    for (const QJsonValue &row : rows) {
        if (row[u"printer"] == printer && row[u"part"] == part)
            return row.toObject();
    }
    return {};
}

// What SQLite itself says of a file: its integrity check and its row count.
struct FileCheck
{
    QString integrity;
    // Stays -1 when the file cannot be opened or counted, so that a failed check is not taken for
    // an empty history.
    qint64 rows = -1;
    qint64 lastAt = -1; // of the newest reading
};

// Each step that fails leaves its default in place, so a broken file shows as an empty `integrity`
// or as -1 rows and the caller's comparison fails.
FileCheck checkFile(const QString &file)
{
    FileCheck check;
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file stays missing. Opening for writing lets SQLite
    // roll back what a killed writer left unfinished, which it does at the first read.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            check.integrity = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        // Has to come before `statement` is used again, or the first statement would leak.
        // Finalizing a null statement, after a prepare that failed, does nothing.
        sqlite3_finalize(statement);
        // A row covers the time from taken_at to taken_at + run_seconds, so the greatest end is
        // the time of the newest reading even when that reading only lengthened a row. With no
        // rows max() is NULL, which is read as 0.
        if (sqlite3_prepare_v2(db, "SELECT count(*), max(taken_at + run_seconds) FROM readings", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            check.rows = sqlite3_column_int64(statement, 0);
            check.lastAt = sqlite3_column_int64(statement, 1);
        }
        sqlite3_finalize(statement);
    }
    // Also needed after a failed open, because SQLite hands out a connection even then. Both
    // statements are finalized by now; with one still open sqlite3_close() would refuse and keep
    // the connection.
    sqlite3_close(db);
    return check;
}

// Empty when the file cannot be opened, the same as for an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One GET through curl: the status, the header block and the body.
struct Fetched
{
    // Stays 0 when curl fails or does not end in time, so a comparison with 200 fails.
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

Fetched fetch(const QString &port, const QString &path)
{
    QProcess curl;
    // -i puts the status line and the headers in front of the body. curl gives up after 30 s,
    // before the 40 s wait below runs out.
    curl.start("curl", {"-s", "-i", "--max-time", "30",
                        QStringLiteral("http://127.0.0.1:%1%2").arg(port, path)});
    Fetched fetched;
    if (!curl.waitForFinished(40000) || curl.exitCode() != 0)
        return fetched;
    const QByteArray all = curl.readAllStandardOutput();
    // The first empty line ends the headers, and its four bytes belong to neither part. The status
    // is read at a fixed place: in "HTTP/1.1 200 OK" the nine characters "HTTP/1.1 " come before
    // "200".
    const qsizetype end = all.indexOf("\r\n\r\n");
    fetched.headers = all.left(end);
    fetched.body = all.mid(end + 4);
    fetched.status = all.mid(9, 3).toInt();
    return fetched;
}

// Waits, bounded, until the history holds `rows` rows.
bool waitForRows(const QString &file, qint64 rows)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A file that exists but has no readings table yet gives -1 rows, so the loop goes on
        // until a committed row can be counted. More rows than asked for also count as success.
        if (QFile::exists(file) && checkFile(file).rows >= rows)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after. No test relies on files left by another one.
class TestCliHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forecastFromRecordedDays();
    void badHistoryFile_data();
    void badHistoryFile();
    void usageErrors_data();
    void usageErrors();
    void killedWhileRecordingKeepsACommittedFile();
    void killedWhileUpdatingAVersion1File();
    void serveRecordsAtMostOncePerInterval();
    void serveRecordsByItselfWithoutScrapes();
    void serveKeepsServingWithABrokenHistory();
    void forecastAlertRulePassesPromtool();
    void readTellsAnotherPrinterThanTheHistorysLast();

private:
    // Lives as long as the test object and is removed with it. badHistoryFile() uses a directory
    // of its own instead, because it changes the permissions.
    QTemporaryDir m_dir;
};

void TestCliHistory::initTestCase()
{
    // A skip in initTestCase() skips the whole class, including the tests that do not use
    // faketime.
    if (QStandardPaths::findExecutable("faketime").isEmpty())
        QSKIP("needs faketime (scripts/install-deps.sh installs it)");
    QVERIFY(m_dir.isValid());
}

// Two printers recorded on three days, one of them printing a report (one
// cut) a day; the forecast's rate and dates are the ones worked out here from
// the counters, and a swapped printer starts over.
void TestCliHistory::forecastFromRecordedDays()
{
    // The serial numbers matter here: the history tells printers under one name apart by them. The
    // idle printer's counters start 3 higher than the busy one's.
    PrinterSimProcess busy(QStringList{"--serial", "BUSY-1"} +
                           seededStateArguments(m_dir.filePath("busy.ini")));
    PrinterSimProcess idle(QStringList{"--serial", "IDLE-1"} +
                           seededStateArguments(m_dir.filePath("idle.ini"), 3));
    QVERIFY(busy.isListening() && idle.isListening());
    const double cuts = seed(kLifeTimeCuts);
    // The rating lies 100 cuts above the starting count, so two reports leave 98. It is written in
    // 'f' format without decimals, because the default format keeps six significant digits and
    // would round a longer count.
    const QString ratings =
        QStringLiteral("rated_cuts = %1\nrated_head_pulses = 2e9\n").arg(cuts + 100, 0, 'f', 0);
    const QString devices = m_dir.filePath("days.ini");
    QVERIFY(writeFile(
        devices, devicesText({{"Busy", busy.link()}, {"Idle", idle.link()}}, ratings).toUtf8()));
    const QString history = m_dir.filePath("days.sqlite");
    const QStringList record{"read", "--record", "--history", history};
    const QStringList days{"2027-03-01 10:00:00", "2027-03-02 10:00:00", "2027-03-03 10:00:00"};
    // A report follows the first and the second reading only, so the three readings hold `cuts`,
    // `cuts` + 1 and `cuts` + 2. One after the third reading would be a cut that the history does
    // not know of.
    for (const QString &day : days) {
        const CliRun read = runCliAt(day, record, devices);
        QVERIFY2(read.exitCode == 0, read.err.constData());
        if (day != days.last())
            QCOMPARE(runCli({"report", "Busy"}, devices).exitCode, 0);
    }
    // Two cuts in two days: one a day, 98 left of the rating after the third day.
    const qint64 last = utc(days.last());
    // 98 days after 2027-03-03 is 2027-06-09. The readings are taken at 10:00, hours away from
    // midnight, so the few seconds by which the measured rate is off do not move the date.
    const QString cutterDue = dayOf(last + 98 * kDay);

    const CliRun forecast = runCliAt(
        "2027-03-03 12:00:00", {"forecast", "--history", history, "--format", "json"}, devices);
    QCOMPARE(forecast.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(forecast.out).array();
    // Two printers times the two parts that have a rating, cutter and head.
    QCOMPARE(rows.size(), 4);
    const QJsonObject cutter = forecastOf(rows, "Busy", "cutter");
    QCOMPARE(cutter[u"due"].toString(), cutterDue);
    // faketime lets the clock run from each start, so the readings are a day
    // apart only to within the time a run takes to reach its reading.
    QVERIFY(qAbs(cutter[u"per_day"].toDouble() - 1.0) < 1e-4);
    QCOMPARE(cutter[u"serial"].toString(), "BUSY-1");
    // isNull() is true only for a key that is present with a null value; a missing key reads as
    // undefined and would fail here. The same goes for the `due` checks below.
    QVERIFY2(cutter[u"note"].isNull(), forecast.out.constData());
    QCOMPARE(cutter[u"used_ratio"].toDouble(), (cuts + 2) / (cuts + 100));
    const QJsonObject idleCutter = forecastOf(rows, "Idle", "cutter");
    QVERIFY(idleCutter[u"due"].isNull());
    QCOMPARE(idleCutter[u"note"].toString(), "not in use");
    // The default of -1 makes a missing or non-numeric rate fail; without it both would read as 0
    // and pass.
    QCOMPARE(idleCutter[u"per_day"].toDouble(-1), 0.0);
    // Soonest first, those without a date after them.
    QCOMPARE(rows.at(0)[u"due"].toString(), cutterDue);
    QCOMPARE(rows.at(0)[u"part"].toString(), "cutter");
    // The head's rating is thousands of years away; the idle printer has no date.
    QCOMPARE(rows.at(1)[u"note"].toString(), "not due before 10000");
    QCOMPARE(rows.at(1)[u"printer"].toString(), "Busy");
    QVERIFY(rows.at(1)[u"due"].isNull() && rows.at(2)[u"due"].isNull());
    QCOMPARE(rows.at(2)[u"printer"].toString(), "Idle");

    // read shows the same date beside its whole-life estimate; its own
    // reading, on the line, moves nothing.
    const CliRun read =
        runCliAt(days.last(), {"read", "Busy", "--history", history, "--format", "json"}, devices);
    QCOMPARE(read.exitCode, 0);
    // Taken without --record, so the three recorded readings are still all there is in the
    // history.
    const QJsonArray wear = QJsonDocument::fromJson(read.out)[u"printers"][0][u"wear"].toArray();
    QCOMPARE(wear.at(0)[u"part"].toString(), "cutter");
    QCOMPARE(wear.at(0)[u"due"].toString(), cutterDue);
    QVERIFY(wear.at(0)[u"hours_left"].isDouble());

    // Another printer answers as Busy: a series of its own, the old line untouched.
    PrinterSimProcess swapped(QStringList{"--serial", "SWAP-2"} +
                              seededStateArguments(m_dir.filePath("swapped.ini"), 9));
    QVERIFY(swapped.isListening());
    // The same devices file is written again with the name Busy on another link. The ratings stay,
    // and the new printer's count starts 9 higher, still below the rating.
    QVERIFY(writeFile(
        devices, devicesText({{"Busy", swapped.link()}, {"Idle", idle.link()}}, ratings).toUtf8()));
    QCOMPARE(runCliAt("2027-03-04 10:00:00", record, devices).exitCode, 0);
    const CliRun after =
        runCliAt("2027-03-04 12:00:00",
                 {"forecast", "Busy", "--history", history, "--format", "json"}, devices);
    const QJsonObject swappedCutter =
        forecastOf(QJsonDocument::fromJson(after.out).array(), "Busy", "cutter");
    QCOMPARE(swappedCutter[u"serial"].toString(), "SWAP-2");
    // Only one reading exists under the new serial, and a rate needs two; the three readings of
    // BUSY-1 must not be used for it.
    QCOMPARE(swappedCutter[u"note"].toString(), "not enough history");
    const CliRun listed = runCli({"history", "Busy", "--history", history}, devices);
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out.count('\n'), 5); // four readings and the change between them
    QVERIFY(listed.out.contains("-- another printer: serial SWAP-2, was BUSY-1\n"));
    const CliRun since = runCli(
        {"history", "Busy", "--history", history, "--since", "2027-03-03", "--format", "csv"},
        devices);
    // The readings of 3 and 4 March. The change of printer falls between them, but the csv has no
    // line for it, or the count would be 4.
    QCOMPARE(since.out.count('\n'), 3); // the header and two readings
}

void TestCliHistory::badHistoryFile_data()
{
    // Chooses the branches in badHistoryFile(), which compares these strings exactly. A misspelt
    // kind would run against a sound, writable history and fail there at the exit code.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // in the error line, after the file's name

    QTest::newRow("notSqlite") << "notSqlite"
                               << "file is not a database";
    QTest::newRow("truncated") << "truncated"
                               << "database disk image is malformed";
    QTest::newRow("lockedPastTheBusyTimeOut") << "locked"
                                              << "database is locked";
    QTest::newRow("fileSizeLimit") << "sizeLimit"
                                   << "File too large";
    QTest::newRow("readOnlyForTheUser") << "readOnly"
                                        << "readonly database";
}

// The reading is printed all the same, exit 1 names the file and why, and
// the history kept so far is whole.
void TestCliHistory::badHistoryFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Only root can switch to another user, and root itself is not stopped by file permissions, so
    // the case cannot be made without both.
    if (kind == "readOnly" &&
        (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()))
        QSKIP("needs root and setpriv to read as another user");
    QTemporaryDir dir;
    // QTemporaryDir gives access to its owner alone. The other user of the readOnly case has to
    // enter the directory and read the devices file, but gets no right to write, so it cannot
    // create files here either.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    PrinterSimProcess printer(seededStateArguments(dir.filePath("state.ini")));
    QVERIFY(printer.isListening());
    const QString devices = dir.filePath("devices.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", printer.link()}}, {}).toUtf8()));
    const QString history = dir.filePath("history.sqlite");
    const QStringList record{"read", "--record", "--history", history};

    // The kinds whose file SQLite can still check afterwards; for the other two the bytes are
    // compared instead.
    const bool isDatabase = kind != "notSqlite" && kind != "truncated";
    if (kind == "notSqlite") {
        QVERIFY(writeFile(history, QByteArray("Till1,21877\n").repeated(400)));
    } else {
        // One good reading is recorded first, then the cut counter moves. The next reading would
        // therefore need a row of its own, and a count that is still 1 at the end shows that
        // nothing was added and nothing lost.
        QCOMPARE(runCli(record, devices).exitCode, 0);
        QCOMPARE(runCli({"report", "Till1"}, devices).exitCode, 0); // the next reading differs
        QCOMPARE(checkFile(history).rows, 1);
        if (kind == "truncated") {
            // Keeps the first 12288 bytes. The file still starts as a SQLite database but lacks
            // pages that its content refers to, which is a different error from a file that was
            // never a database.
            QVERIFY(writeFile(history, fileBytes(history).left(3 * 4096)));
        }
    }
    // Others may read but not write, so the other user can open the history and fails only when
    // recording. Root, as the owner, is unaffected.
    QVERIFY(
        QFile::setPermissions(history, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // Taken after the damage is done and before the program runs, so that a difference can only
    // come from the program.
    const QByteArray before = fileBytes(history);

    sqlite3 *holder = nullptr;
    if (kind == "locked") {
        QCOMPARE(sqlite3_open(QFile::encodeName(history).constData(), &holder), SQLITE_OK);
        // Takes the write lock at once and holds it until the ROLLBACK below, which comes after
        // the program has ended. The program therefore waits out its whole busy time-out instead
        // of getting through late.
        QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Started here rather than through runCli(), which offers neither a change to the child before
    // it runs nor a start through setpriv.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ODOMIRA_DEVICES", devices);
    process.setProcessEnvironment(environment);
    // Set in the child just before the program starts, so this process keeps its own limit. The
    // limit applies to regular files, not to the pipes that carry the output. Going past it raises
    // SIGXFSZ, which ends a process by default; the checks below want a normal exit and the write
    // error "File too large", so the program has to outlive the signal.
    if (kind == "sizeLimit") {
        process.setChildProcessModifier([] {
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    // --clear-groups drops root's supplementary groups, which could otherwise still grant access.
    if (kind == "readOnly")
        process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                             ODOMIRA_CLI_PATH} +
                                     record);
    else
        process.start(ODOMIRA_CLI_PATH, record);
    QVERIFY(process.waitForFinished(60000));
    // The lock has to go before checkFile() looks at the file.
    if (holder) {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // The printer's own result comes out as usual; only the exit code and stderr tell of the
    // failed recording.
    QVERIFY2(out.startsWith("Till1: ok"), out.constData());
    QVERIFY2(err.contains(("odomira-cli: readings not recorded: " + history + ": ").toUtf8()),
             err.constData());
    QVERIFY2(err.contains(reason.toUtf8()), err.constData());
    if (isDatabase) {
        const FileCheck check = checkFile(history);
        QCOMPARE(check.integrity, "ok");
        QCOMPARE(check.rows, 1);
    } else {
        QCOMPARE(fileBytes(history), before);
    }
}

void TestCliHistory::usageErrors_data()
{
    // The arguments without --history, which usageErrors() adds to each row. `reason` is a part of
    // the message, so a row may check only the piece that matters to it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("historyOfAPrinterNotInTheFile")
        << QStringList{"history", "Nowhere"} << "has no printer 'Nowhere'";
    QTest::newRow("forecastOfAPrinterNotInTheFile")
        << QStringList{"forecast", "Nowhere"} << "has no printer 'Nowhere'";
    QTest::newRow("sinceThatIsNoDate")
        << QStringList{"history", "Till1", "--since", "last tuesday"}
        << "--since is a date (YYYY-MM-DD) or an ISO 8601 time, not 'last tuesday'";
    // Well formed but not in the calendar, so checking the pattern of the date alone would let it
    // through.
    QTest::newRow("sinceThatIsNoDay")
        << QStringList{"history", "Till1", "--since", "2027-02-30"} << "not '2027-02-30'";
    QTest::newRow("windowOfNoDays")
        << QStringList{"forecast", "--window", "0"} << "--window is 1 to 3650 days, not '0'";
    QTest::newRow("windowPastTenYears")
        << QStringList{"forecast", "--window", "99999"} << "--window is 1 to 3650 days";
    QTest::newRow("recordIntervalWithoutUnit")
        << QStringList{"serve", "--record-interval", "15"} << "not '15'";
    QTest::newRow("historyOfTwoPrinters")
        << QStringList{"history", "Till1", "Till2"} << "history lists exactly one printer";
    QTest::newRow("recordWithReset")
        << QStringList{"reset", "Till1", "--record"} << "--record does not go with this command";
}

void TestCliHistory::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const QString devices = m_dir.filePath("usage.ini");
    QVERIFY(writeFile(
        devices,
        devicesText({{"Till1", "socket://127.0.0.1:9"}, {"Till2", "socket://127.0.0.1:9"}}, {})
            .toUtf8()));
    // No simulator is started: each of these commands has to be refused for its arguments, before
    // a printer matters.
    const CliRun run =
        runCli(arguments + QStringList{"--history", m_dir.filePath("u.sqlite")}, devices);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    // A refused command must not leave a history file behind. The rows share this path, so a file
    // created by one row would fail the rows after it as well.
    QVERIFY(!QFile::exists(m_dir.filePath("u.sqlite")));
}

// Recording programs killed at random moments, `read --record` and a
// `serve --record` that records as it starts: every time, SQLite finds the
// file whole, no row is lost, and a run that finished has its reading in.
void TestCliHistory::killedWhileRecordingKeepsACommittedFile()
{
    PrinterSimProcess printer(seededStateArguments(m_dir.filePath("kill.ini")));
    QVERIFY(printer.isListening());
    const QString devices = m_dir.filePath("kill-devices.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", printer.link()}}, {}).toUtf8()));
    const QString history = m_dir.filePath("kill.sqlite");
    // Gives the rounds a first committed row to start from; from here on the count may grow but
    // not shrink.
    const CliRun metrics = runCli({"metrics", "--record", "--history", history}, devices);
    QCOMPARE(metrics.exitCode, 0);
    QVERIFY(metrics.out.contains("odomira_printer_up{printer=\"Till1\"} 1"));
    QCOMPARE(checkFile(history).rows, 1); // metrics records like read
    qint64 committedRows = 1;
    int finished = 0;
    int killed = 0;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ODOMIRA_DEVICES", devices);
    for (int round = 0; round < 240; ++round) {
        // Every other round changes the counters, so that rows are added.
        if (round % 2 == 0)
            QCOMPARE(runCli({"report", "Till1"}, devices).exitCode, 0);
        // Rounds 2, 5, 8 and so on, 80 of the 240. They are even and odd in turn, so both programs
        // meet changed as well as unchanged counters.
        const bool serve = round % 3 == 2;
        const QStringList arguments =
            serve
                ? QStringList{"serve", "--listen",  "127.0.0.1:0", "--record", "--record-interval",
                              "1s",    "--history", history}
                : QStringList{"read", "--record", "--history", history};
        // Taken before the start and in whole seconds like the times in the file, so a reading
        // made in the same second still passes the >= below.
        const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(ODOMIRA_CLI_PATH, arguments);
        QVERIFY(process.waitForStarted());
        // The delay starts at 0 and stays below 60 ms for read and 150 ms for serve, so that the
        // kill can hit the program's start, its recording or, for a quick read, the time after its
        // end.
        QThread::usleep(QRandomGenerator::global()->bounded(serve ? 150000 : 60000));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        // SIGKILL shows as a crash exit, so only a run that ended by itself with exit code 0
        // counts and has to have its reading in the file.
        const bool completed =
            process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        completed ? ++finished : ++killed;
        const FileCheck check = checkFile(history);
        QCOMPARE(check.integrity, "ok");
        QVERIFY2(check.rows >= committedRows, qPrintable(QString::number(round)));
        committedRows = check.rows;
        // With unchanged counters the reading need not add a row, so the time of the newest
        // reading is checked rather than the row count.
        if (completed)
            QVERIFY2(check.lastAt >= startedAt, qPrintable(QString::number(round)));
    }
    qInfo("%d runs finished, %d killed", finished, killed);
    // If each run had ended before its kill, the rounds would have shown nothing about interrupted
    // writes.
    QVERIFY(killed > 0);
}

// A version 1 file brought up to date by programs killed at random moments:
// the update is one transaction, so SQLite finds the file whole every time,
// either at version 1 with every row or at version 2 with every reading.
void TestCliHistory::killedWhileUpdatingAVersion1File()
{
    constexpr int kRows = 20000;
    const QString original = m_dir.filePath("version1.sqlite");
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(original).constData(), &db), SQLITE_OK);
    // Builds rows for i from 0 to 19999, 900 s apart and each lasting at most 360 s, so they do
    // not overlap. For i = 50: taken_at is 1798806600, last_at 60 s later, ok 0, and the counters
    // are 150, 200150 and 3002000. The schema comes from kHistoryVersion1Schema, so the file is
    // built without the program.
    const QByteArray fill =
        "BEGIN;" + QByteArray(kHistoryVersion1Schema) +
        "INSERT INTO sources VALUES (1, 'Till1', 'Odomira', 'Virtual Printer', 'S1');"
        "INSERT INTO readings (source, taken_at, last_at, ok, resettable_autocutter_operations, "
        "life_time_autocutter_operations, life_time_roll_feed_lines) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        QByteArray::number(kRows - 1) +
        ") SELECT 1, 1798761600 + i * 900, 1798761600 + i * 900 + (i % 7) * 60, i % 50 != 0, "
        "i * 3 % 5000, 200000 + i * 3, 3000000 + i * 40 FROM n; COMMIT;";
    // The result is kept and checked after the close, so the connection is closed even when the
    // fill fails.
    const int filled = sqlite3_exec(db, fill.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(filled, SQLITE_OK);
    const QString devices = m_dir.filePath("version1.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", "socket://127.0.0.1:9"}}, {}).toUtf8()));
    // Listing is also what starts the update: the program brings a version 1 file to version 2
    // before it reads from it.
    const auto listed = [&devices](const QString &file) {
        return runCli({"history", "Till1", "--format", "csv", "--history", file}, devices);
    };

    // The update changes the file, so this run and each round below work on copies and the
    // original stays at version 1.
    const QString reference = m_dir.filePath("version1-reference.sqlite");
    QVERIFY(QFile::copy(original, reference));
    QElapsedTimer clock;
    clock.start();
    const CliRun updated = listed(reference);
    // At least 1000 µs, so that half of it is a usable upper bound for the random delay below.
    const qint64 tookUs = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);
    QCOMPARE(updated.exitCode, 0);
    QCOMPARE(updated.out.count('\n'), kRows + 1); // and the header
    QCOMPARE(sqliteScalar(reference, "PRAGMA user_version"), 2);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ODOMIRA_DEVICES", devices);
    int updatedRounds = 0;
    for (int round = 0; round < 16; ++round) {
        const QString file = m_dir.filePath(QStringLiteral("version1-%1.sqlite").arg(round));
        QVERIFY(QFile::copy(original, file));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(ODOMIRA_CLI_PATH, {"history", "Till1", "--history", file});
        QVERIFY(process.waitForStarted());
        // Most of the reference run is the update; the listing is the rest.
        QThread::usleep(QRandomGenerator::global()->bounded(quint64(tookUs) / 2));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        const QString label = QString::number(round);
        QCOMPARE(checkFile(file).integrity, "ok");
        const qint64 version = sqliteScalar(file, "PRAGMA user_version");
        if (version == 1) {
            // Counted with a query of its own that needs only the table, because checkFile() also
            // asks for run_seconds.
            QCOMPARE(sqliteScalar(file, "SELECT count(*) FROM readings"), kRows);
            continue;
        }
        QVERIFY2(version == 2, qPrintable(label));
        ++updatedRounds;
        const CliRun after = listed(file);
        QCOMPARE(after.exitCode, 0);
        // The same bytes as the listing of the undisturbed update, so a reading that was lost,
        // doubled or changed would show.
        QVERIFY2(after.out == updated.out, qPrintable(label));
    }
    // Reported but not checked: where the kills fall is chance, and no round has to get as far as
    // version 2.
    qInfo("%d of 16 files were brought up to date before the kill", updatedRounds);
}

// Prometheus scraping every few seconds must not grow the file: one row an
// interval, however many scrapes, however much the counters moved.
void TestCliHistory::serveRecordsAtMostOncePerInterval()
{
    PrinterSimProcess printer(seededStateArguments(m_dir.filePath("serve-hour.ini")));
    QVERIFY(printer.isListening());
    const QString devices = m_dir.filePath("serve-hour-devices.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", printer.link()}}, {}).toUtf8()));
    const QString history = m_dir.filePath("serve-hour.sqlite");
    QProcess serve;
    const QString port =
        startServe(serve, devices, {"--record", "--record-interval", "1h", "--history", history});
    QVERIFY(!port.isEmpty());
    QVERIFY2(waitForRows(history, 1), serve.readAllStandardError().constData()); // as it starts
    // Each scrape finds one more cut than the one before, so a row per scrape or per change would
    // show in the count below.
    for (int scrape = 0; scrape < 3; ++scrape) {
        QCOMPARE(runCli({"report", "Till1"}, devices).exitCode, 0);
        QCOMPARE(fetch(port, "/metrics").status, 200);
    }
    serve.terminate();
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(checkFile(history).rows, 1);
    const CliRun listed =
        runCli({"history", "Till1", "--history", history, "--format", "json"}, devices);
    const QJsonArray entries = QJsonDocument::fromJson(listed.out).array();
    // The single row must hold the starting count, without the three later cuts: it is the reading
    // taken at the start, not one overwritten by a scrape.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0)[u"life_time"][u"autocutter_operations"].toDouble(),
             double(seed(kLifeTimeCuts)));
}

void TestCliHistory::serveRecordsByItselfWithoutScrapes()
{
    PrinterSimProcess printer(seededStateArguments(m_dir.filePath("serve-own.ini")));
    QVERIFY(printer.isListening());
    const QString devices = m_dir.filePath("serve-own-devices.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", printer.link()}}, {}).toUtf8()));
    const QString history = m_dir.filePath("serve-own.sqlite");
    QProcess serve;
    // The port is not used further; a non-empty one shows that serve is up.
    QVERIFY(
        !startServe(serve, devices, {"--record", "--record-interval", "1s", "--history", history})
             .isEmpty());
    QVERIFY(waitForRows(history, 1));
    // Moves a counter after the first row, so that the next reading at the 1 s interval needs a
    // second row.
    QCOMPARE(runCli({"report", "Till1"}, devices).exitCode, 0);
    QVERIFY(waitForRows(history, 2)); // no scrape came; serve read the printer itself
    serve.terminate();
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(checkFile(history).integrity, "ok");
}

// A history that cannot be written costs one log line a minute, never a
// scrape, and the file is left alone.
void TestCliHistory::serveKeepsServingWithABrokenHistory()
{
    PrinterSimProcess printer(seededStateArguments(m_dir.filePath("serve-broken.ini")));
    QVERIFY(printer.isListening());
    const QString devices = m_dir.filePath("serve-broken-devices.ini");
    QVERIFY(writeFile(devices, devicesText({{"Till1", printer.link()}}, {}).toUtf8()));
    const QString history = m_dir.filePath("serve-broken.sqlite");
    const QByteArray garbage = QByteArray("not a database\n").repeated(300);
    QVERIFY(writeFile(history, garbage));
    QProcess serve;
    const QString port =
        startServe(serve, devices, {"--record", "--record-interval", "1s", "--history", history});
    QVERIFY(!port.isEmpty());
    // Four rounds with 700 ms of sleep in each take at least 2.8 s, longer than two recording
    // intervals. Recording thus falls due more than once, while the log may hold a single line
    // about it.
    for (int scrape = 0; scrape < 4; ++scrape) {
        const Fetched metrics = fetch(port, "/metrics");
        QCOMPARE(metrics.status, 200);
        QVERIFY(metrics.body.contains("odomira_printer_up{printer=\"Till1\"} 1"));
        QThread::msleep(700);
    }
    serve.terminate();
    QVERIFY(serve.waitForFinished(30000));
    // Read after serve has ended, so the log is complete; startServe() reads only standard output.
    const QByteArray log = serve.readAllStandardError();
    QCOMPARE(log.count("msg=\"readings not recorded\""), 1);
    QVERIFY2(log.contains("file is not a database"), log.constData());
    QCOMPARE(fileBytes(history), garbage);
}

void TestCliHistory::forecastAlertRulePassesPromtool()
{
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty())
        QSKIP("promtool (Debian's prometheus package) is not installed");
    // First the rule file is checked for being valid, then its unit tests are run against it.
    for (const QStringList &arguments :
         {QStringList{"check", "rules", CONTRIB_PROMETHEUS_DIR "/odomira-forecast.yml"},
          QStringList{"test", "rules", CONTRIB_PROMETHEUS_DIR "/odomira-forecast.test.yml"}}) {
        QProcess process;
        // Both channels in one, so that the failure message below holds whatever promtool printed,
        // wherever it printed it.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(promtool, arguments);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());
    }
}

// The history's latest entry under a name is the printer last seen there.
void TestCliHistory::readTellsAnotherPrinterThanTheHistorysLast()
{
    // Both simulators start from the same counters, so the serial number is all that tells them
    // apart.
    PrinterSimProcess first(QStringList{"--serial", "FIRST-1"} +
                            seededStateArguments(m_dir.filePath("swap-first.ini")));
    PrinterSimProcess second(QStringList{"--serial", "SECOND-2"} +
                             seededStateArguments(m_dir.filePath("swap-second.ini")));
    QVERIFY(first.isListening() && second.isListening());
    const QString history = m_dir.filePath("swap.sqlite");
    const QString before = m_dir.filePath("swap-before.ini");
    const QString after = m_dir.filePath("swap-after.ini");
    // Both files use the name Till1, and the history goes by that name; only the link differs.
    QVERIFY(writeFile(before, devicesText({{"Till1", first.link()}}, {}).toUtf8()));
    QVERIFY(writeFile(after, devicesText({{"Till1", second.link()}}, {}).toUtf8()));
    QCOMPARE(runCli({"read", "--record", "--history", history}, before).exitCode, 0);
    // Without --record, so FIRST-1 is still the last printer in the history when the next run
    // compares against it.
    const CliRun same = runCli({"read", "--history", history}, before);
    QVERIFY2(!same.out.contains("Changed printer"), same.out.constData());
    const CliRun swapped = runCli({"read", "--history", history, "--format", "json"}, after);
    QCOMPARE(swapped.exitCode, 0);
    const QJsonObject printer =
        QJsonDocument::fromJson(swapped.out).object()[u"printers"].toArray().at(0).toObject();
    QCOMPARE(printer[u"changed"].toString(),
             QStringLiteral("serial number SECOND-2, where FIRST-1 was seen before"));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_cli_history.moc"
