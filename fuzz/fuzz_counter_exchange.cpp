// The service's counter calls against a scripted printer on a scripted
// link and clock: answers late, in pieces, interleaved with status bytes,
// automatic status back blocks and flow control, cut short or missing; a
// printer that answers 1D 72 01 in sequence or one that does not; a link
// that a reconnect empties (socket) or one that keeps delivering (serial).
// The calls go through PosPrinter, so the service's own rules for taking the
// link down, trying it again and settling it before a request are the ones
// fuzzed. A printer may push its state by automatic status back at any
// moment between answers. Whatever happens, a value a read returns is the one the printer
// sent for that very request, a reset reported done left the counter at 0,
// and no call runs past its deadline. Replaying an input with FUZZ_TRACE=1
// prints each call and its outcome (and odomira.device.bytes the bytes).

#include "fuzz_check.h"
#include "pos_printer.h"
#include "scripted_link.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

class ScriptedPrinter : public ScriptedFarEnd
{
public:
    explicit ScriptedPrinter(FuzzedDataProvider &script, ScriptedLine &line)
        : m_script(script), m_line(line)
    {
        answersMarkers = script.ConsumeBool();
        pushesStatus = script.ConsumeBool();
        for (const int32_t counter : kCounters) {
            if (script.ConsumeIntegralInRange(0, 3) == 0)
                lacks.insert(counter);
        }
    }

    static constexpr int32_t kCounters[] = {10, 20, 41, 60, 148};

    int timeoutMs = 100;
    bool answersMarkers = false;
    bool pushesStatus = false; // automatic status back, and blocks at any time once on
    QSet<int32_t> lacks;
    QMap<int32_t, uint32_t> values;
    QMap<int32_t, int> resets; // resets carried out, per counter
    // What the printer answered the last counter request with; nullopt: nothing.
    std::optional<uint32_t> lastReplyValue;
    // The same for every counter request so far, in the order received.
    std::vector<std::optional<uint32_t>> replyLog;
    // The same for the last request for each counter.
    QMap<int32_t, std::optional<uint32_t>> lastReplyFor;

    uint32_t value(int32_t counter) const
    {
        return values.value(counter, 5000u + uint32_t(counter));
    }

    void received(QByteArrayView bytes) override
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
            } else if (m_pending.startsWith("\x1d\x61") && m_pending.size() >= 3) {
                const bool turnedOn = m_statusBackMask == 0 && at(2) != 0;
                if (pushesStatus)
                    m_statusBackMask = at(2);
                if (pushesStatus && turnedOn)
                    answer(block(), 0, true);
                m_pending.remove(0, 3);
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

    // A new connection: nothing owed to the old one arrives on it (the link
    // drops it), nor is a reply on it still open; a serial line opened again
    // drops what had arrived.
    void opened(bool fresh) override
    {
        if (fresh) {
            m_lastInSequence = m_line.now;
            m_replyOpenUntil = m_line.now;
        }
    }
    qsizetype pieceSize(qsizetype due) override
    {
        return m_script.ConsumeIntegralInRange<qsizetype>(1, std::max<qsizetype>(1, due));
    }

private:
    // A state of the script's choosing, each byte with the bits a block has clear.
    QByteArray block()
    {
        QByteArray bytes(4, '\0');
        bytes[0] = char(0x10 | (m_script.ConsumeIntegral<uint8_t>() & 0x6c));
        for (int i = 1; i < 4; ++i)
            bytes[i] = char(m_script.ConsumeIntegral<uint8_t>() & 0x6f);
        return bytes;
    }

    void requested(int32_t counter)
    {
        // A state change between answers (inside a batch too), never inside
        // a reply. Nor behind one cut short: a block whose first byte looks
        // like a digit and whose next is 00 would end it, and nothing can
        // tell; so only once all sent in sequence is out, the last reply whole.
        if (m_statusBackMask != 0 && !m_replyCut &&
            m_line.now >= std::max(m_lastInSequence, m_replyOpenUntil) &&
            m_script.ConsumeIntegralInRange(0, 3) == 0)
            answer(block(), 0, false);
        m_requestedAt = m_line.now;
        lastReplyValue.reset();
        replyLog.emplace_back();
        lastReplyFor[counter].reset();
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
            m_replyCut = true;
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
        m_replyCut = false;
        lastReplyValue = sent;
        replyLog.back() = sent;
        lastReplyFor[counter] = sent;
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
        qint64 due = m_line.now + delayMs;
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
        m_line.send(due, bytes);
    }

    FuzzedDataProvider &m_script;
    ScriptedLine &m_line;
    QByteArray m_pending;
    uint8_t m_statusBackMask = 0;
    bool m_replyCut = false; // the last reply sent was cut short
    qint64 m_lastInSequence = 0;
    qint64 m_replyOpenUntil = 0;
    qint64 m_requestedAt = 0;
};

// Devices of each time-out the script may pick, all on the scripted link.
constexpr int kTimeoutsMs[] = {50, 80, 100, 150, 200, 300, 500, 800, 1200, 2000};

