#include "counter_exchange.h"

#include "device_logging.h"
#include "identity_scanner.h"
#include "printer_commands.h"
#include "reply_scanner.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// What the printer is asked to push: off line (cover open among it), errors
// and the roll paper sensors.
constexpr uint8_t kPushedStates = PrinterBytes::kStatusBackOffline |
                                  PrinterBytes::kStatusBackErrors | PrinterBytes::kStatusBackPaper;
// A pushed state this old is asked anew: a printer switched off and on
// meanwhile would have stopped pushing without a word.
constexpr qint64 kPushedStateTrustMs = 30000;

} // namespace

struct CounterExchange::Attempt
{
    Attempt(int32_t counter, QByteArray retry, bool inSequence, StatusBackSink *sink)
        : counter(counter), retry(std::move(retry)), inSequence(inSequence), scanner(sink)
    {}

    int32_t counter;
    QByteArray retry;        // sent again each slice while nothing comes; empty: never
    bool inSequence = false; // each request is followed by a marker
    int requests = 0;        // sent so far
    ReplyScanner scanner;
    QDeadlineTimer lastAnswerDue; // a time-out after the last request went out

    void sent(QDeadlineTimer answerDue)
    {
        ++requests;
        lastAnswerDue = answerDue;
    }
    // A counter reply, or the marker that says there is none.
    bool answered() const { return scanner.replies() > 0 || (inSequence && scanner.markers() > 0); }
    // What the printer may still send for these requests, beyond what has
    // come: a reply each (unless it cannot come) and a marker each.
    void abandon(OwedAnswers &owed, LateReply reply, QDeadlineTimer horizon) const
    {
        // A request asked again may be answered up to a time-out after it went out.
        if (requests > 1 && horizon.deadline() < lastAnswerDue.deadline())
            horizon = lastAnswerDue;
        const int replies = scanner.replies();
        const int markers = inSequence ? scanner.markers() : requests;
        for (int request = 0; request < requests; ++request) {
            if (reply == LateReply::MayCome && request >= replies)
                owed.replyAbandoned(counter, horizon);
            if (request >= markers)
                owed.markerAbandoned(horizon);
        }
    }
};

CounterExchange::CounterExchange(PrinterLink &link, int timeoutMs, Clock clock)
    : m_link(link), m_times{timeoutMs}, m_listener(link, std::move(clock)),
      m_pushed(m_listener.clock()), m_lateScanner(&m_pushed), m_resync(&m_pushed)
{}

void CounterExchange::connectionRenewed()
{
    m_owed.connectionRenewed();
    m_lateScanner.restart();
    m_pushed.linkRenewed();
}

void CounterExchange::linkClosed()
{
    m_resync.linkClosed(m_owed);
    connectionRenewed();
}

void CounterExchange::release(bool lineKeepsBytes)
{
    std::optional<FromBefore> fromBefore;
    if (lineKeepsBytes && (m_owed.any() || m_resync.anyInFlight())) {
        if (m_answersMarkers)
            m_resync.linkClosed(m_owed);
        // Whatever was in flight before the closing is due by now, at the latest.
        fromBefore = FromBefore{m_answersMarkers,
                                m_owed.any() ? m_owed.horizon() : after(m_times.timeoutMs)};
    }
    forget(fromBefore.has_value());
    if (fromBefore)
        m_fromBefore = fromBefore;
}

void CounterExchange::forget()
{
    forget(false);
}

void CounterExchange::forget(bool keepInFlight)
{
    connectionRenewed();
    if (!keepInFlight)
        m_resync.forget();
    m_presence.clear();
    m_answersMarkers = false;
    m_pushesStatus = false;
}

std::optional<PrinterCondition> CounterExchange::pushedCondition() const
{
    return m_pushesStatus ? m_pushed.condition(kPushedStateTrustMs) : std::nullopt;
}

