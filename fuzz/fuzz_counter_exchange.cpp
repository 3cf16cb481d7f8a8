// The service's counter exchange against a scripted printer on a scripted
// link and clock: answers late, in pieces, interleaved with status bytes,
// automatic status back blocks and flow control, cut short or missing; a
// printer that answers 1D 72 01 in sequence or one that does not; a link
// that a reconnect empties (socket) or one that keeps delivering (serial).
// Whatever happens, a value the exchange returns is the one the printer sent
// for that very request, a reset reported done left the counter at 0, and no
// call runs past its deadline. Replaying an input with FUZZ_TRACE=1 prints
// each call and its outcome (and odomira.device.bytes the bytes).

#include "counter_exchange.h"
#include "fuzz_check.h"
#include "printer_link.h"

#include <QMap>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <vector>

namespace {

class ScriptedPrinter
{
public:
    explicit ScriptedPrinter(FuzzedDataProvider &script) : m_script(script)
    {
        answersMarkers = script.ConsumeBool();
        for (const int32_t counter : kCounters) {
            if (script.ConsumeIntegralInRange(0, 3) == 0)
                lacks.insert(counter);
        }
    }

    static constexpr int32_t kCounters[] = {10, 20, 41, 60, 148};

    qint64 now = 1000000; // the clock the exchange and the link share, in ms
    int timeoutMs = 100;
    bool answersMarkers = false;
    QSet<int32_t> lacks;
    QMap<int32_t, uint32_t> values;
    QMap<int32_t, int> resets; // resets carried out, per counter
    // What the printer answered the last counter request with; nullopt: nothing.
    std::optional<uint32_t> lastReplyValue;
    // The same for every counter request so far, in the order received.
    std::vector<std::optional<uint32_t>> replyLog;

    uint32_t value(int32_t counter) const
    {
        return values.value(counter, 5000u + uint32_t(counter));
    }

    void receive(QByteArrayView bytes)
    {
        m_pending += bytes;
        for (;;) {
            const auto at = [&](qsizetype i) { return uint8_t(m_pending.at(i)); };
            if (m_pending.startsWith("\x10\x04") && m_pending.size() >= 3) {
                if (m_script.ConsumeIntegralInRange(0, 15) != 0 || m_script.remaining_bytes() == 0)
                    answer(QByteArray(1, '\x12'), 0, false);
                m_pending.remove(0, 3);
            } else if (m_pending.startsWith("\x1d\x72") && m_pending.size() >= 3) {
                if (answersMarkers)
                    answer(QByteArray(1, '\0'), 0, true);
                m_pending.remove(0, 3);
            } else if (m_pending.startsWith("\x1d\x67") && m_pending.size() >= 6) {
                const int32_t counter = at(4) + 256 * at(5);
                if (at(2) == 0x30 && !lacks.contains(counter)) {
                    values[counter] = 0;
                    ++resets[counter];
                    m_lastInSequence += m_script.ConsumeIntegralInRange(0, 80); // busy
                } else if (at(2) == 0x32) {
                    requested(counter);
                }
                m_pending.remove(0, 6);
            } else if (m_pending.startsWith("\x1b\x40")) {
                m_pending.remove(0, 2);
            } else if (m_pending.size() >= 6 ||
                       (!m_pending.isEmpty() && m_pending.at(0) != 0x10 &&
                        m_pending.at(0) != 0x1d && m_pending.at(0) != 0x1b)) {
                m_pending.remove(0, 1);
            } else {
                return;
            }
        }
    }

    // Bytes due by `until` (the clock moves on to the first of them), in a
    // size the script picks; none: the clock stands at `until`.
    bool deliver(QByteArray &into, qint64 until)
    {
        if (m_output.empty() || m_output.begin()->first > until) {
            now = std::max(now, until);
            return false;
        }
        now = std::max(now, m_output.begin()->first);
        auto first = m_output.begin();
        const qsizetype take = m_script.ConsumeIntegralInRange<qsizetype>(
            1, std::max<qsizetype>(1, first->second.size()));
        into += first->second.first(std::min(take, first->second.size()));
        first->second.remove(0, std::min(take, first->second.size()));
        if (first->second.isEmpty())
            m_output.erase(first);
        return true;
    }

