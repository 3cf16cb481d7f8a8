#pragma once

// Resynchronising a line that keeps what the printer sends (a serial
// line) after it was closed on a failure: whatever was in flight comes
// before the answer to a fresh 1D 72 01. This counts the markers owed
// across closings and frames what comes back until that answer's marker;
// the exchange sends the request and listens.

#include "owed_answers.h"
#include "reply_scanner.h"

#include <QByteArrayView>

class Resynchronisation
{
public:
    // `sink` is handed the automatic status back blocks framed meanwhile.
    explicit Resynchronisation(StatusBackSink *sink) : m_scanner(sink) {}

    // The line was closed: the markers still owed then come first.
    void linkClosed(const OwedAnswers &owed) { m_markersInFlight += owed.markersOwed(); }
    // Release: nothing is in flight for the next Claim.
    void forget() { m_markersInFlight = 0; }

    // A fresh 1D 72 01 is about to go out on the line opened again.
    void begin(const OwedAnswers &owed);
    void take(QByteArrayView bytes);
    // The fresh request's marker is in: once the line is quiet, framing starts anew.
    bool answered() const { return m_scanner.markers() > m_markersFirst; }
    // Some marker came since begin(): once all in flight is long due and the
    // line is quiet, the last one was the fresh request's, the others lost
    // while the line was closed.
    bool heardFrom() const { return m_scanner.markers() > 0; }
    bool anyInFlight() const { return m_markersInFlight > 0; }

private:
    int m_markersInFlight = 0;
    int m_markersFirst = 0;
    ReplyScanner m_scanner;
};
