/*
 * Records made-up readings in a HistoryStore on a temporary file and reads them back by printer
 * name, by serial and from a given time on, comparing them with what a small model in this file
 * says should be held. heldAfter and heldSince are that model; sameEntries compares the two lists.
 * A second connection through scalar and runSql looks at the stored rows themselves or prepares
 * files for the store to open. The forecast tests need no file: they pass points to forecastWear
 * and rows to the JSON output. Each test that needs a file makes its own directory, so nothing is
 * carried from one test to the next.
 */
#include "counter_deltas.h"
#include "history_format.h"
#include "history_store.h"
#include "history_version_1.h"
#include "sqlite_scalar.h"
#include "wear_forecast.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sqlite3.h>

// The reading history's file and the forecast's arithmetic, without a
// printer: what is kept, what is refused, and the dates fitted from it.

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kStart = 1798761600; // 2027-01-01T00:00:00Z

// A reading that is a run of its own: it starts and ends at the same moment. One counter is set
// and the others stay unset, which means unread and not zero.
HistoryEntry entry(const QString &printer, const std::optional<QString> &serial, qint64 at,
                   double cuts)
{
    HistoryEntry e;
    e.takenAt = at;
    e.lastAt = at;
    e.printer = printer;
    e.maker = QStringLiteral("Odomira");
    e.model = QStringLiteral("Virtual Printer");
    e.serial = serial;
    e.ok = true;
    e.counters[kHistoryLifeTimeStart + 6] = cuts; // life-time autocutter operations
    return e;
}

// A statement's single number through SQLite itself, on the file opened read-only.
qint64 scalar(const QString &file, const char *sql)
{
    // This connection is separate from the store's, so it counts what the store has committed to
    // the file.
    return sqliteScalar(file, sql, SQLITE_OPEN_READONLY);
}

