#include "pos_printer.h"

#include "counter_exchange.h"
#include "device_config.h"
#include "device_logging.h"
#include "exchange_times.h"
#include "print_encoder.h"
#include "printer_bytes.h"
#include "printer_link.h"
#include "service_failure.h"
#include "virtual_link.h"

#include <QDeadlineTimer>

#include <functional>
#include <optional>
#include <utility>

namespace {

constexpr qint64 kRetryIntervalMs = 1000; // how often a failed link is tried again
// A link used this recently has not been dropped for being idle; the calls of
// one click (or one reading) follow each other closer than this.
constexpr qint64 kIdleProbeAfterMs = 100;
constexpr qint64 kClickGapMs = kIdleProbeAfterMs;

// Failures after which the link cannot be trusted until it has been tried
// again: the connection is gone, or the printer does not answer or is off line.
bool takesLinkDown(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::LinkUnreachable:
    case ServiceFailure::LinkLost:
    case ServiceFailure::DeviceBusy:
    case ServiceFailure::WriteTimedOut:
    case ServiceFailure::NoAnswer:
    case ServiceFailure::PrinterOffline:
    case ServiceFailure::StillDraining:
        return true;
    default:
        return false;
    }
}

bool comesFromLink(ServiceFailure failure)
{
    return failure == ServiceFailure::LinkUnreachable || failure == ServiceFailure::LinkLost ||
           failure == ServiceFailure::DeviceBusy || failure == ServiceFailure::WriteTimedOut ||
           failure == ServiceFailure::DeviceRefused;
}

} // namespace

class PosPrinter::Private
{
public:
    // Each state includes the ones before it: an enabled device is claimed.
    enum class State { Closed, Open, Claimed, Enabled };
    enum class Health { Up, Down, Offline };

    Private(QString file, LinkFactory factory, ServiceClock serviceClock)
        : devicesFile(std::move(file)), makeLink(factory ? std::move(factory) : createLink),
          clock(serviceClock ? std::move(serviceClock) : ServiceClock([] {
              return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
          }))
    {}

    QString explain(ServiceFailure failure, const QString &detail) const;
    int32_t conclude(ServiceFailure failure, const QString &detail = {});
    int32_t concludeStartUp(const QString &call, const QString &name, ServiceFailure failure,
                            const QString &detail = {});
    ServiceFailure checkState(State needed) const;
    ServiceFailure checkCounter(int32_t command, int32_t counter) const;

    ServiceFailure connect(QDeadlineTimer deadline);
    ServiceFailure askIdentity(QDeadlineTimer deadline);
    ServiceFailure readyLink(QDeadlineTimer deadline);
    ServiceFailure reopen(QDeadlineTimer deadline);
    ServiceFailure reconnectIfDropped(QDeadlineTimer deadline);
    ServiceFailure settle(QDeadlineTimer deadline);
    ServiceFailure pushedCondition(std::optional<PrinterCondition> *condition);
    ServiceFailure paperReady(QDeadlineTimer deadline);
    ServiceFailure afterCall(ServiceFailure failure);
    ServiceFailure goDown(ServiceFailure failure);
    void forgetLink();
    ServiceFailure askAgainIfDroppedInFlight(ServiceFailure failure, bool owedNothing,
                                             QDeadlineTimer deadline,
                                             const std::function<ServiceFailure()> &ask);
    ServiceFailure counterCall(int32_t command, int32_t counter, QString &text);
    bool sameClick() const { return lastCallEndedAt && clock() - *lastCallEndedAt < kClickGapMs; }

    QDeadlineTimer after(qint64 ms) const
    {
        QDeadlineTimer deadline;
        deadline.setDeadline(clock() + ms, Qt::PreciseTimer);
        return deadline;
    }
    bool hasExpired(QDeadlineTimer deadline) const { return clock() >= deadline.deadline(); }
    QDeadlineTimer callDeadline() const { return after(config->timeoutMs); }

