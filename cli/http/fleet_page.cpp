/*
 * Builds the HTML of the fleet table and of a single printer's page from plain values, with the
 * plots as inline SVG. Small helpers return cells as markup and the two page functions join them.
 * Names, labels, reasons and notes go through htmlEscaped() once, where they are put into markup,
 * so what a cell helper returns must not be escaped again. fleetPageHtml() keeps the rows as
 * given: fleetOrder() has to run first for the page's words "soonest due first" to hold.
 */
#include "fleet_page.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// svgPlot() turns these into a frame from x 72 to 622 and y 26 to 104: the left side has a double
// margin for the value labels, the bottom a full one for the dates.
constexpr int kPlotWidth = 640;
constexpr int kPlotHeight = 140;
constexpr int kPlotMargin = 36;

const char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .6em;border-bottom:1px solid #ccc;"
    "text-align:left;vertical-align:top}th{background:#eee}"
    ".down{color:#a00;font-weight:bold}.up{color:#070}.state{color:#a60}"
    "meter{width:7em}.part{white-space:nowrap}.note{color:#666}"
    "svg{display:block;margin:.5em 0 1.5em}";

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// `missing` goes into the page as it is, so it must already be HTML.
QString escapedOr(const QString &text, const QString &missing)
{
    return text.isEmpty() ? missing : htmlEscaped(text);
}

QString pageStart(const QString &title, bool refresh)
{
    // The .arg() call belongs to the last literal alone. It fills both places in one pass, so a %2
    // inside the title is not replaced by the style.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">") +
           (refresh ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"60\">") : QString()) +
           QStringLiteral("<title>%1</title><style>%2</style></head>\n<body>\n")
               .arg(htmlEscaped(title), QString::fromLatin1(kStyle));
}

// The name is written in two encodings: percent-encoded for the path, HTML-escaped for the link
// text. A name "a/b" links to /printers/a%2Fb. Both go in with one .arg() call, since a second
// call would take the %2 of that path for a place marker.
QString printerLink(const QString &name)
{
    return QStringLiteral("<a href=\"/printers/%1\">%2</a>")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)), htmlEscaped(name));
}

QString labelsCell(const FleetRow &row)
{
    // Escaping comes before the join, as the line breaks between labels must stay markup.
    QStringList labels;
    for (const auto &[key, value] : row.labels)
        labels << htmlEscaped(key + QLatin1Char('=') + value);
    return labels.join(QStringLiteral("<br>"));
}

QString stateCell(const FleetRow &row)
{
    QString cell =
        row.up ? QStringLiteral("<span class=\"up\">up</span>")
               : QStringLiteral("<span class=\"down\">down</span>: ") + htmlEscaped(row.reason);
    // The conditions are listed whether the printer is up or down. replace() changes its string in
    // place, so it works on a copy.
    for (const QString &condition : row.conditions)
        cell +=
            QStringLiteral("<br><span class=\"state\">%1</span>")
                .arg(htmlEscaped(QString(condition).replace(QLatin1Char('_'), QLatin1Char(' '))));
    return cell;
}

// The bar is clamped to 0 to 1 while the text is not: a usedFraction of 1.25 fills the meter and
// reads 125.0 %. With the optimum at 0, a browser can colour the bar differently above 0.8 and
// again above 0.9. A due date takes the place of the note.
QString partCell(const FleetPart &part)
{
    const QString percent = QString::number(part.usedFraction * 100, 'f', 1);
    QString cell =
        QStringLiteral("<div class=\"part\">%1 <meter min=\"0\" max=\"1\" low=\"0.8\" "
                       "high=\"0.9\" optimum=\"0\" value=\"%2\">%3 %</meter> %3 %")
            .arg(htmlEscaped(part.part),
                 QString::number(std::clamp(part.usedFraction, 0.0, 1.0), 'g', 4), percent);
    if (part.due)
        cell += QStringLiteral(", due <time>%1</time>").arg(part.due->toString(Qt::ISODate));
    else if (!part.note.isEmpty())
        cell += QStringLiteral(" <span class=\"note\">(%1)</span>").arg(htmlEscaped(part.note));
    return cell + QStringLiteral("</div>");
}