// Returns null with a warning when the file cannot be opened. The caller checks the result,
// because QVERIFY leaves its function with a plain return and so does not fit in one that returns
// a value.
std::unique_ptr<HistoryStore> writable(const QString &file)
{
    QString error;
    auto store = HistoryStore::open(file, HistoryStore::Access::Write, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// Counters by their place in HistoryEntry::counters.
constexpr int kLines = 2;
constexpr int kCuts = 6;
// A counter has the same place in both halves: the resettable value at its index, the life-time
// value kHistoryLifeTimeStart further on.
constexpr int kLifeLines = kHistoryLifeTimeStart + kLines;
constexpr int kLifeCuts = kHistoryLifeTimeStart + kCuts;
using Counters = QList<QPair<int, double>>;

// A reading of Till1 (serial S1) `minutes` after kStart.
HistoryEntry reading(qint64 minutes, const Counters &counters, bool ok = true)
{
    HistoryEntry e = entry("Till1", "S1", kStart + minutes * 60, 0);
    // Drops the life-time cuts that entry() has set to 0. Left in, they would turn an unread
    // counter into one read as zero.
    e.counters = {};
    for (const auto &[index, value] : counters)
        e.counters[std::size_t(index)] = value;
    e.ok = ok;
    return e;
}

// What the history should hold after `recorded`, in order: a reading that
// finds what the latest row found extends it, any other is a row of its own
// (one at the same time replaces it).
QList<HistoryEntry> heldAfter(const QList<HistoryEntry> &recorded)
{
    // Keyed by start time, so the rows stay in time order however the readings arrive, and a
    // second reading at the same time replaces the first.
    QMap<qint64, HistoryEntry> held;
    for (const HistoryEntry &e : recorded) {
        // Only the latest row can be extended. A reading from before its start, as after a clock
        // was set back, becomes a row of its own even when it finds the same.
        if (!held.isEmpty() && held.lastKey() <= e.takenAt && held.last().sameFindings(e)) {
            // The later end wins, so a reading that falls inside the run does not shorten it.
            held.last().lastAt = std::max(held.last().lastAt, e.takenAt);
            continue;
        }
        // With readings at minutes 0, 30, 45, 15, 30 and 60 that all differ, the 15 lands between
        // two rows and the second 30 replaces the first, which leaves five rows.
        held.insert(e.takenAt, e);
    }
    return held.values();
}

// Those of `held` that `entriesUnder(…, since)` gives: from `since` on, and
// the run before it where it reaches `since`.
QList<HistoryEntry> heldSince(const QList<HistoryEntry> &held, qint64 since)
{
    QList<HistoryEntry> shown;
    for (qsizetype i = 0; i < held.size(); ++i) {
        // True for the last row that starts before since, the one row from before it that may
        // still be shown. For a run from minute 0 to 30 and since at minute 15, the run is
        // included because its end, 30, is not before 15.
        const bool lastBefore = i + 1 == held.size() || held[i + 1].takenAt >= since;
        if (held[i].takenAt >= since || (lastBefore && held[i].lastAt >= since))
            shown.append(held[i]);
    }
    return shown;
}

QString describe(const HistoryEntry &e)
{
    QStringList values;
    // 17 significant digits tell any two different doubles apart; with the default six, 8.9e15 and
    // 8.9e15 + 1 would print the same. An unread counter prints as a dash, so it cannot be taken
    // for 0.
    for (const auto &value : e.counters)
        values << (value ? QString::number(*value, 'g', 17) : QStringLiteral("-"));
    return QStringLiteral("%1..%2 %3 [%4]")
        .arg(e.takenAt)
        .arg(e.lastAt)
        .arg(e.ok ? "ok" : "failed", values.join(' '));
}

// Entry by entry, so that a failure names the first that differs.
bool sameEntries(const QList<HistoryEntry> &actual, const QList<HistoryEntry> &expected)
{
    // Goes to the end of the longer list, so that a missing or an extra entry is reported too, as
    // nothing on one side.
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const QString got = i < actual.size() ? describe(actual[i]) : QStringLiteral("nothing");
        const QString want =
            i < expected.size() ? describe(expected[i]) : QStringLiteral("nothing");
        // The size checks come first and guard the indexing after them. The two times are compared
        // on their own, next to the findings.
        const bool same =
            i < actual.size() && i < expected.size() && actual[i].sameFindings(expected[i]) &&
            actual[i].takenAt == expected[i].takenAt && actual[i].lastAt == expected[i].lastAt;
        if (!same) {
            qWarning("entry %lld: got %s, want %s", static_cast<long long>(i), qPrintable(got),
                     qPrintable(want));
            return false;
        }
    }
    return true;
}

// Runs `sql` on the file as another program would.
bool runSql(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    // The second call is skipped when the first fails. The handle is closed either way, as SQLite
    // asks for even after a failed open.
    const bool ran =
        sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK &&
        sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void forecastFromPoints_data();
    void forecastFromPoints();
    void sameFindingsExtendOneRun();
    void swappedPrinterStartsItsOwnSeries();
    void namesAreValuesNeverSql();
    void pruningDropsOnlyRunsThatEndedBefore();
    void fileVersions_data();
    void fileVersions();
    void readingsReadBackExactly_data();
    void readingsReadBackExactly();
    void longSeriesReadsBackFromAnyRow();
    void version1FileIsCarriedOver();
    void forecastJsonKeys();
};

void TestHistory::forecastFromPoints_data()
{
    // The types here must match those in the QFETCH lines of forecastFromPoints, and each row has
    // to give its values in this order.
    QTest::addColumn<QList<WearPoint>>("points");
    QTest::addColumn<double>("rated");
    QTest::addColumn<QVariant>("perDay"); // null: unset
    QTest::addColumn<QVariant>("dueAt");
    QTest::addColumn<QString>("note");

    // 100 a day, 1000 used of 2000: due ten days after the latest point.
    QTest::newRow("steadyUseGivesTheDateAtThatRate")
        << QList<WearPoint>{{kStart, 800}, {kStart + kDay, 900}, {kStart + 2 * kDay, 1000}}
        << 2000.0 << QVariant(100.0) << QVariant(kStart + 12 * kDay) << QString();
    // Least squares, not the two ends: the busy middle day pulls the line.
    QTest::newRow("fitWeighsEveryPoint")
        << QList<WearPoint>{{kStart, 0}, {kStart + kDay, 300}, {kStart + 2 * kDay, 300}} << 1300.0
        << QVariant(150.0) << QVariant(kStart + 8 * kDay + 2 * kDay / 3) << QString();
    // One second short of a day, which puts the limit for a fit at a full day between the first
    // and the last point.
    QTest::newRow("lessThanADayApartIsNotEnough")
        << QList<WearPoint>{{kStart, 0}, {kStart + kDay - 1, 500}} << 1000.0 << QVariant()
        << QVariant() << QStringLiteral("not enough history");
    QTest::newRow("onePointIsNotEnough") << QList<WearPoint>{{kStart, 5}} << 1000.0 << QVariant()
                                         << QVariant() << QStringLiteral("not enough history");
    // The rate is still reported; only the date is left out, since at one a day 1e12 lies far past
    // the year 10000.
    QTest::newRow("farBeyondAnyDate")
        << QList<WearPoint>{{kStart, 0}, {kStart + kDay, 1}} << 1e12 << QVariant(1.0) << QVariant()
        << QStringLiteral("not due before 10000");
    // A rate of zero is a result and differs from an unset one. There is no date, as the remaining
    // 995 would have to be divided by zero.
    QTest::newRow("noGrowthIsNotInUse")
        << QList<WearPoint>{{kStart, 5}, {kStart + 3 * kDay, 5}} << 1000.0 << QVariant(0.0)
        << QVariant() << QStringLiteral("not in use");
    // A new memory board under the same serial: the old line is never bent
    // into the new one, and the note says where it broke.
    QTest::newRow("backwardsStepIsNotFittedAcross")
        << QList<WearPoint>{{kStart, 9000},
                            {kStart + kDay, 9500},
                            {kStart + 2 * kDay, 100},
                            {kStart + 4 * kDay, 300}}
        << 1100.0 << QVariant(100.0) << QVariant(kStart + 12 * kDay)
        << QStringLiteral("counter went backwards on 2027-01-03; fitted since");
    // The three days before the break would be enough for a fit, but they belong to the old count.
    // After it there is a single point, a minute into 2027-01-04, and that gives no rate.
    QTest::newRow("backwardsStepThenTooShort")
        << QList<WearPoint>{{kStart, 9000}, {kStart + 3 * kDay, 9500}, {kStart + 3 * kDay + 60, 1}}
        << 1100.0 << QVariant() << QVariant()
        << QStringLiteral("counter went backwards on 2027-01-04; not enough history since");
}

void TestHistory::forecastFromPoints()
{
    QFETCH(QList<WearPoint>, points);
    QFETCH(double, rated);
    QFETCH(QVariant, perDay);
    QFETCH(QVariant, dueAt);
    QFETCH(QString, note);
    const WearForecast forecast = forecastWear(points, rated);
    QCOMPARE(forecast.note, note);
    // Presence is compared before the value is used, because reading an empty optional is
    // undefined.
    QCOMPARE(forecast.perDay.has_value(), perDay.isValid());
    if (perDay.isValid())
        QVERIFY2(qAbs(*forecast.perDay - perDay.toDouble()) < 1e-6,
                 qPrintable(QString::number(*forecast.perDay)));
    QCOMPARE(forecast.dueAt.has_value(), dueAt.isValid());
    // The remaining use is counted from the latest reading. In fitWeighsEveryPoint that is 1300 -
    // 300 = 1000 at 150 a day, 6 2/3 days after day 2, so day 8 2/3. One second of slack allows
    // for rounding to whole seconds.
    if (dueAt.isValid())
        QVERIFY2(qAbs(*forecast.dueAt - dueAt.toLongLong()) <= 1,
                 qPrintable(QString::number(*forecast.dueAt)));
    // The ratio is expected in each row, also where there is no rate or date. A missing one
    // becomes -1, which no row expects.
    QCOMPARE(forecast.usedRatio.value_or(-1), points.last().used / rated);
}

// An idle printer read every 15 minutes is one row, from its first reading
// to its last; the first change starts the next.
void TestHistory::sameFindingsExtendOneRun()
{
    // Declared before the store, so it is destroyed after it: the store is gone by the time the
    // directory and its file are removed.
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    QString error;
    // Eight equal readings, the last at kStart + 7 * 900. The 0 passed to record is the cutoff for
    // pruning, and no run here ended before it.
    for (int i = 0; i < 8; ++i)
        QVERIFY2(store->record({entry("Till1", "S1", kStart + i * 900, 100)}, 0, &error),
                 qPrintable(error));
    QVERIFY(store->record({entry("Till1", "S1", kStart + 8 * 900, 101)}, 0, &error));
    const auto entries = store->entriesUnder("Till1", 0, &error);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 2);
    QCOMPARE(entries->at(0).takenAt, kStart);
    QCOMPARE(entries->at(0).lastAt, kStart + 7 * 900);
    // The changed count starts the second row and must not alter the first.
    QCOMPARE(entries->at(1).counters[kHistoryLifeTimeStart + 6], 101.0);
    // A run that began before --since but reaches into it is still shown.
    const auto late = store->entriesUnder("Till1", kStart + 3 * 900, &error);
    QVERIFY(late);
    QCOMPARE(late->size(), 2);
    // Nine readings went in and two rows are in the file.
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), 2);
}

