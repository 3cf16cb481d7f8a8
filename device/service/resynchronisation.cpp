/*
 * Counts off markers from earlier requests: with 2 in flight and 1 owed, the fourth is the fresh
 * answer's.
 */
#include "resynchronisation.h"

#include <utility>

void Resynchronisation::begin(const OwedAnswers &owed)
{
    m_markersFirst = std::exchange(m_markersInFlight, 0) + owed.markersOwed();
    m_scanner.restart();
}

void Resynchronisation::take(QByteArrayView bytes)
{
    if (m_scanner.flooded())
        m_scanner.restart();
    m_scanner.feed(bytes);
}
