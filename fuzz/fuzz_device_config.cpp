// Random device configuration: the first line as a device URI, the whole input
// as a devices.ini. A configuration either yields a usable, sane device or a
// failure with its reason; it never crashes and never half-succeeds.

#include "device_config.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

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

void fuzzDevicesFile(const QByteArray &contents, const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();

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
    return 0;
}
