/*
 * A state machine that takes one byte at a time and keeps a partial reply between feeds. feed()
 * passes bytes to take(), which moves the state on and returns false at the byte that ends the
 * reply; feed() then turns the state into an outcome.
 */
#include "counter_reply_parser.h"

using namespace PrinterCommands;

namespace {

bool isFlowControl(uint8_t byte)
{
    return byte == kXon || byte == kXoff;
}

bool isAsciiDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

} // namespace

void CounterReplyParser::reset()
{
    m_state = State::WaitingForHeader;
    // The old digits can stay in m_digits, because the count alone decides how many are read.
    m_digitCount = 0;
}

CounterReplyParser::Outcome CounterReplyParser::feed(QByteArrayView bytes, qsizetype *consumed)
{
    const bool alreadyEnded = m_state == State::Complete || m_state == State::Malformed;
    qsizetype used = 0;
    while (!alreadyEnded && used < bytes.size()) {
        // The index moves on before the byte is judged, so the ending byte counts as consumed.
        if (!take(static_cast<uint8_t>(bytes[used++])))
            break;
    }
    if (consumed)
        *consumed = used;
    switch (m_state) {
    case State::Complete:
        return Outcome::Complete;
    case State::Malformed:
        return Outcome::Malformed;
    case State::WaitingForHeader:
    case State::CollectingDigits:
        break;
    }
    return Outcome::NeedMore;
}

bool CounterReplyParser::take(uint8_t byte)
{
    switch (m_state) {
    case State::WaitingForHeader:
        if (byte == kCounterReplyHeader)
            m_state = State::CollectingDigits;
        return true;
    case State::CollectingDigits:
        if (isFlowControl(byte))
            return true;
        if (byte == kCounterReplyEnd) {
            // A terminator straight after the header, with no digits between, is malformed.
            m_state = m_digitCount > 0 ? State::Complete : State::Malformed;
            return false;
        }
        // Testing the count before the store below keeps the write inside m_digits.
        if (!isAsciiDigit(byte) || m_digitCount == kMaxCounterDigits) {
            m_state = State::Malformed;
            return false;
        }
        m_digits[static_cast<std::size_t>(m_digitCount++)] = static_cast<char>(byte);
        return true;
    case State::Complete:
    case State::Malformed:
        break;
    }
    return false;
}

QString CounterReplyParser::digits() const
{
    if (m_state != State::Complete)
        return {};
    return QString::fromLatin1(m_digits.data(), m_digitCount);
}
