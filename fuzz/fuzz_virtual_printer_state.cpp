// Random bytes as the virtual printer's state file, decoded in memory and
// claimed from disk. A state is either taken whole or refused with its reason;
// what is taken encodes back to text that decodes to the same state; a file
// that is refused is never written.

#include "fuzz_check.h"
#include "virtual_printer_state.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype kMaxStateFileBytes = 64 * 1024;

void checkDecoder(QByteArrayView input)
{
    QString error;
    const auto state = decodeVirtualPrinterState(input, &error);
    if (!state) {
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    for (const qint64 ms : state->operatingMs)
        FUZZ_CHECK(ms >= 0);
    const QByteArray text = encodeVirtualPrinterState(*state);
    const auto again = decodeVirtualPrinterState(text, &error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *state);
    FUZZ_CHECK(encodeVirtualPrinterState(*again) == text);
}

void checkFile(const QByteArray &input, const QString &path)
{
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(input) == input.size());
    }
    const bool decodes =
        input.size() <= kMaxStateFileBytes && decodeVirtualPrinterState(input, nullptr);
    VirtualPrinterStateFile stateFile(path);
    std::optional<VirtualPrinterState> state;
    const auto claim = stateFile.claim(0, &state);
    FUZZ_CHECK(claim != VirtualPrinterStateFile::Claim::Busy);
    FUZZ_CHECK((claim == VirtualPrinterStateFile::Claim::Taken) == decodes);
    if (claim == VirtualPrinterStateFile::Claim::Taken) {
        FUZZ_CHECK(state.has_value());
        FUZZ_CHECK(stateFile.save(*state));
    } else {
        FUZZ_CHECK(!stateFile.errorString().isEmpty());
        FUZZ_CHECK(!stateFile.save({}));
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        FUZZ_CHECK(file.readAll() == input);
    }
    stateFile.release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    checkDecoder(input);
    checkFile(input, folder.filePath(QStringLiteral("counters.ini")));
    return 0;
}
