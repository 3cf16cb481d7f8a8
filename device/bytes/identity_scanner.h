#pragma once

// Frames the answers to printer ID requests (1D 49 n) sent each with a marker
// (1D 72 01) behind it. The printer answers both in sequence, so each
// request's answer is an optional reply (5F, the item's bytes, 00) closed by
// its marker: a marker with no reply before it is an item the model lacks.
// Between replies, real-time status bytes and automatic status back blocks
// are skipped (each whole block going to the sink given, if any); XON and
// XOFF are dropped wherever they stand. An item keeps at
// most 80 bytes (more is cut and says so). Anything that fits no answer (a
// stray byte, a second reply before a marker, a marker nobody asked for)
// garbles the stream: what came before it stays, nothing after is taken.
// Pure decoding: memory stays bounded however much is fed, and after
// kFloodBytes nothing more is examined.

#include "printer_bytes.h"
#include "status_back.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>

class IdentityScanner
{
public:
    static constexpr qint64 kFloodBytes = 64 * 1024;

    // An answer closed by its marker.
    struct Answer
    {
        bool replied = false; // else the printer lacks the item
        QByteArray bytes;     // at most kMaxIdentityBytes, flow control dropped
        bool cut = false;     // the reply ran on past kMaxIdentityBytes
    };

    // `requests`: how many requests were sent, each with its marker.
    explicit IdentityScanner(int requests, StatusBackSink *sink = nullptr)
        : m_requests(requests), m_sink(sink)
    {}

    void feed(QByteArrayView bytes);

    // The answers closed so far, in the order asked.
    const QList<Answer> &answers() const { return m_answers; }
    bool complete() const { return m_answers.size() == m_requests; }
    bool garbled() const { return m_garbled; }
    // A reply has begun and not ended: its rest is still to come.
    bool replyInProgress() const { return m_inReply; }
    bool flooded() const { return m_bytesSeen > kFloodBytes; }
    // Nothing more will be taken: all answered, garbled or flooded.
    bool over() const { return complete() || m_garbled || flooded(); }

private:
    void take(uint8_t byte);
    void betweenReplies(uint8_t byte);
    void inReply(uint8_t byte);

    int m_requests;
    QList<Answer> m_answers;
    Answer m_current; // of the request whose marker is awaited
    bool m_inReply = false;
    bool m_garbled = false;
    StatusBackSink *m_sink;
    int m_statusBackLeft = 0;
    StatusBackBlock m_block{};
    qint64 m_bytesSeen = 0;
};
