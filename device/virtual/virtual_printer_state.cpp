/*
 * Keeps a virtual printer's counters, operating times and identity in a small text file that
 * cooperating programs use one at a time. claim() checks the path, takes the lock file beside it
 * and reads the stored state through decodeVirtualPrinterState(). save() works only while that
 * lock is held: it encodes the whole state into a temporary file and renames that over the old
 * one, so a reader finds either the old content or the new. Every failing step of claim() and
 * save() leaves its reason in m_error. The lock lasts until release(), which the destructor, a
 * failed claim and a new claim also call.
 */
#include "virtual_printer_state.h"

#include "sibling_temporary_file.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Encoding puts this first and decoding skips it as a comment. isLeftoverSave() also recognises an
// interrupted save by it, so after a change of wording, leftovers with the old text are no longer
// removed.
constexpr QByteArrayView kHeader = "; Odomira virtual printer: maintenance counters\n";
// Bounds both what read() accepts and what isLeftoverSave() is willing to open.
constexpr qint64 kMaxStateFileBytes = 64 * 1024;

constexpr QByteArrayView kCounterKey = "counter.";
constexpr QByteArrayView kOperatingKey = "operating_ms.";
constexpr QByteArrayView kVersionLine = "version=1";
// decodeLine() refuses a file with an unknown key, so a new identity item must be listed here
// before anything saves it.
constexpr std::array<QByteArrayView, 4> kIdentityKeys = {"maker", "model", "firmware", "serial"};

// Plain decimal digits only: no sign, blank or base prefix slips through.
std::optional<quint64> parseDecimal(QByteArrayView text, int maxDigits)
{
    // The digit limit also rules out overflow: the longest text a caller here allows has 18
    // digits, and 999999999999999999 fits both quint64 and qint64.
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// Reads a counter code, which must fit 16 bits: "65535" passes, "65536" has five digits but is
// refused by the range check, and "100000" already fails on its length.
std::optional<int32_t> parseCode(QByteArrayView text)
{
    const auto code = parseDecimal(text, 5);
    if (!code || *code > 65535)
        return std::nullopt;
    return int32_t(*code);
}

// Puts one "key=value" line into the state. An unknown key is an error rather than skipped: save()
// rewrites the file from the state alone, so an ignored line would vanish at the next save.
bool decodeLine(QByteArrayView line, VirtualPrinterState &state)
{
    // Only the first '=' separates, so "serial=A=1" gives the key "serial" and the value "A=1".
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return false;
    const QByteArrayView key = line.first(equals).trimmed();
    const QByteArrayView value = line.sliced(equals + 1).trimmed();
    if (key == "version")
        return value == "1";
    if (std::find(kIdentityKeys.begin(), kIdentityKeys.end(), key) != kIdentityKeys.end()) {
        state.identity.insert(key.toByteArray(), value.toByteArray());
        return true;
    }
    if (key.startsWith(kCounterKey)) {
        const auto code = parseCode(key.sliced(kCounterKey.size()));
        // Ten digits can reach 9999999999, so the range check below is still needed to keep the
        // number within 4294967295. With it, "counter.20=150" stores 150 under code 20.
        const auto number = parseDecimal(value, 10);
        if (!code || !number || *number > std::numeric_limits<uint32_t>::max())
            return false;
        state.counters.insert(*code, uint32_t(*number));
        return true;
    }
    if (key.startsWith(kOperatingKey)) {
        const auto code = parseCode(key.sliced(kOperatingKey.size()));
        const auto number = parseDecimal(value, 18);
        if (!code || !number)
            return false;
        state.operatingMs.insert(*code, qint64(*number));
        return true;
    }
    return false;
}

} // namespace

// Writes the form decodeVirtualPrinterState() reads back. Operating times must not be negative and
// identity keys must come from kIdentityKeys, because decoding refuses a sign or an unknown key
// and with it the whole file.
QByteArray encodeVirtualPrinterState(const VirtualPrinterState &state)
{
    QByteArray text = kHeader.toByteArray();
    text += kVersionLine.toByteArray() + '\n';
    for (auto it = state.counters.cbegin(); it != state.counters.cend(); ++it)
        text += kCounterKey.toByteArray() + QByteArray::number(it.key()) + '=' +
                QByteArray::number(it.value()) + '\n';
    for (auto it = state.operatingMs.cbegin(); it != state.operatingMs.cend(); ++it)
        text += kOperatingKey.toByteArray() + QByteArray::number(it.key()) + '=' +
                QByteArray::number(it.value()) + '\n';
    for (auto it = state.identity.cbegin(); it != state.identity.cend(); ++it) {
        // A line holds one item: what would end or bend it is not kept.
        if (it.value().contains('\n') || it.value().contains('\r') ||
            it.value().trimmed() != it.value())
            continue;
        text += it.key() + '=' + it.value() + '\n';
    }
    return text;
}

