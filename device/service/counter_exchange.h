#pragma once

// The service's conversation with the printer over one link: status
// requests, counter requests and their replies, and print data, each bounded
// by a deadline; plus the account of answers the printer may still send for
// requests whose answer we stopped waiting for. Until that account is
// settled, a new request's answer could be confused with them, so nothing
// new is asked.
//
// Each counter request's answer may take the whole time-out from the moment
// it is asked for; only then is a real-time status request sent, within a
// tenth of one more, to tell a printer that has not got to it from one gone.
//
// A printer that answers transmit status (1D 72 01) does so in sequence,
// after everything sent before it. Each counter request is followed by one:
// its answer arriving with no reply before it says the model lacks the
// counter, at once. For a printer that does not answer it (found out at
// Claim), silence on a counter while the printer still answers real-time
// status is taken as a missing counter, until a reply for it arrives after
// all.

#include "counter_batch.h"
#include "exchange_times.h"
#include "link_listener.h"
#include "owed_answers.h"
#include "printer_bytes.h"
#include "printer_identity.h"
#include "printer_link.h"
#include "pushed_status.h"
#include "reply_scanner.h"
#include "resynchronisation.h"
#include "service_failure.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

class CounterExchange
{
public:
    using Clock = LinkListener::Clock;

    // An absent clock is the system's steady clock, the one QDeadlineTimer
    // uses; a test clock's deadlines are only for links that share it.
    CounterExchange(PrinterLink &link, int timeoutMs, Clock clock = {});

    // At Claim: settle what a session before may still be owed on a line
    // that keeps bytes; is the printer on line (askOnLine), initialize it, turn on
    // automatic status back, and does it answer 1D 72 01? The printer's
    // block, coming in sequence before the marker sent behind the request,
    // tells that it pushes its state.
    ServiceFailure greet(QDeadlineTimer deadline);
    bool answersMarkers() const { return m_answersMarkers; }
    bool pushesStatus() const { return m_pushesStatus; }
    // What the printer last pushed of itself, when it pushes status, a block
    // has come since the link was last renewed and not long ago; call
    // collectArrived() first to take in what is on the line.
    std::optional<PrinterCondition> pushedCondition() const;
    // At Release: automatic status back off again, when greet turned it on,
    // so that the next program finds the printer as it was. Waits, within
    // the deadline, for a printer that answers 1D 72 01 to have done it.
    ServiceFailure stopStatusPush(QDeadlineTimer deadline);

    // On line, or off line only for want of paper or with its cover open:
    // counters still answer, and PrintNormal says what is wrong. Else
    // PrinterOffline.
    ServiceFailure askOnLine(QDeadlineTimer deadline);
    ServiceFailure askStatus(QDeadlineTimer deadline, uint8_t *status,
                             uint8_t which = PrinterBytes::kPrinterStatus);
    // Off-line cause (10 04 02) and roll paper sensor (10 04 04) in one
    // exchange. A printer that pushes status but whose pushed state is not
    // current is asked in the same write to push it anew.
    ServiceFailure askPaperStatus(QDeadlineTimer deadline, uint8_t *cause, uint8_t *rollSensor);
    ServiceFailure readCounter(int32_t counter, QString *digits, QDeadlineTimer deadline);

    using CounterAnswer = ::CounterAnswer; // None (with digits) or CounterNotOnPrinter
    // Several distinct counters in one exchange, from a printer that answers
    // 1D 72 01 and owes nothing: every request with its marker in one write,
    // the answers coming back in the order asked. Each answer may take a
    // whole time-out after the one before it. `answers` gets every counter
    // or none: a marker missing, late or garbled, or any byte that fits no
    // answer, could have moved each answer after it onto the wrong request.
    // What may still come is owed, and the counters are then read one by
    // one. Fails when the link does, and with ReplyTimedOut when an answer
    // did not come in its time while the printer answered real-time status.
    ServiceFailure readCounters(const QList<int32_t> &counters,
                                QHash<int32_t, CounterAnswer> *answers, QDeadlineTimer deadline);
    // Maker, model, firmware and serial number (1D 49 n) from a printer that
    // answers 1D 72 01 and owes nothing, every request with its marker in
    // one write: an item the model lacks is known at once. Items answered
    // clean before the deadline are kept; what may still come for the rest
    // is owed, as garbage, since an item's bytes frame like nothing else.
    // Fails only when the link does.
    ServiceFailure askIdentity(PrinterIdentity *identity, QDeadlineTimer deadline);
    // Success only once the counter reads back as 0.
    ServiceFailure resetCounter(int32_t counter, QDeadlineTimer deadline);

    // What one counter request's call may take: the whole time-out for the
    // answer, then a real-time status request when none came.
    int callBudgetMs() const { return m_times.callBudgetMs(); }
    ServiceFailure send(QByteArrayView bytes, QDeadlineTimer deadline);

