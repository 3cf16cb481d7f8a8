/*
 * Replaces a file by writing the new bytes to a temporary sibling, flushing them to disk and
 * renaming it over the target. The steps depend on their order: leftovers are cleared first, the
 * temporary file is locked before it is filled, and content and mode are complete before the
 * rename makes them visible. Failures between creation and rename go through one path that removes
 * the temporary file and reports the system's reason.
 */
#include "output_file.h"

#include "sibling_temporary_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sole owner of a descriptor, closed on every way out of a scope, which also gives up the flock
// taken through it. A negative value stands for a failed open.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A writer holds an exclusive lock on its temporary file until its rename;
// the lock goes with the process, so a file nobody holds was left behind.
void removeLeftTemporaryFiles(const QString &path)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QString name = target.fileName();
    for (const QString &entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isSiblingTemporaryFileName(name, entry))
            continue;
        const QByteArray candidate = QFile::encodeName(folder.filePath(entry));
        // A link is refused and a FIFO does not block the open, so the checks below can be made on
        // the descriptor itself.
        const Descriptor fd(
            ::open(candidate.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status = {};
        // The lock attempt comes last and does not wait: it fails while a writer holds the file,
        // which is then kept.
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlink(candidate.constData());
    }
}

// A file that replaces an existing one keeps its permissions; a new one gets
// what a plain create would give it.
mode_t modeFor(const QByteArray &path)
{
    struct stat existing = {};
    // lstat looks at a link itself, so a link at the path counts as a new file.
    if (::lstat(path.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    // The mask can only be read by setting it, hence the second call. With 022 a new file gets
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

bool replaceFileContents(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray target = QFile::encodeName(absolute);
    const auto fail = [&](const QString &step, int cause) {
        *error = QStringLiteral("cannot write %1: %2: %3").arg(path, step, systemError(cause));
        return false;
    };
    removeLeftTemporaryFiles(absolute);
    QString temporaryPath;
    const Descriptor fd(createSiblingTemporaryFile(absolute, &temporaryPath));
    if (fd.get() < 0)
        return fail(QStringLiteral("cannot create a file beside it"), errno);
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    const auto failAndRemove = [&](const QString &step) {
        // Saved first, because unlink can overwrite errno.
        const int cause = errno;
        ::unlink(temporary.constData());
        return fail(step, cause);
    };
    if (::flock(fd.get(), LOCK_EX) != 0)
        return failAndRemove(QStringLiteral("cannot lock %1").arg(temporaryPath));
    // Synced before the rename, so that a crash does not leave the target's name on content that
    // never reached the disk.
    if (!writeAll(fd.get(), bytes) || ::fchmod(fd.get(), modeFor(target)) != 0 ||
        ::fsync(fd.get()) != 0)
        return failAndRemove(QStringLiteral("cannot write %1").arg(temporaryPath));
    if (::rename(temporary.constData(), target.constData()) != 0)
        return failAndRemove(QStringLiteral("cannot rename %1 over it").arg(temporaryPath));
    // The rename itself lasts once the folder is synced.
    const Descriptor folder(
        ::open(QFile::encodeName(QFileInfo(absolute).absolutePath()).constData(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing to sync the folder is not reported, as the new content is already in place.
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return true;
}
