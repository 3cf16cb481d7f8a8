#include "pos_printer.h"

#include "device_config.h"
#include "print_encoder.h"
#include "printer_commands.h"
#include "printer_link.h"
#include "reply_scanner.h"
#include "service_failure.h"
#include "virtual_link.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <functional>

Q_LOGGING_CATEGORY(lcDevice, "odomira.device", QtInfoMsg)

namespace {

constexpr qint64 kRetryIntervalMs = 1000; // how often a failed link is tried again
constexpr qsizetype kReadChunk = 4096;
constexpr qint64 kMaxNoiseBytes = 64 * 1024; // more than this without an answer: garbage

bool allZeros(const QString &digits)
{
    return !digits.isEmpty() &&
           std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == QLatin1Char('0'); });
}

// Bytes the printer may still send for requests whose answer we gave up on.
// Until they are accounted for, a new request's answer could be confused with
// them, so nothing new is sent.
struct OwedReplies
{
    int counterReplies = 0;
    int statusBytes = 0;
    bool garbage = false;    // the rest of a malformed reply may still be coming
    QDeadlineTimer giveUpAt; // a reply later than this is taken as never coming

    bool any() const { return counterReplies > 0 || statusBytes > 0 || garbage; }
    void expectUntil(QDeadlineTimer horizon)
    {
        if (horizon.deadline() > giveUpAt.deadline())
            giveUpAt = horizon;
    }
};

enum class Pump { Done, TimedOut, Failed, Flooded, Stalled };

} // namespace

class PosPrinter::Private
{
public:
    explicit Private(QString file) : devicesFile(std::move(file)) {}

    int32_t fail(ServiceFailure failure, const QString &detail = {});
    ServiceFailure checkState(bool needsEnabled) const;
    ServiceFailure checkCounter(int32_t command, int32_t counter) const;

    ServiceFailure connect(QDeadlineTimer deadline);
    ServiceFailure readyLink(QDeadlineTimer deadline);
    ServiceFailure reopen(QDeadlineTimer deadline);
    ServiceFailure settle(QDeadlineTimer deadline);
    ServiceFailure askStatus(QDeadlineTimer deadline, uint8_t *status);
    ServiceFailure send(QByteArrayView bytes, QDeadlineTimer deadline);
    ServiceFailure counterExchange(QByteArrayView request, QByteArrayView retry, QString *digits,
                                   QDeadlineTimer deadline);
    ServiceFailure afterSilence(ReplyScanner &scanner, QString *digits, qint64 waitedMs,
                                QDeadlineTimer deadline);
    ServiceFailure takeReply(const ReplyScanner &scanner, QString *digits);
    Pump pump(ReplyScanner &scanner, QDeadlineTimer deadline, const std::function<bool()> &done,
              bool giveUpWhenGarbled = false);
    ServiceFailure goDown(ServiceFailure failure);
    void forgetLink();

    QDeadlineTimer callDeadline() const { return QDeadlineTimer(config->timeoutMs); }
    qint64 statusReserveMs() const { return std::clamp(config->timeoutMs / 5, 20, 250); }
    qint64 retrySliceMs() const { return std::clamp(config->timeoutMs / 4, 100, 500); }
    int quietMs() const { return std::clamp(config->timeoutMs / 8, 5, 30); }
    // A printer that sent stray bytes or half a reply and then fell silent for
    // this long has said all it will.
    int garbledQuietMs() const { return std::clamp(config->timeoutMs / 10, 20, 100); }
    // How much longer a reply owed by a printer that is still there is waited
    // for on a line that keeps it. Half a time-out: the next call keeps the
    // other half for its own answer, and a reply later than that is taken as
    // never coming.
    int lateReplyGraceMs() const { return config->timeoutMs / 2; }

    QString devicesFile;
    std::optional<DeviceConfig> config;
    std::unique_ptr<PrinterLink> link;
    PrintEncoder encoder;
    bool claimed = false;
    bool enabled = false;

    enum class Health { Up, Down, Offline };
    Health health = Health::Up;
    QDeadlineTimer retryAt;
    OwedReplies owed;
    QSet<int32_t> absentCounters; // silent while the printer answered status
    QString lastError;
};