    // A new connection: nothing owed to the old one arrives on it.
    void newConnection()
    {
        m_output.clear();
        m_lastInSequence = now;
    }
    // A serial line opened again: what had arrived is dropped, the rest still comes.
    void inputCleared() { m_output.erase(m_output.begin(), m_output.upper_bound(now)); }

private:
    void requested(int32_t counter)
    {
        m_requestedAt = now;
        lastReplyValue.reset();
        replyLog.emplace_back();
        if (lacks.contains(counter))
            return;
        const uint32_t sent = value(counter);
        values[counter] = sent + 1; // each reply tells which request it answers
        switch (m_script.ConsumeIntegralInRange(0, 7)) {
        case 0: // the reply never comes
            return;
        case 1: { // cut short, in pieces
            QByteArray reply = '\x5f' + QByteArray::number(sent);
            reply.chop(m_script.ConsumeIntegralInRange<qsizetype>(0, reply.size() - 1));
            answer(reply, delay(), true);
            return;
        }
        default:
            break;
        }
        QByteArray reply = '\x5f' + QByteArray::number(sent) + '\0';
        if (m_script.ConsumeBool()) // flow control inside
            reply.insert(m_script.ConsumeIntegralInRange<qsizetype>(1, reply.size() - 1),
                         m_script.ConsumeBool() ? '\x11' : '\x13');
        if (m_script.ConsumeIntegralInRange(0, 3) == 0) // status before it
            reply.prepend(m_script.ConsumeBool() ? QByteArray("\x10\x00\x00\x00", 4)
                                                 : QByteArray("\x12\x13", 2));
        lastReplyValue = sent;
        replyLog.back() = sent;
        const int wait = delay();
        if (m_script.ConsumeBool()) { // in two pieces
            const qsizetype cut = m_script.ConsumeIntegralInRange<qsizetype>(1, reply.size() - 1);
            answer(reply.first(cut), wait, true);
            answer(reply.sliced(cut), m_script.ConsumeIntegralInRange(0, std::min(300, timeoutMs)),
                   true, true);
        } else {
            answer(reply, wait, true);
        }
    }

    // An answer in sequence may be up to a time-out late; the service takes
    // one later than a whole call and the retry interval as lost.
    int delay()
    {
        return m_script.ConsumeBool() ? 0 : m_script.ConsumeIntegralInRange(0, timeoutMs);
    }

    // In sequence, an answer never overtakes one before it; real-time status does.
    // A printer sends no real-time status inside a reply: not before the rest
    // of one already begun.
    //
    // Without 1D 72 01 nothing tells a late reply from the next request's, so
    // the service takes one later than half a time-out as never coming; such a
    // printer's answer comes by then or is lost.
    void answer(const QByteArray &bytes, int delayMs, bool inSequence, bool restOfReply = false)
    {
        qint64 due = now + delayMs;
        if (inSequence) {
            due = std::max(due, m_lastInSequence);
            if (!answersMarkers && due > m_requestedAt + timeoutMs / 2)
                return;
            m_lastInSequence = due;
        } else {
            due = std::max(due, m_replyOpenUntil);
        }
        if (restOfReply)
            m_replyOpenUntil = due;
        m_output.emplace(due, bytes);
    }

