/*
 * Keeps readings in an SQLite file and gives them back as HistoryEntry values. open() has
 * migrate() settle the schema before anything else is done; record() then writes a batch and
 * prunes old rows in one transaction. The rows of one source, that is one combination of printer
 * name, maker, model and serial, form a series in which a row may hold only changes from the one
 * before. Reading therefore starts at a self-contained row, which lastRowBefore() finds, and goes
 * forward through readBack(). Before a row is put between others or rows are removed,
 * makeSelfContained() frees the row after them from what came earlier.
 */
#include "history_store.h"

#include "counter_deltas.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace {

// The counter columns, in HistoryEntry::counters' order within each kind,
// each name after `prefix` (a table's alias, or "").
// clang-format off
#define ODOMIRA_RESETTABLE_COLUMNS(prefix)                                                         \
    prefix "resettable_slip_printed_characters, "                                                  \
    prefix "resettable_roll_printed_characters, "                                                  \
    prefix "resettable_roll_feed_lines, "                                                          \
    prefix "resettable_slip_feed_lines, "                                                          \
    prefix "resettable_roll_head_energizings, "                                                    \
    prefix "resettable_head_carriage_returns, "                                                    \
    prefix "resettable_autocutter_operations, "                                                    \
    prefix "resettable_micr_reads, "                                                               \
    prefix "resettable_hours_of_operation"
// Must name the counters in the same order as the resettable list, since the two kinds are paired
// by index: the change of life-time counter i predicts resettable counter i.
#define ODOMIRA_LIFE_TIME_COLUMNS(prefix)                                                          \
    prefix "life_time_slip_printed_characters, "                                                   \
    prefix "life_time_roll_printed_characters, "                                                   \
    prefix "life_time_roll_feed_lines, "                                                           \
    prefix "life_time_slip_feed_lines, "                                                           \
    prefix "life_time_roll_head_energizings, "                                                     \
    prefix "life_time_head_carriage_returns, "                                                     \
    prefix "life_time_autocutter_operations, "                                                     \
    prefix "life_time_micr_reads, "                                                                \
    prefix "life_time_hours_of_operation"
// clang-format on

// Each version's schema as it was written, never edited afterwards: step i
// brings a file of version i to version i + 1.
const char kVersion1[] = R"sql(
CREATE TABLE sources (
    id INTEGER PRIMARY KEY,
    printer TEXT NOT NULL,
    maker TEXT,
    model TEXT,
    serial TEXT
);
CREATE INDEX sources_by_printer ON sources (printer);
CREATE INDEX sources_by_serial ON sources (serial);
CREATE TABLE readings (
    source INTEGER NOT NULL REFERENCES sources (id),
    taken_at INTEGER NOT NULL,
    last_at INTEGER NOT NULL,
    ok INTEGER NOT NULL,
    resettable_slip_printed_characters INTEGER,
    resettable_roll_printed_characters INTEGER,
    resettable_roll_feed_lines INTEGER,
    resettable_slip_feed_lines INTEGER,
    resettable_roll_head_energizings INTEGER,
    resettable_head_carriage_returns INTEGER,
    resettable_autocutter_operations INTEGER,
    resettable_micr_reads INTEGER,
    resettable_hours_of_operation INTEGER,
    life_time_slip_printed_characters INTEGER,
    life_time_roll_printed_characters INTEGER,
    life_time_roll_feed_lines INTEGER,
    life_time_slip_feed_lines INTEGER,
    life_time_roll_head_energizings INTEGER,
    life_time_head_carriage_returns INTEGER,
    life_time_autocutter_operations INTEGER,
    life_time_micr_reads INTEGER,
    life_time_hours_of_operation INTEGER,
    PRIMARY KEY (source, taken_at)
) WITHOUT ROWID;
)sql";

// The counters as counter_deltas.h keeps them: readings holds the life-time
// counters, as changes from the row before where bit i of stored_values is
// clear; resettable_readings holds the resettable counters' values where they
// did not move as the life-time ones since the row before, and at the first
// row of each stretch, under the key of their row of readings (and removed
// with it). A run lasts from taken_at to taken_at + run_seconds.
// Version 1's rows are carried over.
const char kVersion2[] = R"sql(
ALTER TABLE readings RENAME TO readings_version_1;
CREATE TABLE readings (
    source INTEGER NOT NULL REFERENCES sources (id),
    taken_at INTEGER NOT NULL,
    run_seconds INTEGER NOT NULL,
    ok INTEGER NOT NULL,
    stored_values INTEGER NOT NULL,
    life_time_slip_printed_characters INTEGER,
    life_time_roll_printed_characters INTEGER,
    life_time_roll_feed_lines INTEGER,
    life_time_slip_feed_lines INTEGER,
    life_time_roll_head_energizings INTEGER,
    life_time_head_carriage_returns INTEGER,
    life_time_autocutter_operations INTEGER,
    life_time_micr_reads INTEGER,
    life_time_hours_of_operation INTEGER,
    PRIMARY KEY (source, taken_at)
) WITHOUT ROWID;
CREATE TABLE resettable_readings (
    source INTEGER NOT NULL,
    taken_at INTEGER NOT NULL,
    resettable_slip_printed_characters INTEGER,
    resettable_roll_printed_characters INTEGER,
    resettable_roll_feed_lines INTEGER,
    resettable_slip_feed_lines INTEGER,
    resettable_roll_head_energizings INTEGER,
    resettable_head_carriage_returns INTEGER,
    resettable_autocutter_operations INTEGER,
    resettable_micr_reads INTEGER,
    resettable_hours_of_operation INTEGER,
    PRIMARY KEY (source, taken_at)
) WITHOUT ROWID;
)sql";