    bool owesAnswers() const { return m_owed.any(); }
    // The rest of a malformed reply may still come: only a quiet line or a
    // new connection ends it.
    bool owesGarbage() const { return m_owed.garbageExpected(); }
    // Only answers in sequence are owed: a new request can go out at once,
    // its answer framed after theirs.
    bool owesOnlyInSequence() const;
    // Takes in what has arrived already, without waiting; LinkLost when the
    // link turns out to be gone.
    ServiceFailure collectArrived();
    // Reads the line until what is owed has come or been given up on and the
    // line is quiet; StillDraining when the deadline comes first.
    ServiceFailure drain(QDeadlineTimer deadline);
    // The link was opened anew (or closed for good).
    void connectionRenewed();
    // A line that keeps what the printer sends was closed after a failure:
    // the markers still owed then come before the answer to resynchronise's.
    void linkClosed();
    // A line that keeps what the printer sends, opened again after a
    // failure: whatever was in flight comes before the answer to a fresh
    // 1D 72 01; once that has come and the line is quiet, framing starts anew.
    // When not all that was in flight comes (some lost while the line was
    // closed), it fails at its deadline, and the next try, a retry interval
    // later when all of it is long due, takes the first marker.
    ServiceFailure resynchronise(QDeadlineTimer deadline);
    // Release: the next Claim learns everything anew. On a line that keeps
    // what the printer sends (`lineKeepsBytes`), what may still come for
    // this session's requests is remembered until a greet has settled it,
    // before anything it asks.
    void release(bool lineKeepsBytes);
    void forget();

    enum class Presence {
        Unknown, // asked for successfully, or not yet
        Missing, // the printer answered the marker without a reply
        Silent,  // no reply while the printer answered status (no marker to tell)
    };
    Presence presence(int32_t counter) const
    {
        return m_presence.value(counter, Presence::Unknown);
    }

private:
    using Listen = LinkListener::Result;
    using Take = LinkListener::Take;
    using Test = LinkListener::Test;
    using Need = LinkListener::Need;
    using Quiet = LinkListener::Quiet;
    // Whether a request given up on may still be answered with a reply, or
    // only with its marker (the marker came alone: the model lacks it).
    enum class LateReply { MayCome, CannotCome };
    struct Attempt; // one counter exchange in progress

    qint64 now() const { return m_listener.now(); }
    QDeadlineTimer after(qint64 ms) const { return m_listener.after(ms); }
    bool hasExpired(QDeadlineTimer deadline) const { return m_listener.hasExpired(deadline); }
    static QDeadlineTimer earlier(QDeadlineTimer a, QDeadlineTimer b)
    {
        return LinkListener::earlier(a, b);
    }

    // The read loop handed a scanner: its bytes framed, a flood ending it.
    Listen listen(ReplyScanner &scanner, QDeadlineTimer deadline, const Test &done,
                  const Quiet &quiet);
    Listen listen(ReplyScanner &scanner, QDeadlineTimer deadline, const Test &done);
    static qsizetype replyEnd(const ReplyScanner &scanner);
    bool garbled(const ReplyScanner &scanner) const;
    qint64 unexplained(const ReplyScanner &scanner) const;
    void takeLeftovers(ReplyScanner &scanner);
    void feedTracked(ReplyScanner &scanner, QByteArrayView bytes);

    ServiceFailure counterExchange(Attempt &attempt, QByteArrayView first, QDeadlineTimer deadline);
    ServiceFailure afterSilence(Attempt &attempt, qint64 waitedMs, QDeadlineTimer deadline);
    ServiceFailure concludeAnswer(Attempt &attempt, QDeadlineTimer deadline);
    bool takeOwedAnswersFirst(ReplyScanner &scanner, QDeadlineTimer deadline);
    ServiceFailure askRealTime(QByteArrayView request, std::initializer_list<uint8_t *> answers,
                               QDeadlineTimer deadline);
    void abandonRest(const Attempt &attempt, LateReply reply, QDeadlineTimer horizon);
    ServiceFailure listenForAnswers(CounterBatch &batch, QDeadlineTimer deadline);
    void spoil(CounterBatch &batch, QByteArrayView rest);
    ServiceFailure batchSilence();
    void abandonCounters(const CounterBatch &batch);
    ServiceFailure linkBroke(const Attempt &attempt, Listen result);
    void counterPresent(int32_t counter);

    ServiceFailure settleFromBefore(QDeadlineTimer deadline);
    void forget(bool keepInFlight);

    PrinterLink &m_link;
    ExchangeTimes m_times;   // all derived from the time-out
    LinkListener m_listener; // the one read loop, and the clock
    PushedStatus m_pushed;   // what the printer last said of itself unasked
    bool m_answersMarkers = false;
    bool m_pushesStatus = false; // automatic status back turned on at greet
    OwedAnswers m_owed;
    // Where the framing stood when the last exchange gave up: owed answers
    // may be half in already (a reply begun, a status back block).
    ReplyScanner m_lateScanner;
    QHash<int32_t, Presence> m_presence;
    Resynchronisation m_resync; // what was in flight when the line was closed
    // From the session before Release, on a line that keeps what the printer
    // sends: whether that printer answered markers, and until when its late
    // answers may come.
    struct FromBefore
    {
        bool answersMarkers = false;
        QDeadlineTimer lateUntil;
    };
    std::optional<FromBefore> m_fromBefore;
};