ServiceFailure CounterExchange::send(QByteArrayView bytes, QDeadlineTimer deadline)
{
    if (bytes.isEmpty())
        return ServiceFailure::None;
    const LinkStatus status = m_link.write(bytes, deadline);
    if (status == LinkStatus::Ok)
        logDeviceBytes(">", bytes);
    return linkFailure(LinkStep::Write, status);
}

// Bytes that fit nothing we asked for. A marker from a printer that was
// never sent one is such a byte.
qint64 CounterExchange::unexplained(const ReplyScanner &scanner) const
{
    return scanner.unexplainedBytes() + (m_answersMarkers ? 0 : scanner.markers());
}

CounterExchange::Listen CounterExchange::listen(ReplyScanner &scanner, QDeadlineTimer deadline,
                                                const Test &done, const Quiet &quiet)
{
    return m_listener.listen(
        deadline, [&](QByteArrayView bytes) { scanner.feed(bytes); }, done, quiet,
        [&] { return scanner.flooded(); });
}

CounterExchange::Listen CounterExchange::listen(ReplyScanner &scanner, QDeadlineTimer deadline,
                                                const Test &done)
{
    return listen(scanner, deadline, done, Quiet{});
}

// A reply begun ends in one more byte at least (its 00, or one that spoils
// it) before a status byte or marker can stand.
qsizetype CounterExchange::replyEnd(const ReplyScanner &scanner)
{
    return scanner.replyInProgress() ? 1 : 0;
}

// Stray bytes, or a reply begun and not ended.
bool CounterExchange::garbled(const ReplyScanner &scanner) const
{
    return unexplained(scanner) > 0 || scanner.replyInProgress();
}

// What has already come in behind an answer.
void CounterExchange::takeLeftovers(ReplyScanner &scanner)
{
    m_listener.takeArrived([&](QByteArrayView bytes) { scanner.feed(bytes); },
                           [&] { return scanner.flooded(); });
}

// One byte at a time, so that each answer is set against the account in the
// order it came.
void CounterExchange::feedTracked(ReplyScanner &scanner, QByteArrayView bytes)
{
    for (const char &c : bytes) {
        if (scanner.flooded())
            scanner.restart(); // keep accounting; a partial reply is lost
        const int replies = scanner.replies();
        const int markers = scanner.markers();
        const int statusBytes = scanner.statusBytes();
        scanner.feed(QByteArrayView(&c, 1));
        if (scanner.replies() > replies) {
            if (const auto counter = m_owed.replyArrived())
                counterPresent(*counter);
        }
        if (scanner.markers() > markers && m_answersMarkers)
            m_owed.markerArrived();
        if (scanner.statusBytes() > statusBytes)
            m_owed.statusArrived();
    }
}

void CounterExchange::counterPresent(int32_t counter)
{
    m_presence.remove(counter);
}

bool CounterExchange::owesOnlyInSequence() const
{
    return m_answersMarkers && !m_owed.garbageExpected() && m_owed.markersOwed() > 0;
}

// What earlier requests still owe comes first; what follows the last owed
// marker is this request's. False when the deadline came first.
bool CounterExchange::takeOwedAnswersFirst(ReplyScanner &scanner, QDeadlineTimer deadline)
{
    const auto take = [&](QByteArrayView bytes) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            feedTracked(m_lateScanner, bytes.sliced(i, 1));
            if (m_owed.markersOwed() == 0)
                return scanner.feed(bytes.sliced(i + 1));
        }
    };
    const auto allIn = [&] { return m_owed.markersOwed() == 0; };
    const auto need = [&] { return m_owed.markersOwed() + replyEnd(m_lateScanner); };
    return m_listener.listen(deadline, take, allIn, Quiet{}, Test{}, need) == Listen::Done;
}