int32_t PosPrinter::Private::fail(ServiceFailure failure, const QString &detail)
{
    if (failure == ServiceFailure::None) {
        lastError.clear();
        return OPOS_SUCCESS;
    }
    QStringList parts{describe(failure)};
    if (!detail.isEmpty())
        parts << detail;
    const bool fromLink =
        failure == ServiceFailure::LinkUnreachable || failure == ServiceFailure::LinkLost ||
        failure == ServiceFailure::DeviceBusy || failure == ServiceFailure::WriteTimedOut ||
        failure == ServiceFailure::DeviceRefused;
    if (fromLink && link && !link->errorString().isEmpty())
        parts << link->errorString();
    lastError = parts.join(QStringLiteral(": "));
    qCDebug(lcDevice) << lastError;
    return resultCode(failure);
}

ServiceFailure PosPrinter::Private::checkState(bool needsEnabled) const
{
    if (!config)
        return ServiceFailure::NotOpen;
    if (!claimed)
        return ServiceFailure::NotClaimed;
    if (needsEnabled && !enabled)
        return ServiceFailure::NotEnabled;
    return ServiceFailure::None;
}

ServiceFailure PosPrinter::Private::checkCounter(int32_t command, int32_t counter) const
{
    if (command != DIO_READ_COUNTER && command != DIO_RESET_COUNTER)
        return ServiceFailure::IllegalArgument;
    if (counter < 0 || counter > PrinterCommands::kMaxCounterNumber)
        return ServiceFailure::IllegalArgument;
    if (command == DIO_RESET_COUNTER && PrinterBytes::isLifeTimeCounter(counter))
        return ServiceFailure::CounterNotResettable;
    if (config->counters && !config->counters->contains(counter))
        return ServiceFailure::CounterNotOnPrinter;
    if (absentCounters.contains(counter))
        return ServiceFailure::CounterNotOnPrinter;
    return ServiceFailure::None;
}

void PosPrinter::Private::forgetLink()
{
    link->close();
    if (link->reopenDiscardsLateBytes())
        owed = {};
}

// The link stays claimed; calls fail at once until the retry time comes.
ServiceFailure PosPrinter::Private::goDown(ServiceFailure failure)
{
    if (failure == ServiceFailure::PrinterOffline) {
        health = Health::Offline;
    } else {
        health = Health::Down;
        forgetLink();
    }
    retryAt = QDeadlineTimer(kRetryIntervalMs);
    return failure;
}

ServiceFailure PosPrinter::Private::send(QByteArrayView bytes, QDeadlineTimer deadline)
{
    switch (link->write(bytes, deadline)) {
    case LinkStatus::Ok:
        return ServiceFailure::None;
    case LinkStatus::TimedOut:
        return goDown(ServiceFailure::WriteTimedOut);
    case LinkStatus::Refused:
        return ServiceFailure::DeviceRefused;
    case LinkStatus::Failed:
    case LinkStatus::Busy:
        break;
    }
    return goDown(ServiceFailure::LinkLost);
}

Pump PosPrinter::Private::pump(ReplyScanner &scanner, QDeadlineTimer deadline,
                               const std::function<bool()> &done, bool giveUpWhenGarbled)
{
    QByteArray chunk;
    QElapsedTimer sinceBytes;
    sinceBytes.start();
    while (!done()) {
        if (scanner.bytesSeen() > kMaxNoiseBytes)
            return Pump::Flooded;
        if (deadline.hasExpired())
            return Pump::TimedOut;
        QDeadlineTimer until = deadline;
        if (giveUpWhenGarbled && (scanner.unexplainedBytes() > 0 || scanner.replyInProgress())) {
            const qint64 left = garbledQuietMs() - sinceBytes.elapsed();
            if (left <= 0)
                return Pump::Stalled;
            if (left < until.remainingTime())
                until = QDeadlineTimer(left);
        }
        chunk.clear();
        switch (link->read(chunk, kReadChunk, until)) {
        case LinkStatus::Ok:
            scanner.feed(chunk);
            sinceBytes.restart();
            break;
        case LinkStatus::TimedOut:
            break; // the loop decides: done, deadline or stall
        case LinkStatus::Failed:
        case LinkStatus::Busy:
        case LinkStatus::Refused:
            return Pump::Failed;
        }
    }
    return Pump::Done;
}

ServiceFailure PosPrinter::Private::askStatus(QDeadlineTimer deadline, uint8_t *status)
{
    if (const ServiceFailure f =
            send(PrinterCommands::realTimeStatus(PrinterCommands::kPrinterStatus), deadline);
        f != ServiceFailure::None)
        return f;
    ReplyScanner scanner;
    switch (pump(scanner, deadline, [&] { return scanner.statusBytes() > 0; })) {
    case Pump::Done:
        *status = scanner.lastStatus();
        return ServiceFailure::None;
    case Pump::Failed:
        return ServiceFailure::LinkLost;
    case Pump::Flooded:
        owed.garbage = true;
        return ServiceFailure::MalformedReply;
    case Pump::TimedOut:
    case Pump::Stalled:
        break;
    }
    owed.statusBytes += 1;
    owed.expectUntil(QDeadlineTimer(config->timeoutMs));
    return ServiceFailure::NoAnswer;
}