// The parts, and where they are from an earlier reading, which one.
QString partsCell(const FleetRow &row)
{
    QString cell;
    if (row.partsReadAt && !row.parts.isEmpty())
        cell = QStringLiteral("<div class=\"note earlier\">as read <time>%1</time></div>")
                   .arg(row.partsReadAt->toUTC().toString(Qt::ISODate));
    for (const FleetPart &part : row.parts)
        cell += partCell(part);
    return cell;
}

// Whose counters the table shows, where not the latest reading's.
QString countersNote(const PrinterPage &page)
{
    // There is nothing to say when the printer is up. When it is down, the note tells the time of
    // the good reading shown, or that there is none.
    if (page.row.up)
        return QString();
    if (page.countersReadAt)
        return QStringLiteral("<p class=\"note earlier\" id=\"counters-read\">Counters as "
                              "read <time>%1</time>, the latest good reading: the latest one "
                              "failed.</p>\n")
            .arg(page.countersReadAt->toUTC().toString(Qt::ISODate));
    return QStringLiteral("<p class=\"note\" id=\"counters-read\">This printer has never been "
                          "read: no counter is known.</p>\n");
}

QString identityCell(const FleetRow &row)
{
    const QString none = QStringLiteral("–");
    return QStringLiteral("%1<br>%2<br>%3")
        .arg(escapedOr(row.maker, none), escapedOr(row.model, none), escapedOr(row.serial, none));
}

// Fixed notation without decimals, so a count of 12345678 does not become 1.23457e+07.
QString valueText(double value)
{
    return QString::number(value, 'f', 0);
}

} // namespace

// Works through the input character by character, so the ampersands it writes are not escaped
// again within one call; a second call on the result would escape them. Both kinds of quote are
// covered, so the result fits an attribute value as well as text.
QString htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Parts without a date are passed over; unset means that no part has one.
std::optional<QDate> FleetRow::soonestDue() const
{
    std::optional<QDate> soonest;
    for (const FleetPart &part : parts) {
        if (part.due && (!soonest || *part.due < *soonest))
            soonest = part.due;
    }
    return soonest;
}

// Rows with a date come before rows without; equal dates, or two missing ones, fall through to the
// name.
void fleetOrder(QList<FleetRow> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const FleetRow &a, const FleetRow &b) {
        const auto da = a.soonestDue();
        const auto db = b.soonestDue();
        if (da && db && *da != *db)
            return *da < *db;
        if (bool(da) != bool(db))
            return bool(da);
        return a.name < b.name;
    });
}

QByteArray fleetPageHtml(const QList<FleetRow> &rows, const QDateTime &at)
{
    QString page = pageStart(QStringLiteral("Printers"), true);
    page += QStringLiteral("<h1>Printers</h1>\n<p>%1 printers, read by odomira-cli serve; as of "
                           "<time>%2</time>, soonest due first. <a href=\"/\">serve</a></p>\n")
                .arg(rows.size())
                .arg(at.toUTC().toString(Qt::ISODate));
    page += QStringLiteral("<table id=\"printers\">\n<thead><tr><th>printer</th><th>labels</th>"
                           "<th>maker / model / serial</th><th>state</th><th>parts</th></tr>"
                           "</thead>\n<tbody>\n");
    for (const FleetRow &row : rows) {
        page += QStringLiteral("<tr class=\"printer\"><td>%1</td><td>%2</td><td>%3</td>"
                               "<td>%4</td><td>%5</td></tr>\n")
                    .arg(printerLink(row.name), labelsCell(row), identityCell(row), stateCell(row),
                         partsCell(row));
    }
    page += QStringLiteral("</tbody></table>\n</body></html>\n");
    return utf8(page);
}

