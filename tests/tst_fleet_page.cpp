/*
 * Builds fleet rows, readings and history entries by hand, passes them to the page functions and
 * looks for exact pieces of text in the HTML and SVG that come back. For a printer that is down
 * the path is longer: shownReading picks one reading out of the latest, the last good probe and
 * the recorded history, fleetRow and counterLines turn it into a row and its counter lines, and
 * printerPageHtml draws them. Expected times are counted from kAt, so they can be worked out by
 * hand. The tests share no mutable state and do not depend on their order.
 */
#include "fleet_endpoint.h"
#include "fleet_page.h"

#include <QtTest>

// The fleet page's HTML from plain values, without HTTP or a browser: its
// order, its escaping and its plot.

class TestFleetPage : public QObject
{
    Q_OBJECT

private slots:
    void soonestDueFirstThenByName();
    void everyTextFromOutsideIsEscaped();
    void plotSpansItsBoxAndItsDays();
    void thinnedPointsKeepTheEnds();
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row it added, so the two names have to stay paired.
    void downPrinterShowsItsLatestGoodReading_data();
    void downPrinterShowsItsLatestGoodReading();
    void downPrinterRowSaysWhenAndWhy();
    void detailCountersAreTheShownReadings_data();
    void detailCountersAreTheShownReadings();
};

namespace {

// A printer that is up with one part, half used. Without a due date the part carries a note
// instead, as a forecast with too little history would.
FleetRow row(const QString &name, std::optional<QDate> due)
{
    FleetRow r;
    r.name = name;
    r.up = true;
    r.parts.append({"cutter", 0.5, due, due ? QString() : QStringLiteral("not enough history")});
    return r;
}

constexpr qint64 kAt = 1798761600;  // 2027-01-01T00:00:00Z
constexpr std::size_t kCutsRow = 6; // autocutter operations

// Without a value the reading gets a failure and no counter at all, which is how the tests below
// make a printer that is down.
PrinterReading readingWithCuts(std::optional<double> cuts)
{
    PrinterReading reading;
    reading.name = QStringLiteral("Till1");
    if (cuts)
        reading.lifeTime[kCutsRow].value = QString::number(*cuts);
    else
        reading.failure = PrinterFailure{"open", 106, "connection refused"};
    return reading;
}

// The start and the end of the run are separate arguments because the choice between history and
// probe turns on the end. Only the life-time counter is set, so the resettable one counts as
// unread.
HistoryEntry recordedWithCuts(double cuts, qint64 at, qint64 lastAt)
{
    HistoryEntry entry;
    entry.takenAt = at;
    entry.lastAt = lastAt;
    entry.printer = QStringLiteral("Till1");
    entry.serial = QStringLiteral("S1");
    entry.ok = true;
    entry.counters[kHistoryLifeTimeStart + kCutsRow] = cuts;
    return entry;
}

} // namespace

void TestFleetPage::soonestDueFirstThenByName()
{
    // Alpha's cutter is due in September, after Zulu's in April, but the head added below is due
    // in March, so Alpha has to come first. Bravo and Charlie have no date, go last and are
    // ordered by name.
    QList<FleetRow> rows{row("Alpha", QDate(2027, 9, 1)), row("Charlie", std::nullopt),
                         row("Bravo", std::nullopt), row("Zulu", QDate(2027, 4, 1))};
    // A later part of the same printer must not hide its sooner one.
    rows[0].parts.append({"head", 0.1, QDate(2027, 3, 1), {}});
    fleetOrder(rows);
    QStringList names;
    for (const FleetRow &r : rows)
        names << r.name;
    QCOMPARE(names, (QStringList{"Alpha", "Zulu", "Bravo", "Charlie"}));
}

