#include "history_format.h"
#include "history_store.h"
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

// A statement's single number through SQLite itself, as a technician would look.
qint64 scalar(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

std::unique_ptr<HistoryStore> writable(const QString &file)
{
    QString error;
    auto store = HistoryStore::open(file, HistoryStore::Access::Write, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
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
    void forecastJsonKeys();
};

void TestHistory::forecastFromPoints_data()
{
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
    QTest::newRow("lessThanADayApartIsNotEnough")
        << QList<WearPoint>{{kStart, 0}, {kStart + kDay - 1, 500}} << 1000.0 << QVariant()
        << QVariant() << QStringLiteral("not enough history");
    QTest::newRow("onePointIsNotEnough") << QList<WearPoint>{{kStart, 5}} << 1000.0 << QVariant()
                                         << QVariant() << QStringLiteral("not enough history");
    QTest::newRow("farBeyondAnyDate")
        << QList<WearPoint>{{kStart, 0}, {kStart + kDay, 1}} << 1e12 << QVariant(1.0) << QVariant()
        << QStringLiteral("not due before 10000");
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
    QCOMPARE(forecast.perDay.has_value(), perDay.isValid());
    if (perDay.isValid())
        QVERIFY2(qAbs(*forecast.perDay - perDay.toDouble()) < 1e-6,
                 qPrintable(QString::number(*forecast.perDay)));
    QCOMPARE(forecast.dueAt.has_value(), dueAt.isValid());
    if (dueAt.isValid())
        QVERIFY2(qAbs(*forecast.dueAt - dueAt.toLongLong()) <= 1,
                 qPrintable(QString::number(*forecast.dueAt)));
    QCOMPARE(forecast.usedRatio.value_or(-1), points.last().used / rated);
}

// An idle printer read every 15 minutes is one row, from its first reading
// to its last; the first change starts the next.
void TestHistory::sameFindingsExtendOneRun()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    QString error;
    for (int i = 0; i < 8; ++i)
        QVERIFY2(store->record({entry("Till1", "S1", kStart + i * 900, 100)}, 0, &error),
                 qPrintable(error));
    QVERIFY(store->record({entry("Till1", "S1", kStart + 8 * 900, 101)}, 0, &error));
    const auto entries = store->entriesUnder("Till1", 0, &error);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 2);
    QCOMPARE(entries->at(0).takenAt, kStart);
    QCOMPARE(entries->at(0).lastAt, kStart + 7 * 900);
    QCOMPARE(entries->at(1).counters[kHistoryLifeTimeStart + 6], 101.0);
    // A run that began before --since but reaches into it is still shown.
    const auto late = store->entriesUnder("Till1", kStart + 3 * 900, &error);
    QVERIFY(late);
    QCOMPARE(late->size(), 2);
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), 2);
}

void TestHistory::swappedPrinterStartsItsOwnSeries()
{
    QTemporaryDir dir;
    auto store = writable(dir.filePath("h.sqlite"));
    QVERIFY(store);
    QString error;
    QVERIFY(store->record({entry("Till1", "OLD", kStart, 5000), entry("Till2", "MOVED", kStart, 7)},
                          0, &error));
    QVERIFY(store->record({entry("Till1", "OLD", kStart + kDay, 5100)}, 0, &error));
    // Another printer at Till1; the one from Till2 moved to Till3.
    QVERIFY(store->record({entry("Till1", "NEW", kStart + 2 * kDay, 10),
                           entry("Till3", "MOVED", kStart + 2 * kDay, 9)},
                          0, &error));
    const auto till1 = store->currentSeries("Till1", 0, &error);
    QVERIFY(till1);
    QCOMPARE(till1->size(), 1);
    QCOMPARE(till1->first().serial, "NEW");
    const auto moved = store->currentSeries("Till3", 0, &error);
    QVERIFY(moved);
    QCOMPARE(moved->size(), 2); // the physical printer, under both names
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
    QCOMPARE(scalar(file, "SELECT count(*) FROM readings"), 1);
}

void TestHistory::pruningDropsOnlyRunsThatEndedBefore()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("h.sqlite");
    auto store = writable(file);
    QVERIFY(store);
    QString error;
    QVERIFY(store->record({entry("Till1", "S1", kStart, 1), entry("Till2", "S2", kStart, 1)}, 0,
                          &error));
    QVERIFY(store->record({entry("Till1", "S1", kStart + kDay, 2)}, 0, &error));
    // Till2 is idle: its one run reaches the cutoff and stays.
    QVERIFY(store->record({entry("Till2", "S2", kStart + 3 * kDay, 1)}, 0, &error));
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
    QTest::newRow("newerFileIsRefusedNamingBothVersions")
        << "PRAGMA user_version = 7; CREATE TABLE future (x);"
        << QStringLiteral("written by a newer odomira-cli (history schema version 7); this one "
                          "reads versions up to %1")
               .arg(kHistorySchemaVersion);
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
    if (!setup.isEmpty()) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, setup.toUtf8().constData(), nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    QFile before(file);
    const QByteArray bytesBefore =
        before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();
    for (const auto access : {HistoryStore::Access::Read, HistoryStore::Access::Write}) {
        QString error;
        const auto store = HistoryStore::open(file, access, &error);
        if (refusal.isEmpty()) {
            QVERIFY2(store, qPrintable(error));
        } else {
            QVERIFY(!store);
            QCOMPARE(error, file + QStringLiteral(": ") + refusal);
            QFile after(file);
            QVERIFY(after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), bytesBefore);
        }
    }
    if (refusal.isEmpty())
        QCOMPARE(scalar(file, "PRAGMA user_version"), kHistorySchemaVersion);
}

void TestHistory::forecastJsonKeys()
{
    WearForecast dated;
    dated.usedRatio = 0.5;
    dated.perDay = 12.5;
    dated.dueAt = kStart + 40 * kDay;
    WearForecast undated;
    undated.note = QStringLiteral("not enough history");
    QList<ForecastRow> rows{
        {"Till2", std::nullopt, QLatin1String("head"), QLatin1String("pulses"), undated},
        {"Till1", "S1", QLatin1String("cutter"), QLatin1String("cuts"), dated},
    };
    forecastOrder(rows);
    const QJsonArray array =
        QJsonDocument::fromJson(formatForecast(rows, ReadingFormat::Json)).array();
    QCOMPARE(array.size(), 2);
    const QJsonObject first = array.at(0).toObject();
    QCOMPARE(first.keys(),
             (QStringList{"due", "note", "part", "per_day", "printer", "serial", "used_ratio"}));
    QCOMPARE(first.value("due").toString(), "2027-02-10");
    QCOMPARE(first.value("part").toString(), "cutter");
    QVERIFY(first.value("note").isNull());
    const QJsonObject second = array.at(1).toObject();
    QVERIFY(second.value("per_day").isNull());
    QVERIFY(second.value("due").isNull());
    QVERIFY(second.value("serial").isNull());
    QCOMPARE(second.value("note").toString(), "not enough history");
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
