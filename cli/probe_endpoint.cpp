/*
 * Answers one scrape with a live reading of one printer and remembers the answer. A probe goes
 * from checking the target against the device file, through a wait on SharedReadings that the
 * deadline ends, to metrics that are written for a failed or late reading as well as a good one.
 * remember() then stores the result, and logs() and recentProbesHtml() serve it from there.
 * m_mutex guards that history alone and is not held while a printer is awaited. A request turned
 * away with a 400 leaves no record.
 */
#include "probe_endpoint.h"

#include "metrics_format.h"
#include "printer_control.h"
#include "scrape_deadline.h"

#include <QElapsedTimer>
#include <QLocale>

namespace {

HttpResponse badRequest(const QString &why)
{
    HttpResponse response;
    response.status = 400;
    response.body = why.toUtf8() + '\n';
    return response;
}

// Writes the fewest digits that read back as the same double: 0.1 stays "0.1", not
// "0.10000000000000001".
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The success value replaces %1 first; the two-string arg() then fills the lowest markers left, %2
// and %3, in a single pass.
QByteArray probeFamilies(bool success, double seconds, double timeoutSeconds)
{
    return QStringLiteral("# HELP odomira_probe_success 1 when the printer was read in full "
                          "within the scrape's deadline, else 0.\n"
                          "# TYPE odomira_probe_success gauge\n"
                          "odomira_probe_success %1\n"
                          "# HELP odomira_probe_duration_seconds How long the probe took.\n"
                          "# TYPE odomira_probe_duration_seconds gauge\n"
                          "odomira_probe_duration_seconds %2\n"
                          "# HELP odomira_probe_timeout_seconds How long the probe could take: "
                          "the scrape's time-out less the offset.\n"
                          "# TYPE odomira_probe_timeout_seconds gauge\n"
                          "odomira_probe_timeout_seconds %3\n")
        .arg(success ? 1 : 0)
        .arg(number(seconds), number(timeoutSeconds))
        .toUtf8();
}

// The device file's spelling of `target`, which is matched as the service
// matches names: without regard to case.
std::optional<QString> knownName(const QStringList &printers, const QString &target)
{
    for (const QString &name : printers) {
        if (name.compare(target, Qt::CaseInsensitive) == 0)
            return name;
    }
    return std::nullopt;
}

QString timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

ProbeEndpoint::ProbeEndpoint(SharedReadings &readings, KnownPrinters printers,
                             double timeoutOffsetSeconds, Changes changes)
    : m_readings(readings), m_printers(std::move(printers)), m_offsetSeconds(timeoutOffsetSeconds),
      m_changes(std::move(changes))
{}

HttpResponse ProbeEndpoint::probe(const HttpRequest &request)
{
    QElapsedTimer clock;
    clock.start();
    const QString target =
        request.query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded);
    if (target.isEmpty())
        return badRequest(QStringLiteral("the target parameter is missing: /probe?target=NAME"));
    // The callback is asked anew for each probe that names a target, so no list is kept here that
    // could grow stale.
    const auto name = knownName(m_printers(), target);
    // The echoed name is cut to 200 characters, so that a huge target does not make a huge reply.
    if (!name)
        return badRequest(
            QStringLiteral("unknown target \"%1\": the device file has no such printer")
                .arg(target.left(200)));
    const double budget = scrapeBudgetSeconds(request, m_offsetSeconds);
    // Seconds become whole milliseconds by truncation, so 9.5 gives 9500 and a leftover fraction
    // of a millisecond shortens the wait rather than extending it.
    const QDeadlineTimer deadline(qint64(budget * 1000));