void TestHistory::swappedPrinterStartsItsOwnSeries()
{
    QTemporaryDir dir;
    auto store = writable(dir.filePath("h.sqlite"));
    QVERIFY(store);
    QString error;
    // Two printers with different serials, so that one can be replaced and the other moved to a
    // new name below.
    QVERIFY(store->record({entry("Till1", "OLD", kStart, 5000), entry("Till2", "MOVED", kStart, 7)},
                          0, &error));
    QVERIFY(store->record({entry("Till1", "OLD", kStart + kDay, 5100)}, 0, &error));
    // Another printer at Till1; the one from Till2 moved to Till3.
    QVERIFY(store->record({entry("Till1", "NEW", kStart + 2 * kDay, 10),
                           entry("Till3", "MOVED", kStart + 2 * kDay, 9)},
                          0, &error));
    // The series follows the serial last seen under the name, which is NEW. With OLD's rows
    // included, the count would seem to fall from 5100 to 10 and a forecast would see a counter
    // going backwards.
    const auto till1 = store->currentSeries("Till1", 0, &error);
    QVERIFY(till1);
    QCOMPARE(till1->size(), 1);
    QCOMPARE(till1->first().serial, "NEW");
    const auto moved = store->currentSeries("Till3", 0, &error);
    QVERIFY(moved);
    QCOMPARE(moved->size(), 2); // the physical printer, under both names
    // By name alone, whatever the serial: two rows of OLD and one of NEW. The text output marks
    // the change between them.
    const auto under = store->entriesUnder("Till1", 0, &error);
    QVERIFY(under);
    QCOMPARE(under->size(), 3);
    QVERIFY(formatHistory(*under, ReadingFormat::Text)
                .contains("-- another printer: serial NEW, was OLD\n"));
    // Without a serial a printer is its name.
    QVERIFY(store->record(
        {entry("Till4", std::nullopt, kStart, 1), entry("Till4", std::nullopt, kStart + kDay, 2)},
        0, &error));
    const auto unnamed = store->currentSeries("Till4", 0, &error);
    QVERIFY(unnamed);
    QCOMPARE(unnamed->size(), 2);
}