ServiceFailure PosPrinter::Private::reopen(QDeadlineTimer deadline)
{
    switch (link->open(deadline)) {
    case LinkStatus::Ok:
        if (link->reopenDiscardsLateBytes())
            owed = {};
        return ServiceFailure::None;
    case LinkStatus::Busy:
        return ServiceFailure::DeviceBusy;
    case LinkStatus::TimedOut:
    case LinkStatus::Failed:
    case LinkStatus::Refused:
        break;
    }
    return ServiceFailure::LinkUnreachable;
}

// Before a new request: make sure nothing owed to an earlier one can come in
// as its answer. A fresh connection guarantees it; a serial line or printer
// device is read empty until what was owed has come or been given up on.
ServiceFailure PosPrinter::Private::settle(QDeadlineTimer deadline)
{
    if (!owed.any())
        return ServiceFailure::None;
    if (link->reopenDiscardsLateBytes()) {
        link->close();
        if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
            return goDown(f);
        return ServiceFailure::None;
    }
    ReplyScanner scanner;
    QElapsedTimer quiet;
    quiet.start();
    QByteArray chunk;
    for (;;) {
        // The rest of a malformed reply has no known end: only quiet tells.
        const bool accounted = !owed.garbage && scanner.replies() >= owed.counterReplies &&
                               scanner.statusBytes() >= owed.statusBytes;
        const bool waitOver = accounted || owed.giveUpAt.hasExpired();
        if (waitOver && quiet.elapsed() >= quietMs()) {
            owed = {};
            return ServiceFailure::None;
        }
        if (deadline.hasExpired())
            return goDown(ServiceFailure::StillDraining);
        // Wake when the line has been quiet long enough, or when we stop waiting.
        QDeadlineTimer until =
            waitOver ? QDeadlineTimer(quietMs() - quiet.elapsed()) : owed.giveUpAt;
        if (until.deadline() > deadline.deadline())
            until = deadline;
        chunk.clear();
        const LinkStatus status = link->read(chunk, kReadChunk, until);
        if (status == LinkStatus::Ok) {
            scanner.feed(chunk);
            quiet.restart();
        } else if (status != LinkStatus::TimedOut) {
            return goDown(ServiceFailure::LinkLost);
        }
    }
}

// Every call that talks to the printer goes through here first.
ServiceFailure PosPrinter::Private::readyLink(QDeadlineTimer deadline)
{
    if (health != Health::Up) {
        if (!retryAt.hasExpired())
            return health == Health::Offline ? ServiceFailure::PrinterOfflineDown
                                             : ServiceFailure::LinkDown;
        if (!link->isOpen()) {
            if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
                return goDown(f);
        }
        if (const ServiceFailure f = settle(deadline); f != ServiceFailure::None)
            return f;
        uint8_t status = 0;
        ServiceFailure f = askStatus(deadline, &status);
        if (f == ServiceFailure::None && PrinterCommands::isOffline(status))
            f = ServiceFailure::PrinterOffline;
        if (f != ServiceFailure::None)
            return goDown(f);
        health = Health::Up;
    }
    return settle(deadline);
}

ServiceFailure PosPrinter::Private::connect(QDeadlineTimer deadline)
{
    owed = {};
    if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
        return f;
    uint8_t status = 0;
    ServiceFailure f = askStatus(deadline, &status);
    if (f == ServiceFailure::None && PrinterCommands::isOffline(status))
        f = ServiceFailure::PrinterOffline;
    if (f == ServiceFailure::None &&
        link->write(PrinterCommands::initialize(), deadline) != LinkStatus::Ok)
        f = ServiceFailure::LinkLost;
    if (f != ServiceFailure::None) {
        link->close();
        owed = {};
        return f;
    }
    encoder.reset();
    health = Health::Up;
    return ServiceFailure::None;
}

ServiceFailure PosPrinter::Private::takeReply(const ReplyScanner &scanner, QString *digits)
{
    owed.counterReplies -= 1;
    if (owed.counterReplies > 0) // answers to repeated requests follow in order
        owed.expectUntil(QDeadlineTimer(lateReplyGraceMs()));
    if (scanner.firstReplyMalformed()) {
        owed.garbage = true;
        return ServiceFailure::MalformedReply;
    }
    *digits = scanner.firstReplyDigits();
    return ServiceFailure::None;
}

