/*
 * Questions a device over an open link and turns the replies into verdicts and values for the
 * set-up commands. checkRealTimeStatus comes first: it sends one request and decides from the
 * first byte that is not flow control whether a printer is there. probePrinter then goes through
 * state, greeting, identity, counters and timed round trips over one CounterExchange, and stops at
 * the first step that fails, keeping what it has learned so far. A counter that cannot be read
 * does not stop it. The remaining functions decode status bits and format results.
 */
#include "printer_probe.h"

#include "counter_catalogue.h"
#include "counter_exchange.h"
#include "printer_commands.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// After a first byte that is no status byte, what else comes this soon
// belongs to the same answer: an echo, a server's banner, noise.
constexpr int kAnswerSettleMs = 50;
// The limit covers everything received, flow control included, so a device that sends without
// pause cannot keep collect reading.
constexpr qsizetype kMaxAnswerBytes = 64;

// XON and XOFF can arrive at any moment on a serial line and say nothing about the request. Both
// have bit 0 set, which a status byte never has, so dropping them cannot lose an answer.
bool isFlowControl(char byte)
{
    return uint8_t(byte) == PrinterBytes::kXon || uint8_t(byte) == PrinterBytes::kXoff;
}

QByteArray withoutFlowControl(QByteArray bytes)
{
    bytes.removeIf(isFlowControl);
    return bytes;
}

// Reads until the first byte that is not flow control; when that byte is
// no status byte, what else comes soon after goes with it, for the message.
LinkStatus collect(PrinterLink &link, QByteArray &into, QDeadlineTimer deadline,
                   const QElapsedTimer &clock, double *firstByteSeconds)
{
    // Each pass judges what has arrived so far, then reads at least one more byte. Running out of
    // time with nothing received also returns Ok; the caller recognises silence by the empty
    // answer.
    while (!deadline.hasExpired() && into.size() < kMaxAnswerBytes) {
        const QByteArray bytes = withoutFlowControl(into);
        if (!bytes.isEmpty() && PrinterCommands::isRealTimeStatusByte(uint8_t(bytes.at(0))))
            return LinkStatus::Ok;
        // Before the first real byte the whole deadline applies. After it, each read waits at most
        // 50 ms, so the wait starts anew with every piece that arrives but never passes the
        // deadline.
        const QDeadlineTimer until =
            bytes.isEmpty() ? deadline : std::min(deadline, QDeadlineTimer(kAnswerSettleMs));
        const LinkStatus status = link.read(into, 1, kMaxAnswerBytes - into.size(), until);
        // Taken once, when the first byte that is not flow control appears; a lone XON does not
        // stop the clock.
        if (withoutFlowControl(into).size() > 0 && bytes.isEmpty())
            *firstByteSeconds = double(clock.nsecsElapsed()) / 1e9;
        // A timeout after some bytes means the answer has ended. Without bytes, the loop condition
        // decides whether time is left.
        if (status == LinkStatus::TimedOut) {
            if (!bytes.isEmpty())
                return LinkStatus::Ok;
            continue;
        }
        if (status != LinkStatus::Ok)
            return status;
    }
    return LinkStatus::Ok;
}

QList<CounterCheck> checkCounters(CounterExchange &exchange, const QList<int32_t> &codes,
                                  int timeoutMs)
{
    // With in-order status the counters are read as a batch, under one deadline that grows with
    // their number: 18 codes at 500 ms give 9 seconds. The batch's own result is not examined,
    // because any code without an entry in answers is asked singly below.
    QHash<int32_t, CounterExchange::CounterAnswer> answers;
    if (exchange.answersMarkers())
        exchange.readCounters(codes, &answers, QDeadlineTimer(qint64(timeoutMs) * codes.size()));
    QList<CounterCheck> checks;
    for (const int32_t code : codes) {
        CounterCheck check;
        check.code = code;
        CounterExchange::CounterAnswer answer;
        if (const auto found = answers.constFind(code); found != answers.cend()) {
            answer = *found;
        } else {
            QString digits;
            answer.failure = exchange.readCounter(code, &digits, QDeadlineTimer(timeoutMs));
            answer.digits = digits;
        }
        // Missing means the exchange reported that the printer lacks this counter. Any other
        // failure leaves the presence Unknown with the reason in why, so a timeout is not mistaken
        // for an absent counter.
        if (answer.failure == ServiceFailure::None) {
            check.presence = CounterCheck::Presence::Present;
            check.value = answer.digits;
        } else if (answer.failure == ServiceFailure::CounterNotOnPrinter) {
            check.presence = CounterCheck::Presence::Missing;
        } else {
            check.why = describe(answer.failure);
        }
        checks << check;
    }
    return checks;
}

} // namespace