    QStringList log{QStringLiteral("%1 probe of %2 begins, %3 s to take")
                        .arg(timeOfDay(), *name, number(budget))};
    // The handle is kept after the wait because the log is fetched through it, also when the
    // reading is not done.
    const SharedReadings::Handle handle = m_readings.start(*name);
    std::optional<PrinterReading> reading = m_readings.wait(handle, deadline);
    log += SharedReadings::log(handle);
    const bool inTime = reading.has_value();
    // A late reading is replaced by a failed one under the printer's name, so the code below can
    // format both cases alike.
    if (!reading) {
        reading = PrinterReading{};
        reading->name = *name;
        reading->failure =
            PrinterFailure{QStringLiteral("read"), OPOS_E_TIMEOUT,
                           QStringLiteral("not done within the scrape's %1 s; the reading goes on")
                               .arg(number(budget))};
    }
    const bool success = inTime && reading->ok();
    // Taken once, so that the log line, the metric and the history show the same duration.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    log << QStringLiteral("%1 probe %2 after %3 s%4")
               .arg(timeOfDay(), success ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                    number(seconds),
                    reading->failure ? QStringLiteral(": ") + reading->failure->reason : QString());

    // An empty std::function throws when called, hence the test; without a callback formatMetrics
    // gets a null pointer, not the empty hash.
    const QHash<QString, quint64> changes = m_changes ? m_changes() : QHash<QString, quint64>();
    const QByteArray metrics = formatMetrics({*reading}, m_changes ? &changes : nullptr) +
                               probeFamilies(success, seconds, budget);
    // Built whether or not debug was asked for, since the history keeps this text for a later look
    // at the probe.
    const QByteArray debugText = "Logs of the probe:\n" + log.join(u'\n').toUtf8() +
                                 "\n\nMetrics that would have been returned:\n" + metrics;
    // The 0 is a placeholder: remember() assigns the real id.
    remember({0, *name, QDateTime::currentDateTime(), success, seconds, debugText});

    HttpResponse response;
    const QString debug = request.query.queryItemValue(QStringLiteral("debug"));
    if (debug.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        response.body = debugText;
    } else {
        response.contentType = kMetricsContentType;
        response.body = metrics;
    }
    return response;
}

// The id is given under the same lock as the insertion, so ids rise from front to back of the
// history. They start at 1 and are not reused: after 25 probes, 6 to 25 remain.
void ProbeEndpoint::remember(Record record)
{
    const std::lock_guard lock(m_mutex);
    record.id = m_nextId++;
    m_history.push_back(std::move(record));
    while (m_history.size() > std::size_t(kHistorySize))
        m_history.pop_front();
}

HttpResponse ProbeEndpoint::logs(const HttpRequest &request) const
{
    bool ok = false;
    const quint64 id = request.query.queryItemValue(QStringLiteral("id")).toULongLong(&ok);
    const std::lock_guard lock(m_mutex);
    for (const Record &record : m_history) {
        // An id that is absent or no number leaves ok false, so it matches no record and ends in
        // the 404 below.
        if (ok && record.id == id) {
            HttpResponse response;
            response.body = record.debugText;
            return response;
        }
    }
    HttpResponse response;
    response.status = 404;
    response.body = "no such probe in the history: it keeps the last " +
                    QByteArray::number(kHistorySize) + "\n";
    return response;
}

QByteArray ProbeEndpoint::recentProbesHtml() const
{
    const std::lock_guard lock(m_mutex);
    QByteArray html = "<h2>Recent probes</h2>\n";
    if (m_history.empty())
        return html + "<p>None yet.</p>\n";
    html += "<table>\n<tr><th>Printer</th><th>Time</th><th>Result</th><th>Seconds</th>"
            "<th>Debug</th></tr>\n";
    // New records are appended at the back, so walking backwards lists the newest first.
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
        html += "<tr><td>" + it->target.toHtmlEscaped().toUtf8() + "</td><td>" +
                it->at.toString(Qt::ISODate).toUtf8() + "</td><td>" +
                (it->success ? "success" : "failure") + "</td><td>" +
                QString::number(it->seconds, 'f', 3).toUtf8() +
                "</td><td><a href=\"/logs?id=" + QByteArray::number(it->id) +
                "\">logs</a></td></tr>\n";
    }
    return html + "</table>\n";
}