QString devicesFile()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("devices.ini"));
        QByteArray contents;
        for (const int timeoutMs : kTimeoutsMs)
            contents +=
                QStringLiteral("[T%1]\nlink = virtual:\ntimeout_ms = %1\n").arg(timeoutMs).toUtf8();
        QFile out(file);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly) && out.write(contents) == contents.size());
        return file;
    }();
    return path;
}

void trace(const char *format, auto... values)
{
    if (std::getenv("FUZZ_TRACE"))
        std::fprintf(stderr, format, values...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider script(data, size);
    ScriptedLine line;
    ScriptedPrinter printer(script, line);
    const bool discards = script.ConsumeBool();
    const int timeoutMs =
        kTimeoutsMs[script.ConsumeIntegralInRange<std::size_t>(0, std::size(kTimeoutsMs) - 1)];
    printer.timeoutMs = timeoutMs;
    PosPrinter service(
        devicesFile(),
        [&](const LinkAddress &) {
            return std::make_unique<ScriptedLink>(line, printer, discards);
        },
        [&] { return line.clock(); });
    FUZZ_CHECK(service.Open(QStringLiteral("T%1").arg(timeoutMs)) == OPOS_SUCCESS);
    const auto claim = [&] {
        const qint64 startedAt = line.now;
        const int32_t code = service.Claim(timeoutMs);
        FUZZ_CHECK(line.now <= startedAt + timeoutMs);
        return code == OPOS_SUCCESS && service.SetDeviceEnabled(true) == OPOS_SUCCESS;
    };
    if (!claim())
        return 0;

    // A read's value is the printer's answer to the request it made, or, when
    // it made none, to the request read ahead for that counter just before.
    const auto read = [&](int32_t counter) {
        const std::size_t requestsBefore = printer.replyLog.size();
        const qint64 startedAt = line.now;
        int32_t code = counter;
        QString digits = QStringLiteral("none");
        const int32_t result = service.DirectIO(DIO_READ_COUNTER, code, digits);
        const bool asked = printer.replyLog.size() > requestsBefore;
        trace("read %d -> %d %s (%s)\n", counter, int(result), qPrintable(digits),
              asked ? "asked" : "read ahead");
        if (result == OPOS_SUCCESS) {
            const std::optional<uint32_t> sent =
                asked ? printer.lastReplyValue : printer.lastReplyFor.value(counter);
            FUZZ_CHECK(sent.has_value());
            FUZZ_CHECK(digits == QString::number(*sent));
        } else {
            FUZZ_CHECK(digits == u"none");
        }
        FUZZ_CHECK(line.now <= startedAt + PosPrinter::longestCounterCallMs(timeoutMs));
    };

    for (int call = 0; call < 12 && script.remaining_bytes() > 0; ++call) {
        line.now += script.ConsumeIntegralInRange(0, 1500);
        const int32_t counter =
            ScriptedPrinter::kCounters[script.ConsumeIntegralInRange<std::size_t>(
                0, std::size(ScriptedPrinter::kCounters) - 1)];
        switch (script.ConsumeIntegralInRange(0, 15)) {
        case 0: // the program gives the printer back and takes it again
            FUZZ_CHECK(service.Release() == OPOS_SUCCESS);
            if (!claim())
                return 0;
            break;
        case 1:
        case 2:
        case 3: {
            // Several at once, in an order of the script's choosing, then
            // read one by one as odomira-cli reads them.
            QList<int32_t> counters;
            for (const int32_t c : ScriptedPrinter::kCounters) {
                if (script.ConsumeBool())
                    counters.insert(script.ConsumeIntegralInRange<qsizetype>(0, counters.size()),
                                    c);
            }
            const std::size_t requestsBefore = printer.replyLog.size();
            const qint64 startedAt = line.now;
            const int32_t result = service.readAhead(counters);
            trace("read %lld ahead -> %d\n", qlonglong(counters.size()), int(result));
            FUZZ_CHECK(line.now <= startedAt + qint64(timeoutMs) * (counters.size() - 1) +
                                       PosPrinter::longestCounterCallMs(timeoutMs));
            if (!printer.answersMarkers) // asked one by one, never at once
                FUZZ_CHECK(printer.replyLog.size() == requestsBefore);
            for (const int32_t c : counters)
                read(c);
            break;
        }
        default:
            if (script.ConsumeBool() && counter < 128) {
                const int resetsBefore = printer.resets.value(counter);
                const qint64 startedAt = line.now;
                int32_t code = counter;
                QString text;
                const int32_t result = service.DirectIO(DIO_RESET_COUNTER, code, text);
                trace("reset %d -> %d\n", counter, int(result));
                if (result == OPOS_SUCCESS)
                    FUZZ_CHECK(printer.resets.value(counter) > resetsBefore);
                FUZZ_CHECK(line.now <= startedAt + PosPrinter::longestCounterCallMs(timeoutMs));
            } else {
                read(counter);
            }
        }
    }
    return 0;
}
