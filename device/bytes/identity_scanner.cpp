#include "identity_scanner.h"

#include "printer_commands.h"

#include <utility>

using namespace PrinterCommands;

void IdentityScanner::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (over())
            return;
        ++m_bytesSeen;
        if (!flooded())
            take(uint8_t(c));
    }
}

void IdentityScanner::take(uint8_t byte)
{
    if (byte == kXon || byte == kXoff)
        return;
    if (m_inReply)
        inReply(byte);
    else
        betweenReplies(byte);
}

void IdentityScanner::inReply(uint8_t byte)
{
    if (byte == kCounterReplyEnd) {
        m_inReply = false;
        return;
    }
    if (m_current.bytes.size() < PrinterBytes::kMaxIdentityBytes)
        m_current.bytes += char(byte);
    else
        m_current.cut = true;
}

void IdentityScanner::betweenReplies(uint8_t byte)
{
    if (byte == kCounterReplyHeader) {
        // One reply per request: a second one means a terminator was lost.
        m_garbled = m_current.replied;
        m_current.replied = true;
        m_inReply = true;
        m_statusBackLeft = 0;
    } else if (isRealTimeStatusByte(byte)) {
        m_statusBackLeft = 0;
    } else if (m_statusBackLeft > 0 && continuesStatusBack(byte)) {
        m_block[std::size_t(PrinterBytes::kAutoStatusBlockBytes - m_statusBackLeft--)] = byte;
        if (m_statusBackLeft == 0 && m_sink)
            m_sink->statusBack(m_block);
    } else if (opensStatusBack(byte)) {
        m_statusBackLeft = PrinterBytes::kAutoStatusBlockBytes - 1;
        m_block = {byte};
    } else if (isTransmitStatusByte(byte)) {
        m_answers.append(std::exchange(m_current, {}));
        m_statusBackLeft = 0;
    } else {
        m_garbled = true;
    }
}
