/*
 * Diverts Qt's messages in two device categories to the log of the reading that runs on the same
 * thread. installProbeLogCapture() hooks Qt's filter and message handler; a ProbeLogScope then
 * sets t_log for its thread, where handler() looks for it.
 */
#include "probe_log.h"

#include <QLoggingCategory>
#include <QSet>
#include <QTime>

#include <atomic>
#include <cstring>

namespace {

thread_local std::shared_ptr<ProbeLog> t_log;

std::mutex g_mutex;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
QtMessageHandler g_previousHandler = nullptr;
// Categories whose debug messages the user's own rules showed.
QSet<QByteArray> g_shownByUser;
std::atomic<bool> g_installed{false};

bool isDeviceCategory(const char *name)
{
    return std::strcmp(name, "odomira.device") == 0 ||
           std::strcmp(name, "odomira.device.bytes") == 0;
}

// Runs under Qt's registry lock, for every category as it is registered.
void filter(QLoggingCategory *category)
{
    // The earlier filter must run first, so that the test below sees the user's setting before
    // debug is forced on.
    if (g_previousFilter)
        g_previousFilter(category);
    if (!isDeviceCategory(category->categoryName()))
        return;
    {
        const std::lock_guard lock(g_mutex);
        if (category->isDebugEnabled())
            g_shownByUser.insert(category->categoryName());
    }
    category->setEnabled(QtDebugMsg, true);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool device = context.category && isDeviceCategory(context.category);
    if (device && t_log) {
        // Only debug messages of odomira.device get the time added here.
        t_log->add(type == QtDebugMsg && std::strcmp(context.category, "odomira.device") == 0
                       ? QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + message
                       : message);
        return;
    }
    if (device && type == QtDebugMsg) {
        const std::lock_guard lock(g_mutex);
        if (!g_shownByUser.contains(context.category))
            return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

void ProbeLog::add(const QString &line)
{
    const std::lock_guard lock(m_mutex);
    if (m_lines.size() < kMaxLines) {
        m_lines << line;
    } else if (!m_cut) {
        // Added once, so the list ends at 2001 lines at most.
        m_lines << QStringLiteral("… the rest of the log is left out");
        m_cut = true;
    }
}

QStringList ProbeLog::lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void installProbeLogCapture()
{
    // A second installation would save handler() as its own predecessor, and it would then call
    // itself without end.
    if (g_installed.exchange(true))
        return;
    // The handler goes in first because installing the filter turns debug on at once for
    // categories already registered.
    g_previousHandler = qInstallMessageHandler(handler);
    g_previousFilter = QLoggingCategory::installFilter(filter);
}

ProbeLogScope::ProbeLogScope(std::shared_ptr<ProbeLog> log) : m_previous(std::move(t_log))
{
    t_log = std::move(log);
}

ProbeLogScope::~ProbeLogScope()
{
    // Restoring the former log lets scopes nest on a thread.
    t_log = std::move(m_previous);
}