// Decoding is all or nothing: one bad line discards everything read before it, so a damaged file
// never yields a partial state. `error` may be null.
std::optional<VirtualPrinterState> decodeVirtualPrinterState(QByteArrayView text, QString *error)
{
    VirtualPrinterState state;
    bool versioned = false;
    int lineNumber = 0;
    // The list from split() owns its pieces and lives as long as the loop, so the views into it
    // stay valid although the copy being split is gone.
    for (const QByteArrayView rawLine : QByteArray(text.data(), text.size()).split('\n')) {
        ++lineNumber;
        const QByteArrayView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        // The message quotes at most 60 bytes of the line. Latin-1 gives every byte a character,
        // so even binary content can be shown.
        if (!decodeLine(line, state)) {
            if (error)
                *error =
                    QStringLiteral("line %1 is not a counter entry: \"%2\"")
                        .arg(lineNumber)
                        .arg(QString::fromLatin1(line.first(qMin<qsizetype>(line.size(), 60))));
            return std::nullopt;
        }
        // decodeLine() has already refused any other key that begins like this, and any version
        // but 1, so the prefix is enough here.
        versioned = versioned || line.startsWith("version");
    }
    // This also refuses an empty file, or one holding only comments, instead of taking it for a
    // printer with no counters.
    if (!versioned) {
        if (error)
            *error = QStringLiteral("no \"version=1\" line");
        return std::nullopt;
    }
    return state;
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Covers U+0000 to U+001F, and U+007F to U+009F. A space (U+0020) is allowed.
bool isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

// Who holds a lock file, as far as the file tells.
struct LockHolder
{
    QString description; // "printer-sim (process 4242 of user bob on till3)"
    QString user;
    bool gone = false; // a process of this machine that no longer runs
};

// Falls back to a text such as "uid 1000" when the user has no entry, the lookup fails or the
// entry does not fit the buffer, so the result is never empty.
QString userName(uid_t uid)
{
    struct passwd entry = {};
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

// Describes the holder from two sources: the owner of the lock file and the process details
// written in it. When the details cannot be read, only the owner is named and `gone` stays false,
// so callers treat the holder as still running.
LockHolder lockHolder(const QLockFile &lock, const QString &lockPath)
{
    LockHolder holder;
    struct stat info = {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &info) == 0)
        holder.user = userName(info.st_uid);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0) {
        holder.description = holder.user.isEmpty()
                                 ? QStringLiteral("another program")
                                 : QStringLiteral("another program of user %1").arg(holder.user);
        return holder;
    }
    holder.description =
        QStringLiteral("%1 (process %2%3 on %4)")
            .arg(application.isEmpty() ? QStringLiteral("another program") : application)
            .arg(pid)
            .arg(holder.user.isEmpty() ? QString() : QStringLiteral(" of user ") + holder.user)
            .arg(host);
    // Only a process of this machine can be looked for; kill(pid, 0) tells
    // one that is gone (ESRCH) from one we may not signal (EPERM).
    holder.gone = (host.isEmpty() || host == QSysInfo::machineHostName()) &&
                  ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    return holder;
}

// A dead holder's lock that QLockFile could not take over (another user's,
// in a folder with the sticky bit): no wait frees it.
QString deadHolderMessage(const QString &path, const LockHolder &holder)
{
    return QStringLiteral("state file %1 is still locked by %2, which has ended; its lock file "
                          "cannot be taken over from here: remove %1.lock (as %3 or root), then "
                          "try again")
        .arg(path, holder.description,
             holder.user.isEmpty() ? QStringLiteral("its owner") : holder.user);
}