    QString devicesFile;
    LinkFactory makeLink;
    ServiceClock clock;
    QString configPath; // the file the open device came from
    std::optional<DeviceConfig> config;
    std::unique_ptr<PrinterLink> link;
    std::unique_ptr<CounterExchange> exchange;
    PrintEncoder encoder;
    State state = State::Closed;
    Health health = Health::Up;
    QDeadlineTimer retryAt;
    std::optional<qint64> lastCallAt; // when a call last talked to the printer
    std::optional<qint64> lastCallEndedAt;
    // A counter request of this click met silence while the printer answered
    // real-time status: it has not got to it, nor will it get to the next.
    bool silenced = false;
    // From a printer that does not answer 1D 72 01, silence on one counter
    // is a counter the model lacks; on two in a row, a printer that stopped.
    int silentInARow = 0;
    // This call closed and opened the connection itself: should it still
    // fail, the next call need not wait out the retry interval.
    bool renewedOnPurpose = false;
    QString lastError;
    int32_t extendedCode = 0;
    PrinterIdentity identity; // as the printer told it at Claim
    // Answers that readAhead got, for the reads that follow it at once.
    QHash<int32_t, CounterExchange::CounterAnswer> readAhead;
    QDeadlineTimer readAheadUntil;

    std::optional<CounterExchange::CounterAnswer> takeReadAhead(int32_t counter);
};

// Only for the call right after readAhead and the reads that follow it,
// within a time-out: any other call, or a read it did not get, ends them.
std::optional<CounterExchange::CounterAnswer> PosPrinter::Private::takeReadAhead(int32_t counter)
{
    const auto answer = readAhead.constFind(counter);
    if (answer == readAhead.cend() || hasExpired(readAheadUntil)) {
        readAhead.clear();
        return std::nullopt;
    }
    const CounterExchange::CounterAnswer taken = *answer;
    readAhead.erase(answer);
    return taken;
}

QString PosPrinter::Private::explain(ServiceFailure failure, const QString &detail) const
{
    QStringList parts{describe(failure)};
    if (!detail.isEmpty())
        parts << detail;
    if (comesFromLink(failure) && link && !link->errorString().isEmpty())
        parts << link->errorString();
    return parts.join(QStringLiteral(": "));
}

int32_t PosPrinter::Private::conclude(ServiceFailure failure, const QString &detail)
{
    lastCallEndedAt = clock();
    extendedCode = extendedResultCode(failure);
    if (failure == ServiceFailure::None) {
        lastError.clear();
        return OPOS_SUCCESS;
    }
    lastError = explain(failure, detail);
    qCDebug(lcDevice).noquote() << lastError;
    return resultCode(failure);
}

// A failed Open or Claim is what a user setting up a printer needs to see.
int32_t PosPrinter::Private::concludeStartUp(const QString &call, const QString &name,
                                             ServiceFailure failure, const QString &detail)
{
    extendedCode = extendedResultCode(failure);
    if (failure == ServiceFailure::None) {
        lastError.clear();
        return OPOS_SUCCESS;
    }
    lastError = explain(failure, detail);
    const QString file = configPath.isEmpty() ? QStringLiteral("no device file") : configPath;
    qCWarning(lcDevice).noquote()
        << QStringLiteral("%1 failed on %2 (%3): %4").arg(call, name, file, lastError);
    return resultCode(failure);
}

ServiceFailure PosPrinter::Private::checkState(State needed) const
{
    if (state == State::Closed)
        return ServiceFailure::NotOpen;
    if (needed >= State::Claimed && state < State::Claimed)
        return ServiceFailure::NotClaimed;
    if (needed == State::Enabled && state != State::Enabled)
        return ServiceFailure::NotEnabled;
    return ServiceFailure::None;
}