ServiceFailure CounterExchange::resynchronise(QDeadlineTimer deadline)
{
    m_resync.begin(m_owed);
    connectionRenewed();
    if (!m_answersMarkers)
        return ServiceFailure::None;
    if (const ServiceFailure f = send(PrinterCommands::transmitPaperStatus(), deadline);
        f != ServiceFailure::None)
        return f;
    const auto take = [&](QByteArrayView bytes) { m_resync.take(bytes); };
    const Quiet settled(m_times.garbledQuietMs(), [&] { return m_resync.answered(); });
    switch (m_listener.listen(deadline, take, Test{}, settled, Test{})) {
    case Listen::Quiet:
        return ServiceFailure::None;
    case Listen::Failed:
        return ServiceFailure::LinkLost;
    default:
        return ServiceFailure::NoAnswer;
    }
}

ServiceFailure CounterExchange::collectArrived()
{
    qint64 taken = 0;
    const auto take = [&](QByteArrayView bytes) {
        feedTracked(m_lateScanner, bytes);
        taken += bytes.size();
    };
    // A printer still streaming is not waited out here.
    const LinkStatus status =
        m_listener.takeArrived(take, [&] { return taken > ReplyScanner::kFloodBytes; });
    return linkFailure(LinkStep::Read, status);
}

ServiceFailure CounterExchange::drain(QDeadlineTimer deadline)
{
    // The rest of a malformed reply has no known end: only quiet tells.
    // Answers asked in sequence are not given up on by time: they come in
    // order, and the link is renewed when they do not come at all.
    const auto waitOver = [&] {
        return m_answersMarkers ? m_owed.markersOwed() == 0
                                : !m_owed.any() || hasExpired(m_owed.horizon());
    };
    const Quiet settled(m_times.quietMs(), waitOver,
                        m_answersMarkers ? QDeadlineTimer(QDeadlineTimer::Forever)
                                         : m_owed.horizon());
    const auto take = [&](QByteArrayView bytes) { feedTracked(m_lateScanner, bytes); };
    switch (m_listener.listen(deadline, take, Test{}, settled, Test{})) {
    case Listen::Quiet:
        m_owed.lineQuiet();
        m_lateScanner.restart();
        return ServiceFailure::None;
    case Listen::Failed:
        return ServiceFailure::LinkLost;
    default:
        return ServiceFailure::StillDraining;
    }
}

// The line was closed at Release with answers still owed: they may come
// now, before the greeting's own. A printer that answers markers answers a
// fresh one after all of them; once all is long due and the line is quiet,
// the last marker was it, even when some were lost while the line was
// closed. From one that does not, nothing is taken until its late answers'
// horizon has passed and the line is quiet.
ServiceFailure CounterExchange::settleFromBefore(QDeadlineTimer deadline)
{
    const FromBefore before = *m_fromBefore;
    m_answersMarkers = before.answersMarkers;
    if (before.answersMarkers) {
        m_resync.begin(m_owed);
        if (const ServiceFailure f = send(PrinterCommands::transmitPaperStatus(), deadline);
            f != ServiceFailure::None)
            return f;
    }
    const auto settled = [&] {
        if (!before.answersMarkers)
            return hasExpired(before.lateUntil);
        return m_resync.answered() || (m_resync.heardFrom() && hasExpired(before.lateUntil));
    };
    const auto take = [&](QByteArrayView bytes) { m_resync.take(bytes); };
    // Past that time only news can settle it.
    const QDeadlineTimer settlesBy =
        hasExpired(before.lateUntil) ? QDeadlineTimer(QDeadlineTimer::Forever) : before.lateUntil;
    switch (m_listener.listen(deadline, take, Test{},
                              Quiet(m_times.garbledQuietMs(), settled, settlesBy), Test{})) {
    case Listen::Quiet:
        m_fromBefore.reset();
        return ServiceFailure::None;
    case Listen::Failed:
        return ServiceFailure::LinkLost;
    default:
        return ServiceFailure::StillDraining;
    }
}