QByteArray printerPageHtml(const PrinterPage &page, const QDateTime &at)
{
    const FleetRow &row = page.row;
    // The name goes in raw, as pageStart() escapes the title itself.
    QString html = pageStart(QStringLiteral("Printer ") + row.name, true);
    html += QStringLiteral("<h1>%1</h1>\n<p><a href=\"/printers\">all printers</a> · as of "
                           "<time>%2</time></p>\n")
                .arg(htmlEscaped(row.name), at.toUTC().toString(Qt::ISODate));
    html += QStringLiteral("<p>%1</p>\n<p>%2</p>\n").arg(identityCell(row), stateCell(row));
    html += partsCell(row);
    html += QStringLiteral("<h2>Counters</h2>\n") + countersNote(page);
    html += QStringLiteral("<table id=\"counters\"><thead><tr><th>counter</th>"
                           "<th>resettable</th><th>life-time</th></tr></thead>\n<tbody>\n");
    for (const CounterLine &line : page.counters)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                    .arg(htmlEscaped(line.label), htmlEscaped(line.resettable),
                         htmlEscaped(line.lifeTime));
    html += QStringLiteral("</tbody></table>\n<h2>Life-time counters over time</h2>\n");
    if (page.series.isEmpty())
        html += QStringLiteral("<p class=\"note\">No history of this printer: run serve with "
                               "--record, or odomira-cli read --record.</p>\n");
    // svgPlot() returns UTF-8 bytes, so the page is converted here and the plots are appended as
    // bytes.
    QByteArray out = utf8(html);
    for (const PlotSeries &series : page.series)
        out += svgPlot(series);
    out += "</body></html>\n";
    return out;
}

QByteArray svgPlot(const PlotSeries &series)
{
    const int left = kPlotMargin * 2;
    const int right = kPlotWidth - kPlotMargin / 2;
    const int top = kPlotMargin / 2 + 8;
    const int bottom = kPlotHeight - kPlotMargin;
    // The name is filled in last, so a place marker inside it is not replaced by a later .arg().
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                 "height=\"%2\" viewBox=\"0 0 %1 %2\" role=\"img\" "
                                 "aria-label=\"%3\">")
                      .arg(kPlotWidth)
                      .arg(kPlotHeight)
                      .arg(htmlEscaped(series.name));
    svg += QStringLiteral("<text x=\"%1\" y=\"14\" font-size=\"13\">%2</text>")
               .arg(left)
               .arg(htmlEscaped(series.name));
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                          "stroke=\"#999\"/>")
               .arg(left)
               .arg(top)
               .arg(right - left)
               .arg(bottom - top);
    if (!series.points.isEmpty()) {
        const auto [lowest, highest] =
            std::minmax_element(series.points.begin(), series.points.end(),
                                [](const auto &a, const auto &b) { return a.second < b.second; });
        const double low = lowest->second;
        const double high = highest->second;
        // The ends are taken by position, so the points must come oldest first.
        const qint64 first = series.points.first().first;
        const qint64 last = series.points.last().first;
        // Both spans are kept from being 0, as they divide below. A lone point lands on the left
        // edge, and a series that does not change runs along the bottom.
        const double spanX = std::max<double>(1, double(last - first));
        const double spanY = high > low ? high - low : 1;
        QString points;
        for (const auto &[at, value] : series.points) {
            // SVG counts y downward, so the height is taken off the bottom edge: with low 100 and
            // high 300, a value of 200 gives y = 104 - 0.5 * 78 = 65. The middle of the time span
            // gives x = 72 + 0.5 * 550 = 347.
            const double x = left + (double(at - first) / spanX) * (right - left);
            const double y = bottom - ((value - low) / spanY) * (bottom - top);
            points += QStringLiteral("%1,%2 ").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
        }
        svg += QStringLiteral("<polyline fill=\"none\" stroke=\"#1565c0\" stroke-width=\"2\" "
                              "points=\"%1\"/>")
                   .arg(points.trimmed());
        const auto day = [](qint64 at) {
            return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).date().toString(Qt::ISODate);
        };
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\">%3</text>"
                              "<text x=\"%4\" y=\"%2\" font-size=\"11\" text-anchor=\"end\">%5"
                              "</text>")
                   .arg(left)
                   .arg(bottom + 14)
                   .arg(day(first))
                   .arg(right)
                   .arg(day(last));
        // The low value stands beside the bottom edge and the high one beside the top; anchored at
        // their end, longer numbers grow into the wide left margin.
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"end\">%3"
                              "</text><text x=\"%1\" y=\"%4\" font-size=\"11\" "
                              "text-anchor=\"end\">%5</text>")
                   .arg(left - 4)
                   .arg(bottom)
                   .arg(valueText(low))
                   .arg(top + 10)
                   .arg(valueText(high));
    }
    svg += QStringLiteral("</svg>\n");
    return utf8(svg);
}