StatusCheck checkRealTimeStatus(PrinterLink &link, int answerTimeoutMs)
{
    StatusCheck check;
    QElapsedTimer clock;
    // The clock starts before the write, so seconds includes sending the request. Write and answer
    // share one deadline.
    clock.start();
    const QDeadlineTimer deadline(answerTimeoutMs);
    if (link.write(PrinterCommands::realTimeStatus(PrinterCommands::kPrinterStatus), deadline) !=
        LinkStatus::Ok) {
        check.verdict = StatusCheck::Verdict::LinkFailed;
        check.why = QStringLiteral("cannot send: %1").arg(link.errorString());
        return check;
    }
    QByteArray answer;
    const LinkStatus status = collect(link, answer, deadline, clock, &check.seconds);
    check.answer = answer;
    const QByteArray bytes = withoutFlowControl(answer);
    if (bytes.isEmpty()) {
        // With nothing but flow control received, the link status tells a quiet device from a
        // broken link. If bytes did come, they are judged below even when the link failed
        // afterwards.
        check.verdict = status == LinkStatus::Ok || status == LinkStatus::TimedOut
                            ? StatusCheck::Verdict::Silent
                            : StatusCheck::Verdict::LinkFailed;
        check.why = check.verdict == StatusCheck::Verdict::Silent
                        ? QStringLiteral("no answer to real-time status (10 04 01) within %1 ms")
                              .arg(answerTimeoutMs)
                        : QStringLiteral("the link closed without an answer to real-time "
                                         "status (10 04 01): %1")
                              .arg(link.errorString());
        return check;
    }
    check.status = uint8_t(bytes.at(0));
    // The first byte alone decides; further bytes after a valid status byte do not change the
    // verdict.
    if (PrinterCommands::isRealTimeStatusByte(check.status)) {
        check.verdict = StatusCheck::Verdict::Printer;
        return check;
    }
    check.verdict = StatusCheck::Verdict::NotPrinter;
    check.why = bytes.size() == 1
                    ? QStringLiteral("answered real-time status (10 04 01) with %1, which is no "
                                     "status byte")
                          .arg(describeBytes(bytes))
                    : QStringLiteral("answered real-time status (10 04 01) with %1 bytes (%2) "
                                     "where a printer sends one")
                          .arg(bytes.size())
                          .arg(describeBytes(bytes));
    return check;
}

bool PrinterState::online() const
{
    return !PrinterCommands::isOffline(printerStatus);
}

bool PrinterState::coverOpen() const
{
    return offlineCause & PrinterBytes::kCauseCoverOpen;
}

// Either source is enough: the roll sensor's paper-end bit or paper end given as the off-line
// cause.
bool PrinterState::paperOut() const
{
    return (rollSensor & PrinterBytes::kRollSensorPaperEnd) ||
           (offlineCause & PrinterBytes::kCausePaperEnd);
}

bool PrinterState::paperNearEnd() const
{
    return (rollSensor & PrinterBytes::kRollSensorNearEnd) != 0;
}

bool PrinterState::error() const
{
    return offlineCause & PrinterBytes::kCauseError;
}

QString PrinterState::paper() const
{
    // Paper end is tested first, so a roll that reports both end and near end reads "out".
    if (paperOut())
        return QStringLiteral("out");
    return paperNearEnd() ? QStringLiteral("near end") : QStringLiteral("present");
}

QString PrinterState::summary() const
{
    QStringList parts{online() ? QStringLiteral("on line") : QStringLiteral("off line"),
                      QStringLiteral("paper %1").arg(paper()),
                      coverOpen() ? QStringLiteral("cover open") : QStringLiteral("cover closed")};
    if (error())
        parts << QStringLiteral("an error stopped it");
    return parts.join(QStringLiteral(", "));
}

