// Random device configuration: the first line as a device URI, the whole input
// as a devices.ini. A configuration either yields a usable, sane device or a
// failure with its reason; it never crashes and never half-succeeds.

#include "device_config.h"
#include "device_file_lines.h"
#include "fuzz_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

void checkAddress(const LinkAddress &address)
{
    switch (address.kind) {
    case LinkKind::Socket:
        FUZZ_CHECK(!address.host.isEmpty());
        FUZZ_CHECK(address.port > 0);
        break;
    case LinkKind::Serial:
        FUZZ_CHECK(!address.path.isEmpty());
        FUZZ_CHECK(address.serial.baud > 0);
        FUZZ_CHECK(address.serial.dataBits >= 5 && address.serial.dataBits <= 8);
        break;
    case LinkKind::File:
        FUZZ_CHECK(!address.path.isEmpty());
        break;
    case LinkKind::Virtual:
        break;
    }
}

void fuzzUri(const QString &uri)
{
    QString error;
    const std::optional<LinkAddress> address = parseLinkUri(uri, &error);
    if (address)
        checkAddress(*address);
    else
        FUZZ_CHECK(!error.isEmpty());
}

// Blanks at the ends of a name and BOMs in it, which QSettings keeps or drops
// by rules of its own in corners no device file reaches, are left out.
QString comparable(const QString &key)
{
    QStringList parts = key.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = part.remove(QChar(0xfeff)).trimmed();
    return parts.join(QLatin1Char('/'));
}

// The line scan that finds repeated keys must see every key QSettings sees,
// and no other.
void checkLinesAgreeWithQSettings(const QByteArray &contents, const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;
    QSet<QString> theirs;
    for (const QString &key : settings.allKeys())
        theirs.insert(comparable(key));
    QSet<QString> ours;
    for (const DeviceFileLine &line : scanDeviceFileLines(contents)) {
        if (line.kind == DeviceFileLine::Kind::Key)
            ours.insert(comparable(line.keyPrefix + line.name));
    }
    for (const QString &key : ours - theirs)
        std::fprintf(stderr, "key seen by the scan only: %s\n",
                     qPrintable(key.toUtf8().toHex(' ')));
    for (const QString &key : theirs - ours)
        std::fprintf(stderr, "key seen by QSettings only: %s\n",
                     qPrintable(key.toUtf8().toHex(' ')));
    FUZZ_CHECK(ours == theirs);
}

// QSettings keeps what it read of a path until the file's size or time
// changes; a time of its own for each input makes it read every one.
void writeFresh(const QString &path, const QByteArray &contents)
{
    static qint64 run = 0;
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(contents) == contents.size() && file.flush());
    FUZZ_CHECK(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++run),
                                QFileDevice::FileModificationTime));
}

void fuzzDevicesFile(const QByteArray &contents, const QString &path)
{
    writeFresh(path, contents);

    const DeviceLookup lookup = lookUpDevice(QStringLiteral("printer1"), path);
    FUZZ_CHECK(lookup.config.has_value() == (lookup.failure == ServiceFailure::None));
    if (!lookup.config) {
        FUZZ_CHECK(!lookup.error.isEmpty());
        return;
    }
    checkAddress(lookup.config->link);
    FUZZ_CHECK(lookup.config->timeoutMs > 0);
    FUZZ_CHECK(lookup.config->linesToCut >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    fuzzUri(QString::fromUtf8(input.left(input.indexOf('\n'))));
    fuzzDevicesFile(input, folder.filePath(QStringLiteral("devices.ini")));
    // A file of its own, so that QSettings parses it afresh and reports a
    // format error instead of what it kept of the last lookup.
    const QString scanned = folder.filePath(QStringLiteral("scanned.ini"));
    writeFresh(scanned, input);
    checkLinesAgreeWithQSettings(input, scanned);
    return 0;
}
