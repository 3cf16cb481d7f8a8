#pragma once

// The fleet page serve answers for people without Prometheus: `/printers`,
// one table of every printer from its latest reading, soonest due first, and
// `/printers/NAME`, one printer's counters with a plot of its life-time
// counters over time from the history. Plain values in, HTML out, no I/O.
//
// The page stands alone: no script, font, style sheet, image or link that
// points anywhere but serve itself, and nothing needs JavaScript. Every text
// that came from a printer or the device file is escaped, so a model named
// "<script>" shows as that text. Bars are <meter> elements and the plot is
// inline SVG drawn here.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

struct FleetPart
{
    QString part;        // "cutter", "head", "paper_feed"
    double usedFraction; // may pass 1 on a part kept beyond its rating
    std::optional<QDate> due;
    QString note; // why there is no date: "not enough history", …
};

struct FleetRow
{
    QString name;
    QList<QPair<QString, QString>> labels;
    QString maker, model, serial; // empty: not told
    bool up = false;
    QString reason;         // why it is not up: the failure, or "not read yet"
    QStringList conditions; // those that hold: "paper_near_end", "cover_open", …
    QList<FleetPart> parts;
    // Set where the parts are from an earlier reading than the latest (a
    // printer that is down): when it was taken.
    std::optional<QDateTime> partsReadAt;

    std::optional<QDate> soonestDue() const;
};

struct CounterLine
{
    QString label;
    QString resettable; // as read, or "n/a"
    QString lifeTime;
};

struct PlotSeries
{
    QString name;                        // "autocutter_operations"
    QList<QPair<qint64, double>> points; // Unix seconds, value; oldest first
};

struct PrinterPage
{
    FleetRow row;
    QList<CounterLine> counters;
    QList<PlotSeries> series; // life-time counters from the history
    // Set where the counters are from an earlier good reading than the
    // latest (a printer that is down): when it was taken. A printer down
    // without one has never been read, and its counters are all "n/a".
    std::optional<QDateTime> countersReadAt;
};

// The header every answer of these pages carries: no script at all, no
// frame, no form; only the inline style of the page itself.
inline constexpr char kFleetContentSecurityPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Rows soonest due first; those without a date after them, by name.
void fleetOrder(QList<FleetRow> &rows);

// `rows` in the order given; `at` is when it was made (UTC).
QByteArray fleetPageHtml(const QList<FleetRow> &rows, const QDateTime &at);
QByteArray printerPageHtml(const PrinterPage &page, const QDateTime &at);

// One life-time counter over time as an inline <svg>, its axes labelled
// with the first and last day and the lowest and highest value.
QByteArray svgPlot(const PlotSeries &series);

// &, <, >, " and ' as character references.
QString htmlEscaped(const QString &text);