    FuzzedDataProvider &m_script;
    QByteArray m_pending;
    std::multimap<qint64, QByteArray> m_output; // equal times keep their order
    qint64 m_lastInSequence = 0;
    qint64 m_replyOpenUntil = 0;
    qint64 m_requestedAt = 0;
};

class ScriptedLink : public PrinterLink
{
public:
    ScriptedLink(ScriptedPrinter &printer, bool discards) : m_printer(printer), m_discards(discards)
    {}
    LinkStatus open(QDeadlineTimer) override
    {
        if (m_discards)
            m_printer.newConnection();
        m_open = true;
        return LinkStatus::Ok;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer) override
    {
        FUZZ_CHECK(m_open);
        m_printer.receive(bytes);
        return LinkStatus::Ok;
    }
    LinkStatus read(QByteArray &into, qsizetype, QDeadlineTimer deadline) override
    {
        FUZZ_CHECK(m_open);
        return m_printer.deliver(into, deadline.deadline()) ? LinkStatus::Ok : LinkStatus::TimedOut;
    }
    bool reopenDiscardsLateBytes() const override { return m_discards; }

private:
    ScriptedPrinter &m_printer;
    bool m_discards;
    bool m_open = false;
};

// The failures after which the service closes the link and waits a second.
bool takesLinkDown(ServiceFailure failure)
{
    return failure == ServiceFailure::LinkLost || failure == ServiceFailure::NoAnswer ||
           failure == ServiceFailure::PrinterOffline || failure == ServiceFailure::StillDraining;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider script(data, size);
    ScriptedPrinter printer(script);
    const bool discards = script.ConsumeBool();
    const int timeoutMs = script.ConsumeIntegralInRange(50, 2000);
    printer.timeoutMs = timeoutMs;
    ScriptedLink link(printer, discards);
    CounterExchange exchange(link, timeoutMs, [&printer] { return printer.now; });
    const auto deadline = [&] { return exchange.after(timeoutMs); };
    // As the service does when the link failed: closed, tried again a second
    // later, and on a line that keeps what the printer sends, resynchronised.
    const auto goDown = [&] {
        if (!discards && exchange.answersMarkers())
            exchange.linkClosed();
        for (int attempt = 0; attempt < 5; ++attempt) {
            link.close();
            printer.now += 1000;
            link.open({});
            if (discards) {
                exchange.connectionRenewed();
                return;
            }
            printer.inputCleared();
            const QDeadlineTimer resyncDeadline = deadline();
            const ServiceFailure f = exchange.resynchronise(resyncDeadline);
            FUZZ_CHECK(printer.now <= resyncDeadline.deadline());
            if (f == ServiceFailure::None)
                return;
        }
    };

    link.open({});
    if (exchange.greet(deadline()) != ServiceFailure::None)
        return 0;
    FUZZ_CHECK(!exchange.answersMarkers() || printer.answersMarkers);

    for (int call = 0; call < 12 && script.remaining_bytes() > 0; ++call) {
        printer.now += script.ConsumeIntegralInRange(0, 1500);
        const QDeadlineTimer callDeadline = deadline();
        // What the service does before each request.
        if (exchange.owesAnswers()) {
            if (discards) {
                exchange.collectArrived();
                if (exchange.owesAnswers()) {
                    link.close();
                    link.open({});
                    exchange.connectionRenewed();
                }
            } else if (!exchange.owesOnlyInSequence() &&
                       exchange.drain(callDeadline) != ServiceFailure::None) {
                FUZZ_CHECK(printer.now <= callDeadline.deadline());
                goDown();
                continue;
            }
        }
        const int32_t counter =
            ScriptedPrinter::kCounters[script.ConsumeIntegralInRange<std::size_t>(
                0, std::size(ScriptedPrinter::kCounters) - 1)];
        if (script.ConsumeIntegralInRange(0, 3) == 0) {
            // Several at once, in an order of the script's choosing.
            QList<int32_t> counters;
            for (const int32_t c : ScriptedPrinter::kCounters) {
                if (script.ConsumeBool())
                    counters.insert(script.ConsumeIntegralInRange<qsizetype>(0, counters.size()), c);
            }
            const std::size_t firstRequest = printer.replyLog.size();
            const QDeadlineTimer batchDeadline = exchange.after(qint64(timeoutMs) * counters.size());
            QHash<int32_t, CounterExchange::CounterAnswer> answers;
            const ServiceFailure f = exchange.readCounters(counters, &answers, batchDeadline);
            if (std::getenv("FUZZ_TRACE"))
                std::fprintf(stderr, "read %lld at once -> %s, %lld answers\n",
                             qlonglong(counters.size()), qPrintable(describe(f)),
                             qlonglong(answers.size()));
            // All or none; each the answer to its own request.
            FUZZ_CHECK(answers.isEmpty() || answers.size() == counters.size());
            for (qsizetype i = 0; i < counters.size() && !answers.isEmpty(); ++i) {
                FUZZ_CHECK(firstRequest + std::size_t(i) < printer.replyLog.size());
                const std::optional<uint32_t> sent = printer.replyLog[firstRequest + std::size_t(i)];
                const CounterExchange::CounterAnswer answer = answers.value(counters[i]);
                if (answer.failure == ServiceFailure::None) {
                    FUZZ_CHECK(sent.has_value());
                    FUZZ_CHECK(answer.digits == QString::number(*sent));
                } else {
                    FUZZ_CHECK(answer.failure == ServiceFailure::CounterNotOnPrinter);
                    FUZZ_CHECK(!sent.has_value());
                }
            }
            FUZZ_CHECK(printer.now <= batchDeadline.deadline());
            if (takesLinkDown(f))
                goDown();
            continue;
        }
        if (script.ConsumeBool() && counter < 128) {
            const int resetsBefore = printer.resets.value(counter);
            const ServiceFailure f = exchange.resetCounter(counter, callDeadline);
            if (std::getenv("FUZZ_TRACE"))
                std::fprintf(stderr, "reset %d -> %s\n", counter, qPrintable(describe(f)));
            if (f == ServiceFailure::None)
                FUZZ_CHECK(printer.resets.value(counter) > resetsBefore);
            FUZZ_CHECK(printer.now <= callDeadline.deadline());
            if (takesLinkDown(f))
                goDown();
            continue;
        } else {
            QString digits = QStringLiteral("none");
            const ServiceFailure f = exchange.readCounter(counter, &digits, callDeadline);
            if (std::getenv("FUZZ_TRACE"))
                std::fprintf(stderr, "read %d -> %s %s (sent %d)\n", counter,
                             qPrintable(describe(f)), qPrintable(digits),
                             int(printer.lastReplyValue.value_or(-1)));
            if (f == ServiceFailure::None) {
                FUZZ_CHECK(printer.lastReplyValue.has_value());
                FUZZ_CHECK(digits == QString::number(*printer.lastReplyValue));
            } else {
                FUZZ_CHECK(digits == u"none");
            }
            FUZZ_CHECK(printer.now <= callDeadline.deadline());
            if (takesLinkDown(f))
                goDown();
        }
    }
    return 0;
}