ServiceFailure CounterExchange::greet(QDeadlineTimer deadline)
{
    // Until it is settled, the next Claim tries again.
    if (m_fromBefore) {
        if (const ServiceFailure f = settleFromBefore(deadline); f != ServiceFailure::None)
            return f;
    }
    forget();
    if (const ServiceFailure f = askOnLine(deadline); f != ServiceFailure::None)
        return f;
    if (const ServiceFailure f =
            send(PrinterCommands::initialize() + PrinterCommands::statusBack(kPushedStates) +
                     PrinterCommands::transmitPaperStatus(),
                 deadline);
        f != ServiceFailure::None)
        return f;
    // A printer that does not answer keeps the silence rule; should its
    // answer come after all, it is a byte outside any reply, taken as noise.
    // One that sends no block keeps asking real-time status.
    const int blocksBefore = m_pushed.blocks();
    ReplyScanner scanner(&m_pushed);
    const Listen result = listen(scanner, earlier(deadline, after(m_times.markerProbeMs())),
                                 [&] { return scanner.markers() > 0; });
    if (result == Listen::Failed)
        return ServiceFailure::LinkLost;
    m_answersMarkers = scanner.markers() > 0;
    m_pushesStatus = m_pushed.blocks() > blocksBefore;
    return ServiceFailure::None;
}

ServiceFailure CounterExchange::stopStatusPush(QDeadlineTimer deadline)
{
    if (!m_pushesStatus)
        return ServiceFailure::None;
    m_pushesStatus = false;
    // Behind what is owed, the marker would only be waited out for them.
    const bool confirm = m_answersMarkers && !m_owed.any();
    const QByteArray request = PrinterCommands::statusBack(0) +
                               (confirm ? PrinterCommands::transmitPaperStatus() : QByteArray());
    if (const ServiceFailure f = send(request, deadline); f != ServiceFailure::None || !confirm)
        return f;
    ReplyScanner scanner(&m_pushed);
    const Listen result = listen(scanner, earlier(deadline, after(m_times.markerProbeMs())),
                                 [&] { return scanner.markers() > 0; });
    if (result == Listen::Done)
        return ServiceFailure::None;
    // Still to come, where the line keeps it, before what the next Claim asks.
    m_lateScanner = scanner;
    m_owed.markerAbandoned(after(m_times.lateReplyGraceMs()));
    return result == Listen::Failed ? ServiceFailure::LinkLost : ServiceFailure::NoAnswer;
}

ServiceFailure CounterExchange::askOnLine(QDeadlineTimer deadline)
{
    uint8_t status = 0;
    if (const ServiceFailure f = askStatus(deadline, &status); f != ServiceFailure::None)
        return f;
    if (!PrinterCommands::isOffline(status))
        return ServiceFailure::None;
    uint8_t cause = 0;
    if (const ServiceFailure f = askStatus(deadline, &cause, PrinterCommands::kOfflineCauseStatus);
        f != ServiceFailure::None)
        return f;
    const bool paperOrCover =
        (cause & (PrinterBytes::kCauseCoverOpen | PrinterBytes::kCausePaperEnd)) != 0;
    const bool error = (cause & PrinterBytes::kCauseError) != 0;
    return paperOrCover && !error ? ServiceFailure::None : ServiceFailure::PrinterOffline;
}

ServiceFailure CounterExchange::askStatus(QDeadlineTimer deadline, uint8_t *status, uint8_t which)
{
    return askRealTime(PrinterCommands::realTimeStatus(which), {status}, deadline);
}

ServiceFailure CounterExchange::askPaperStatus(QDeadlineTimer deadline, uint8_t *cause,
                                               uint8_t *rollSensor)
{
    // Off and on again: a printer sends its block on being turned on.
    const QByteArray pushAnew =
        m_pushesStatus && !pushedCondition()
            ? PrinterCommands::statusBack(0) + PrinterCommands::statusBack(kPushedStates)
            : QByteArray();
    return askRealTime(pushAnew +
                           PrinterCommands::realTimeStatus(PrinterCommands::kOfflineCauseStatus) +
                           PrinterCommands::realTimeStatus(PrinterCommands::kPaperSensorStatus),
                       {cause, rollSensor}, deadline);
}

