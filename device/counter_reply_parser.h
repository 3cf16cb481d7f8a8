#pragma once

// Picks one counter reply (5F, 1 to 10 digits, 00) out of the byte stream the
// printer sends. XON and XOFF are dropped wherever they stand; bytes before
// the header (status bytes, automatic status back) are skipped. The parser
// holds at most ten digits, so a printer that streams garbage cannot grow it.

#include <QByteArrayView>
#include <QString>

class CounterReplyParser
{
public:
    enum class Outcome {
        NeedMore,  // no complete reply yet
        Complete,  // digits() holds the reply
        Malformed, // a non-digit or an eleventh digit before the terminator
    };

    // Forget any partial reply: called before each new request.
    void reset();

    // Consumes bytes up to and including the end of one reply (or the byte that
    // made it malformed); *consumed tells how many, so bytes after a reply are
    // left for the caller.
    Outcome feed(QByteArrayView bytes, qsizetype *consumed);

    // The reply's digits once feed() returned Complete, e.g. "120".
    QString digits() const;

private:
    enum class State { WaitingForHeader, CollectingDigits, Done };
    State m_state = State::WaitingForHeader;
    QString m_digits;
};