ServiceFailure PosPrinter::Private::checkCounter(int32_t command, int32_t counter) const
{
    if (command != DIO_READ_COUNTER && command != DIO_RESET_COUNTER)
        return ServiceFailure::IllegalArgument;
    if (counter < 0 || counter > PrinterBytes::kMaxCounterNumber)
        return ServiceFailure::IllegalArgument;
    if (command == DIO_RESET_COUNTER && PrinterBytes::isLifeTimeCounter(counter))
        return ServiceFailure::CounterNotResettable;
    if (config->counters && !config->counters->contains(counter))
        return ServiceFailure::CounterNotOnPrinter;
    switch (exchange->presence(counter)) {
    case CounterExchange::Presence::Missing:
        return ServiceFailure::CounterNotOnPrinter;
    case CounterExchange::Presence::Silent:
        // A reset asks again: an earlier silence may have been a slow reply.
        if (command == DIO_READ_COUNTER)
            return ServiceFailure::CounterNotOnPrinter;
        break;
    case CounterExchange::Presence::Unknown:
        break;
    }
    return ServiceFailure::None;
}

// A new connection brings nothing owed on the old one. A line that keeps
// what the printer sends still brings it: resynchronise, at the retry, waits
// for the markers owed now before it takes one as the answer to its own.
void PosPrinter::Private::forgetLink()
{
    link->close();
    if (link->reopenDiscardsLateBytes())
        exchange->connectionRenewed();
    else if (exchange->answersMarkers())
        exchange->linkClosed(); // resynchronise waits for what was in flight
}

// The link stays claimed; calls fail at once until the retry time comes. A
// connection this call renewed itself is tried again by the next call at
// once: only a second failure says the link is really down.
ServiceFailure PosPrinter::Private::goDown(ServiceFailure failure)
{
    if (failure == ServiceFailure::PrinterOffline) {
        health = Health::Offline;
    } else {
        health = Health::Down;
        forgetLink();
    }
    retryAt = after(std::exchange(renewedOnPurpose, false) ? 0 : kRetryIntervalMs);
    return failure;
}

// A connection that owed nothing and broke while a request was in flight was
// most likely closed by the printer for idleness just as the request came:
// it is opened again and the request asked once more, within the call's
// budget. Only for requests that are safe to repeat (counter requests,
// resets, status), and only where a new connection brings nothing of the old.
ServiceFailure
PosPrinter::Private::askAgainIfDroppedInFlight(ServiceFailure failure, bool owedNothing,
                                               QDeadlineTimer deadline,
                                               const std::function<ServiceFailure()> &ask)
{
    if (failure != ServiceFailure::LinkLost || !owedNothing || !link->reopenDiscardsLateBytes())
        return failure;
    qCDebug(lcDevice).noquote()
        << QStringLiteral("the link closed as a request went out (%1); connecting again")
               .arg(link->errorString());
    link->close();
    if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
        return f;
    return ask();
}

ServiceFailure PosPrinter::Private::afterCall(ServiceFailure failure)
{
    return takesLinkDown(failure) ? goDown(failure) : failure;
}

ServiceFailure PosPrinter::Private::reopen(QDeadlineTimer deadline)
{
    const ServiceFailure f = linkFailure(LinkStep::Open, link->open(deadline));
    if (f == ServiceFailure::None && link->reopenDiscardsLateBytes())
        exchange->connectionRenewed();
    return f;
}

// A link believed up, with nothing owed, that turns out closed (a printer or
// print server dropping an idle connection, a printer unplugged and back, a
// serial adapter enumerated anew) is opened again within the call's budget.
ServiceFailure PosPrinter::Private::reconnectIfDropped(QDeadlineTimer deadline)
{
    const bool idle = !lastCallAt || clock() - *lastCallAt >= kIdleProbeAfterMs;
    lastCallAt = clock();
    if (exchange->owesAnswers())
        return ServiceFailure::None; // settle() deals with the link
    if (!idle || (exchange->collectArrived() == ServiceFailure::None && link->isOpen()))
        return ServiceFailure::None;
    qCDebug(lcDevice).noquote()
        << QStringLiteral("the idle link closed (%1); connecting again").arg(link->errorString());
    link->close();
    if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
        return goDown(f);
    exchange->connectionRenewed();
    return ServiceFailure::None;
}