// The columns of every query of readings r with resettable_readings x, in
// this order: x.taken_at tells whether the row has its resettable values.
// clang-format off
#define ODOMIRA_READING_COLUMNS                                                                    \
    "r.taken_at, r.run_seconds, r.ok, r.stored_values, x.taken_at, "                               \
    ODOMIRA_LIFE_TIME_COLUMNS("r.") ", " ODOMIRA_RESETTABLE_COLUMNS("x.")
// A LEFT JOIN, as most of a stretch may have no resettable row; such a reading still comes back,
// with every x column NULL.
#define ODOMIRA_READINGS_JOINED                                                                    \
    " FROM readings r LEFT JOIN resettable_readings x "                                            \
    "ON x.source = r.source AND x.taken_at = r.taken_at "
// clang-format on
constexpr int kLifeTimeColumn = 5;
// 5 + 9 = 14, so the resettable counters are columns 14 to 22.
constexpr int kResettableColumn = kLifeTimeColumn + int(kLifeTimeCounters);

// Values go in by position, so their order must be that of the table's columns. REPLACE lets
// makeSelfContained() write a row again under its own key.
const char kAddReading[] = "INSERT OR REPLACE INTO readings VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                           "?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Source and time, then the nine counters: 11 values in the table's column order.
const char kAddResettable[] = "INSERT OR REPLACE INTO resettable_readings VALUES (?1, ?2, ?3, ?4, "
                              "?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// A prepared statement with its parameters bound by position (1-based).