// Real-time answers come at once and in the order asked, after any still
// owed, and never inside a reply: framed where the last exchange left off.
ServiceFailure CounterExchange::askRealTime(QByteArrayView request,
                                            std::initializer_list<uint8_t *> answers,
                                            QDeadlineTimer deadline)
{
    if (const ServiceFailure f = send(request, deadline); f != ServiceFailure::None)
        return f;
    auto next = answers.begin();
    const auto take = [&](QByteArrayView bytes) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (next == answers.end()) // owed answers behind ours are accounted for too
                return feedTracked(m_lateScanner, bytes.sliced(i));
            const bool owedFirst = m_owed.statusOwed() > 0;
            const int before = m_lateScanner.statusBytes();
            feedTracked(m_lateScanner, bytes.sliced(i, 1));
            if (m_lateScanner.statusBytes() > before && !owedFirst)
                **next++ = m_lateScanner.lastStatus();
        }
    };
    // Status bytes stand only between replies.
    const auto need = [&] { return (answers.end() - next) + replyEnd(m_lateScanner); };
    if (m_listener.listen(
            deadline, take, [&] { return next == answers.end(); }, Quiet{}, Test{}, need) ==
        Listen::Failed)
        return ServiceFailure::LinkLost;
    if (next == answers.end())
        return ServiceFailure::None;
    for (; next != answers.end(); ++next)
        m_owed.statusAbandoned(after(m_times.timeoutMs));
    return ServiceFailure::NoAnswer;
}

ServiceFailure CounterExchange::readCounter(int32_t counter, QString *digits,
                                            QDeadlineTimer deadline)
{
    Attempt attempt(counter, {}, m_answersMarkers, &m_pushed);
    const ServiceFailure f =
        counterExchange(attempt, PrinterCommands::transmitCounter(counter), deadline);
    if (f == ServiceFailure::None)
        *digits = attempt.scanner.firstReplyDigits();
    return f;
}

ServiceFailure CounterExchange::readCounters(const QList<int32_t> &counters,
                                             QHash<int32_t, CounterAnswer> *answers,
                                             QDeadlineTimer deadline)
{
    answers->clear();
    if (!m_answersMarkers || m_owed.any() || counters.isEmpty())
        return ServiceFailure::None;
    QByteArray requests;
    for (const int32_t counter : counters)
        requests +=
            PrinterCommands::transmitCounter(counter) + PrinterCommands::transmitPaperStatus();
    if (const ServiceFailure f = send(requests, deadline); f != ServiceFailure::None)
        return f;

    CounterBatch batch(counters, &m_pushed);
    if (const ServiceFailure f = listenForAnswers(batch, deadline); f != ServiceFailure::None)
        return f;
    if (batch.spoilt() || !batch.complete())
        return ServiceFailure::None;
    // Anything already in behind the last marker was not asked for.
    takeLeftovers(batch.answerInProgress());
    if (batch.answerInProgress().bytesSeen() > 0) {
        spoil(batch, {});
        return ServiceFailure::None;
    }
    for (qsizetype i = 0; i < counters.size(); ++i) {
        const CounterAnswer &answer = batch.answers()[i];
        if (answer.failure == ServiceFailure::None)
            counterPresent(counters[i]);
        else
            m_presence.insert(counters[i], Presence::Missing);
        answers->insert(counters[i], answer);
    }
    return ServiceFailure::None;
}

