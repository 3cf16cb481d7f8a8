#pragma once

// Picks one counter reply (5F, 1 to 10 digits, 00) out of the byte stream the
// printer sends. XON and XOFF are dropped wherever they stand; bytes before
// the header (status bytes, automatic status back) are skipped. The parser
// holds at most ten digits, so a printer that streams garbage cannot grow it.

#include "printer_commands.h"

#include <QByteArrayView>
#include <QString>

#include <array>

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
    // left for the caller. Once a reply is Complete or Malformed, further feeds
    // consume nothing and repeat that outcome until reset(). consumed may be
    // null.
    Outcome feed(QByteArrayView bytes, qsizetype *consumed);

    // The reply's digits once feed() returned Complete, e.g. "120"; empty
    // otherwise.
    QString digits() const;

    // True once the header of a reply has arrived: a printer that started a
    // reply and stopped is a different fault from one that never answered.
    bool headerSeen() const { return m_state != State::WaitingForHeader; }

private:
    enum class State { WaitingForHeader, CollectingDigits, Complete, Malformed };

    // Takes one byte of the stream; false once that byte has ended the reply.
    bool take(uint8_t byte);

    State m_state = State::WaitingForHeader;
    std::array<char, PrinterCommands::kMaxCounterDigits> m_digits{};
    int m_digitCount = 0;
};