void TestHistory::namesAreValuesNeverSql()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    // Pasted into a quoted SQL text, this would close the string and drop the table. It has to
    // come back unchanged as a plain value, both as the printer's name and as its serial.
    const QString hostile = QStringLiteral("x'); DROP TABLE readings; --");
    QString error;
    HistoryEntry e = entry(hostile, hostile, kStart, 1);
    e.model = QStringLiteral("<script>\"'");
    QVERIFY2(store->record({e}, 0, &error), qPrintable(error));
    const auto entries = store->entriesUnder(hostile, 0, &error);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 1);
    QCOMPARE(entries->first().serial, hostile);
    QCOMPARE(entries->first().model, QStringLiteral("<script>\"'"));
    // The table is still there and holds exactly the one row.
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), 1);
}

void TestHistory::pruningDropsOnlyRunsThatEndedBefore()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    QString error;
    // Both printers start with the same time and count. Till1 then changes at day 1 and day 3,
    // while Till2 stays idle, so its single run stretches from day 0 to day 3.
    QVERIFY(store->record({entry("Till1", "S1", kStart, 1), entry("Till2", "S2", kStart, 1)}, 0,
                          &error));
    QVERIFY(store->record({entry("Till1", "S1", kStart + kDay, 2)}, 0, &error));
    // Till2 is idle: its one run reaches the cutoff and stays.
    QVERIFY(store->record({entry("Till2", "S2", kStart + 3 * kDay, 1)}, 0, &error));
    // With the cutoff at day 2, Till1's runs of day 0 and day 1 have ended before it and go.
    // Till2's run also started before the cutoff but ends after it, so what counts is the end and
    // not the start.
    QVERIFY(store->record({entry("Till1", "S1", kStart + 3 * kDay, 3)}, kStart + 2 * kDay, &error));
    const auto till1 = store->entriesUnder("Till1", 0, &error);
    QVERIFY(till1);
    QCOMPARE(till1->size(), 1);
    QCOMPARE(till1->first().takenAt, kStart + 3 * kDay);
    const auto till2 = store->entriesUnder("Till2", 0, &error);
    QVERIFY(till2);
    QCOMPARE(till2->size(), 1);
}

void TestHistory::fileVersions_data()
{
    QTest::addColumn<QString>("setup");   // SQL run on the file before the program opens it
    QTest::addColumn<QString>("refusal"); // empty: opens, at this program's version

    QTest::newRow("newFileGetsTheSchema") << QString() << QString();
    // The refusal needs a version above kHistorySchemaVersion, so the 7 has to be raised if the
    // schema ever gets that far.
    QTest::newRow("newerFileIsRefusedNamingBothVersions")
        << "PRAGMA user_version = 7; CREATE TABLE future (x);"
        << QStringLiteral("written by a newer odomira-cli (history schema version 7); this one "
                          "reads versions up to %1")
               .arg(kHistorySchemaVersion);
    // This file leaves user_version at SQLite's default of 0, the same as a new file, so the
    // version alone cannot tell the two apart. Its table has to give it away.
    QTest::newRow("anotherProgramsDatabaseIsRefused")
        << "CREATE TABLE invoices (x); INSERT INTO invoices VALUES (1);"
        << QStringLiteral("an SQLite database of another program, not a reading history");
}