// Before a new request: make sure nothing owed to an earlier one can come in
// as its answer. A fresh connection guarantees it, unless all has come in
// already; a serial line or printer device is read empty until what was owed
// has come or been given up on.
ServiceFailure PosPrinter::Private::settle(QDeadlineTimer deadline)
{
    if (!exchange->owesAnswers())
        return ServiceFailure::None;
    if (exchange->owesOnlyInSequence() && !link->reopenDiscardsLateBytes())
        return ServiceFailure::None; // the next exchange reads past them
    if (link->reopenDiscardsLateBytes()) {
        // Only answers with a known end can have all come in already.
        if (!exchange->owesGarbage() && exchange->collectArrived() == ServiceFailure::None &&
            !exchange->owesAnswers())
            return ServiceFailure::None;
        link->close();
        if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
            return goDown(f);
        renewedOnPurpose = true;
        return ServiceFailure::None;
    }
    return afterCall(exchange->drain(deadline));
}

// Every call that talks to the printer goes through here first.
ServiceFailure PosPrinter::Private::readyLink(QDeadlineTimer deadline)
{
    renewedOnPurpose = false;
    if (health == Health::Up) {
        if (const ServiceFailure f = reconnectIfDropped(deadline); f != ServiceFailure::None)
            return f;
        return settle(deadline);
    }
    if (!hasExpired(retryAt))
        return health == Health::Offline ? ServiceFailure::PrinterOfflineDown
                                         : ServiceFailure::LinkDown;
    if (!link->isOpen()) {
        if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
            return goDown(f);
    }
    if (const ServiceFailure f = settle(deadline); f != ServiceFailure::None)
        return f;
    if (!link->reopenDiscardsLateBytes()) {
        if (const ServiceFailure f = exchange->resynchronise(deadline); f != ServiceFailure::None)
            return goDown(f);
    }
    if (const ServiceFailure f = exchange->askOnLine(deadline); f != ServiceFailure::None)
        return goDown(f);
    health = Health::Up;
    return ServiceFailure::None;
}

// What the session before may still be owed on a line that keeps bytes is
// settled by greet itself.
ServiceFailure PosPrinter::Private::connect(QDeadlineTimer deadline)
{
    if (const ServiceFailure f = reopen(deadline); f != ServiceFailure::None)
        return f;
    if (const ServiceFailure f = exchange->greet(deadline); f != ServiceFailure::None) {
        link->close();
        exchange->forget();
        return f;
    }
    encoder.reset();
    health = Health::Up;
    return ServiceFailure::None;
}

// An identity the printer could not finish telling is no reason to refuse
// the Claim; a link that broke meanwhile is.
ServiceFailure PosPrinter::Private::askIdentity(QDeadlineTimer deadline)
{
    const ServiceFailure f = exchange->askIdentity(&identity, deadline);
    if (f != ServiceFailure::None) {
        link->close();
        exchange->forget();
        identity = {};
    }
    return f;
}

namespace {

// Print data sent to a printer without paper, or with its cover open, is lost.
ServiceFailure printable(const PrinterCondition &condition)
{
    if (condition.coverOpen)
        return ServiceFailure::CoverOpen;
    if (condition.paperEnd)
        return ServiceFailure::PaperOut;
    if (condition.error)
        return ServiceFailure::PrinterOffline;
    return ServiceFailure::None;
}

} // namespace

// What the printer pushed of itself, once what has arrived is taken in; else
// nothing, and it is asked.
ServiceFailure PosPrinter::Private::pushedCondition(std::optional<PrinterCondition> *condition)
{
    condition->reset();
    if (!exchange->pushesStatus())
        return ServiceFailure::None;
    if (const ServiceFailure f = exchange->collectArrived(); f != ServiceFailure::None)
        return f;
    *condition = exchange->pushedCondition();
    return ServiceFailure::None;
}

