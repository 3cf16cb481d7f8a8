#pragma once

// Qt's waitFor* calls and poll() take plain milliseconds.

#include <QDeadlineTimer>

#include <algorithm>
#include <climits>

inline int remainingMs(QDeadlineTimer deadline)
{
    const qint64 left = deadline.remainingTime(); // -1 only for a deadline that never expires
    if (left < 0)
        return INT_MAX;
    return static_cast<int>(std::min<qint64>(left, INT_MAX));
}