// Until every answer has come, or the reading is spoilt, late or cut off;
// each answer may take a whole time-out after the last. An answer that
// does not come in it is silence, told apart from a printer gone by a
// real-time status request.
ServiceFailure CounterExchange::listenForAnswers(CounterBatch &batch, QDeadlineTimer deadline)
{
    qint64 lastAnswerAt = now();
    const auto take = [&](QByteArrayView bytes) {
        const qsizetype answered = batch.answers().size();
        const QByteArrayView rest = batch.take(bytes);
        if (batch.spoilt())
            spoil(batch, rest);
        if (batch.answers().size() > answered)
            lastAnswerAt = now();
    };
    Quiet answerDue(m_times.timeoutMs);
    answerDue.since = [&] { return lastAnswerAt; };
    // Each answer's time starts the next one's: a read waits no longer than
    // the next answer could take, its marker and the end of a reply begun.
    const auto need = [&] { return 1 + replyEnd(batch.answerInProgress()); };
    const Listen result = m_listener.listen(
        deadline, take, [&] { return batch.complete() || batch.spoilt(); }, answerDue, Test{},
        need);
    if (result == Listen::Done)
        return ServiceFailure::None;
    abandonCounters(batch);
    return result == Listen::Failed ? ServiceFailure::LinkLost : batchSilence();
}

// None of the answers can be trusted; `rest` came in behind the spoiling byte.
void CounterExchange::spoil(CounterBatch &batch, QByteArrayView rest)
{
    batch.spoil();
    m_owed.garbageAbandoned();
    abandonCounters(batch);
    feedTracked(m_lateScanner, rest);
}

// The batch's answers stopped coming: a printer that still answers
// real-time status is alive but has not got to them.
ServiceFailure CounterExchange::batchSilence()
{
    uint8_t status = 0;
    const ServiceFailure f = askStatus(after(m_times.statusReserveMs()), &status);
    if (f != ServiceFailure::None)
        return f;
    return PrinterCommands::isOffline(status) ? ServiceFailure::PrinterOffline
                                              : ServiceFailure::ReplyTimedOut;
}

void CounterExchange::abandonCounters(const CounterBatch &batch)
{
    m_lateScanner = batch.answerInProgress(); // the rest follows where this framing stands
    batch.abandon(m_owed, after(m_times.lateReplyGraceMs()));
}

ServiceFailure CounterExchange::resetCounter(int32_t counter, QDeadlineTimer deadline)
{
    // Success only once the printer has acted on it: read it back as 0. A
    // printer that answers in sequence answers the read-back after its busy
    // time, so asking again while waiting would only pile up answers; one
    // that does not is asked again each slice, in case it dropped the
    // request while busy writing its memory.
    const QByteArray readBack = PrinterCommands::transmitCounter(counter);
    Attempt attempt(counter, m_answersMarkers ? QByteArray() : readBack, m_answersMarkers,
                    &m_pushed);
    ServiceFailure f =
        counterExchange(attempt, PrinterCommands::resetCounter(counter) + readBack, deadline);
    QString digits = attempt.scanner.firstReplyDigits();
    // The marker alone: the read-back went unanswered, as it does for a
    // counter the model lacks, or was dropped while the printer was busy.
    // Asked once more, the printer has acted on the reset by then.
    if (f == ServiceFailure::CounterNotOnPrinter && m_answersMarkers && !hasExpired(deadline)) {
        m_presence.remove(counter);
        f = readCounter(counter, &digits, deadline);
    }
    if (f == ServiceFailure::None &&
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == u'0'; }))
        return ServiceFailure::ResetNotDone;
    return f;
}