ServiceFailure PosPrinter::Private::paperReady(QDeadlineTimer deadline)
{
    std::optional<PrinterCondition> pushed;
    if (const ServiceFailure f = pushedCondition(&pushed); f != ServiceFailure::None)
        return f;
    if (pushed)
        return printable(*pushed);
    uint8_t cause = 0;
    uint8_t rollSensor = 0;
    if (const ServiceFailure f = exchange->askPaperStatus(deadline, &cause, &rollSensor);
        f != ServiceFailure::None)
        return f;
    return printable(printerCondition(0, cause, rollSensor));
}

PosPrinter::PosPrinter(QString devicesFile, LinkFactory makeLink, ServiceClock clock)
    : d(std::make_unique<Private>(std::move(devicesFile), std::move(makeLink), std::move(clock)))
{}

PosPrinter::~PosPrinter()
{
    if (d->state != Private::State::Closed)
        Close();
}

int32_t PosPrinter::Open(const QString &deviceName)
{
    d->configPath = d->devicesFile.isEmpty() ? locateDevicesFile() : d->devicesFile;
    if (d->state != Private::State::Closed)
        return d->concludeStartUp(QStringLiteral("Open"), deviceName, ServiceFailure::AlreadyOpen);
    DeviceLookup lookup = lookUpDevice(deviceName, d->devicesFile);
    if (!lookup.config)
        return d->concludeStartUp(QStringLiteral("Open"), deviceName, lookup.failure, lookup.error);
    d->config = std::move(lookup.config);
    d->link = d->makeLink(d->config->link);
    d->exchange = std::make_unique<CounterExchange>(*d->link, d->config->timeoutMs, d->clock);
    d->encoder = PrintEncoder({d->config->cutter, d->config->linesToCut});
    d->state = Private::State::Open;
    return d->conclude(ServiceFailure::None);
}

int32_t PosPrinter::Claim(int32_t timeoutMs)
{
    d->readAhead.clear();
    const QString name = d->config ? d->config->name : QStringLiteral("(not open)");
    const auto conclude = [&](ServiceFailure failure, const QString &detail = {}) {
        return d->concludeStartUp(QStringLiteral("Claim"), name, failure, detail);
    };
    if (const ServiceFailure f = d->checkState(Private::State::Open); f != ServiceFailure::None)
        return conclude(f);
    if (timeoutMs < -1)
        return conclude(ServiceFailure::IllegalArgument,
                        QStringLiteral("claim time-out %1").arg(timeoutMs));
    if (d->state >= Private::State::Claimed)
        return conclude(ServiceFailure::None);
    // Reaching the printer is bounded by both the caller's time-out and ours.
    const int budget =
        timeoutMs == -1 ? d->config->timeoutMs : std::min(timeoutMs, d->config->timeoutMs);
    const QDeadlineTimer deadline = d->after(budget);
    if (const ServiceFailure f = d->connect(deadline); f != ServiceFailure::None)
        return conclude(f);
    if (const ServiceFailure f = d->askIdentity(deadline); f != ServiceFailure::None)
        return conclude(f);
    d->state = Private::State::Claimed;
    d->silenced = false;
    d->silentInARow = 0;
    qCDebug(lcDevice).noquote() << QStringLiteral(
                                       "claimed %1; the printer %2 transmit status in sequence")
                                       .arg(name, d->exchange->answersMarkers()
                                                      ? QStringLiteral("answers")
                                                      : QStringLiteral("does not answer"));
    return conclude(ServiceFailure::None);
}

int32_t PosPrinter::SetDeviceEnabled(bool enabled)
{
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Claimed); f != ServiceFailure::None)
        return d->conclude(f);
    d->state = enabled ? Private::State::Enabled : Private::State::Claimed;
    return d->conclude(ServiceFailure::None);
}