void TestHistory::fileVersions()
{
    QFETCH(QString, setup);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    // Without setup the file is not created here, so the store meets a path where nothing exists
    // yet.
    if (!setup.isEmpty()) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, setup.toUtf8().constData(), nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    // Kept to show later that a refused file was not written to. A file that does not exist yet
    // gives an empty array.
    QFile before(file);
    const QByteArray bytesBefore =
        before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();
    // Read comes first, so in the new file's case it is the reading access that finds no file, and
    // it has to open all the same.
    for (const auto access : {HistoryStore::Access::Read, HistoryStore::Access::Write}) {
        QString error;
        const auto store = HistoryStore::open(file, access, &error);
        if (refusal.isEmpty()) {
            QVERIFY2(store, qPrintable(error));
        } else {
            QVERIFY(!store);
            // The message starts with the file's path, so that a user can tell which file was
            // refused.
            QCOMPARE(error, file + QStringLiteral(": ") + refusal);
            QFile after(file);
            QVERIFY(after.open(QIODevice::ReadOnly));
            // Byte for byte the same after each refused attempt, for writing as well as for
            // reading.
            QCOMPARE(after.readAll(), bytesBefore);
        }
    }
    if (refusal.isEmpty())
        QCOMPARE(scalar(file, "PRAGMA user_version"), kHistorySchemaVersion);
}

// Each counter is kept as its change from the row before; every reading must
// read back as it was recorded, from the start and from any row on.
void TestHistory::readingsReadBackExactly_data()
{
    QTest::addColumn<QList<HistoryEntry>>("recorded");

    // At minute 15 the life-time cuts stay at 100 while the resettable cuts are unread. Both could
    // look like no change, yet the first must read back as 100 and the second as unset.
    QTest::newRow("unreadIsNotNoChange")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 100}, {kCuts, 10}}),
                               reading(15, {{kLifeCuts, 100}, {kLifeLines, 5}}),
                               reading(30, {{kCuts, 10}, {kLifeLines, 5}}),
                               reading(45, {{kLifeCuts, 101}, {kCuts, 11}, {kLifeLines, 5}})};
    // At minute 30 the resettable cuts fall from 910 to 0 while the life-time cuts go up by 10, so
    // the two changes differ in size and in sign.
    QTest::newRow("resetOfTheResettableCounters")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 5000}, {kCuts, 900}}),
                               reading(15, {{kLifeCuts, 5010}, {kCuts, 910}}),
                               reading(30, {{kLifeCuts, 5020}, {kCuts, 0}}),
                               reading(45, {{kLifeCuts, 5030}, {kCuts, 10}})};
    // The resettable cuts first move by 7 against 10, then by 13 while the life-time cuts stand
    // still, so neither change can be derived from the other.
    QTest::newRow("resettableMovingApartFromLifeTime") << QList<HistoryEntry>{
        reading(0, {{kLifeCuts, 50}, {kCuts, 50}}), reading(15, {{kLifeCuts, 60}, {kCuts, 57}}),
        reading(30, {{kLifeCuts, 60}, {kCuts, 70}})};
    // Both counters fall by 9400 together, so a change has to be able to be negative.
    QTest::newRow("counterWentBackwards")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 9000}, {kCuts, 9000}}),
                               reading(15, {{kLifeCuts, 9500}, {kCuts, 9500}}),
                               reading(30, {{kLifeCuts, 100}, {kCuts, 100}}),
                               reading(45, {{kLifeCuts, 300}, {kCuts, 300}})};
    // A double holds every whole number up to 2^53, about 9.007e15. 8.9e15 is just below that and
    // 1e16 above it, where sums and differences may be rounded. These values, and fractions such
    // as 2.25, must still read back exactly.
    QTest::newRow("valuesBeyondWholeNumbers")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 1.5}, {kLifeLines, 8.9e15}}),
                               reading(15, {{kLifeCuts, 2}, {kLifeLines, 8.9e15 + 1}}),
                               reading(30, {{kLifeCuts, 2.25}, {kLifeLines, 1e16}}),
                               reading(45, {{kLifeCuts, 3}, {kLifeLines, -1e16}}),
                               reading(60, {{kLifeCuts, 4}, {kLifeLines, -8.9e15}})};
    // The failed readings hold no counters, so the one at minute 45 has no values right before it
    // to count its changes from.
    QTest::newRow("failedReadingBetween")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 7}, {kCuts, 7}}), reading(15, {}, false),
                               reading(30, {}, false), reading(45, {{kLifeCuts, 9}, {kCuts, 8}})};
    // The first three readings become one run from minute 0 to 30, and the change at 45 starts the
    // second row.
    QTest::newRow("idleRunThenMoving")
        << QList<HistoryEntry>{reading(0, {{kLifeCuts, 7}}), reading(15, {{kLifeCuts, 7}}),
                               reading(30, {{kLifeCuts, 7}}), reading(45, {{kLifeCuts, 8}})};
    // A clock set back: readings land between rows, or on one.
    QTest::newRow("clockSetBack") << QList<HistoryEntry>{
        reading(0, {{kLifeCuts, 10}, {kCuts, 1}}),  reading(30, {{kLifeCuts, 30}, {kCuts, 3}}),
        reading(45, {{kLifeCuts, 45}, {kCuts, 4}}), reading(15, {{kLifeCuts, 20}, {kCuts, 2}}),
        reading(30, {{kLifeCuts, 31}, {kCuts, 3}}), reading(60, {{kLifeCuts, 60}, {kCuts, 6}})};
}

