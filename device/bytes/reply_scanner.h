#pragma once

// Frames what a printer sends while the service waits for an answer: counter
// replies (5F digits 00, through CounterReplyParser), real-time status bytes
// and transmit status answers (1D 72 n, the marker the service sends behind a
// request) standing outside them. A digit inside a reply can look like a
// status byte, so status bytes and markers are only recognised between
// replies; automatic status back blocks are skipped as a whole, since their
// trailing bytes look like markers, and each whole block goes to the sink
// the scanner was given. XON and XOFF are dropped wherever they stand. Pure
// decoding: memory stays bounded however much is fed, and after kFloodBytes
// nothing more is examined.

#include "counter_reply_parser.h"
#include "status_back.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

class ReplyScanner
{
public:
    // More than this without the scan being over: the printer is flooding.
    static constexpr qint64 kFloodBytes = 64 * 1024;

    // `sink`, when given, is handed each whole automatic status back block.
    explicit ReplyScanner(StatusBackSink *sink = nullptr) : m_sink(sink) {}
    // Framing starts anew; the blocks still go to the same sink.
    void restart() { *this = ReplyScanner(m_sink); }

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

    // Transmit status answers (markers) seen, and what had come before the
    // first of them: a reply, or bytes nobody can explain.
    int markers() const { return m_markers; }
    int repliesBeforeFirstMarker() const { return m_repliesBeforeMarker; }
    qint64 unexplainedBeforeFirstMarker() const { return m_unexplainedBeforeMarker; }

    // Bytes outside replies that are no status, marker, automatic status back
    // or flow control either: the printer is talking nonsense.
    qint64 unexplainedBytes() const { return m_unexplained; }

    qint64 bytesSeen() const { return m_bytesSeen; }
    // kFloodBytes have been examined; later bytes are ignored.
    bool flooded() const { return m_bytesSeen > kFloodBytes; }

private:
    void take(uint8_t byte);
    void replyEnded(bool malformed);
    void betweenReplies(uint8_t byte);
    void markerSeen();

    CounterReplyParser m_parser;
    bool m_inReply = false;
    int m_replies = 0;
    bool m_firstMalformed = false;
    QString m_firstDigits;
    int m_statusBytes = 0;
    uint8_t m_lastStatus = 0;
    int m_markers = 0;
    int m_repliesBeforeMarker = 0;
    qint64 m_unexplainedBeforeMarker = 0;
    StatusBackSink *m_sink = nullptr;
    int m_statusBackLeft = 0; // trailing bytes of an automatic status back block
    StatusBackBlock m_block{};
    qint64 m_unexplained = 0;
    qint64 m_bytesSeen = 0;
};
