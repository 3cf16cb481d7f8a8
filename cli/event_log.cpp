/*
 * Formats events as single logfmt lines and writes them to stderr, dropping those below a
 * threshold that holds for the whole process. logEvent() tests the threshold first, then takes the
 * UTC time and has logfmtLine() build the text, which passes the message and the field values
 * through logfmtValue(). The threshold is an atomic, so it can change while other threads log.
 */
#include "event_log.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<LogLevel> g_level = LogLevel::Info;

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warn:
        return "warn";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

// Bare where logfmt allows it, else quoted with \ " and line ends escaped,
// so that one event is always one line.
QString logfmtValue(const QString &value)
{
    // An empty value is quoted too and comes out as key="", so that the key does not stand without
    // a value.
    bool bare = !value.isEmpty();
    for (const QChar c : value) {
        if (c <= u' ' || c == u'=' || c == u'"' || c == u'\\' || c.unicode() == 0x7f)
            bare = false;
    }
    if (bare)
        return value;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\' + QString(c);
        else if (c == u'\n')
            quoted += QStringLiteral("\\n");
        else if (c == u'\r')
            quoted += QStringLiteral("\\r");
        else if (c < u' ')
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + u'"';
}

} // namespace

std::optional<LogLevel> parseLogLevel(const QString &text)
{
    for (const LogLevel level :
         {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error}) {
        if (text == QLatin1String(levelName(level)))
            return level;
    }
    return std::nullopt;
}

void setLogLevel(LogLevel level)
{
    g_level = level;
}

QString logfmtLine(const QString &timestamp, LogLevel level, const QString &message,
                   const LogFields &fields)
{
    QString line = QStringLiteral("ts=%1 level=%2 msg=%3")
                       .arg(timestamp, QLatin1String(levelName(level)), logfmtValue(message));
    // Keys go out as they are, so they must hold no space, = or quote.
    for (const auto &[key, value] : fields)
        line += u' ' + key + u'=' + logfmtValue(value);
    return line;
}

void logEvent(LogLevel level, const QString &message, const LogFields &fields)
{
    // Relies on the enumerators standing in rising order: at Warn, Debug and Info return here
    // before anything is formatted.
    if (level < g_level.load())
        return;
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QByteArray line = (logfmtLine(timestamp, level, message, fields) + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()),
                stderr); // one write: stderr is unbuffered
}
