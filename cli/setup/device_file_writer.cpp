/*
 * Adds found printers to an INI device file and keeps the bytes already in it.
 * readExistingDevices() lists the groups and links there, newDeviceEntries() leaves out printers
 * whose link is known and gives the others unused names, and addDeviceEntries() appends them as
 * text, checks that they read back and replaces the file by a rename. The text is put together by
 * hand rather than saved through QSettings, so comments and layout of the old file survive.
 * Functions that return a QString as their result report an error in it, and an empty one means
 * success.
 */
#include "device_file_writer.h"

#include "device_file_lines.h"
#include "sibling_temporary_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxNameLength = 64;

// Keeps ASCII letters, digits, '.', '_' and '-', and turns a run of other characters into one '-':
// "Model 5 (USB)" becomes "Model-5-USB". The result is empty when nothing usable is left, which
// printerName() checks for.
QString sanitized(const QString &text)
{
    QString name;
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (plain)
            name += c;
        else if (!name.endsWith(u'-'))
            name += u'-';
    }
    while (name.startsWith(u'-') || name.startsWith(u'.'))
        name.remove(0, 1);
    while (name.endsWith(u'-'))
        name.chop(1);
    return name.left(kMaxNameLength);
}

QString addressPart(const Candidate &link)
{
    switch (link.address.kind) {
    case LinkKind::Socket:
        // Host "till" gives "till" at port 9100 and "till-9101" at port 9101.
        return link.address.port == 9100
                   ? link.address.host
                   : QStringLiteral("%1-%2").arg(link.address.host).arg(link.address.port);
    case LinkKind::Serial:
    case LinkKind::File:
        return QFileInfo(link.address.path).fileName();
    case LinkKind::Virtual:
        break;
    }
    return QStringLiteral("virtual");
}

bool nameTaken(const QStringList &taken, const QString &name)
{
    // Names that differ only in case count as the same.
    return taken.contains(name, Qt::CaseInsensitive);
}

// Quoted when QSettings would otherwise split or cut it.
QString iniValue(const QString &value)
{
    // Plain means two characters or more, no comma, semicolon, quote or backslash, no space at
    // either end and no '=' in front. Everything else is quoted, a single character too.
    static const QRegularExpression plain(
        QStringLiteral("^[^\\s,;\"\\\\=][^,;\"\\\\]*[^\\s,;\"\\\\]$"));
    if (plain.match(value).hasMatch())
        return value;
    QString quoted = value;
    // Backslashes first; the other way round, those put before the quotes would be doubled as
    // well.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("\"%1\"").arg(quoted);
}

QString describeFind(const FoundPrinter &printer)
{
    QString how = QStringLiteral("answered real-time status at %1").arg(printer.link.uri);
    const PrinterIdentity &who = printer.details.identity;
    // A missing maker or model joins as an empty string, and trimmed() takes away the space that
    // leaves.
    if (who.maker || who.model)
        how += QStringLiteral(" as %1").arg(
            QStringList{who.maker.value_or(QString()), who.model.value_or(QString())}
                .join(u' ')
                .trimmed());
    if (who.serial)
        how += QStringLiteral(", serial number %1").arg(*who.serial);
    return how;
}

// The new groups must read back as written: a quote left open at the end of
// the old file, for one, would swallow them.
QString checkReadsBack(const QByteArray &bytes, const QList<NewDeviceEntry> &entries)
{
    // Tests that each new group has a `link` key, not what its value is.
    const QList<DeviceFileLine> lines = scanDeviceFileLines(bytes);
    for (const NewDeviceEntry &entry : entries) {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const DeviceFileLine &l) {
            return l.kind == DeviceFileLine::Kind::Key && l.name == u"link" &&
                   l.keyPrefix == entry.name + u'/';
        });
        if (!found)
            return QStringLiteral("the new group [%1] would not read back (does the file end "
                                  "inside a quoted value?)")
                .arg(entry.name);
    }
    return {};
}

