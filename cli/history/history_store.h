#pragma once

// The reading history: one SQLite file that `read --record`, `metrics
// --record` and `serve --record` write and `history`, `forecast`, `read` and
// the fleet page read. WAL and a busy time-out let a serve and a read of the
// same user write at once; each write is one transaction, so a program killed
// at any moment leaves every committed reading and nothing half-written.
//
// The schema carries its version (PRAGMA user_version); a newer program
// brings an older file up to date in one transaction, an older one refuses a
// newer file. Every statement takes its values as bound parameters.
//
// Version 2 keeps the counters as counter_deltas.h says, mostly as changes
// from the row before, and how long a run lasted rather than its end, so
// that a printer whose counters move at every reading costs some 35 bytes a
// row, 1.2 MB a year at one reading every 15 minutes.

#include "history_entry.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

inline constexpr int kHistorySchemaVersion = 2;
inline constexpr int kHistoryBusyTimeoutMs = 5000;

// $STATE_DIRECTORY (a systemd unit's StateDirectory=), else
// $XDG_STATE_HOME/odomira, else ~/.local/state/odomira; then history.sqlite.
QString defaultHistoryFile();

class HistoryStore
{
public:
    enum class Access { Read, Write };

    // Write creates the file (and its folder) when missing. Read of a missing
    // file gives an empty history. Null with *error "FILE: why" when the file
    // cannot be used.
    static std::unique_ptr<HistoryStore> open(const QString &file, Access access, QString *error);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    const QString &file() const { return m_file; }

    // In one transaction: each entry added, or the printer's last run
    // extended when it found the same; then rows that ended before
    // `pruneBefore` (Unix seconds) removed. Nothing is written on failure.
    bool record(const QList<HistoryEntry> &entries, qint64 pruneBefore, QString *error);

    // The entries recorded under that device-file name whose run reaches
    // `since` or later, oldest first.
    std::optional<QList<HistoryEntry>> entriesUnder(const QString &printer, qint64 since,
                                                    QString *error) const;

    // The entries of the printer now under that name: the serial its latest
    // reading told, wherever that printer was recorded; by the name alone for
    // a printer without a serial. Oldest first, from `since` on.
    std::optional<QList<HistoryEntry>> currentSeries(const QString &printer, qint64 since,
                                                     QString *error) const;

    // The latest entry under that device-file name, or the latest of a
    // reading that succeeded; unset when there is none. False on failure.
    enum class Which { Any, Succeeded };
    bool latestUnder(const QString &printer, Which which, std::optional<HistoryEntry> *latest,
                     QString *error) const;

private:
    HistoryStore(QString file, sqlite3 *db);
    bool migrate(QString *error);
    QString failure(const QString &what) const;

    struct Source;
    struct SeriesEnd;
    struct Prepared;
    std::optional<QList<Source>> sources(const char *where, const QString &key,
                                         QString *error) const;
    std::optional<QList<HistoryEntry>> entriesOf(const QList<Source> &sources, qint64 since,
                                                 QString *error) const;
    std::optional<SeriesEnd> lastRowBefore(qint64 source, qint64 before, QString *error) const;
    bool makeSelfContained(qint64 source, qint64 after, QString *error);
    bool prune(qint64 before, QString *error);

    QString m_file;
    sqlite3 *m_db = nullptr; // null: a read of a file that does not exist yet
    mutable std::unique_ptr<Prepared> m_prepared;
};
