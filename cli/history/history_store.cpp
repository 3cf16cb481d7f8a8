#include "history_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace {

// Each version's schema as it was written, never edited afterwards: step i
// brings a file of version i to version i + 1. Column order of readings: the
// resettable counters, then the life-time ones, in the counter catalogue's
// order, as HistoryEntry::counters.
const char *const kMigrations[] = {
    R"sql(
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
)sql",
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

// The first columns of every reading query; the counters follow.
constexpr int kEntryColumns = 7;
#define ODOMIRA_ENTRY_COLUMNS                                                                      \
    "r.taken_at, r.last_at, s.printer, s.maker, s.model, s.serial, r.ok, "                         \
    "r.resettable_slip_printed_characters, r.resettable_roll_printed_characters, "                 \
    "r.resettable_roll_feed_lines, r.resettable_slip_feed_lines, "                                 \
    "r.resettable_roll_head_energizings, r.resettable_head_carriage_returns, "                     \
    "r.resettable_autocutter_operations, r.resettable_micr_reads, "                                \
    "r.resettable_hours_of_operation, r.life_time_slip_printed_characters, "                       \
    "r.life_time_roll_printed_characters, r.life_time_roll_feed_lines, "                           \
    "r.life_time_slip_feed_lines, r.life_time_roll_head_energizings, "                             \
    "r.life_time_head_carriage_returns, r.life_time_autocutter_operations, "                       \
    "r.life_time_micr_reads, r.life_time_hours_of_operation "

// A prepared statement with its parameters bound by position (1-based).
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return m_statement != nullptr; }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_statement, index, value); }
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const std::optional<QString> &text)
    {
        if (text)
            bind(index, *text);
        else
            sqlite3_bind_null(m_statement, index);
    }
    // Counters are whole numbers; a value that is not one keeps its fraction.
    void bind(int index, const std::optional<double> &value)
    {
        if (!value)
            sqlite3_bind_null(m_statement, index);
        else if (*value == std::floor(*value) && std::fabs(*value) < 9e15)
            sqlite3_bind_int64(m_statement, index, qint64(*value));
        else
            sqlite3_bind_double(m_statement, index, *value);
    }

    int step() { return sqlite3_step(m_statement); }
    // Ready for the next use, with every parameter unbound.
    void reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    bool run() { return step() == SQLITE_DONE; }

    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<QString> text(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return std::nullopt;
        const auto *bytes =
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    std::optional<double> number(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_double(m_statement, column);
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};

HistoryEntry entryAt(const Statement &row)
{
    HistoryEntry entry;
    entry.takenAt = row.integer(0);
    entry.lastAt = row.integer(1);
    entry.printer = row.text(2).value_or(QString());
    entry.maker = row.text(3);
    entry.model = row.text(4);
    entry.serial = row.text(5);
    entry.ok = row.integer(6) != 0;
    for (std::size_t i = 0; i < kHistoryCounters; ++i)
        entry.counters[i] = row.number(kEntryColumns + int(i));
    return entry;
}

bool execute(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed, so that every early return leaves nothing.
class Transaction
{
public:
    explicit Transaction(sqlite3 *db) : m_db(db), m_open(execute(db, "BEGIN IMMEDIATE")) {}
    ~Transaction()
    {
        if (m_open)
            execute(m_db, "ROLLBACK");
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        m_open = !execute(m_db, "COMMIT");
        return !m_open;
    }

private:
    sqlite3 *m_db;
    bool m_open;
};

} // namespace

struct HistoryStore::Source
{
    qint64 id = 0;
};

namespace {

const char kRunsFrom[] =
    "SELECT " ODOMIRA_ENTRY_COLUMNS "FROM readings r JOIN sources s ON s.id = r.source "
    "WHERE r.source = ?1 AND r.taken_at >= ?2 ORDER BY r.taken_at";
// The run that began before `since` and may reach into it.
const char kRunBefore[] =
    "SELECT " ODOMIRA_ENTRY_COLUMNS "FROM readings r JOIN sources s ON s.id = r.source "
    "WHERE r.source = ?1 AND r.taken_at < ?2 "
    "ORDER BY r.taken_at DESC LIMIT 1";

} // namespace

QString defaultHistoryFile()
{
    const QString fileName = QStringLiteral("history.sqlite");
    // systemd gives a unit's StateDirectory= here; it may list several.
    const QString stateDirectory = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    if (!stateDirectory.isEmpty())
        return QDir(stateDirectory).filePath(fileName);
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("odomira/") + fileName);
}

