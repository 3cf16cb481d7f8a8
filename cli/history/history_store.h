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

#include "history_entry.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

inline constexpr int kHistorySchemaVersion = 1;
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

private:
    HistoryStore(QString file, sqlite3 *db);
    bool migrate(QString *error);
    QString failure(const QString &what) const;

    struct Source;
    std::optional<QList<Source>> sources(const char *where, const QString &key,
                                         QString *error) const;
    std::optional<QList<HistoryEntry>> entriesOf(const QList<Source> &sources, qint64 since,
                                                 QString *error) const;

    QString m_file;
    sqlite3 *m_db = nullptr; // null: a read of a file that does not exist yet
};