// The request ends in a counter request; `retry` (when not empty) is sent
// again each slice while nothing comes, for a printer busy writing its memory.
ServiceFailure PosPrinter::Private::counterExchange(QByteArrayView request, QByteArrayView retry,
                                                    QString *digits, QDeadlineTimer deadline)
{
    if (const ServiceFailure f = send(request, deadline); f != ServiceFailure::None)
        return f;
    owed.counterReplies += 1;
    QElapsedTimer waited;
    waited.start();
    ReplyScanner scanner;
    const auto replied = [&] { return scanner.replies() > 0; };
    const QDeadlineTimer replyDeadline = deadline - statusReserveMs();
    for (;;) {
        QDeadlineTimer slice = replyDeadline;
        if (!retry.isEmpty()) {
            const QDeadlineTimer next(retrySliceMs());
            if (next.deadline() < slice.deadline())
                slice = next;
        }
        const Pump result = pump(scanner, slice, replied, true);
        if (result == Pump::Done)
            return takeReply(scanner, digits);
        if (result == Pump::Failed) {
            return goDown(ServiceFailure::LinkLost);
        }
        if (result == Pump::Flooded) {
            owed.garbage = true;
            return ServiceFailure::MalformedReply;
        }
        if (result == Pump::Stalled || replyDeadline.hasExpired())
            return afterSilence(scanner, digits, waited.elapsed(), deadline);
        if (const ServiceFailure f = send(retry, deadline); f != ServiceFailure::None)
            return f;
        owed.counterReplies += 1;
    }
}

// No counter reply in time: a printer that still answers a status request is
// alive and does not have the counter; one that does not is gone.
ServiceFailure PosPrinter::Private::afterSilence(ReplyScanner &scanner, QString *digits,
                                                 qint64 waitedMs, QDeadlineTimer deadline)
{
    if (const ServiceFailure f =
            send(PrinterCommands::realTimeStatus(PrinterCommands::kPrinterStatus), deadline);
        f != ServiceFailure::None)
        return f;
    owed.statusBytes += 1;
    const int statusBefore = scanner.statusBytes();
    const Pump result = pump(scanner, deadline, [&] {
        return scanner.statusBytes() > statusBefore || scanner.replies() > 0;
    });
    if (scanner.statusBytes() > statusBefore)
        owed.statusBytes -= 1;
    // Late, but still within this call and nothing else outstanding: it is ours.
    if (scanner.replies() > 0)
        return takeReply(scanner, digits);
    switch (result) {
    case Pump::Failed:
        return goDown(ServiceFailure::LinkLost);
    case Pump::Flooded:
        owed.garbage = true;
        return ServiceFailure::MalformedReply;
    case Pump::TimedOut:
    case Pump::Stalled:
        owed.expectUntil(QDeadlineTimer(config->timeoutMs));
        return goDown(ServiceFailure::NoAnswer);
    case Pump::Done:
        break;
    }
    owed.expectUntil(QDeadlineTimer(lateReplyGraceMs()));
    if (PrinterCommands::isOffline(scanner.lastStatus()))
        return goDown(ServiceFailure::PrinterOffline);
    // Alive, yet what came instead of a reply was no status: a garbled answer.
    if (scanner.unexplainedBytes() > 0) {
        owed.garbage = true;
        return ServiceFailure::MalformedReply;
    }
    // Silence is only telling when we listened long enough.
    if (waitedMs < lateReplyGraceMs())
        return ServiceFailure::ReplyTimedOut;
    return ServiceFailure::CounterNotOnPrinter;
}

PosPrinter::PosPrinter(QString devicesFile) : d(std::make_unique<Private>(std::move(devicesFile)))
{}

PosPrinter::~PosPrinter()
{
    if (d->config)
        Close();
}

int32_t PosPrinter::Open(const QString &deviceName)
{
    if (d->config)
        return d->fail(ServiceFailure::AlreadyOpen);
    DeviceLookup lookup = lookUpDevice(deviceName, d->devicesFile);
    if (!lookup.config)
        return d->fail(lookup.failure, lookup.error);
    d->config = std::move(lookup.config);
    d->link = createLink(d->config->link);
    d->encoder = PrintEncoder({d->config->cutter, d->config->linesToCut});
    return d->fail(ServiceFailure::None);
}