// One counter request or reset, on a link made ready. A connection that
// breaks under it is opened again and the request asked once more.
ServiceFailure PosPrinter::Private::counterCall(int32_t command, int32_t counter, QString &text)
{
    if (const ServiceFailure f = readyLink(callDeadline()); f != ServiceFailure::None)
        return f;
    // The answer gets the whole time-out from the moment it is asked for.
    const QDeadlineTimer deadline = after(exchange->callBudgetMs());
    const bool owedNothing = !exchange->owesAnswers();
    const CounterExchange::Presence before = exchange->presence(counter);
    const auto ask = [&] {
        if (command != DIO_READ_COUNTER)
            return exchange->resetCounter(counter, deadline);
        QString digits;
        const ServiceFailure f = exchange->readCounter(counter, &digits, deadline);
        if (f == ServiceFailure::None)
            text = digits;
        return f;
    };
    const ServiceFailure f = askAgainIfDroppedInFlight(ask(), owedNothing, deadline, ask);
    const bool newlySilent = before != CounterExchange::Presence::Silent &&
                             exchange->presence(counter) == CounterExchange::Presence::Silent;
    silentInARow = newlySilent ? silentInARow + 1 : 0;
    if (f == ServiceFailure::ReplyTimedOut || silentInARow >= 2)
        silenced = true;
    return afterCall(f);
}

int32_t PosPrinter::DirectIO(int32_t command, int32_t &data, QString &text)
{
    if (const ServiceFailure f = d->checkState(Private::State::Enabled); f != ServiceFailure::None)
        return d->conclude(f);
    const int32_t counter = data;
    if (!d->sameClick()) {
        d->silenced = false;
        d->silentInARow = 0;
    }
    // A reply that came late for a counter taken as silent brings it back.
    if (d->exchange->presence(counter) == CounterExchange::Presence::Silent &&
        d->health == Private::Health::Up)
        d->exchange->collectArrived();
    if (const ServiceFailure f = d->checkCounter(command, counter); f != ServiceFailure::None)
        return d->conclude(f, QStringLiteral("command %1, counter %2").arg(command).arg(counter));
    if (command != DIO_READ_COUNTER) {
        d->readAhead.clear();
    } else if (const auto answer = d->takeReadAhead(counter)) {
        if (answer->failure == ServiceFailure::None)
            text = answer->digits;
        return d->conclude(answer->failure, QStringLiteral("counter %1").arg(counter));
    }
    // Asking would only wait out the time-out once more: the rest of the
    // click fails at once, and the next click asks again.
    if (d->silenced)
        return d->conclude(ServiceFailure::SilentThisClick,
                           QStringLiteral("counter %1").arg(counter));
    return d->conclude(d->counterCall(command, counter, text),
                       QStringLiteral("counter %1").arg(counter));
}

int32_t PosPrinter::PrintNormal(int32_t station, const QString &data)
{
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Enabled); f != ServiceFailure::None)
        return d->conclude(f);
    if (station != PTR_S_RECEIPT)
        return d->conclude(ServiceFailure::IllegalArgument,
                           QStringLiteral("station %1").arg(station));
    const QDeadlineTimer deadline = d->callDeadline();
    if (const ServiceFailure f = d->readyLink(deadline); f != ServiceFailure::None)
        return d->conclude(f);
    // The line in progress moves on only with data the printer took.
    PrintEncoder next = d->encoder;
    const QByteArray bytes = next.encode(data);
    if (bytes.isEmpty()) {
        d->encoder = next;
        return d->conclude(ServiceFailure::None);
    }
    const bool owedNothing = !d->exchange->owesAnswers();
    const auto askPaper = [&] { return d->paperReady(deadline); };
    if (const ServiceFailure f =
            d->askAgainIfDroppedInFlight(askPaper(), owedNothing, deadline, askPaper);
        f != ServiceFailure::None)
        return d->conclude(d->afterCall(f));
    d->encoder = next;
    return d->conclude(d->afterCall(d->exchange->send(bytes, deadline)));
}

