#pragma once

// serve's log: one line per event on stderr in logfmt
// (ts=… level=… msg=… printer=…), as Prometheus' exporters write it and
// journald keeps it. Lines below the chosen level are dropped.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

enum class LogLevel { Debug, Info, Warn, Error };

std::optional<LogLevel> parseLogLevel(const QString &text); // "debug", "info", "warn", "error"
void setLogLevel(LogLevel level);

using LogFields = QList<QPair<QString, QString>>;

// Safe to call from any thread; each line is written whole.
void logEvent(LogLevel level, const QString &message, const LogFields &fields = {});

// One logfmt line without its end of line, at the time given in ISO 8601.
QString logfmtLine(const QString &timestamp, LogLevel level, const QString &message,
                   const LogFields &fields);