QList<int32_t> everyCounterCode()
{
    QList<int32_t> codes;
    for (const CounterInfo &info : CounterCatalogue)
        codes << info.resettableCode;
    for (const CounterInfo &info : CounterCatalogue)
        codes << info.nonResettableCode;
    return codes;
}

PrinterDetails probePrinter(PrinterLink &link, int timeoutMs, const QList<int32_t> &codes,
                            int statusRequests)
{
    PrinterDetails details;
    CounterExchange exchange(link, timeoutMs);
    // Every early return goes through here, so the caller gets the details gathered up to that
    // point along with the failure. The link's own error text is added only when the link was
    // lost.
    const auto fail = [&](const QString &what, ServiceFailure failure) {
        details.failure = QStringLiteral("%1: %2").arg(what, describe(failure));
        if (!link.errorString().isEmpty() && failure == ServiceFailure::LinkLost)
            details.failure += QStringLiteral(": ") + link.errorString();
        return details;
    };

    PrinterState state;
    if (const ServiceFailure f =
            exchange.askStatus(QDeadlineTimer(timeoutMs), &state.printerStatus);
        f != ServiceFailure::None)
        return fail(QStringLiteral("printer status"), f);
    if (const ServiceFailure f = exchange.askPaperStatus(QDeadlineTimer(timeoutMs),
                                                         &state.offlineCause, &state.rollSensor);
        f != ServiceFailure::None)
        return fail(QStringLiteral("off-line cause and paper sensor"), f);
    // Stored only after both requests succeed, so a state that is present has all three bytes
    // filled in.
    details.state = state;

    // greet also initialises the printer (1B 40), which prints nothing.
    const ServiceFailure greeted = exchange.greet(QDeadlineTimer(timeoutMs));
    // An off-line printer may not answer the greeting yet can still answer other requests, so the
    // probe goes on and inOrderStatusAsked stays false.
    if (greeted != ServiceFailure::None && greeted != ServiceFailure::PrinterOffline)
        return fail(QStringLiteral("transmit status"), greeted);
    // Has to follow greet, and precede the counters, which choose batch or single reading by the
    // same answersMarkers.
    details.answersInOrderStatus = exchange.answersMarkers();
    details.inOrderStatusAsked = greeted == ServiceFailure::None;
    // Only a printer that answers transmit status is asked: an item it
    // lacks would otherwise cost a time-out each.
    if (const ServiceFailure f = exchange.askIdentity(&details.identity, QDeadlineTimer(timeoutMs));
        f != ServiceFailure::None)
        return fail(QStringLiteral("printer ID"), f);
    details.counters =
        checkCounters(exchange, codes.isEmpty() ? everyCounterCode() : codes, timeoutMs);

    // Each request has its own clock and deadline. If one fails, the times already measured stay
    // in roundTrips.
    for (int i = 0; i < statusRequests; ++i) {
        QElapsedTimer clock;
        clock.start();
        uint8_t status = 0;
        if (const ServiceFailure f = exchange.askStatus(QDeadlineTimer(timeoutMs), &status);
            f != ServiceFailure::None)
            return fail(QStringLiteral("round trip"), f);
        details.roundTrips << double(clock.nsecsElapsed()) / 1e9;
    }
    return details;
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: 0.01 and 0.03 give 0.02.
double medianSeconds(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

// Shows up to 16 bytes twice, as hex and then as quoted text with a dot for each unprintable one:
// "OK" with CR and LF becomes 4f 4b 0d 0a "OK..". An ellipsis after the hex marks a longer input.
QString describeBytes(QByteArrayView bytes)
{
    constexpr qsizetype kShown = 16;
    QString hex =
        QString::fromLatin1(bytes.first(std::min(bytes.size(), kShown)).toByteArray().toHex(' '));
    if (bytes.size() > kShown)
        hex += QStringLiteral(" …");
    QString text;
    for (const char c : bytes.first(std::min(bytes.size(), kShown)))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'.');
    return QStringLiteral("%1 \"%2\"").arg(hex, text);
}