int32_t PosPrinter::readAhead(const QList<int32_t> &counters)
{
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Enabled); f != ServiceFailure::None)
        return d->conclude(f);
    QList<int32_t> asked;
    for (const int32_t counter : counters) {
        if (!asked.contains(counter) &&
            d->checkCounter(DIO_READ_COUNTER, counter) == ServiceFailure::None)
            asked.append(counter);
    }
    if (asked.isEmpty() || !d->exchange->answersMarkers())
        return d->conclude(ServiceFailure::None);
    if (const ServiceFailure f = d->readyLink(d->callDeadline()); f != ServiceFailure::None)
        return d->conclude(f);
    // As long as the reads one by one could have taken.
    const QDeadlineTimer deadline = d->after(qint64(d->config->timeoutMs) * asked.size());
    const ServiceFailure f = d->exchange->readCounters(asked, &d->readAhead, deadline);
    d->readAheadUntil = d->after(d->config->timeoutMs);
    d->silenced = f == ServiceFailure::ReplyTimedOut;
    return d->conclude(d->afterCall(f));
}

int32_t PosPrinter::readCondition(PrinterCondition *condition)
{
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Enabled); f != ServiceFailure::None)
        return d->conclude(f);
    const QDeadlineTimer deadline = d->callDeadline();
    if (const ServiceFailure f = d->readyLink(deadline); f != ServiceFailure::None)
        return d->conclude(f);
    std::optional<PrinterCondition> pushed;
    if (const ServiceFailure f = d->pushedCondition(&pushed); f != ServiceFailure::None)
        return d->conclude(d->afterCall(f));
    if (pushed) {
        *condition = *pushed;
        return d->conclude(ServiceFailure::None);
    }
    uint8_t status = 0;
    uint8_t cause = 0;
    uint8_t rollSensor = 0;
    ServiceFailure f = d->exchange->askStatus(deadline, &status);
    if (f == ServiceFailure::None)
        f = d->exchange->askPaperStatus(deadline, &cause, &rollSensor);
    if (f == ServiceFailure::None)
        *condition = printerCondition(status, cause, rollSensor);
    return d->conclude(d->afterCall(f));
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
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Open); f != ServiceFailure::None)
        return d->conclude(f);
    if (d->state < Private::State::Claimed)
        return d->conclude(ServiceFailure::ReleaseWithoutClaim);
    d->state = Private::State::Open;
    // Not being able to say it to a printer that is gone is no reason to fail.
    if (d->health != Private::Health::Down && d->link->isOpen())
        d->exchange->stopStatusPush(d->callDeadline());
    d->link->close();
    d->health = Private::Health::Up;
    d->exchange->release(!d->link->reopenDiscardsLateBytes());
    d->identity = {};
    d->silenced = false;
    return d->conclude(ServiceFailure::None);
}

int32_t PosPrinter::Close()
{
    d->readAhead.clear();
    if (const ServiceFailure f = d->checkState(Private::State::Open); f != ServiceFailure::None)
        return d->conclude(f);
    if (d->state >= Private::State::Claimed)
        Release();
    d->exchange.reset();
    d->link.reset();
    d->config.reset();
    d->state = Private::State::Closed;
    return d->conclude(ServiceFailure::None);
}

PrinterIdentity PosPrinter::identity() const
{
    return d->identity;
}

qint64 PosPrinter::longestCounterCallMs(int timeoutMs)
{
    return qint64(timeoutMs) + ExchangeTimes{timeoutMs}.callBudgetMs();
}

const DeviceConfig *PosPrinter::deviceConfig() const
{
    return d->config ? &*d->config : nullptr;
}

VirtualPrinter *PosPrinter::virtualPrinter() const
{
    const auto *link = dynamic_cast<const VirtualLink *>(d->link.get());
    return link ? link->printer() : nullptr;
}

QString PosPrinter::errorText() const
{
    return d->lastError;
}

int32_t PosPrinter::ResultCodeExtended() const
{
    return d->extendedCode;
}