int32_t PosPrinter::Claim(int32_t timeoutMs)
{
    if (!d->config)
        return d->fail(ServiceFailure::NotOpen);
    if (timeoutMs < -1)
        return d->fail(ServiceFailure::IllegalArgument,
                       QStringLiteral("claim time-out %1").arg(timeoutMs));
    if (d->claimed)
        return d->fail(ServiceFailure::None);
    // Reaching the printer is bounded by both the caller's time-out and ours.
    const int budget =
        timeoutMs == -1 ? d->config->timeoutMs : std::min(timeoutMs, d->config->timeoutMs);
    if (const ServiceFailure f = d->connect(QDeadlineTimer(budget)); f != ServiceFailure::None)
        return d->fail(f);
    d->claimed = true;
    return d->fail(ServiceFailure::None);
}

int32_t PosPrinter::SetDeviceEnabled(bool enabled)
{
    if (const ServiceFailure f = d->checkState(false); f != ServiceFailure::None)
        return d->fail(f);
    d->enabled = enabled;
    return d->fail(ServiceFailure::None);
}

int32_t PosPrinter::DirectIO(int32_t command, int32_t &data, QString &text)
{
    if (const ServiceFailure f = d->checkState(true); f != ServiceFailure::None)
        return d->fail(f);
    const int32_t counter = data;
    if (const ServiceFailure f = d->checkCounter(command, counter); f != ServiceFailure::None)
        return d->fail(f, QStringLiteral("command %1, counter %2").arg(command).arg(counter));

    const QDeadlineTimer deadline = d->callDeadline();
    if (const ServiceFailure f = d->readyLink(deadline); f != ServiceFailure::None)
        return d->fail(f);

    QString digits;
    ServiceFailure f = ServiceFailure::None;
    if (command == DIO_READ_COUNTER) {
        f = d->counterExchange(PrinterCommands::transmitCounter(counter), {}, &digits, deadline);
        if (f == ServiceFailure::None)
            text = digits;
    } else {
        // Success only once the printer has acted on it: read it back as 0.
        const QByteArray readBack = PrinterCommands::transmitCounter(counter);
        f = d->counterExchange(PrinterCommands::resetCounter(counter) + readBack, readBack, &digits,
                               deadline);
        if (f == ServiceFailure::None && !allZeros(digits))
            f = ServiceFailure::ResetNotDone;
    }
    if (f == ServiceFailure::CounterNotOnPrinter)
        d->absentCounters.insert(counter);
    return d->fail(f, QStringLiteral("counter %1").arg(counter));
}

int32_t PosPrinter::PrintNormal(int32_t station, const QString &data)
{
    if (const ServiceFailure f = d->checkState(true); f != ServiceFailure::None)
        return d->fail(f);
    if (station != PTR_S_RECEIPT)
        return d->fail(ServiceFailure::IllegalArgument, QStringLiteral("station %1").arg(station));
    const QDeadlineTimer deadline = d->callDeadline();
    if (const ServiceFailure f = d->readyLink(deadline); f != ServiceFailure::None)
        return d->fail(f);
    const QByteArray bytes = d->encoder.encode(data);
    if (bytes.isEmpty())
        return d->fail(ServiceFailure::None);
    return d->fail(d->send(bytes, deadline));
}

bool PosPrinter::CapRecPapercut()
{
    return d->config && d->config->cutter;
}

int32_t PosPrinter::RecLinesToPaperCut()
{
    return d->config ? d->config->linesToCut : 0;
}

int32_t PosPrinter::Release()
{
    if (!d->config)
        return d->fail(ServiceFailure::NotOpen);
    if (!d->claimed)
        return d->fail(ServiceFailure::ReleaseWithoutClaim);
    d->enabled = false;
    d->claimed = false;
    d->link->close();
    d->health = Private::Health::Up;
    d->owed = {};
    d->absentCounters.clear();
    return d->fail(ServiceFailure::None);
}

int32_t PosPrinter::Close()
{
    if (!d->config)
        return d->fail(ServiceFailure::NotOpen);
    if (d->claimed)
        Release();
    d->link.reset();
    d->config.reset();
    return d->fail(ServiceFailure::None);
}

VirtualPrinter *PosPrinter::virtualPrinter() const
{
    if (!d->config || d->config->link.kind != LinkKind::Virtual)
        return nullptr;
    return static_cast<VirtualLink *>(d->link.get())->printer();
}

QString PosPrinter::errorText() const
{
    return d->lastError;
}
