#include "file_link.h"

#include "link_deadline.h"

#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBusyRetryMs = 20;
constexpr int kEmptyReadPauseMs = 10;
constexpr qsizetype kMaxQueuedDiscard = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Printer bytes go only to a device: never into a user's file, a folder or a
// disk. A FIFO stands in for a printer in tests.
QString notAPrinterDevice(const QString &path, mode_t mode)
{
    if (S_ISCHR(mode) || S_ISFIFO(mode))
        return {};
    const QString what = S_ISREG(mode)   ? QStringLiteral("a regular file")
                         : S_ISDIR(mode) ? QStringLiteral("a folder")
                         : S_ISBLK(mode) ? QStringLiteral("a block device")
                                         : QStringLiteral("not a character device");
    return QStringLiteral("%1 is %2, not a printer device: a file link names the printer's "
                          "character device, such as /dev/usb/lp0")
        .arg(path, what);
}

} // namespace

FileLink::FileLink(QString path) : m_path(std::move(path)) {}

FileLink::~FileLink()
{
    close();
}

LinkStatus FileLink::open(QDeadlineTimer deadline)
{
    close();
    const QByteArray path = m_path.toLocal8Bit();
    struct stat info = {};
    if (::stat(path.constData(), &info) == 0) {
        if (const QString why = notAPrinterDevice(m_path, info.st_mode); !why.isEmpty()) {
            setErrorString(why);
            return LinkStatus::Failed;
        }
    }
    for (;;) {
        // Not our controlling terminal, should the node be a tty; never block.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const int error = errno;
        // What was checked above may have been swapped since.
        if (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISCHR(info.st_mode) &&
            !S_ISFIFO(info.st_mode)) {
            setErrorString(notAPrinterDevice(m_path, info.st_mode));
            ::close(fd);
            return LinkStatus::Failed;
        }
        bool busy = fd < 0 && error == EBUSY; // the printer driver admits one opener
        // Another of us holding the lock is busy too; a node without lock
        // support is still usable, only unguarded.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            busy = true;
        if (fd >= 0 && !busy) {
            m_fd = fd;
            discardQueuedInput();
            return LinkStatus::Ok;
        }
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 && error == EINTR)
            continue;
        if (!busy) {
            QString why = QStringLiteral("%1: %2").arg(m_path, systemError(error));
            if (error == EACCES)
                why += QStringLiteral(" (is the user in the lp group?)");
            setErrorString(why);
            return LinkStatus::Failed;
        }
        setErrorString(QStringLiteral("%1 is in use").arg(m_path));
        if (deadline.hasExpired())
            return LinkStatus::Busy;
        QThread::msleep(std::min(kBusyRetryMs, remainingMs(deadline)));
    }
}

void FileLink::close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // also lets go of the lock
        m_fd = -1;
    }
}

// Whatever the printer sent before we came is no answer of ours.
void FileLink::discardQueuedInput()
{
    char buffer[4096];
    qsizetype discarded = 0;
    while (discarded < kMaxQueuedDiscard) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        discarded += n;
    }
}

FileLink::Wait FileLink::waitFor(short events, QDeadlineTimer deadline, bool *hungUp)
{
    for (;;) {
        pollfd entry{m_fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            fail(QStringLiteral("poll"), errno);
            return Wait::Failed;
        }
        if (ready == 0)
            return Wait::TimedOut;
        if (hungUp)
            *hungUp = entry.revents & (POLLHUP | POLLERR);
        if (entry.revents & events)
            return Wait::Ready;
        // POLLHUP, POLLERR or POLLNVAL without the event we want: gone.
        fail(QStringLiteral("poll"), EIO);
        return Wait::Failed;
    }
}

LinkStatus FileLink::fail(const QString &what, int error)
{
    setErrorString(QStringLiteral("%1 %2: %3").arg(what, m_path, systemError(error)));
    close();
    return LinkStatus::Failed;
}

LinkStatus FileLink::write(QByteArrayView bytes, QDeadlineTimer deadline)
{
    if (m_fd < 0) {
        setErrorString(QStringLiteral("%1 not open").arg(m_path));
        return LinkStatus::Failed;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const Wait wait = waitFor(POLLOUT, deadline);
        if (wait == Wait::TimedOut)
            return LinkStatus::TimedOut;
        if (wait == Wait::Failed)
            return LinkStatus::Failed;
        const ssize_t n = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return fail(QStringLiteral("write"), errno);
        done += n;
    }
    return LinkStatus::Ok;
}

// The printer driver's poll() knows no low-water mark: a read returns as
// soon as anything has come, whatever the caller needs.
LinkStatus FileLink::read(QByteArray &into, qsizetype, qsizetype maxBytes, QDeadlineTimer deadline)
{
    if (m_fd < 0) {
        setErrorString(QStringLiteral("%1 not open").arg(m_path));
        return LinkStatus::Failed;
    }
    QByteArray buffer(std::min<qsizetype>(maxBytes, 4096), Qt::Uninitialized);
    for (;;) {
        bool hungUp = false;
        const Wait wait = waitFor(POLLIN, deadline, &hungUp);
        if (wait == Wait::TimedOut)
            return LinkStatus::TimedOut;
        if (wait == Wait::Failed)
            return LinkStatus::Failed;
        const ssize_t n = ::read(m_fd, buffer.data(), size_t(buffer.size()));
        if (n > 0) {
            into.append(buffer.constData(), n);
            return LinkStatus::Ok;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(QStringLiteral("read"), errno);
        if (hungUp)
            return fail(QStringLiteral("read"), EIO);
        // Readable yet empty (a printer with nothing to say, a plain file):
        // pause so that the wait does not spin.
        if (deadline.hasExpired())
            return LinkStatus::TimedOut;
        QThread::msleep(std::min(kEmptyReadPauseMs, remainingMs(deadline)));
    }
}
