#include "reply_scanner.h"

#include "printer_commands.h"

namespace {

// Automatic status back: four bytes, the first with bits 0, 1 and 7 clear and
// bit 4 set, the others with bits 4 and 7 clear.
constexpr int kStatusBackTrailingBytes = 3;
bool opensStatusBack(uint8_t byte)
{
    return (byte & 0x93) == 0x10;
}
bool continuesStatusBack(uint8_t byte)
{
    return (byte & 0x90) == 0;
}

} // namespace

void ReplyScanner::betweenReplies(uint8_t byte)
{
    if (PrinterCommands::isRealTimeStatusByte(byte)) {
        ++m_statusBytes;
        m_lastStatus = byte;
        m_statusBackLeft = 0;
    } else if (m_statusBackLeft > 0 && continuesStatusBack(byte)) {
        --m_statusBackLeft;
    } else if (opensStatusBack(byte)) {
        m_statusBackLeft = kStatusBackTrailingBytes;
    } else {
        ++m_unexplained;
        m_statusBackLeft = 0;
    }
}

void ReplyScanner::replyEnded(bool malformed)
{
    if (m_replies == 0) {
        m_firstMalformed = malformed;
        if (!malformed)
            m_firstDigits = m_parser.digits();
    }
    ++m_replies;
    m_inReply = false;
    m_parser.reset();
}

void ReplyScanner::feed(QByteArrayView bytes)
{
    m_bytesSeen += bytes.size();
    // One byte at a time, so that we know where each reply starts and ends.
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == PrinterCommands::kXon || byte == PrinterCommands::kXoff)
            continue;
        if (!m_inReply) {
            if (byte != PrinterCommands::kCounterReplyHeader) {
                betweenReplies(byte);
                continue;
            }
            m_inReply = true;
            m_statusBackLeft = 0;
        }
        qsizetype consumed = 0;
        switch (m_parser.feed(QByteArrayView(&c, 1), &consumed)) {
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
}