void TestHistory::readingsReadBackExactly()
{
    QFETCH(QList<HistoryEntry>, recorded);
    const QList<HistoryEntry> held = heldAfter(recorded);
    QTemporaryDir dir;
    // As serve writes, one transaction a reading, and all in one.
    for (const bool oneByOne : {true, false}) {
        // A file for each way of writing, so the second pass starts from an empty history.
        const QString file = dir.filePath(oneByOne ? "each.sqlite" : "all.sqlite");
        auto store = writable(file);
        QVERIFY(store);
        QString error;
        if (oneByOne) {
            for (const HistoryEntry &e : recorded)
                QVERIFY2(store->record({e}, 0, &error), qPrintable(error));
        } else {
            QVERIFY2(store->record(recorded, 0, &error), qPrintable(error));
        }
        // Checks the stored rows directly, apart from what reading them back gives.
        QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), held.size());
        // Starts once at each row, because a row that holds changes needs the values before it
        // even when those earlier rows are not asked for.
        for (const HistoryEntry &from : held) {
            const auto entries = store->entriesUnder("Till1", from.takenAt, &error);
            QVERIFY2(entries, qPrintable(error));
            QVERIFY2(sameEntries(*entries, heldSince(held, from.takenAt)),
                     qPrintable(QStringLiteral("from %1").arg(from.takenAt)));
        }
    }
}

