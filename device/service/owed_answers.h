#pragma once

// The account of answers a printer may still send for requests whose
// answer the exchange stopped waiting for.

#include <QDeadlineTimer>

#include <cstdint>
#include <deque>
#include <optional>

// What the printer may still send for requests we gave up waiting on, oldest
// first. Only its intent-named methods change it.
class OwedAnswers
{
public:
    bool any() const { return !m_answers.empty() || m_statusBytes > 0 || m_garbage; }
    // The rest of a garbled reply has no known end: only a quiet line tells.
    bool garbageExpected() const { return m_garbage; }
    // Markers still to come for earlier requests: in sequence, they come
    // before anything a new request brings.
    int markersOwed() const;
    int statusOwed() const;
    // Answers later than this are taken as never coming.
    QDeadlineTimer horizon() const { return m_giveUpAt; }

    void replyAbandoned(int32_t counter, QDeadlineTimer horizon);
    void markerAbandoned(QDeadlineTimer horizon);
    void statusAbandoned(QDeadlineTimer horizon);
    void garbageAbandoned();

    // A counter reply came: the counter it answers, when one was owed.
    std::optional<int32_t> replyArrived();
    // A marker came: everything asked before it has been dealt with.
    void markerArrived();
    void statusArrived();
    // The line stayed quiet once all was in or the horizon had passed.
    void lineQuiet();
    // A new connection, or none: nothing owed can arrive any more.
    void connectionRenewed();

private:
    struct Answer
    {
        bool marker; // else the reply for `counter`
        int32_t counter;
    };
    void extendHorizon(QDeadlineTimer horizon);

    std::deque<Answer> m_answers;
    int m_statusBytes = 0;
    bool m_garbage = false;
    QDeadlineTimer m_giveUpAt;
};