void TestFleetPage::everyTextFromOutsideIsEscaped()
{
    // The name holds all five characters that matter in HTML text and attributes. It appears twice
    // on the page under different rules: percent-encoded in the link and as entities in the
    // visible text.
    FleetRow hostile = row("Till<1>&\"'", QDate(2027, 4, 1));
    hostile.model = "<script>alert('x')</script>";
    hostile.maker = "<img src=x onerror=alert(1)>";
    hostile.labels = {{"shop", "<b>north</b>"}};
    // The printer has to be down for its reason to be part of the test, since the reason is one
    // more text that comes from outside.
    hostile.up = false;
    hostile.reason = "</td><script>";
    hostile.conditions = {"cover_open"};
    const QByteArray page = fleetPageHtml({hostile}, QDateTime(QDate(2027, 1, 1), {}, Qt::UTC));
    // The absence checks alone would also pass on a page that dropped the texts, so the checks
    // after them ask for the escaped forms.
    QVERIFY(!page.contains("<script"));
    QVERIFY(!page.contains("<img"));
    QVERIFY(!page.contains("<b>"));
    QVERIFY(page.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
    QVERIFY(page.contains("href=\"/printers/Till%3C1%3E%26%22%27\""));
    QVERIFY(page.contains(">Till&lt;1&gt;&amp;&quot;&#39;</a>"));
    QVERIFY(page.contains("<time>2027-04-01</time>"));
    QVERIFY(page.contains("cover open"));
    // Nothing is fetched from anywhere: no script, no link, no outside address.
    for (const char *outside : {"<link", "src=\"", "http://", "https://", "@import", "url("})
        QVERIFY2(!page.contains(outside), outside);

    // The detail page has texts of its own to escape: a counter's value and a plot's title. Two
    // points a day apart give the plot something to draw.
    PrinterPage single{hostile,
                       {{"autocutter operations", "<1>", "2"}},
                       {{"<svg onload>", {{0, 1}, {86400, 2}}}},
                       {}};
    const QByteArray detail = printerPageHtml(single, QDateTime(QDate(2027, 1, 1), {}, Qt::UTC));
    QVERIFY(!detail.contains("<script"));
    QVERIFY(!detail.contains("<svg onload"));
    QVERIFY(detail.contains("&lt;svg onload&gt;"));
    QVERIFY(detail.contains("<td>&lt;1&gt;</td>"));
}

void TestFleetPage::plotSpansItsBoxAndItsDays()
{
    const qint64 day = 86400;
    const qint64 start = 1798761600; // 2027-01-01
    // The box runs from x 72 to 622 and from y 104 up to 26, as SVG's y grows downwards. The
    // middle day lies at 72 + 550 / 2 = 347, and 150 is a quarter of the way from 100 to 300, so y
    // is 104 - 78 / 4 = 84.5.
    const QByteArray svg = svgPlot(
        {"autocutter_operations", {{start, 100}, {start + day, 150}, {start + 2 * day, 300}}});
    // From the box's lower left corner to its upper right, the middle point
    // halfway across and a quarter up.
    QVERIFY2(svg.contains("points=\"72.0,104.0 347.0,84.5 622.0,26.0\""), svg.constData());
    // The labels name the first and last day and the lowest and highest value.
    QVERIFY(svg.contains(">2027-01-01<"));
    QVERIFY(svg.contains(">2027-01-03<"));
    QVERIFY(svg.contains(">100<"));
    QVERIFY(svg.contains(">300<"));
}

void TestFleetPage::thinnedPointsKeepTheEnds()
{
    QList<QPair<qint64, double>> points;
    // One point each 900 seconds, 96 a day, makes 35040 points for a year of 365 days.
    for (int i = 0; i < 35040; ++i)
        points.append({qint64(i) * 900, double(i)});
    const auto thinned = thinnedPoints(points, 600);
    QVERIFY(thinned.size() <= 600);
    // The lower bound matters as much as the upper: keeping just the two end points would pass the
    // other checks and still lose the curve.
    QVERIFY(thinned.size() > 500);
    QCOMPARE(thinned.first(), points.first());
    QCOMPARE(thinned.last(), points.last());
}

// A printer that is down shows the newest good reading there is: serve's
// own from an earlier probe, or the history's (a run's time is its last
// reading's); one that is up, or was never read, shows its latest.
void TestFleetPage::downPrinterShowsItsLatestGoodReading_data()
{
    QTest::addColumn<PrinterReading>("latest");
    QTest::addColumn<std::optional<TimedReading>>("lastGood");
    QTest::addColumn<std::optional<HistoryEntry>>("recorded");
    QTest::addColumn<QVariant>("shownCuts"); // null: no parts
    QTest::addColumn<QVariant>("earlierAt"); // null: the latest reading itself

    // This probe at kAt + 600 is the fixed mark: the history rows below end either 300 seconds
    // after it or 300 before it.
    const TimedReading probeBefore{readingWithCuts(300), kAt + 600};
    QTest::newRow("upShowsItsLatest")
        << readingWithCuts(500) << std::optional(probeBefore)
        << std::optional(recordedWithCuts(200, kAt, kAt)) << QVariant(500.0) << QVariant();
    QTest::newRow("downShowsServesProbeBefore")
        << readingWithCuts(std::nullopt) << std::optional(probeBefore)
        << std::optional<HistoryEntry>() << QVariant(300.0) << QVariant(kAt + 600);
    // The run starts before the probe, at kAt, but was last confirmed at kAt + 900. Comparing by
    // its start would wrongly pick the probe's 300, so this row pins the comparison to lastAt.
    QTest::newRow("downShowsTheNewerHistory")
        << readingWithCuts(std::nullopt) << std::optional(probeBefore)
        << std::optional(recordedWithCuts(400, kAt, kAt + 900)) << QVariant(400.0)
        << QVariant(kAt + 900);
    // Here the run's end, kAt + 300, is older than the probe at kAt + 600, so the history loses
    // although it is there.
    QTest::newRow("downShowsTheNewerProbe")
        << readingWithCuts(std::nullopt) << std::optional(probeBefore)
        << std::optional(recordedWithCuts(200, kAt, kAt + 300)) << QVariant(300.0)
        << QVariant(kAt + 600);
    QTest::newRow("downAndNeverReadShowsNoParts")
        << readingWithCuts(std::nullopt) << std::optional<TimedReading>()
        << std::optional<HistoryEntry>() << QVariant() << QVariant();
}

void TestFleetPage::downPrinterShowsItsLatestGoodReading()
{
    QFETCH(PrinterReading, latest);
    QFETCH(std::optional<TimedReading>, lastGood);
    QFETCH(std::optional<HistoryEntry>, recorded);
    QFETCH(QVariant, shownCuts);
    QFETCH(QVariant, earlierAt);
    // The rating is set on the latest reading alone, yet an earlier reading is expected to give
    // 300 / 1000 = 0.3. So shownReading has to carry the rating over to whichever reading it
    // picks.
    latest.ratedLife = RatedLife{1000, {}, {}};
    // Gives the earlier reading a condition, so that the last check of this test has something
    // that must be dropped.
    if (lastGood)
        lastGood->reading.condition = PrinterCondition{};
    const ShownReading shown = shownReading(latest, lastGood, recorded);
    QCOMPARE(shown.earlierAt.has_value(), earlierAt.isValid());
    if (earlierAt.isValid())
        QCOMPARE(*shown.earlierAt, earlierAt.toLongLong());
    // The probe and the history never have the same time in these rows, so a shown time equal to
    // the run's end means that the history was picked.
    QCOMPARE(shown.fromHistory,
             recorded && earlierAt.isValid() && earlierAt.toLongLong() == recorded->lastAt);
    const FleetRow row = fleetRow(shown.reading, {}, {}, {});
    // One rated value gives one part; a printer that was never read has no parts, rather than a
    // part at zero.
    QCOMPARE(row.parts.size(), shownCuts.isValid() ? 1 : 0);
    if (shownCuts.isValid())
        QCOMPARE(row.parts.first().usedFraction, shownCuts.toDouble() / 1000);
    // The state of an earlier reading is not the printer's state now.
    QCOMPARE(shown.reading.condition.has_value(), latest.ok() && latest.condition.has_value());
}

void TestFleetPage::downPrinterRowSaysWhenAndWhy()
{
    FleetRow down = row("Till1", QDate(2027, 4, 1));
    down.up = false;
    down.reason = "E_NOHARDWARE: connection refused";
    // 900 seconds after kAt is 00:15 on 2027-01-01. The page itself is dated a day later, so the
    // time found below cannot be the page's own.
    down.partsReadAt = QDateTime::fromSecsSinceEpoch(kAt + 900, Qt::UTC);
    const QByteArray page = fleetPageHtml({down}, QDateTime(QDate(2027, 1, 2), {}, Qt::UTC));
    QVERIFY(page.contains("<span class=\"down\">down</span>: E_NOHARDWARE: connection refused"));
    QVERIFY(page.contains("as read <time>2027-01-01T00:15:00Z</time>"));
    // The part's use and due date stay on the page although the printer is down.
    QVERIFY(page.contains("value=\"0.5\""));
    QVERIFY(page.contains("due <time>2027-04-01</time>"));
    const QByteArray detail =
        printerPageHtml({down, {}, {}, {}}, QDateTime(QDate(2027, 1, 2), {}, Qt::UTC));
    QVERIFY(detail.contains("as read <time>2027-01-01T00:15:00Z</time>"));
    // The latest reading's own parts carry no such mark.
    down.partsReadAt.reset();
    // The printer is still down here, so the mark has to follow from partsReadAt and not from the
    // printer's state.
    QVERIFY(!fleetPageHtml({down}, QDateTime(QDate(2027, 1, 2), {}, Qt::UTC)).contains("as read"));
}

// `/printers/NAME` draws its counters from the reading its row shows, and
// says which: a down printer's latest good one with its time, or none at
// all. What a probe got before it failed is never shown.
void TestFleetPage::detailCountersAreTheShownReadings_data()
{
    QTest::addColumn<PrinterReading>("latest");
    QTest::addColumn<std::optional<TimedReading>>("lastGood");
    QTest::addColumn<std::optional<HistoryEntry>>("recorded");
    QTest::addColumn<QString>("cutsLine");
    QTest::addColumn<QString>("note"); // empty: none

    // A probe that got some counters before it failed. 999 and 998 occur in no other input, so
    // finding either on the page means that a partial value leaked through.
    PrinterReading halfRead = readingWithCuts(std::nullopt);
    halfRead.failure = PrinterFailure{"read counter 178", 112, "timed out"};
    halfRead.lifeTime[kCutsRow].value = QStringLiteral("999");
    halfRead.resettable[kCutsRow].value = QStringLiteral("998");
    PrinterReading up = readingWithCuts(500);
    up.resettable[kCutsRow].value = QStringLiteral("50");
    TimedReading before{readingWithCuts(300), kAt + 600};
    before.reading.resettable[kCutsRow].value = QStringLiteral("30");
    const QString none;

    // The cells are the counter's name, then the resettable value, then the life-time one.
    QTest::newRow("upShowsItsLatest")
        << up << std::optional(before) << std::optional<HistoryEntry>()
        << "<td>autocutter operations</td><td>50</td><td>500</td>" << none;
    QTest::newRow("downShowsServesProbeBefore")
        << halfRead << std::optional(before) << std::optional<HistoryEntry>()
        << "<td>autocutter operations</td><td>30</td><td>300</td>"
        << "Counters as read <time>2027-01-01T00:10:00Z</time>";
    // The history is newer than the probe but has no resettable value. That cell must say n/a and
    // not borrow the probe's 30, as one line would then mix two readings.
    QTest::newRow("downShowsTheHistorysAsItHasIt")
        << halfRead << std::optional(before) << std::optional(recordedWithCuts(400, kAt, kAt + 900))
        << "<td>autocutter operations</td><td>n/a</td><td>400</td>"
        << "Counters as read <time>2027-01-01T00:15:00Z</time>";
    QTest::newRow("downAndNeverReadShowsNone")
        << halfRead << std::optional<TimedReading>() << std::optional<HistoryEntry>()
        << "<td>autocutter operations</td><td>n/a</td><td>n/a</td>"
        << "never been read";
}

void TestFleetPage::detailCountersAreTheShownReadings()
{
    QFETCH(PrinterReading, latest);
    QFETCH(std::optional<TimedReading>, lastGood);
    QFETCH(std::optional<HistoryEntry>, recorded);
    QFETCH(QString, cutsLine);
    QFETCH(QString, note);
    const ShownReading shown = shownReading(latest, lastGood, recorded);
    PrinterPage page{fleetRow(shown.reading, {}, {}, {}), counterLines(shown), {}, {}};
    // The counters may come from an earlier good reading, while up and down and the reason always
    // describe the latest one. Taken from the shown reading, they would present a printer that is
    // down as up.
    page.row.up = latest.ok();
    page.row.reason = latest.ok() ? QString() : QStringLiteral("E_TIMEOUT: <timed out>");
    if (shown.earlierAt)
        page.countersReadAt = QDateTime::fromSecsSinceEpoch(*shown.earlierAt, Qt::UTC);
    const QString html =
        QString::fromUtf8(printerPageHtml(page, QDateTime(QDate(2027, 1, 2), {}, Qt::UTC)));
    // Each counter keeps its line even when nothing was ever read; its values are then n/a.
    QCOMPARE(page.counters.size(), qsizetype(kCounterCount));
    QVERIFY2(html.contains("<tr>" + cutsLine + "</tr>"), qPrintable(html));
    QVERIFY(!html.contains("999") && !html.contains("998"));
    if (note.isEmpty()) {
        QVERIFY(!html.contains("counters-read"));
    } else {
        QVERIFY2(html.contains(note), qPrintable(html));
        QVERIFY(html.contains("<span class=\"down\">down</span>: E_TIMEOUT: &lt;timed out&gt;"));
    }
}

// The guiless main sets up a core application, so no display is needed. The moc file is included
// after the class because a Q_OBJECT class defined in a .cpp file needs its generated code there.
QTEST_GUILESS_MAIN(TestFleetPage)
#include "tst_fleet_page.moc"