// What a save killed before its rename leaves: a temporary file of the state
// file's, ours, small, and holding nothing but the start of a state file.
bool isLeftoverSave(const QString &folder, const QString &entry, const QString &stateName)
{
    if (!isSiblingTemporaryFileName(stateName, entry))
        return false;
    const QString path = folder + QLatin1Char('/') + entry;
    struct stat info = {};
    // save() deletes whatever passes here, so each test narrows the choice: lstat() looks at the
    // entry itself rather than a link's target, and another user's file or a large one is left
    // alone.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_size > kMaxStateFileBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // The second test catches a write cut off inside the header: a file holding just "; Odomira"
    // is a prefix of it, and so is an empty file.
    return text.startsWith(kHeader) || kHeader.startsWith(text);
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. A signal
// just repeats the call, and a result of 0 counts as failure, which keeps the loop from running
// forever.
bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// Returns an empty string when the path can be used, otherwise the reason it cannot.
QString stateFilePathProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("the state file has no name");
    const auto bad = std::find_if(path.cbegin(), path.cend(), isControlCharacter);
    if (bad == path.cend())
        return {};
    QString shown = path;
    // Control characters are masked so that the message itself holds none; the first one is named
    // by its code instead, a tab as U+0009.
    std::replace_if(shown.begin(), shown.end(), isControlCharacter, QLatin1Char('?'));
    return QStringLiteral("the state file name \"%1\" holds the control character U+%2")
        .arg(shown)
        .arg(bad->unicode(), 4, 16, QLatin1Char('0'));
}

// A relative path is made absolute now, so a later change of the working directory does not move
// the file. An unusable path is kept as given, for claim() to report.
VirtualPrinterStateFile::VirtualPrinterStateFile(QString path)
    : m_path(stateFilePathProblem(path).isEmpty() ? QFileInfo(path).absoluteFilePath()
                                                  : std::move(path))
{}

VirtualPrinterStateFile::~VirtualPrinterStateFile()
{
    release();
}

// Ends a claim with its reason and without a lock. release() leaves m_error alone, so the reason
// outlasts it.
VirtualPrinterStateFile::Claim VirtualPrinterStateFile::fail(const QString &why)
{
    m_error = why;
    release();
    return Claim::Failed;
}

// Only a missing file or a regular one may be replaced.
QString VirtualPrinterStateFile::problemWithExisting() const
{
    // lstat() is used because stat() would follow a symbolic link and hide it from the test below.
    // A missing file is fine: the first save creates it.
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return QStringLiteral("state file %1 cannot be used: %2").arg(m_path, systemError(errno));
    }
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("state file %1 is a symbolic link; a link is never followed, name "
                              "the file itself")
            .arg(m_path);
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("state file %1 is a folder").arg(m_path);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("state file %1 is not a regular file").arg(m_path);
    return {};
}

// Taken with an empty *state means there is no file yet. Busy means another holder still had the
// lock when the time ran out, so trying again later may work; Failed covers the other obstacles.
// Except when Taken, no lock is kept and m_error says why.
VirtualPrinterStateFile::Claim
VirtualPrinterStateFile::claim(int timeoutMs, std::optional<VirtualPrinterState> *state)
{
    // An earlier claim of this object has to go first, or its own lock file would stand in the way
    // of the new one.
    release();
    m_error.clear();
    if (const QString problem = stateFilePathProblem(m_path); !problem.isEmpty())
        return fail(problem);
    // Checked before the folder and the lock file are made, so a refused name creates neither.
    if (const QString problem = problemWithExisting(); !problem.isEmpty())
        return fail(problem);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("state file %1 cannot be used: its folder %2 cannot be made")
                        .arg(m_path, folder));

    // The lock is a file of its own because save() replaces the state file by a rename; a lock on
    // the state file would stay with the replaced one.
    const QString lockPath = m_path + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(lockPath);
    // Held as long as the holder runs, however long; a dead holder's lock is
    // taken over at once.
    m_lock->setStaleLockTime(0);
    if (!lockWithin(timeoutMs)) {
        switch (m_lock->error()) {
        case QLockFile::LockFailedError: {
            const LockHolder holder = lockHolder(*m_lock, lockPath);
            // Reported as Failed rather than Busy, since waiting or retrying cannot free this
            // lock.
            if (holder.gone)
                return fail(deadHolderMessage(m_path, holder));
            m_error =
                QStringLiteral("state file %1 is in use by %2").arg(m_path, holder.description);
            m_lock.reset();
            return Claim::Busy;
        }
        case QLockFile::PermissionError:
            return fail(
                QStringLiteral("state file %1 cannot be used: no lock file can be made in %2")
                    .arg(m_path, folder));
        case QLockFile::NoError:
        case QLockFile::UnknownError:
            break;
        }
        return fail(
            QStringLiteral("state file %1 cannot be used: its lock file %1.lock cannot be made")
                .arg(m_path));
    }
    // The last holder may have left something else in its place.
    if (const QString problem = problemWithExisting(); !problem.isEmpty())
        return fail(problem);
    // read() returns nothing both for a missing file and for an unusable one; only this flag tells
    // a new printer from an error.
    bool failed = false;
    *state = read(&failed);
    if (failed)
        return fail(m_error);
    return Claim::Taken;
}