HistoryStore::HistoryStore(QString file, sqlite3 *db) : m_file(std::move(file)), m_db(db) {}

HistoryStore::~HistoryStore()
{
    sqlite3_close(m_db);
}

QString HistoryStore::failure(const QString &what) const
{
    QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
    // "disk I/O error" alone does not tell a full disk from a size limit.
    if (const int systemError = sqlite3_system_errno(m_db); systemError != 0)
        reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return QStringLiteral("%1: %2: %3").arg(m_file, what, reason);
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString &file, Access access, QString *error)
{
    if (access == Access::Read && !QFileInfo::exists(file))
        return std::unique_ptr<HistoryStore>(new HistoryStore(file, nullptr));
    if (access == Access::Write) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("%1: cannot create the folder %2").arg(file, folder);
            return nullptr;
        }
    }
    // Reads open read-write too where they may, as WAL needs its shared
    // memory file; a file they may not write is still read.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (access == Access::Write)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    int opened = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
    if (opened != SQLITE_OK && access == Access::Read) {
        sqlite3_close(db);
        db = nullptr;
        opened = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    std::unique_ptr<HistoryStore> store(new HistoryStore(file, db));
    if (opened != SQLITE_OK) {
        *error = store->failure(QStringLiteral("cannot open"));
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
    // The version first, so that a file refused is left byte for byte.
    if (!store->migrate(error))
        return nullptr;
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
    const auto version = [this]() -> std::optional<int> {
        Statement query(m_db, "PRAGMA user_version");
        if (!query.prepared() || query.step() != SQLITE_ROW)
            return std::nullopt;
        return int(query.integer(0));
    };
    const auto foreignTables = [this] {
        Statement query(m_db, "SELECT count(*) FROM sqlite_schema");
        return query.prepared() && query.step() == SQLITE_ROW && query.integer(0) > 0;
    };
    std::optional<int> found = version();
    if (!found) {
        *error = failure(QStringLiteral("cannot read the schema version"));
        return false;
    }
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
    for (int step = *found; step < kHistorySchemaVersion; ++step) {
        if (!execute(m_db, kMigrations[step])) {
            *error =
                failure(QStringLiteral("cannot update the schema to version %1").arg(step + 1));
            return false;
        }
    }
    // PRAGMA takes no bound parameter; the number is this program's own.
    const QByteArray setVersion =
        QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(kHistorySchemaVersion);
    if (!execute(m_db, setVersion.constData()) || !transaction.commit()) {
        *error = failure(QStringLiteral("cannot update the schema"));
        return false;
    }
    return true;
}

bool HistoryStore::record(const QList<HistoryEntry> &entries, qint64 pruneBefore, QString *error)
{
    if (!m_db) {
        *error = QStringLiteral("%1: opened for reading only").arg(m_file);
        return false;
    }
    Transaction transaction(m_db);
    if (!transaction.isOpen()) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    Statement findSource(m_db, "SELECT id FROM sources WHERE printer = ?1 AND maker IS ?2 "
                               "AND model IS ?3 AND serial IS ?4");
    Statement addSource(m_db, "INSERT INTO sources (printer, maker, model, serial) "
                              "VALUES (?1, ?2, ?3, ?4)");
    Statement lastRun(m_db, "SELECT " ODOMIRA_ENTRY_COLUMNS
                            "FROM readings r JOIN sources s ON s.id = r.source "
                            "WHERE r.source = ?1 ORDER BY r.taken_at DESC LIMIT 1");
    Statement extendRun(m_db, "UPDATE readings SET last_at = ?3 "
                              "WHERE source = ?1 AND taken_at = ?2 AND last_at < ?3");
    Statement addReading(m_db, "INSERT OR REPLACE INTO readings VALUES (?1, ?2, ?3, ?4, "
                               "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                               "?18, ?19, ?20, ?21, ?22)");
    Statement prune(m_db, "DELETE FROM readings WHERE source IN (SELECT id FROM sources) "
                          "AND taken_at < ?1 AND last_at < ?1");
    for (const Statement *statement :
         {&findSource, &addSource, &lastRun, &extendRun, &addReading, &prune}) {
        if (!statement->prepared()) {
            *error = failure(QStringLiteral("cannot record"));
            return false;
        }
    }
    for (const HistoryEntry &entry : entries) {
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
            source = sqlite3_last_insert_rowid(m_db);
        } else {
            *error = failure(QStringLiteral("cannot record %1").arg(entry.printer));
            return false;
        }
        findSource.reset();
        addSource.reset();

        lastRun.bind(1, source);
        const int last = lastRun.step();
        const bool extends = last == SQLITE_ROW && entryAt(lastRun).sameFindings(entry) &&
                             lastRun.integer(0) <= entry.takenAt;
        const qint64 runStart = last == SQLITE_ROW ? lastRun.integer(0) : 0;
        if (last != SQLITE_ROW && last != SQLITE_DONE) {
            *error = failure(QStringLiteral("cannot record %1").arg(entry.printer));
            return false;
        }
        lastRun.reset();
        bool written = false;
        if (extends) {
            extendRun.bind(1, source);
            extendRun.bind(2, runStart);
            extendRun.bind(3, entry.takenAt);
            written = extendRun.run();
            extendRun.reset();
        } else {
            addReading.bind(1, source);
            addReading.bind(2, entry.takenAt);
            addReading.bind(3, std::max(entry.takenAt, entry.lastAt));
            addReading.bind(4, qint64(entry.ok ? 1 : 0));
            for (std::size_t i = 0; i < kHistoryCounters; ++i)
                addReading.bind(5 + int(i), entry.counters[i]);
            written = addReading.run();
            addReading.reset();
        }
        if (!written) {
            *error = failure(QStringLiteral("cannot record %1").arg(entry.printer));
            return false;
        }
    }
    prune.bind(1, pruneBefore);
    if (!prune.run() || !transaction.commit()) {
        *error = failure(QStringLiteral("cannot record"));
        return false;
    }
    return true;
}

