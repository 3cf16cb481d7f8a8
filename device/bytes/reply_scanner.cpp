/*
 * Sorts a byte stream into counter replies, status bytes, markers and status back blocks, one byte
 * at a time. Bytes from a reply's header to its end go to the parser; the others are classified by
 * tests whose order matters, since their patterns overlap. Counts and the first reply's result
 * build up until restart().
 */
#include "reply_scanner.h"

#include "printer_commands.h"

namespace {

constexpr int kStatusBackTrailingBytes = PrinterBytes::kAutoStatusBlockBytes - 1;
using PrinterCommands::continuesStatusBack;
using PrinterCommands::opensStatusBack;

} // namespace

void ReplyScanner::markerSeen()
{
    // Only the first marker takes the snapshot; replies after it do not change it.
    if (m_markers == 0) {
        m_repliesBeforeMarker = m_replies;
        m_unexplainedBeforeMarker = m_unexplained;
    }
    ++m_markers;
}

void ReplyScanner::betweenReplies(uint8_t byte)
{
    if (PrinterCommands::isRealTimeStatusByte(byte)) {
        ++m_statusBytes;
        m_lastStatus = byte;
        // A block broken off here is dropped and never reaches the sink.
        m_statusBackLeft = 0;
    } else if (m_statusBackLeft > 0 && continuesStatusBack(byte)) {
        // With four-byte blocks the count left falls 3, 2, 1, so the bytes land at indexes 1, 2,
        // 3. This test must precede the marker test, or trailing bytes would count as markers.
        m_block[std::size_t(kStatusBackTrailingBytes - --m_statusBackLeft)] = byte;
        if (m_statusBackLeft == 0 && m_sink)
            m_sink->statusBack(m_block);
    } else if (opensStatusBack(byte)) {
        m_statusBackLeft = kStatusBackTrailingBytes;
        m_block = {byte};
    } else if (PrinterCommands::isTransmitStatusByte(byte)) {
        markerSeen();
        m_statusBackLeft = 0;
    } else {
        ++m_unexplained;
        m_statusBackLeft = 0;
    }
}

void ReplyScanner::replyEnded(bool malformed)
{
    // Only the first reply is kept, and its digits must be read before the parser is reset below.
    if (m_replies == 0) {
        m_firstMalformed = malformed;
        if (!malformed)
            m_firstDigits = m_parser.digits();
    }
    ++m_replies;
    m_inReply = false;
    m_parser.reset();
}

void ReplyScanner::take(uint8_t byte)
{
    if (byte == PrinterCommands::kXon || byte == PrinterCommands::kXoff)
        return;
    if (!m_inReply) {
        if (byte != PrinterCommands::kCounterReplyHeader) {
            betweenReplies(byte);
            return;
        }
        m_inReply = true;
        m_statusBackLeft = 0;
    }
    const char c = static_cast<char>(byte);
    switch (m_parser.feed(QByteArrayView(&c, 1), nullptr)) {
    case CounterReplyParser::Outcome::NeedMore:
        break;
    case CounterReplyParser::Outcome::Complete:
        replyEnded(false);
        break;
    case CounterReplyParser::Outcome::Malformed:
        replyEnded(true);
        break;
    }
}

void ReplyScanner::feed(QByteArrayView bytes)
{
    // One byte at a time, so that we know where each reply starts and ends.
    for (const char c : bytes) {
        if (flooded())
            return;
        ++m_bytesSeen;
        // Byte 65537 is counted, which sets flooded(), but is not examined.
        if (!flooded())
            take(static_cast<uint8_t>(c));
    }
}
