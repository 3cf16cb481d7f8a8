/*
 * Works out why a device node or TCP address could not be opened, and words the cause together
 * with what to do about it. For a node it asks the kernel through stat and access, and searches
 * /proc for other processes with the same file open. For a network printer it resolves the name,
 * makes one fresh connection attempt and sorts the outcome by socket error. The functions keep no
 * state between calls. socketProblem blocks, for up to its timeout on the name and again on the
 * connection.
 */
#include "link_diagnosis.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A group id without an entry in the group database is shown as its number.
QString groupName(gid_t gid)
{
    if (const group *entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

QString userName()
{
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("this user");
}

// Blocking, but never past the deadline: the resolver's own time-outs can be
// many seconds.
QList<QHostAddress> resolve(const QString &host, int timeoutMs, bool *timedOut)
{
    // An address already written in numbers needs no lookup. This path leaves *timedOut alone, so
    // the caller has to initialise it to false.
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    QList<QHostAddress> addresses;
    bool done = false;
    // The nested loop turns the asynchronous lookup into a blocking call, ended by the callback or
    // the timer, whichever comes first. It is also the context object of both, and is destroyed
    // before the locals the callback captures by reference.
    QEventLoop loop;
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &info) {
        addresses = info.addresses();
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // done separates a lookup that ended without an address from one still running when the timer
    // fired; only the latter is aborted and reported as timed out.
    if (!done)
        QHostInfo::abortHostLookup(id);
    *timedOut = !done;
    return addresses;
}

} // namespace

QList<Holder> processesHolding(const QString &path)
{
    // The links in /proc/PID/fd name the real file, so a path that is itself a symlink must be
    // resolved before comparing. A path that does not exist resolves to an empty string and has no
    // holders.
    const QString target = QFileInfo(path).canonicalFilePath();
    QList<Holder> holders;
    if (target.isEmpty())
        return holders;
    const QDir proc(QStringLiteral("/proc"));
    const qint64 self = ::getpid();
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Directories in /proc whose names are not numbers are not processes, and our own open
        // descriptor must not be reported as a rival.
        if (!isPid || pid == self)
            continue;
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        // Another user's descriptors stay hidden unless we are root.
        for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) != target)
                continue;
            // The process may end while we look at it; its number is then still reported, with "?"
            // for the command.
            QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
            const QString command = comm.open(QIODevice::ReadOnly)
                                        ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                        : QStringLiteral("?");
            // A process with several descriptors on the device is listed once, hence the break
            // after the first match.
            holders << Holder{pid, command};
            break;
        }
    }
    return holders;
}

QString describeHolders(const QList<Holder> &holders)
{
    QStringList names;
    for (const Holder &holder : holders)
        names << QStringLiteral("%1 (process %2)").arg(holder.command).arg(holder.pid);
    return names.join(QStringLiteral(", "));
}

std::optional<LinkProblem> deviceNodeProblem(const QString &path, const QString &what)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return LinkProblem{
            QStringLiteral("%1 does not exist").arg(path),
            QStringLiteral("connect the printer and switch it on; `odomira-cli discover` lists "
                           "the %1 there are")
                .arg(what)};
    }
    // errno means something only once access has failed. Failures other than EACCES are not a
    // matter of permissions and give no problem here.
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        // The group comes from the node itself, so the usermod advice names the one that owns it.
        // The mode is printed in octal and padded to four digits: 660 becomes 0660.
        const QString group = groupName(info.st_gid);
        return LinkProblem{
            QStringLiteral("%1 may not open %2: it belongs to group %3 (mode %4)")
                .arg(userName(), path, group,
                     QString::number(info.st_mode & 0777, 8).rightJustified(4, u'0')),
            QStringLiteral("sudo usermod -aG %1 $USER, then log out and in again").arg(group)};
    }
    return std::nullopt;
}

LinkProblem socketProblem(const QString &host, quint16 port, int timeoutMs)
{
    bool resolveTimedOut = false;
    const QList<QHostAddress> addresses = resolve(host, timeoutMs, &resolveTimedOut);
    if (addresses.isEmpty()) {
        return {resolveTimedOut ? QStringLiteral("the name %1 did not resolve within %2 ms")
                                      .arg(host)
                                      .arg(timeoutMs)
                                : QStringLiteral("the name %1 does not resolve").arg(host),
                QStringLiteral("check the name, or write the printer's address in the link "
                               "(its network status sheet shows it)")};
    }
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy); // as the link connects
    // Only the first resolved address is tried, even when the name has several.
    socket.connectToHost(addresses.first(), port);
    // The caller comes here after a failed attempt, so success now is itself a finding: the
    // printer is reachable, but not reliably.
    if (socket.waitForConnected(timeoutMs))
        return {QStringLiteral("%1 took a connection only on the second try").arg(where),
                QStringLiteral("run doctor again; a printer that keeps doing this drops "
                               "connections: check its cable and network")};
    // A refusal means a machine answered but has no listener on the port; a timeout means nothing
    // answered at all. The two need different advice.
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return {QStringLiteral("nothing listens on %1").arg(where),
                QStringLiteral("check that the printer is switched on, and its address and raw "
                               "port (usually 9100; its network status sheet shows both) against "
                               "the link's %1")
                    .arg(where)};
    case QAbstractSocket::SocketTimeoutError:
        return {QStringLiteral("no answer from %1 within %2 ms").arg(where).arg(timeoutMs),
                QStringLiteral("the printer is powered off, on another network, or a firewall "
                               "drops the connection: check its power, cable and address")};
    default:
        return {QStringLiteral("%1: %2").arg(where, socket.errorString()),
                QStringLiteral("check the printer's power, cable and address, and this "
                               "machine's network")};
    }
}
