#pragma once

// Several counters read in one exchange from a printer that answers
// 1D 72 01 in sequence: frames what comes back, each marker closing its
// request's answer, and says what it leaves owed when given up on. It does
// no I/O; the exchange feeds it.

#include "owed_answers.h"
#include "reply_scanner.h"
#include "service_failure.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <cstdint>

struct CounterAnswer
{
    ServiceFailure failure; // None (with digits), CounterNotOnPrinter or MalformedReply
    QString digits;
};

class CounterBatch
{
public:
    // `sink` is handed the automatic status back blocks that come meanwhile.
    CounterBatch(const QList<int32_t> &counters, StatusBackSink *sink)
        : m_counters(counters), m_answer(sink)
    {}

    const QList<int32_t> &counters() const { return m_counters; }
    const QList<CounterAnswer> &answers() const { return m_taken; } // in the order asked
    bool complete() const { return m_taken.size() == m_counters.size(); }
    // Something came that the requests do not explain: no answer can be trusted.
    bool spoilt() const { return m_spoilt; }
    void spoil() { m_spoilt = true; }
    // The answer to the next request, up to its marker.
    ReplyScanner &answerInProgress() { return m_answer; }
    const ReplyScanner &answerInProgress() const { return m_answer; }

    // Frames what came byte by byte. When a byte spoils the batch (one more
    // than was asked for, a flood, an answer not clean), what came in behind
    // it is returned, for the account.
    QByteArrayView take(QByteArrayView bytes);
    // What may still come for the requests not answered yet: a reply each
    // (but for one already in) and a marker each, framed after the answer begun.
    void abandon(OwedAnswers &owed, QDeadlineTimer horizon) const;

private:
    const QList<int32_t> &m_counters;
    QList<CounterAnswer> m_taken;
    ReplyScanner m_answer;
    bool m_spoilt = false;
};
