// Random host bytes, in random chunks and at random moments, into the virtual
// printer under each fault and pacing. Whatever the host sends, the printer
// (its command parser, model and receipt record) must neither crash nor grow
// without bound.

#include "fuzz_check.h"
#include "virtual_printer.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

constexpr VirtualFault kFaults[] = {
    VirtualFault::None,           VirtualFault::NoReply,           VirtualFault::Garbage,
    VirtualFault::NoTerminator,   VirtualFault::OversizedReply,    VirtualFault::LateReply,
    VirtualFault::DropConnection, VirtualFault::StatusBeforeReply, VirtualFault::XoffInsideReply,
    VirtualFault::Silent,         VirtualFault::LateOnce,          VirtualFault::PaperOut,
    VirtualFault::PaperLow,       VirtualFault::CoverOpen,
};

// Bounds well above anything a sane host can cause, yet far below what an
// unbounded buffer reaches after a few thousand hostile inputs.
constexpr qsizetype kMaxOutputPerTake = 16 * 1024 * 1024;
constexpr qsizetype kMaxInputBacklog = 2 * 1024 * 1024;

void driveModel(FuzzedDataProvider &provider)
{
    VirtualPrinterConfig config;
    config.fault = provider.PickValueInArray(kFaults);
    config.lateReplyMs = provider.ConsumeIntegralInRange<int>(0, 100);
    config.idleCloseMs = provider.ConsumeBool() ? 0 : provider.ConsumeIntegralInRange<int>(1, 500);
    config.baud = provider.ConsumeBool() ? 0 : provider.ConsumeIntegralInRange<int>(300, 115200);
    config.cutter = provider.ConsumeBool();
    config.seedCounters = provider.ConsumeBool();

    qint64 now = 0;
    VirtualPrinter printer(config, [&now] { return now; });
    while (provider.remaining_bytes() > 0) {
        const std::string chunk =
            provider.ConsumeRandomLengthString(provider.ConsumeIntegralInRange<size_t>(1, 64));
        printer.receive(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        now += provider.ConsumeIntegralInRange<int>(0, 200 * 1000); // µs
        FUZZ_CHECK(printer.takeOutput().size() <= kMaxOutputPerTake);
        FUZZ_CHECK(printer.inputBacklog() <= kMaxInputBacklog);
        FUZZ_CHECK(printer.usUntilNextOutput() >= -1);
        if (printer.connectionDropped())
            printer.connectHost();
    }
    printer.takeReceipt();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    driveModel(provider);
    return 0;
}