ServiceFailure CounterExchange::counterExchange(Attempt &attempt, QByteArrayView first,
                                                QDeadlineTimer deadline)
{
    const QByteArray marker =
        m_answersMarkers ? PrinterCommands::transmitPaperStatus() : QByteArray();
    if (const ServiceFailure f = send(first.toByteArray() + marker, deadline);
        f != ServiceFailure::None)
        return f;
    const qint64 startedAt = now();
    attempt.sent(m_listener.at(startedAt + m_times.timeoutMs));
    ReplyScanner &scanner = attempt.scanner;
    const auto hasAnswer = [&] { return attempt.answered(); };
    const QDeadlineTimer replyDeadline = deadline - m_times.statusReserveMs();
    if (m_answersMarkers && !takeOwedAnswersFirst(scanner, replyDeadline)) {
        abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
        return ServiceFailure::StillDraining;
    }
    for (;;) {
        QDeadlineTimer slice = replyDeadline;
        if (!attempt.retry.isEmpty())
            slice = earlier(slice, after(m_times.retrySliceMs()));
        // A printer that fell silent after garbled bytes has said all it
        // will; a slice that ran out is asked again first.
        const Quiet stall(m_times.garbledQuietMs(),
                          [&] { return garbled(scanner) && !hasExpired(slice); });
        switch (const Listen result = listen(scanner, slice, hasAnswer, stall)) {
        case Listen::Done:
            return concludeAnswer(attempt, deadline);
        case Listen::Failed:
        case Listen::Flooded:
            return linkBroke(attempt, result);
        case Listen::Quiet:
            return afterSilence(attempt, now() - startedAt, deadline);
        case Listen::TimedOut:
            break;
        }
        if (hasExpired(replyDeadline))
            return afterSilence(attempt, now() - startedAt, deadline);
        if (const ServiceFailure f = send(attempt.retry + marker, deadline);
            f != ServiceFailure::None) {
            abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
            return f;
        }
        attempt.sent(after(m_times.timeoutMs));
    }
}

// A reply, or (from a printer that answers markers) a marker, has come.
ServiceFailure CounterExchange::concludeAnswer(Attempt &attempt, QDeadlineTimer deadline)
{
    ReplyScanner &scanner = attempt.scanner;
    if (m_answersMarkers && scanner.markers() == 0) // its marker follows the reply at once
        listen(scanner, earlier(deadline, after(m_times.garbledQuietMs())),
               [&] { return scanner.markers() > 0; });
    const bool markerCame = m_answersMarkers && scanner.markers() > 0;
    const int replies = markerCame ? scanner.repliesBeforeFirstMarker() : scanner.replies();
    // In sequence, a reply is followed by its marker before anything else. A
    // reply without one, or two before the first, may have been cut short
    // and closed by the marker's byte (00): no value to trust.
    if (m_answersMarkers && (!markerCame || replies > 1)) {
        counterPresent(attempt.counter);
        abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
        m_owed.garbageAbandoned();
        return ServiceFailure::MalformedReply;
    }
    if (replies == 0) {
        // The marker with no reply before it: the model lacks the counter,
        // unless the printer was talking nonsense around it (what came in
        // with it tells).
        takeLeftovers(scanner);
        abandonRest(attempt, LateReply::CannotCome, after(m_times.lateReplyGraceMs()));
        if (scanner.unexplainedBytes() > 0) {
            m_owed.garbageAbandoned();
            return ServiceFailure::MalformedReply;
        }
        m_presence.insert(attempt.counter, Presence::Missing);
        return ServiceFailure::CounterNotOnPrinter;
    }
    counterPresent(attempt.counter);
    abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
    if (scanner.firstReplyMalformed()) {
        m_owed.garbageAbandoned();
        return ServiceFailure::MalformedReply;
    }
    return ServiceFailure::None;
}

// No answer in time: a printer that still answers a real-time status request
// is alive, one that does not is gone.
ServiceFailure CounterExchange::afterSilence(Attempt &attempt, qint64 waitedMs,
                                             QDeadlineTimer deadline)
{
    if (const ServiceFailure f =
            send(PrinterCommands::realTimeStatus(PrinterCommands::kPrinterStatus), deadline);
        f != ServiceFailure::None) {
        abandonRest(attempt, LateReply::MayCome, after(m_times.timeoutMs));
        return f;
    }
    ReplyScanner &scanner = attempt.scanner;
    const int statusBefore = scanner.statusBytes();
    const Listen result = listen(scanner, deadline, [&] {
        return scanner.statusBytes() > statusBefore || attempt.answered();
    });
    if (scanner.statusBytes() == statusBefore)
        m_owed.statusAbandoned(after(m_times.timeoutMs));
    // Late, but still within this call and nothing else outstanding: it is ours.
    if (attempt.answered())
        return concludeAnswer(attempt, deadline);
    switch (result) {
    case Listen::Failed:
    case Listen::Flooded:
        return linkBroke(attempt, result);
    case Listen::TimedOut:
    case Listen::Quiet:
        abandonRest(attempt, LateReply::MayCome, after(m_times.timeoutMs));
        return ServiceFailure::NoAnswer;
    case Listen::Done:
        break;
    }
    abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
    if (PrinterCommands::isOffline(scanner.lastStatus()))
        return ServiceFailure::PrinterOffline;
    // Alive, yet what came instead of a reply was no status: a garbled answer.
    if (unexplained(scanner) > 0) {
        m_owed.garbageAbandoned();
        return ServiceFailure::MalformedReply;
    }
    // Asked in sequence, the printer has not got to the request yet: late.
    if (m_answersMarkers)
        return ServiceFailure::ReplyTimedOut;
    // Silence is only telling when we listened long enough.
    if (waitedMs < m_times.lateReplyGraceMs())
        return ServiceFailure::ReplyTimedOut;
    m_presence.insert(attempt.counter, Presence::Silent);
    return ServiceFailure::CounterNotOnPrinter;
}