// Past a stretch a row keeps every value again, so reading from any row
// reads a bounded number; pruning within a stretch keeps the rest readable.
void TestHistory::longSeriesReadsBackFromAnyRow()
{
    QList<HistoryEntry> recorded;
    double lifeTime = 1e9, resettable = 400;
    // Enough readings for three whole stretches and the start of a fourth.
    for (int i = 0; i < 3 * kStretchRows + 10; ++i) {
        // Life-time and resettable cuts move by the same step, with no movement at each seventh
        // reading. The exception is the reset at 150, where the resettable count drops to 0.
        lifeTime += i % 7 == 0 ? 0 : 3 + i % 5;
        resettable = i == 150 ? 0 : resettable + (i % 7 == 0 ? 0 : 3 + i % 5);
        // The life-time lines grow with each reading, so readings with counters never join into
        // one run, even where the cuts stand still.
        Counters counters{{kLifeCuts, lifeTime}, {kCuts, resettable}, {kLifeLines, i * 40.0}};
        // Readings 60 to 62 have no counters at all and 61 is also marked as failed, so the values
        // have to be picked up again at 63 across that gap.
        recorded.append(reading(i * 15, i >= 60 && i < 63 ? Counters{} : counters, i != 61));
    }
    recorded.last().ok = false; // the latest reading failed
    recorded.last().counters = {};
    const QList<HistoryEntry> held = heldAfter(recorded);
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    QString error;
    // Batches of ten, so a stretch is built up over several transactions. For the last batch, mid
    // gives whatever is left.
    for (qsizetype i = 0; i < recorded.size(); i += 10)
        QVERIFY2(store->record(recorded.mid(i, 10), 0, &error), qPrintable(error));
    const auto all = store->entriesUnder("Till1", 0, &error);
    QVERIFY2(all, qPrintable(error));
    QVERIFY(sameEntries(*all, held));
    // A row that stores all its values marks the start of a stretch.
    const QByteArray stretches = "SELECT count(*) FROM readings WHERE stored_values = " +
                                 QByteArray::number(kAllStoredValues);
    QVERIFY(scalar(file, stretches.constData()) >= 3);
    // The resettable counters only where they did not move as the life-time
    // ones: each stretch's first row, the reset, the unread ones and after.
    QVERIFY2(scalar(file, "SELECT count(*) FROM resettable_readings") <= 10,
             qPrintable(QString::number(scalar(file, "SELECT count(*) FROM resettable_readings"))));
    // Starts around the border between the first two stretches, where an error of one row would
    // show, and once far into the series. Index 200 needs that many rows held, so a much smaller
    // kStretchRows would break this list.
    for (const int row : {1, kStretchRows - 1, kStretchRows, kStretchRows + 1, 200}) {
        const qint64 since = held[row].takenAt;
        const auto from = store->currentSeries("Till1", since, &error);
        QVERIFY2(from, qPrintable(error));
        QVERIFY2(sameEntries(*from, heldSince(held, since)), qPrintable(QString::number(row)));
    }

    std::optional<HistoryEntry> latest;
    // The last reading failed, so Any must give that one and Succeeded the one before it.
    QVERIFY(store->latestUnder("Till1", HistoryStore::Which::Any, &latest, &error));
    QVERIFY(latest && !latest->ok);
    QVERIFY(store->latestUnder("Till1", HistoryStore::Which::Succeeded, &latest, &error));
    QVERIFY(latest && sameEntries({*latest}, {held[held.size() - 2]}));
    // An unknown name is not an error: the call succeeds and clears the result, which still holds
    // an entry from the call above.
    QVERIFY(store->latestUnder("Nowhere", HistoryStore::Which::Any, &latest, &error));
    QVERIFY(!latest);

    // Cut in the middle of a stretch: what stays reads back as before.
    const qint64 cutoff = held[kStretchRows + 40].takenAt;
    // An empty list records nothing, so this call only prunes. The first row that stays loses the
    // earlier rows of its stretch and must still give its full values.
    QVERIFY2(store->record({}, cutoff, &error), qPrintable(error));
    const auto kept = store->entriesUnder("Till1", 0, &error);
    QVERIFY2(kept, qPrintable(error));
    QVERIFY(sameEntries(*kept, heldSince(held, cutoff)));
    // No row from before the cutoff may stay behind to help in rebuilding the values.
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), heldSince(held, cutoff).size());
    // The resettable values are in a table of their own, tied to a reading by source and time.
    // Pruning has to remove them along with their reading.
    QCOMPARE(scalar(file, "SELECT count(*) FROM resettable_readings x WHERE NOT EXISTS (SELECT 1 "
                          "FROM readings r WHERE r.source = x.source AND r.taken_at = x.taken_at)"),
             0);
}