// A device file kept as a symbolic link (to a shared copy, say) stays one:
// the file it names is the one replaced.
QString fileBehindLinks(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    // Empty when the link leads nowhere; then the link itself is what gets replaced.
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? info.absoluteFilePath() : target;
}

// The file's own mode, or what a plain create would have given it.
mode_t modeFor(const QByteArray &file)
{
    struct stat existing = {};
    if (::stat(file.constData(), &existing) == 0)
        return existing.st_mode & 07777;
    // umask() can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAndSync(int fd, const QByteArray &bytes, mode_t mode)
{
    // Set on the descriptor after creation, so that the umask takes nothing away from the mode.
    if (::fchmod(fd, mode) != 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only a part, so the loop goes on from `done`; a call interrupted by a
        // signal is simply repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    // Synced before the rename, or a crash could leave the device file's name on contents that
    // never reached the disk.
    return ::fsync(fd) == 0;
}

// Written to a temporary file beside it (the program's own name form,
// created exclusively), given its mode, synced and renamed over it; the
// folder is synced after, so that the rename lasts.
QString replaceDeviceFile(const QString &path, const QByteArray &bytes)
{
    const QString target = fileBehindLinks(path);
    const QByteArray targetName = QFile::encodeName(target);
    const auto failed = [&](const QString &step, int cause) {
        return QStringLiteral("cannot write %1: %2: %3")
            .arg(path, step, QString::fromLocal8Bit(std::strerror(cause)));
    };
    QString temporaryPath;
    const int fd = createSiblingTemporaryFile(target, &temporaryPath);
    if (fd < 0)
        return failed(QStringLiteral("cannot create a file beside it"), errno);
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    const bool written = writeAndSync(fd, bytes, modeFor(targetName));
    // Kept before close(), which may change errno.
    const int cause = errno;
    ::close(fd);
    // Until the rename succeeds the old file is untouched, so a failure only has to remove the
    // temporary one.
    if (!written || ::rename(temporary.constData(), targetName.constData()) != 0) {
        const int why = written ? errno : cause;
        ::unlink(temporary.constData());
        return failed(written ? QStringLiteral("cannot rename %1 over it").arg(temporaryPath)
                              : QStringLiteral("cannot write %1").arg(temporaryPath),
                      why);
    }
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is in place by now, so a folder that cannot be opened is not reported as a
    // failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace

// A missing file gives an empty list, as there is nothing to clash with. nullopt means that the
// file is there but cannot be used, and then *error, which must not be null, says why.
std::optional<QList<ExistingDevice>> readExistingDevices(const QString &path, QString *error)
{
    QList<ExistingDevice> devices;
    const QFileInfo info(path);
    if (!info.exists())
        return devices;
    // Opened by hand first, so that a file that cannot be read is told apart from one that is not
    // INI.
    QFile probe(path);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return std::nullopt;
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("%1 is not an INI file").arg(path);
        return std::nullopt;
    }
    for (const QString &group : settings.childGroups()) {
        const QVariant value = settings.value(group + QStringLiteral("/link"));
        // QSettings splits an unquoted value at its commas into a list; joining puts the URI
        // together again.
        const QString uri = value.metaType().id() == QMetaType::QStringList
                                ? value.toStringList().join(QLatin1Char(','))
                                : value.toString();
        QString ignored;
        // A group whose link does not parse is listed all the same, so that its name stays taken.
        devices << ExistingDevice{group, parseLinkUri(uri, &ignored)};
    }
    return devices;
}

bool sameLink(const LinkAddress &a, const LinkAddress &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case LinkKind::Socket:
        // Hosts are compared as text: a name and the address it resolves to count as different
        // links.
        return a.host.compare(b.host, Qt::CaseInsensitive) == 0 && a.port == b.port;
    case LinkKind::Serial:
    case LinkKind::File:
        // cleanPath() only tidies the text, so "/dev/./lp0" equals "/dev/lp0", but a symbolic link
        // to it does not.
        return QDir::cleanPath(a.path) == QDir::cleanPath(b.path);
    case LinkKind::Virtual:
        return false; // each is a printer of its own
    }
    return false;
}

// Model "M5" with serial "77" gives "M5-77", then "M5-77-2" and "M5-77-3" while the name is taken.
// With neither known, host "till" at port 9100 gives "Printer-till".
QString printerName(const FoundPrinter &printer, const QStringList &taken)
{
    const PrinterIdentity &who = printer.details.identity;
    const QString model = who.model ? sanitized(*who.model) : QString();
    const QString serial = who.serial ? sanitized(*who.serial) : QString();
    const QString first = model.isEmpty() ? QStringLiteral("Printer") : model;
    const QString second = serial.isEmpty() ? sanitized(addressPart(printer.link)) : serial;
    // Each part may have 64 characters, so the two with their '-' can reach 129 and are cut again.
    // The suffix below comes after the cut and may go past the limit.
    const QString base = sanitized(first + u'-' + second);
    QString name = base;
    for (int suffix = 2; nameTaken(taken, name); ++suffix)
        name = QStringLiteral("%1-%2").arg(base).arg(suffix);
    return name;
}

QList<NewDeviceEntry> newDeviceEntries(const QList<FoundPrinter> &printers,
                                       const QList<ExistingDevice> &existing,
                                       const QDateTime &foundAt)
{
    QStringList taken;
    QList<LinkAddress> known;
    for (const ExistingDevice &device : existing) {
        taken << device.name;
        if (device.link)
            known << *device.link;
    }
    QList<NewDeviceEntry> entries;
    for (const FoundPrinter &printer : printers) {
        if (std::any_of(known.begin(), known.end(), [&](const LinkAddress &link) {
                return sameLink(link, printer.link.address);
            }))
            continue;
        NewDeviceEntry entry;
        entry.name = printerName(printer, taken);
        entry.uri = printer.link.uri;
        entry.comment = QStringLiteral("Found by odomira-cli discover on %1: %2")
                            .arg(foundAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")),
                                 describeFind(printer));
        // Both lists grow with each entry, so that two finds of one call neither share a name nor
        // enter the same link twice.
        taken << entry.name;
        known << printer.link.address;
        entries << entry;
    }
    return entries;
}

QByteArray withDeviceEntries(const QByteArray &current, const QList<NewDeviceEntry> &entries)
{
    // One CRLF anywhere in the old file makes the new lines end in CRLF too.
    const QByteArray newline = current.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    QByteArray bytes = current;
    // Ends an unfinished last line, so that the newline in the loop gives an empty line before the
    // group.
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && !bytes.endsWith('\r'))
        bytes += newline;
    for (const NewDeviceEntry &entry : entries) {
        if (!bytes.isEmpty())
            bytes += newline;
        // A comment must stay one line, whatever the printer called itself.
        QString comment = entry.comment;
        // A line break in here would let the rest of the comment be read as a key or a group of
        // its own.
        comment.replace(u'\r', u' ').replace(u'\n', u' ');
        bytes += "; " + comment.toUtf8() + newline;
        bytes += '[' + entry.name.toUtf8() + ']' + newline;
        bytes += "link = " + iniValue(entry.uri).toUtf8() + newline;
    }
    return bytes;
}

QString addDeviceEntries(const QString &path, const QList<NewDeviceEntry> &entries)
{
    // With nothing to add the file is neither rewritten nor created.
    if (entries.isEmpty())
        return {};
    QByteArray current;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1: %2").arg(path, existing.errorString());
        current = existing.readAll();
        existing.close();
    } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        // Only a missing file comes here; its folder is made and `current` stays empty, so the new
        // file holds just the entries.
        return QStringLiteral("cannot make the folder of %1").arg(path);
    }
    const QByteArray bytes = withDeviceEntries(current, entries);
    // Checked in memory before anything is written, so a refusal leaves the file on disk as it
    // was.
    if (const QString why = checkReadsBack(bytes, entries); !why.isEmpty())
        return QStringLiteral("%1 left as it was: %2").arg(path, why);
    return replaceDeviceFile(path, bytes);
}