std::optional<QList<HistoryStore::Source>>
HistoryStore::sources(const char *where, const QString &key, QString *error) const
{
    QList<Source> found;
    if (!m_db)
        return found;
    Statement query(m_db, where);
    if (!query.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    query.bind(1, key);
    int step = SQLITE_ROW;
    while ((step = query.step()) == SQLITE_ROW)
        found.append(Source{query.integer(0)});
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
    if (sources.isEmpty())
        return entries;
    Statement before(m_db, kRunBefore);
    Statement from(m_db, kRunsFrom);
    if (!before.prepared() || !from.prepared()) {
        *error = failure(QStringLiteral("cannot read"));
        return std::nullopt;
    }
    for (const Source &source : sources) {
        for (Statement *query : {&before, &from}) {
            query->bind(1, source.id);
            query->bind(2, since);
            int step = SQLITE_ROW;
            while ((step = query->step()) == SQLITE_ROW) {
                HistoryEntry entry = entryAt(*query);
                if (entry.lastAt >= since)
                    entries.append(std::move(entry));
            }
            query->reset();
            if (step != SQLITE_DONE) {
                *error = failure(QStringLiteral("cannot read"));
                return std::nullopt;
            }
        }
    }
    if (sources.size() > 1) {
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const HistoryEntry &a, const HistoryEntry &b) { return a.takenAt < b.takenAt; });
    }
    return entries;
}

std::optional<QList<HistoryEntry>> HistoryStore::entriesUnder(const QString &printer, qint64 since,
                                                              QString *error) const
{
    const auto found = sources("SELECT id FROM sources WHERE printer = ?1", printer, error);
    if (!found)
        return std::nullopt;
    return entriesOf(*found, since, error);
}

std::optional<QList<HistoryEntry>> HistoryStore::currentSeries(const QString &printer, qint64 since,
                                                               QString *error) const
{
    if (!m_db)
        return QList<HistoryEntry>();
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
    const auto found = serial
                           ? sources("SELECT id FROM sources WHERE serial = ?1", *serial, error)
                           : sources("SELECT id FROM sources WHERE printer = ?1 AND serial IS NULL",
                                     printer, error);
    if (!found)
        return std::nullopt;
    return entriesOf(*found, since, error);
}