// The link failed or flooded while an answer was awaited: the rest of the
// attempt may still come in, and is accounted for as given up.
ServiceFailure CounterExchange::linkBroke(const Attempt &attempt, Listen result)
{
    const bool flooded = result == Listen::Flooded;
    if (flooded)
        m_owed.garbageAbandoned();
    abandonRest(attempt, LateReply::MayCome, after(m_times.lateReplyGraceMs()));
    return flooded ? ServiceFailure::MalformedReply : ServiceFailure::LinkLost;
}

void CounterExchange::abandonRest(const Attempt &attempt, LateReply reply, QDeadlineTimer horizon)
{
    m_lateScanner = attempt.scanner; // the rest follows where this framing stands
    attempt.abandon(m_owed, reply, horizon);
}

ServiceFailure CounterExchange::askIdentity(PrinterIdentity *identity, QDeadlineTimer deadline)
{
    *identity = {};
    if (!m_answersMarkers || m_owed.any())
        return ServiceFailure::None;
    const std::array<std::optional<QString> PrinterIdentity::*, 4> items = {
        &PrinterIdentity::maker, &PrinterIdentity::model, &PrinterIdentity::firmware,
        &PrinterIdentity::serial};
    const uint8_t requestFor[] = {PrinterBytes::kIdMaker, PrinterBytes::kIdModel,
                                  PrinterBytes::kIdFirmware, PrinterBytes::kIdSerial};
    QByteArray requests;
    for (const uint8_t item : requestFor)
        requests +=
            PrinterCommands::transmitPrinterId(item) + PrinterCommands::transmitPaperStatus();
    if (const ServiceFailure f = send(requests, deadline); f != ServiceFailure::None)
        return f;

    IdentityScanner scanner(int(items.size()), &m_pushed);
    // Each answer still to come ends in its marker, an item begun in its 00 first.
    const auto need = [&] {
        return qsizetype(items.size()) - scanner.answers().size() +
               (scanner.replyInProgress() ? 1 : 0);
    };
    const Listen result = m_listener.listen(
        deadline, [&](QByteArrayView bytes) { scanner.feed(bytes); },
        [&] { return scanner.over(); }, Quiet{}, Test{}, need);
    const ServiceFailure failure =
        result == Listen::Failed ? ServiceFailure::LinkLost : ServiceFailure::None;
    const QList<IdentityScanner::Answer> &answers = scanner.answers();
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (answers[i].replied)
            (*identity).*items[std::size_t(i)] =
                printerIdentityText(answers[i].bytes, answers[i].cut);
    }
    if (!scanner.complete() || scanner.garbled()) {
        const QDeadlineTimer horizon = after(m_times.lateReplyGraceMs());
        for (qsizetype i = answers.size(); i < qsizetype(items.size()); ++i)
            m_owed.markerAbandoned(horizon);
        m_owed.garbageAbandoned();
        m_lateScanner.restart();
    }
    return failure;
}