// A file as version 1 wrote it: absolute counters and each run's end. The
// update carries every reading over in one transaction, exactly.
void TestHistory::version1FileIsCarriedOver()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    QString rows;
    QList<HistoryEntry> expected;
    // More readings than one stretch holds, so the carried-over series has to cross into a second
    // one.
    for (int i = 0; i < kStretchRows + 30; ++i) {
        // Reading 5 gets an end 2700 seconds later, which is the moment reading 8 starts. The
        // overlap must be carried over as written.
        const qint64 at = kStart + i * 900;
        // A run of 45 minutes, a fraction, a reset and an unread counter.
        const qint64 last = i == 5 ? at + 2700 : at;
        // Reading 9 drops from 200296 to 12.5 and the next one is back at 200370, so a fraction
        // and large steps both ways are covered.
        const QString cuts = i == 9 ? QStringLiteral("12.5") : QString::number(200000 + i * 37);
        // Grows by 37 up to 2313 at reading 49 and is 0 at reading 50.
        const QString resettable = QString::number(i < 50 ? 500 + i * 37 : (i - 50) * 37);
        const QString lines = i % 10 == 3 ? QStringLiteral("NULL") : QString::number(3000000 + i);
        // The values are matched to the columns by position: source, start, end and ok, then nine
        // resettable counters and nine life-time ones. %3 is the seventh resettable counter, and
        // %4 and %5 are the third and seventh life-time ones.
        rows += QStringLiteral("INSERT INTO readings VALUES (1, %1, %2, 1, NULL, NULL, NULL, NULL, "
                               "NULL, NULL, %3, NULL, NULL, NULL, NULL, %4, NULL, NULL, NULL, "
                               "%5, NULL, 21000);\n")
                    .arg(at)
                    .arg(last)
                    .arg(resettable, lines, cuts);
        HistoryEntry e = reading(i * 15, {{kCuts, resettable.toDouble()},
                                          {kLifeCuts, cuts.toDouble()},
                                          {kHistoryLifeTimeStart + 8, 21000}});
        // Where the file has NULL the counter stays unset, so it is expected back as unread and
        // not as 0.
        if (lines != "NULL")
            e.counters[kLifeLines] = lines.toDouble();
        e.lastAt = last;
        expected.append(e);
    }
    // A printer that was read once and failed, under another name.
    rows += QStringLiteral("INSERT INTO readings (source, taken_at, last_at, ok) "
                           "VALUES (2, %1, %1, 0);\n")
                .arg(kStart);
    const QString sources =
        QStringLiteral("INSERT INTO sources VALUES (1, 'Till1', 'Odomira', 'Virtual Printer', "
                       "'S1');\nINSERT INTO sources VALUES (2, 'Till2', NULL, NULL, NULL);\n");
    // The schema and all rows go in as one transaction, so a failing statement leaves no
    // half-filled file behind.
    QVERIFY(runSql(file, QStringLiteral("BEGIN;") + QLatin1String(kHistoryVersion1Schema) +
                             sources + rows + QStringLiteral("COMMIT;")));
    // Till1's readings and the one of Till2, counted before the update so that the same count
    // afterwards shows that none was lost or joined.
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), kStretchRows + 31);

    QString error;
    // Opened for reading, and the file is still brought up to the new version, as the checks below
    // show.
    auto store = HistoryStore::open(file, HistoryStore::Access::Read, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(scalar(file, "PRAGMA user_version"), 2);
    // Finds names that begin with readings, so a leftover of the old table under such a name would
    // be counted. resettable_readings does not match.
    QCOMPARE(scalar(file, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'readings%'"), 1);
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), kStretchRows + 31);
    const auto all = store->entriesUnder("Till1", 0, &error);
    QVERIFY2(all, qPrintable(error));
    QVERIFY(sameEntries(*all, expected));
    // Starts ten rows past the length of a stretch, so reading from a later row is checked on
    // carried-over rows too.
    const auto late = store->entriesUnder("Till1", expected[kStretchRows + 10].takenAt, &error);
    QVERIFY2(late, qPrintable(error));
    QVERIFY(sameEntries(*late, expected.mid(kStretchRows + 10)));
    const auto failed = store->entriesUnder("Till2", 0, &error);
    QVERIFY(failed && failed->size() == 1 && !failed->first().ok && !failed->first().serial);
    // Lets go of the store first, so that the check below runs on the finished file through a
    // connection of its own.
    store.reset();
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    sqlite3_stmt *check = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    // A sound database gives a single row saying ok. QByteArray copies the text, since SQLite's
    // pointer is no longer valid once the statement is finalized.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))), "ok");
    // Must come before the close, as sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(check);
    sqlite3_close(db);
}

void TestHistory::forecastJsonKeys()
{
    WearForecast dated;
    dated.usedRatio = 0.5;
    dated.perDay = 12.5;
    // 40 days after 2027-01-01 is 2027-02-10, the date expected below.
    dated.dueAt = kStart + 40 * kDay;
    WearForecast undated;
    undated.note = QStringLiteral("not enough history");
    // The row without a date is put in first, so finding the dated one at the front shows that
    // forecastOrder moved it.
    QList<ForecastRow> rows{
        {"Till2", std::nullopt, QLatin1String("head"), QLatin1String("pulses"), undated},
        {"Till1", "S1", QLatin1String("cutter"), QLatin1String("cuts"), dated},
    };
    forecastOrder(rows);
    const QJsonArray array =
        QJsonDocument::fromJson(formatForecast(rows, ReadingFormat::Json)).array();
    QCOMPARE(array.size(), 2);
    const QJsonObject first = array.at(0).toObject();
    // QJsonObject gives its keys in sorted order, so this checks which keys there are and not the
    // order in which they were written.
    QCOMPARE(first.keys(),
             (QStringList{"due", "note", "part", "per_day", "printer", "serial", "used_ratio"}));
    QCOMPARE(first.value("due").toString(), "2027-02-10");
    QCOMPARE(first.value("part").toString(), "cutter");
    // A missing key would be undefined and not null, so these null checks also show that the key
    // is written when it has no value.
    QVERIFY(first.value("note").isNull());
    const QJsonObject second = array.at(1).toObject();
    QVERIFY(second.value("per_day").isNull());
    QVERIFY(second.value("due").isNull());
    QVERIFY(second.value("serial").isNull());
    QCOMPARE(second.value("note").toString(), "not enough history");
}

// As the tests use no widgets, a core application is enough. The generated moc code has to follow
// the class it belongs to.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
