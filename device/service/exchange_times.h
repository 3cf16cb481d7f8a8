#pragma once

// The times the counter exchange waits by, each derived from the printer's
// time-out (what one answer may take) and bounded so that a very short or
// very long time-out still leaves room for what each is for.

#include <algorithm>

struct ExchangeTimes
{
    int timeoutMs;

    // Asked for after a counter request met silence: a real-time status answer
    // comes at once, so a tenth of a time-out is room enough.
    constexpr int statusReserveMs() const { return std::clamp(timeoutMs / 10, 20, 250); }
    // What one counter request's call may take: the whole time-out for the
    // answer, then a real-time status request when none came.
    constexpr int callBudgetMs() const { return timeoutMs + statusReserveMs(); }
    // A request asked again while nothing comes (a reset's read-back, from a
    // printer that does not answer 1D 72 01 and may have dropped it while
    // writing its memory) goes out again after this long.
    constexpr int retrySliceMs() const { return std::clamp(timeoutMs / 4, 100, 500); }
    // Once what was owed has come or been given up on, a line being drained
    // that stays quiet this long has nothing more on its way: the bytes of
    // one answer come far closer together.
    constexpr int quietMs() const { return std::clamp(timeoutMs / 8, 5, 30); }
    // A printer that sent stray bytes or half a reply and then fell silent for
    // this long has said all it will; a marker follows its reply within it.
    constexpr int garbledQuietMs() const { return std::clamp(timeoutMs / 10, 20, 100); }
    // How much longer an answer owed by a printer that is still there is waited
    // for. Half a time-out: the next call keeps the other half for its own.
    constexpr int lateReplyGraceMs() const { return timeoutMs / 2; }
    // An idle printer that answers 1D 72 01 at all answers it at once.
    constexpr int markerProbeMs() const { return std::clamp(timeoutMs / 4, 50, 500); }
};
