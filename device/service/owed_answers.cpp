/*
 * Queues abandoned counter replies and markers in request order, beside a count of status bytes
 * and a garbage flag that stand outside that order. Abandoning a reply, marker or status byte may
 * move the shared horizon later; arrivals settle debts but leave it alone. A quiet line or new
 * connection resets everything.
 */
#include "owed_answers.h"

#include <algorithm>

void OwedAnswers::extendHorizon(QDeadlineTimer horizon)
{
    // An earlier horizon must not cut short the wait for answers already owed.
    if (horizon.deadline() > m_giveUpAt.deadline())
        m_giveUpAt = horizon;
}

void OwedAnswers::replyAbandoned(int32_t counter, QDeadlineTimer horizon)
{
    m_answers.push_back({false, counter});
    extendHorizon(horizon);
}

void OwedAnswers::markerAbandoned(QDeadlineTimer horizon)
{
    m_answers.push_back({true, 0});
    extendHorizon(horizon);
}

void OwedAnswers::statusAbandoned(QDeadlineTimer horizon)
{
    ++m_statusBytes;
    extendHorizon(horizon);
}

void OwedAnswers::garbageAbandoned()
{
    m_garbage = true;
}

std::optional<int32_t> OwedAnswers::replyArrived()
{
    // The oldest reply is taken even when a marker is queued before it.
    const auto reply = std::find_if(m_answers.begin(), m_answers.end(),
                                    [](const Answer &answer) { return !answer.marker; });
    if (reply == m_answers.end())
        return std::nullopt;
    const int32_t counter = reply->counter;
    m_answers.erase(reply);
    return counter;
}

void OwedAnswers::markerArrived()
{
    const auto marker = std::find_if(m_answers.begin(), m_answers.end(),
                                     [](const Answer &answer) { return answer.marker; });
    // From reply 5, marker, reply 7, only reply 7 stays; without a marker, nothing changes.
    if (marker != m_answers.end())
        m_answers.erase(m_answers.begin(), marker + 1); // replies before it will not come now
}

int OwedAnswers::statusOwed() const
{
    return m_statusBytes;
}

int OwedAnswers::markersOwed() const
{
    return int(std::count_if(m_answers.begin(), m_answers.end(),
                             [](const Answer &answer) { return answer.marker; }));
}

void OwedAnswers::statusArrived()
{
    if (m_statusBytes > 0)
        --m_statusBytes;
}

void OwedAnswers::lineQuiet()
{
    *this = {};
}

void OwedAnswers::connectionRenewed()
{
    *this = {};
}