// Waits for the holder in slices, so that one that dies meanwhile and leaves
// a lock nobody here may take over ends the wait at once.
bool VirtualPrinterStateFile::lockWithin(int timeoutMs)
{
    constexpr int kSliceMs = 200;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (int slice = 0;; slice = int(std::min<qint64>(deadline.remainingTime(), kSliceMs))) {
        if (m_lock->tryLock(slice))
            return true;
        // Only a lock held by someone else is worth waiting for; other errors, such as missing
        // permission, end the wait immediately.
        if (m_lock->error() != QLockFile::LockFailedError || deadline.hasExpired() ||
            lockHolder(*m_lock, m_lock->fileName()).gone)
            return false;
    }
}

std::optional<VirtualPrinterState> VirtualPrinterStateFile::read(bool *failed)
{
    *failed = false;
    // The name may have come to mean something else since it was checked: O_NOFOLLOW refuses a
    // link, and O_NONBLOCK keeps the open from hanging on a pipe without a writer.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt; // no file yet: a new printer
        *failed = true;
        m_error =
            QStringLiteral("state file %1 cannot be read: %2").arg(m_path, systemError(errno));
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // `failed` is raised here and lowered only after decoding succeeds, so each return in between
    // reports an error without setting it again.
    struct stat info = {};
    *failed = true;
    // fstat() examines the file actually opened, whatever its name points to by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("state file %1 is not a regular file").arg(m_path);
        return std::nullopt;
    }
    // The one extra byte tells a file of exactly 65536 bytes, which is accepted, from a larger
    // one, without reading more than 65537.
    QByteArray text(kMaxStateFileBytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, size_t(text.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error =
                QStringLiteral("state file %1 cannot be read: %2").arg(m_path, systemError(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        size += n;
    }
    if (size > kMaxStateFileBytes) {
        m_error = QStringLiteral("state file %1 is too large to be a state file").arg(m_path);
        return std::nullopt;
    }
    QString why;
    auto state = decodeVirtualPrinterState(QByteArrayView(text).first(size), &why);
    if (!state) {
        m_error = QStringLiteral("state file %1 is not a state file: %2").arg(m_path, why);
        return std::nullopt;
    }
    *failed = false;
    return state;
}

// Must run only while the lock is held, otherwise it could delete the temporary file of a save in
// progress. Hidden entries are listed too, so a name starting with a dot is not missed.
void VirtualPrinterStateFile::removeLeftoverSaves() const
{
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    const QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (isLeftoverSave(folder, entry, info.fileName()))
            QFile::remove(dir.filePath(entry));
    }
}

// Until the rename succeeds the old state file stays untouched, so a failed save loses only the
// new values. The claim is kept either way, and the caller may try again.
bool VirtualPrinterStateFile::save(const VirtualPrinterState &state)
{
    if (!isClaimed()) {
        m_error = QStringLiteral("state file %1 is not held by this program").arg(m_path);
        return false;
    }
    if (const QString problem = problemWithExisting(); !problem.isEmpty()) {
        m_error = problem;
        return false;
    }
    // Only we write here while we hold the lock: any temporary file is a
    // killed save's.
    removeLeftoverSaves();

    QString temporaryPath;
    // The temporary file is made beside the state file because rename() cannot cross file systems.
    const int fd = createSiblingTemporaryFile(m_path, &temporaryPath);
    if (fd < 0) {
        m_error =
            QStringLiteral("state file %1 cannot be written: %2").arg(m_path, systemError(errno));
        return false;
    }
    // The rename brings in a new file with its own mode, so the old file's permission bits are
    // copied first. On a first save there is nothing to copy.
    struct stat existing = {};
    if (::stat(QFile::encodeName(m_path).constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    const QByteArray text = encodeVirtualPrinterState(state);
    // The data is flushed to disk before the rename; otherwise a power loss could leave the new
    // name on a file whose content never arrived.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept now because close() may overwrite errno.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    // The order of the tests matters: rename() runs only once writing and closing have both
    // succeeded, so an incomplete file never takes the state file's place.
    if (!written || !closed ||
        ::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = !written ? writeError : errno;
        ::unlink(temporary.constData());
        m_error =
            QStringLiteral("state file %1 cannot be written: %2").arg(m_path, systemError(error));
        return false;
    }
    m_error.clear();
    return true;
}

// Does nothing when no lock is held, so it can be called repeatedly. It does not save: changes
// since the last save() are not written.
void VirtualPrinterStateFile::release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}
