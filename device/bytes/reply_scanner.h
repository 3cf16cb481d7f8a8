#pragma once

// Frames what a printer sends while the service waits for an answer: counter
// replies (5F digits 00, through CounterReplyParser) and real-time status
// bytes standing outside them. A digit inside a reply can look like a status
// byte, so status bytes are only recognised between replies. Pure decoding:
// memory stays bounded however much is fed.

#include "counter_reply_parser.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

class ReplyScanner
{
public:
    void feed(QByteArrayView bytes);

    // Counter replies seen so far, well-formed or not.
    int replies() const { return m_replies; }
    // The first of them: its digits, or that it was malformed.
    bool firstReplyMalformed() const { return m_firstMalformed; }
    QString firstReplyDigits() const { return m_firstDigits; }

    // A reply has begun but not ended.
    bool replyInProgress() const { return m_inReply; }

    int statusBytes() const { return m_statusBytes; }
    uint8_t lastStatus() const { return m_lastStatus; }

    // Bytes outside replies that are no status, automatic status back or
    // flow control either: the printer is talking nonsense.
    qint64 unexplainedBytes() const { return m_unexplained; }

    qint64 bytesSeen() const { return m_bytesSeen; }

private:
    void replyEnded(bool malformed);
    void betweenReplies(uint8_t byte);

    CounterReplyParser m_parser;
    bool m_inReply = false;
    int m_replies = 0;
    bool m_firstMalformed = false;
    QString m_firstDigits;
    int m_statusBytes = 0;
    uint8_t m_lastStatus = 0;
    int m_statusBackLeft = 0; // trailing bytes of an automatic status back block
    qint64 m_unexplained = 0;
    qint64 m_bytesSeen = 0;
};