class Statement
{
public:
    // A statement that does not prepare stays null; callers ask prepared() before they bind or
    // step, and take the message from the connection.
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no case of its own.
    ~Statement() { sqlite3_finalize(m_statement); }
    // A copy would finalize the same statement twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return m_statement != nullptr; }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_statement, index, value); }
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT has SQLite copy the bytes before the call returns, as utf8 is gone at
        // the end of this function.
        sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const std::optional<QString> &text)
    {
        // Unset becomes NULL, which SQL's = does not match; queries that look for such a value
        // have to use IS.
        if (text)
            bind(index, *text);
        else
            sqlite3_bind_null(m_statement, index);
    }
    void bind(int index, const std::optional<StoredNumber> &number)
    {
        // Whole numbers are bound as integers, so that a change comes back as the qint64 that
        // readCounters() insists on.
        if (!number)
            sqlite3_bind_null(m_statement, index);
        else if (const auto *whole = std::get_if<qint64>(&*number))
            sqlite3_bind_int64(m_statement, index, *whole);
        else
            sqlite3_bind_double(m_statement, index, std::get<double>(*number));
    }

    int step() { return sqlite3_step(m_statement); }
    // Ready for the next use, with every parameter unbound.
    void reset()
    {
        // sqlite3_reset() alone keeps the old bindings, which would carry over into the next use.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    // For statements that return no rows: a row, like an error, counts as failure.
    bool run() { return step() == SQLITE_DONE; }

    // NULL reads as 0 here; columns where the difference matters go through text() or stored().
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<QString> text(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return std::nullopt;
        // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
        const auto *bytes =
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    std::optional<StoredNumber> stored(int column) const
    {
        // SQLite types each value and not the column, so one counter may be an integer in one row
        // and a fraction in the next.
        switch (sqlite3_column_type(m_statement, column)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(m_statement, column);
        default:
            return sqlite3_column_double(m_statement, column);
        }
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};

// A row of readings as kept, from a query of ODOMIRA_READING_COLUMNS.
struct StoredRow
{
    qint64 takenAt = 0;
    qint64 runSeconds = 0;
    bool ok = false;
    StoredCounters counters;
};

// The column numbers are positions in ODOMIRA_READING_COLUMNS; a change to that list has to be
// followed here and in the two column constants.
StoredRow storedRowAt(const Statement &row)
{
    StoredRow stored;
    stored.takenAt = row.integer(0);
    stored.runSeconds = row.integer(1);
    stored.ok = row.integer(2) != 0;
    stored.counters.values = row.integer(3);
    for (std::size_t i = 0; i < kLifeTimeCounters; ++i)
        stored.counters.lifeTime[i] = row.stored(kLifeTimeColumn + int(i));
    // Column 4 is x.taken_at, which is NOT NULL in its table: NULL here means that the join found
    // no resettable row.
    if (row.stored(4)) {
        // Set even where all nine are NULL, as "kept, but not read" differs from "moved as the
        // life-time ones".
        stored.counters.resettable.emplace();
        for (std::size_t i = 0; i < kResettableCounters; ++i)
            (*stored.counters.resettable)[i] = row.stored(kResettableColumn + int(i));
    }
    return stored;
}

// The row as read, after `previous` read back (null: the first one read);
// unset for a change that has nothing to apply to.
std::optional<HistoryEntry> readBack(const StoredRow &row, const HistoryEntry *previous)
{
    const auto counters = readCounters(row.counters, previous ? &previous->counters : nullptr);
    if (!counters)
        return std::nullopt;
    // Printer, maker, model and serial stay empty; they belong to the source, and Source::named()
    // adds them.
    HistoryEntry entry;
    entry.takenAt = row.takenAt;
    // A negative length counts as 0, so that lastAt is never before takenAt.
    entry.lastAt = row.takenAt + std::max<qint64>(row.runSeconds, 0);
    entry.ok = row.ok;
    entry.counters = *counters;
    return entry;
}

// A row written with kAddReading, and with kAddResettable where it keeps
// the resettable counters.
class ReadingWriter
{
public:
    explicit ReadingWriter(sqlite3 *db)
        : m_reading(db, kAddReading), m_resettable(db, kAddResettable)
    {}
    bool prepared() const { return m_reading.prepared() && m_resettable.prepared(); }

    bool write(qint64 source, qint64 takenAt, qint64 lastAt, bool ok,
               const StoredCounters &counters)
    {
        m_reading.bind(1, source);
        m_reading.bind(2, takenAt);
        // Stored as a length: a run from 1000 to 1900 keeps 900.
        m_reading.bind(3, std::max<qint64>(lastAt - takenAt, 0));
        m_reading.bind(4, qint64(ok ? 1 : 0));
        m_reading.bind(5, counters.values);
        for (std::size_t i = 0; i < kLifeTimeCounters; ++i)
            m_reading.bind(6 + int(i), counters.lifeTime[i]);
        bool written = m_reading.run();
        // Reset whether it succeeded or not, so that the writer can be used for the next row.
        m_reading.reset();
        // Without resettable values nothing is written to the second table, and an older row under
        // the same key would stay. Writes over an existing key are therefore self-contained ones,
        // which replace both rows.
        if (written && counters.resettable) {
            m_resettable.bind(1, source);
            m_resettable.bind(2, takenAt);
            for (std::size_t i = 0; i < kResettableCounters; ++i)
                m_resettable.bind(3 + int(i), (*counters.resettable)[i]);
            written = m_resettable.run();
            m_resettable.reset();
        }
        return written;
    }

private:
    Statement m_reading;
    Statement m_resettable;
};

// Runs every statement in `sql` in turn and stops at the first that fails; rows a statement
// returns are dropped.
bool execute(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed, so that every early return leaves nothing.
class Transaction
{
public:
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another writer before it is acted on. If the lock is not to be had, isOpen()
    // is false.
    explicit Transaction(sqlite3 *db) : m_db(db), m_open(execute(db, "BEGIN IMMEDIATE")) {}
    ~Transaction()
    {
        if (m_open)
            execute(m_db, "ROLLBACK");
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        // A COMMIT that fails leaves the transaction open, and the destructor then rolls it back.
        m_open = !execute(m_db, "COMMIT");
        return !m_open;
    }

private:
    sqlite3 *m_db;
    bool m_open;
};

// Version 1's rows into version 2's table, each series a stretch of
// changes from its first row on, as record() writes them.
bool carryVersion1Readings(sqlite3 *db)
{
    // clang-format off
    Statement old(db, "SELECT source, taken_at, last_at, ok, "
                      ODOMIRA_RESETTABLE_COLUMNS("") ", " ODOMIRA_LIFE_TIME_COLUMNS("")
                      " FROM readings_version_1 ORDER BY source, taken_at");
    // clang-format on
    ReadingWriter add(db);
    // `old` can only be prepared once kVersion2 has renamed the table, so the schema runs before
    // the carry function.
    if (!old.prepared() || !add.prepared())
        return false;
    qint64 source = 0;
    std::optional<HistoryCounters> previous;
    int rowsAfterWhole = 0;
    int step = SQLITE_ROW;
    while ((step = old.step()) == SQLITE_ROW) {
        // The rows come ordered by source, so a new id means that the series before is finished;
        // the new one must not take changes from it.
        if (!previous || old.integer(0) != source) {
            source = old.integer(0);
            previous.reset();
        }
        HistoryCounters counters;
        // Four columns come first, then the resettable and the life-time counters, the order of
        // HistoryCounters, so column 4 + i is counter i.
        for (std::size_t i = 0; i < kHistoryCounters; ++i) {
            if (const auto number = old.stored(4 + int(i)))
                counters[i] = std::holds_alternative<qint64>(*number)
                                  ? double(std::get<qint64>(*number))
                                  : std::get<double>(*number);
        }
        // Makes a stretch of 96 rows at most: one whole row and 95 with changes. After those 95,
        // 95 + 1 >= 96 makes the next row whole again.
        const bool whole = !previous || rowsAfterWhole + 1 >= kStretchRows;
        const StoredCounters stored = storedCounters(counters, whole ? nullptr : &*previous);
        if (!add.write(source, old.integer(1), old.integer(2), old.integer(3) != 0, stored))
            return false;
        // Asks the row and not `whole`, as a row written after another may turn out
        // self-contained: a good reading after one with no counters has no value to take a change
        // from.
        rowsAfterWhole = stored.selfContained() ? 0 : rowsAfterWhole + 1;
        previous = counters;
    }
    // The old table goes only when all its rows are over. `old` has run to its end by then; a
    // query still under way would keep SQLite from dropping the table.
    return step == SQLITE_DONE && execute(db, "DROP TABLE readings_version_1");
}

// One step from a version to the next: the schema first, then the function that moves the rows,
// both inside migrate()'s transaction.
struct Migration
{
    const char *schema;
    bool (*carry)(sqlite3 *db); // then the rows brought over, where set
};

// Entry i brings version i to i + 1, so the order counts and new steps go at the end.
const Migration kMigrations[] = {{kVersion1, nullptr}, {kVersion2, carryVersion1Readings}};
// Stops the build when the version is raised without a step for it.
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

const char kDamaged[] = "damaged: a counter's change has no earlier value";

} // namespace

// A row of `sources`. A printer replaced under the same name has another serial and so another
// source, with its own chain of changes.
struct HistoryStore::Source
{
    qint64 id = 0;
    QString printer;
    std::optional<QString> maker, model, serial;

    // Takes the entry by value and returns it filled in, so the unnamed one stays usable as the
    // row before.
    HistoryEntry named(HistoryEntry entry) const
    {
        entry.printer = printer;
        entry.maker = maker;
        entry.model = model;
        entry.serial = serial;
        return entry;
    }
};

// A series' last row before some time, read back, and how many rows after
// the last self-contained one it is.
struct HistoryStore::SeriesEnd
{
    std::optional<HistoryEntry> last; // unset: no row before
    int rowsAfterWhole = 0;
};

namespace {

// sources() reads these five by position, 0 to 4; callers append a WHERE clause with ?1 as its one
// parameter.
#define ODOMIRA_SOURCE_COLUMNS "SELECT id, printer, maker, model, serial FROM sources "

} // namespace

QString defaultHistoryFile()
{
    const QString fileName = QStringLiteral("history.sqlite");
    // systemd gives a unit's StateDirectory= here; it may list several.
    const QString stateDirectory = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    // The directory is the service's own, so the file goes straight into it, with no folder in
    // between.
    if (!stateDirectory.isEmpty())
        return QDir(stateDirectory).filePath(fileName);
    // The XDG rules call for an absolute path, so an empty or relative value falls back to
    // ~/.local/state, giving ~/.local/state/odomira/history.sqlite.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("odomira/") + fileName);
}

HistoryStore::HistoryStore(QString file, sqlite3 *db) : m_file(std::move(file)), m_db(db) {}

// Statements prepared once for the store's life, each reset after each use
// so that none holds the file's snapshot.
struct HistoryStore::Prepared
{
    // Newest first, so that lastRowBefore() can stop stepping at the first self-contained row and
    // read no more than it needs.
    explicit Prepared(sqlite3 *db)
        : rowsBefore(db, "SELECT " ODOMIRA_READING_COLUMNS ODOMIRA_READINGS_JOINED
                         "WHERE r.source = ?1 AND r.taken_at < ?2 ORDER BY r.taken_at DESC")
    {}
    Statement rowsBefore;
};

HistoryStore::~HistoryStore()
{
    m_prepared.reset(); // its statements before the connection
    // m_db may be null, for a store on a file that does not exist; closing null does nothing.
    sqlite3_close(m_db);
}

QString HistoryStore::failure(const QString &what) const
{
    // Call this right after the step that failed: the connection keeps only its latest error, and
    // a later call may replace it.
    QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
    // "disk I/O error" alone does not tell a full disk from a size limit.
    if (const int systemError = sqlite3_system_errno(m_db); systemError != 0)
        reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return QStringLiteral("%1: %2: %3").arg(m_file, what, reason);
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString &file, Access access, QString *error)
{
    // A file not there yet is an empty history and not an error. The store gets no connection, so
    // reading methods must answer without one.
    if (access == Access::Read && !QFileInfo::exists(file))
        return std::unique_ptr<HistoryStore>(new HistoryStore(file, nullptr));
    if (access == Access::Write) {
        const QString folder = QFileInfo(file).absolutePath();
        // Creates missing parent folders too; a folder that exists already counts as success.
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("%1: cannot create the folder %2").arg(file, folder);
            return nullptr;
        }
    }
    // Reads open read-write too where they may, as WAL needs its shared
    // memory file; a file they may not write is still read.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    // Only writing may create the file, so reading leaves none behind even if it disappears after
    // the check above.
    if (access == Access::Write)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    int opened = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
    if (opened != SQLITE_OK && access == Access::Read) {
        // SQLite hands out a connection even when opening fails, and it has to be closed before
        // the pointer is used again.
        sqlite3_close(db);
        db = nullptr;
        opened = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    // Takes the connection even after a failed open: failure() still needs its message, and the
    // destructor then closes it.
    std::unique_ptr<HistoryStore> store(new HistoryStore(file, db));
    if (opened != SQLITE_OK) {
        *error = store->failure(QStringLiteral("cannot open"));
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // Set before migrate(), whose transaction may have to wait for another program that is
    // writing.
    sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
    // The version first, so that a file refused is left byte for byte.
    if (!store->migrate(error))
        return nullptr;
    // WAL lets others read while one writes, and FULL syncs at each commit, so that a recorded
    // reading survives a power cut. SQLite keeps the synchronous setting per connection, so it is
    // given at every open for writing.
    if (access == Access::Write &&
        (!execute(db, "PRAGMA journal_mode = WAL") || !execute(db, "PRAGMA synchronous = FULL"))) {
        *error = store->failure(QStringLiteral("cannot open"));
        return nullptr;
    }
    return store;
}

// Brings the file to this program's schema in one transaction; refuses a
// file from a newer program, and a database that some other program made.
bool HistoryStore::migrate(QString *error)
{
    // A new file has version 0. The query is finalized on return, so no read is left open when the
    // transaction begins.
    const auto version = [this]() -> std::optional<int> {
        Statement query(m_db, "PRAGMA user_version");
        if (!query.prepared() || query.step() != SQLITE_ROW)
            return std::nullopt;
        return int(query.integer(0));
    };
    // Counts anything in the schema. It tells something only at version 0: this program sets the
    // version in the same transaction as its tables, so tables without a version are not its own.
    const auto foreignTables = [this] {
        Statement query(m_db, "SELECT count(*) FROM sqlite_schema");
        return query.prepared() && query.step() == SQLITE_ROW && query.integer(0) > 0;
    };
    std::optional<int> found = version();
    if (!found) {
        *error = failure(QStringLiteral("cannot read the schema version"));
        return false;
    }
    // Captures `found` by reference, so the message names the version found last, also after the
    // second check inside the transaction.
    const auto refuseNewer = [&] {
        *error = QStringLiteral("%1: written by a newer odomira-cli (history schema version %2); "
                                "this one reads versions up to %3")
                     .arg(m_file)
                     .arg(*found)
                     .arg(kHistorySchemaVersion);
        return false;
    };
    if (*found > kHistorySchemaVersion)
        return refuseNewer();
    // The usual case: a current file is opened without taking the write lock.
    if (*found == kHistorySchemaVersion)
        return true;
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        // An empty or older file that cannot be brought up to date here.
        if (*found == 0 && !foreignTables())
            return true;
        *error = QStringLiteral("%1: history schema version %2 needs an update, and the file "
                                "cannot be written")
                     .arg(m_file)
                     .arg(*found);
        return false;
    }
    // The version read above was read without a lock, so everything that depends on it is checked
    // again from here on.
    Transaction transaction(m_db);
    if (!transaction.isOpen()) {
        *error = failure(QStringLiteral("cannot update the schema"));
        return false;
    }
    found = version(); // another program may have done it meanwhile
    if (!found) {
        *error = failure(QStringLiteral("cannot read the schema version"));
        return false;
    }
    if (*found > kHistorySchemaVersion)
        return refuseNewer();
    if (*found == 0 && foreignTables()) {
        *error = QStringLiteral("%1: an SQLite database of another program, not a reading history")
                     .arg(m_file);
        return false;
    }
    // A new file starts at 0 and takes both steps, a version 1 file only the second. If another
    // program has just finished the update, the loop has nothing to do.
    const int from = *found;
    for (int step = from; step < kHistorySchemaVersion; ++step) {
        const Migration &migration = kMigrations[step];
        // SQLite's schema changes belong to the transaction like any others, so a failed step also
        // takes back the tables it made. The message is built before the rollback, which happens
        // on return.
        if (!execute(m_db, migration.schema) || (migration.carry && !migration.carry(m_db))) {
            *error =
                failure(QStringLiteral("cannot update the schema to version %1").arg(step + 1));
            return false;
        }
    }
    // PRAGMA takes no bound parameter; the number is this program's own.
    const QByteArray setVersion =
        QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(kHistorySchemaVersion);
    // The version is part of the same commit, so a file never shows a new version with old tables
    // or the reverse.
    if (!execute(m_db, setVersion.constData()) || !transaction.commit()) {
        *error = failure(QStringLiteral("cannot update the schema"));
        return false;
    }
    // The old rows' pages are free now; give them back at once. The file is
    // whole either way, so a VACUUM that cannot run now is no failure.
    if (from > 0)
        execute(m_db, "VACUUM");
    return true;
}

bool HistoryStore::record(const QList<HistoryEntry> &entries, qint64 pruneBefore, QString *error)
{
    // A store that open() made for a missing file has no connection to write to.
    if (!m_db) {
        *error = QStringLiteral("%1: opened for reading only").arg(m_file);
        return false;
    }
    // The whole batch and the pruning succeed or fail together. It is declared before the
    // statements, so they are finalized first and its destructor rolls back last.
    Transaction transaction(m_db);
    if (!transaction.isOpen()) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    // IS also matches NULL with NULL. With = a printer that tells no serial would not be found,
    // and each of its readings would start another source.
    Statement findSource(m_db, "SELECT id FROM sources WHERE printer = ?1 AND maker IS ?2 "
                               "AND model IS ?3 AND serial IS ?4");
    Statement addSource(m_db, "INSERT INTO sources (printer, maker, model, serial) "
                              "VALUES (?1, ?2, ?3, ?4)");
    // Moves a run's end forward only: the last condition leaves a run alone that already reaches
    // as far.
    Statement extendRun(m_db,
                        "UPDATE readings SET run_seconds = ?3 - taken_at "
                        "WHERE source = ?1 AND taken_at = ?2 AND taken_at + run_seconds < ?3");
    ReadingWriter addReading(m_db);
    for (const Statement *statement : {&findSource, &addSource, &extendRun}) {
        if (!statement->prepared() || !addReading.prepared()) {
            *error = failure(QStringLiteral("cannot record"));
            return false;
        }
    }
    // Each series' last row as this transaction left it.
    QHash<qint64, SeriesEnd> ends;
    // Keeps a message that a called method has set and otherwise takes SQLite's.
    const auto failed = [&](const HistoryEntry &entry) {
        if (error->isEmpty())
            *error = failure(QStringLiteral("cannot record %1").arg(entry.printer));
        return false;
    };
    // failed() and the end of this method take a text in `error` as the cause of this failure, so
    // one left by the caller must go first.
    error->clear();
    for (const HistoryEntry &entry : entries) {
        // Both take the same four parameters, so both are bound up front and addSource is ready if
        // the search finds nothing.
        Statement *const bySource[] = {&findSource, &addSource};
        for (Statement *statement : bySource) {
            statement->bind(1, entry.printer);
            statement->bind(2, entry.maker);
            statement->bind(3, entry.model);
            statement->bind(4, entry.serial);
        }
        qint64 source = 0;
        const int found = findSource.step();
        if (found == SQLITE_ROW) {
            source = findSource.integer(0);
        } else if (found == SQLITE_DONE && addSource.run()) {
            // sources.id is an INTEGER PRIMARY KEY, which is SQLite's rowid, so this is the new
            // source's id.
            source = sqlite3_last_insert_rowid(m_db);
        } else {
            return failed(entry);
        }
        // Both reset before the next entry; the search would otherwise stay open on its row.
        findSource.reset();
        addSource.reset();

        auto end = ends.find(source);
        // The file is asked once per source; later entries of the same source go on from what this
        // batch has written.
        if (end == ends.end()) {
            const auto last = lastRowBefore(source, std::numeric_limits<qint64>::max(), error);
            if (!last)
                return failed(entry);
            end = ends.insert(source, *last);
        }
        // Refers into `ends`, so it changes with end->last and must not be used after the erase
        // below.
        const std::optional<HistoryEntry> &last = end->last;
        // The source already stands for name, maker, model and serial, so ok and the counters are
        // all that is left to compare.
        if (last && last->takenAt <= entry.takenAt && last->ok == entry.ok &&
            last->counters == entry.counters) {
            // The same findings: the run goes on to this reading.
            if (entry.takenAt > last->lastAt) {
                // A run from 1000 to 1900 and the same findings at 2800 give run_seconds = 2800 -
                // 1000 = 1800. A reading inside the run writes nothing.
                extendRun.bind(1, source);
                extendRun.bind(2, last->takenAt);
                extendRun.bind(3, entry.takenAt);
                if (!extendRun.run())
                    return failed(entry);
                extendRun.reset();
                end->last->lastAt = entry.takenAt;
            }
            continue;
        }
        // A reading older than the series' last row (a clock set back) goes
        // between rows: the row after it must not take its change from it.
        const bool appends = !last || entry.takenAt > last->takenAt;
        // Has to come before the write: with the new row in place, the changes of the row after it
        // would be added to the wrong values. The same holds for a row with an equal time, which
        // is about to be replaced.
        if (!appends && !makeSelfContained(source, entry.takenAt, error))
            return failed(entry);
        // A row that goes between others is written whole, so it needs nothing from its
        // neighbours. Otherwise the limit is the stretch's: 95 rows after a whole one, the next is
        // whole.
        const bool whole = !appends || !last || end->rowsAfterWhole + 1 >= kStretchRows;
        const StoredCounters stored =
            storedCounters(entry.counters, whole ? nullptr : &last->counters);
        // An entry whose lastAt was left at 0 counts as a run of one reading.
        if (!addReading.write(source, entry.takenAt, std::max(entry.takenAt, entry.lastAt),
                              entry.ok, stored))
            return failed(entry);
        if (appends) {
            // Keeps the count right without reading the file again for this source's next entry.
            end->rowsAfterWhole = stored.selfContained() ? 0 : end->rowsAfterWhole + 1;
            end->last = entry;
            end->last->lastAt = std::max(entry.takenAt, entry.lastAt);
        } else {
            // What was remembered may be out of date: the last row may have been replaced or made
            // self-contained. The next entry of this source reads it afresh.
            ends.erase(end);
        }
    }
    // Pruned in the same transaction as the writes. prune() sets its own message; a failed commit
    // leaves the text empty and gets one here.
    if (!prune(pruneBefore, error) || !transaction.commit()) {
        if (error->isEmpty())
            *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    return true;
}

// Reads back from the last self-contained row before `before` on.
std::optional<HistoryStore::SeriesEnd> HistoryStore::lastRowBefore(qint64 source, qint64 before,
                                                                   QString *error) const
{
    // Made at first use and not in the constructor, which runs before migrate() has created the
    // tables that the query names.
    if (!m_prepared)
        m_prepared = std::make_unique<Prepared>(m_db);
    Statement &query = m_prepared->rowsBefore;
    if (!query.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    // The comparison is strict, so a caller who wants the row at time t itself passes t + 1.
    query.bind(1, source);
    query.bind(2, before);
    QList<StoredRow> rows;
    rows.reserve(kStretchRows);
    int step = SQLITE_ROW;
    // The first test comes before the step: once a self-contained row is in, no more are fetched
    // and `step` is still SQLITE_ROW.
    while ((rows.isEmpty() || !rows.last().counters.selfContained()) &&
           (step = query.step()) == SQLITE_ROW)
        rows.append(storedRowAt(query));
    // Before any return, so that the statement, which lives as long as the store, does not hold on
    // to the file's snapshot.
    query.reset();
    // Both are good ends: ROW when a self-contained row stopped the loop, DONE when the series ran
    // out.
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    SeriesEnd end;
    // Fetched newest first, so read back from the far end. Rows at 100 (value 500), 200 (change
    // +20) and 300 (change +5) give 500, 520 and 525, and rowsAfterWhole is 2.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        end.last = readBack(*row, end.last ? &*end.last : nullptr);
        // Happens when the oldest row fetched is not self-contained, that is, when the start of
        // the stretch is gone, or when a change cannot apply.
        if (!end.last) {
            *error = QStringLiteral("%1: %2").arg(m_file, QLatin1String(kDamaged));
            return std::nullopt;
        }
    }
    // The self-contained row itself does not count; with no rows the -1 becomes 0.
    end.rowsAfterWhole = std::max(int(rows.size()) - 1, 0);
    return end;
}

// The series' first row after `after` kept with every counter as its value,
// so that what is written or removed before it cannot change it.
bool HistoryStore::makeSelfContained(qint64 source, qint64 after, QString *error)
{
    // The row right after `after`; only this one can depend directly on what is written or removed
    // there, and those behind it build on its values, which stay the same.
    Statement next(m_db, "SELECT taken_at FROM readings WHERE source = ?1 AND taken_at > ?2 "
                         "ORDER BY taken_at LIMIT 1");
    ReadingWriter rewrite(m_db);
    if (!next.prepared() || !rewrite.prepared()) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    next.bind(1, source);
    next.bind(2, after);
    const int step = next.step();
    // No later row, so nothing builds on the place that is about to change.
    if (step == SQLITE_DONE)
        return true;
    if (step != SQLITE_ROW) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    // The + 1 takes in the row itself, as lastRowBefore() stops short of the time it is given.
    const auto end = lastRowBefore(source, next.integer(0) + 1, error);
    if (!end)
        return false;
    // Nothing lies between the row and the last self-contained one, so it is that one and needs no
    // rewriting.
    if (end->rowsAfterWhole == 0)
        return true;
    const HistoryEntry &row = *end->last;
    // Same source and time, so it replaces the row, with the run's end and the result as they
    // were.
    if (!rewrite.write(source, row.takenAt, row.lastAt, row.ok,
                       storedCounters(row.counters, nullptr))) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    return true;
}

// Each series' rows up to the first that reaches `before`, which is made
// self-contained first.
bool HistoryStore::prune(qint64 before, QString *error)
{
    Statement all(m_db, "SELECT id FROM sources");
    // Goes by a run's end, not its start: with before = 1000, a run from 900 that lasts 200
    // seconds ends at 1100 and stays, and the rows that began before 900 go.
    Statement firstKept(m_db, "SELECT taken_at FROM readings WHERE source = ?1 "
                              "AND taken_at + run_seconds >= ?2 ORDER BY taken_at LIMIT 1");
    Statement anyBefore(m_db, "SELECT 1 FROM readings WHERE source = ?1 AND taken_at < ?2 LIMIT 1");
    // Only readings are removed; the source's own row stays and is found again when the printer is
    // next recorded.
    Statement drop(m_db, "DELETE FROM readings WHERE source = ?1 AND taken_at < ?2");
    Statement dropResettable(m_db, "DELETE FROM resettable_readings "
                                   "WHERE source = ?1 AND taken_at < ?2");
    for (const Statement *statement : {&all, &firstKept, &anyBefore, &dropResettable, &drop}) {
        if (!statement->prepared()) {
            *error = failure(QStringLiteral("cannot record"));
            return false;
        }
    }
    // The ids are collected first, so that the scan is over before rows are changed.
    QList<qint64> sources;
    int step = SQLITE_ROW;
    while ((step = all.step()) == SQLITE_ROW)
        sources.append(all.integer(0));
    bool ok = step == SQLITE_DONE;
    for (qsizetype i = 0; ok && i < sources.size(); ++i) {
        const qint64 source = sources[i];
        firstKept.bind(1, source);
        firstKept.bind(2, before);
        step = firstKept.step();
        ok = step == SQLITE_ROW || step == SQLITE_DONE;
        // No run reaches `before`: the largest time stands for "keep none", and all the source's
        // rows go.
        const qint64 kept =
            step == SQLITE_ROW ? firstKept.integer(0) : std::numeric_limits<qint64>::max();
        firstKept.reset();
        anyBefore.bind(1, source);
        anyBefore.bind(2, kept);
        step = anyBefore.step();
        anyBefore.reset();
        // Nothing older than the first kept row, so nothing is rewritten or deleted; this is what
        // makes pruning on every record() cheap.
        if (!ok || step == SQLITE_DONE)
            continue;
        // kept - 1 makes the kept row itself the next one after it. It is rewritten before the
        // deletes below, since reading it back still needs the older rows. With no row kept there
        // is none to rewrite.
        if (step != SQLITE_ROW)
            ok = false;
        else if (kept != std::numeric_limits<qint64>::max() &&
                 !makeSelfContained(source, kept - 1, error))
            return false;
        // The same bound for both tables, as nothing in the schema removes resettable rows along
        // with their readings.
        for (Statement *statement : {&dropResettable, &drop}) {
            statement->bind(1, source);
            statement->bind(2, kept);
            // After a failure the second delete is skipped, but the reset below still runs.
            ok = ok && statement->run();
            statement->reset();
        }
    }
    if (!ok)
        *error = failure(QStringLiteral("cannot record"));
    return ok;
}

// `where` is a whole query that begins with ODOMIRA_SOURCE_COLUMNS and takes `key` as its one
// parameter. An empty list means none found; unset means that the read failed.
std::optional<QList<HistoryStore::Source>>
HistoryStore::sources(const char *where, const QString &key, QString *error) const
{
    QList<Source> found;
    // A missing file has no sources. entriesOf() and latestUnder() stop at the empty list, so they
    // do not touch the null connection.
    if (!m_db)
        return found;
    Statement query(m_db, where);
    if (!query.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    query.bind(1, key);
    int step = SQLITE_ROW;
    while ((step = query.step()) == SQLITE_ROW) {
        found.append(Source{query.integer(0), query.text(1).value_or(QString()), query.text(2),
                            query.text(3), query.text(4)});
    }
    if (step != SQLITE_DONE) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    return found;
}

std::optional<QList<HistoryEntry>> HistoryStore::entriesOf(const QList<Source> &sources,
                                                           qint64 since, QString *error) const
{
    QList<HistoryEntry> entries;
    // Must come before the query is prepared, as there may be no connection when there are no
    // sources.
    if (sources.isEmpty())
        return entries;
    Statement from(m_db, "SELECT " ODOMIRA_READING_COLUMNS ODOMIRA_READINGS_JOINED
                         "WHERE r.source = ?1 AND r.taken_at >= ?2 ORDER BY r.taken_at");
    if (!from.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    for (const Source &source : sources) {
        // The run that began before `since` may reach into it; the rows
        // after it are changes from it.
        const auto end = lastRowBefore(source.id, since, error);
        if (!end)
            return std::nullopt;
        // Kept as the base for the rows after it even where its run ended before `since`. Only one
        // that reaches in is returned: a run from 100 to 500 is, for since = 300.
        std::optional<HistoryEntry> previous = end->last;
        if (previous && previous->lastAt >= since)
            entries.append(source.named(*previous));
        from.bind(1, source.id);
        from.bind(2, since);
        int step = SQLITE_ROW;
        while ((step = from.step()) == SQLITE_ROW) {
            // Each row is the base for the next. A null base is fine for a self-contained row and
            // a damaged file for any other.
            previous = readBack(storedRowAt(from), previous ? &*previous : nullptr);
            if (!previous) {
                *error = QStringLiteral("%1: %2").arg(m_file, QLatin1String(kDamaged));
                return std::nullopt;
            }
            entries.append(source.named(*previous));
        }
        // The statement serves the next source as well, so it is reset before its result is
        // judged.
        from.reset();
        if (step != SQLITE_DONE) {
            *error = failure(QStringLiteral("cannot read"));
            return std::nullopt;
        }
    }
    if (sources.size() > 1) {
        // Each source's entries are in order already; the sort merges the series by time, and
        // entries with equal times keep the order of their sources.
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const HistoryEntry &a, const HistoryEntry &b) { return a.takenAt < b.takenAt; });
    }
    return entries;
}

std::optional<QList<HistoryEntry>> HistoryStore::entriesUnder(const QString &printer, qint64 since,
                                                              QString *error) const
{
    // A name may have several sources, one for each printer that stood under it, and all of them
    // are included.
    const auto found = sources(ODOMIRA_SOURCE_COLUMNS "WHERE printer = ?1", printer, error);
    if (!found)
        return std::nullopt;
    return entriesOf(*found, since, error);
}

std::optional<QList<HistoryEntry>> HistoryStore::currentSeries(const QString &printer, qint64 since,
                                                               QString *error) const
{
    if (!m_db)
        return QList<HistoryEntry>();
    // The source with the newest reading decides. One whose readings are all pruned has a NULL
    // maximum, which SQLite sorts last in descending order.
    Statement latest(m_db, "SELECT s.serial FROM sources s WHERE s.printer = ?1 ORDER BY "
                           "(SELECT max(taken_at) FROM readings WHERE source = s.id) DESC "
                           "LIMIT 1");
    if (!latest.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    latest.bind(1, printer);
    const int step = latest.step();
    if (step == SQLITE_DONE)
        return QList<HistoryEntry>();
    if (step != SQLITE_ROW) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    const std::optional<QString> serial = latest.text(0);
    // A serial follows the printer itself, also under earlier names. Without one only the name is
    // left, and sources with a serial are kept out, as they may be other printers.
    const auto found = serial
                           ? sources(ODOMIRA_SOURCE_COLUMNS "WHERE serial = ?1", *serial, error)
                           : sources(ODOMIRA_SOURCE_COLUMNS "WHERE printer = ?1 AND serial IS NULL",
                                     printer, error);
    if (!found)
        return std::nullopt;
    return entriesOf(*found, since, error);
}

bool HistoryStore::latestUnder(const QString &printer, Which which,
                               std::optional<HistoryEntry> *latest, QString *error) const
{
    // Reset first, so that true with `latest` unset means there is no such reading, and false
    // means that the read failed.
    latest->reset();
    const auto found = sources(ODOMIRA_SOURCE_COLUMNS "WHERE printer = ?1", printer, error);
    if (!found)
        return false;
    if (found->isEmpty())
        return true;
    // A failed reading is a row too, with ok = 0; Succeeded passes over those to the last one that
    // worked.
    Statement last(m_db, which == Which::Any
                             ? "SELECT taken_at FROM readings WHERE source = ?1 "
                               "ORDER BY taken_at DESC LIMIT 1"
                             : "SELECT taken_at FROM readings WHERE source = ?1 AND ok = 1 "
                               "ORDER BY taken_at DESC LIMIT 1");
    if (!last.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return false;
    }
    // Points into *found, which must stay unchanged until named() is called at the end.
    const Source *newest = nullptr;
    qint64 newestAt = 0;
    for (const Source &source : *found) {
        last.bind(1, source.id);
        const int step = last.step();
        // Only the times are compared here, so that counters are read back for one source and not
        // for each. On equal times the first source found stays.
        if (step == SQLITE_ROW && (!newest || last.integer(0) > newestAt)) {
            newest = &source;
            newestAt = last.integer(0);
        } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
            *error = failure(QStringLiteral("cannot read"));
            return false;
        }
        last.reset();
    }
    // Sources without a fitting row: nothing to return, but no error.
    if (!newest)
        return true;
    // The row at newestAt itself, hence the + 1, worked out from the start of its stretch.
    const auto end = lastRowBefore(newest->id, newestAt + 1, error);
    if (!end)
        return false;
    if (end->last)
        *latest = newest->named(*end->last);
    return true;
}
