/*
 * Matches a stream of answers to a list of counters by position, using markers as boundaries. The
 * list is held by reference, so it must outlive the batch.
 */
#include "counter_batch.h"

namespace {

// In sequence, a marker closes its request's answer: at most one
// well-formed reply, and nothing that fits no answer.
bool cleanAnswer(const ReplyScanner &answer)
{
    if (answer.unexplainedBytes() > 0 || answer.replies() > 1)
        return false;
    return answer.replies() == 0 || !answer.firstReplyMalformed();
}

} // namespace

QByteArrayView CounterBatch::take(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Checked before feeding, so the surplus byte itself is returned along with what follows
        // it.
        if (complete()) { // more than was asked for
            spoil();
            return bytes.sliced(i);
        }
        m_answer.feed(bytes.sliced(i, 1));
        if (m_answer.flooded()) {
            spoil();
            return bytes.sliced(i + 1);
        }
        if (m_answer.markers() == 0)
            continue;
        if (!cleanAnswer(m_answer)) {
            // Recording the failed answer lets abandon() start at the next request.
            m_taken.append({ServiceFailure::MalformedReply, {}}); // its marker is in
            m_answer.restart();
            spoil();
            return bytes.sliced(i + 1);
        }
        m_taken.append(m_answer.replies() == 0
                           ? CounterAnswer{ServiceFailure::CounterNotOnPrinter, {}}
                           : CounterAnswer{ServiceFailure::None, m_answer.firstReplyDigits()});
        m_answer.restart();
    }
    return {};
}

void CounterBatch::abandon(OwedAnswers &owed, QDeadlineTimer horizon) const
{
    const qsizetype from = m_taken.size();
    for (qsizetype i = from; i < m_counters.size(); ++i) {
        // With three counters asked, one answered and the second's reply in, this owes a marker
        // for the second, then a reply and a marker for the third.
        if (i > from || m_answer.replies() == 0)
            owed.replyAbandoned(m_counters[i], horizon);
        owed.markerAbandoned(horizon);
    }
}
