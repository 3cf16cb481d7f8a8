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
};

namespace {

FleetRow row(const QString &name, std::optional<QDate> due)
{
    FleetRow r;
    r.name = name;
    r.up = true;
    r.parts.append({"cutter", 0.5, due, due ? QString() : QStringLiteral("not enough history")});
    return r;
}

} // namespace

void TestFleetPage::soonestDueFirstThenByName()
{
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
    FleetRow hostile = row("Till<1>&\"'", QDate(2027, 4, 1));
    hostile.model = "<script>alert('x')</script>";
    hostile.maker = "<img src=x onerror=alert(1)>";
    hostile.labels = {{"shop", "<b>north</b>"}};
    hostile.up = false;
    hostile.reason = "</td><script>";
    hostile.conditions = {"cover_open"};
    const QByteArray page = fleetPageHtml({hostile}, QDateTime(QDate(2027, 1, 1), {}, Qt::UTC));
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

    PrinterPage single{
        hostile, {{"autocutter operations", "<1>", "2"}}, {{"<svg onload>", {{0, 1}, {86400, 2}}}}};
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
    const QByteArray svg = svgPlot(
        {"autocutter_operations", {{start, 100}, {start + day, 150}, {start + 2 * day, 300}}});
    // From the box's lower left corner to its upper right, the middle point
    // halfway across and a quarter up.
    QVERIFY2(svg.contains("points=\"72.0,104.0 347.0,84.5 622.0,26.0\""), svg.constData());
    QVERIFY(svg.contains(">2027-01-01<"));
    QVERIFY(svg.contains(">2027-01-03<"));
    QVERIFY(svg.contains(">100<"));
    QVERIFY(svg.contains(">300<"));
}

void TestFleetPage::thinnedPointsKeepTheEnds()
{
    QList<QPair<qint64, double>> points;
    for (int i = 0; i < 35040; ++i)
        points.append({qint64(i) * 900, double(i)});
    const auto thinned = thinnedPoints(points, 600);
    QVERIFY(thinned.size() <= 600);
    QVERIFY(thinned.size() > 500);
    QCOMPARE(thinned.first(), points.first());
    QCOMPARE(thinned.last(), points.last());
}

QTEST_GUILESS_MAIN(TestFleetPage)
#include "tst_fleet_page.moc"
