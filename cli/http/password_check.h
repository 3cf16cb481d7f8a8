#pragma once

// Basic authentication against bcrypt hashes. A bcrypt check costs tens of
// milliseconds by design, and Prometheus sends the same password with every
// scrape, so pairs that passed are remembered for a while (by a digest, never
// in the clear), as exporter-toolkit does.

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <mutex>

class PasswordCheck
{
public:
    explicit PasswordCheck(QHash<QByteArray, QByteArray> users);

    bool hasUsers() const { return !m_users.isEmpty(); }
    // Safe to call from any thread.
    bool verify(const QByteArray &name, const QByteArray &password);

private:
    using Clock = std::chrono::steady_clock;

    QHash<QByteArray, QByteArray> m_users;
    std::mutex m_mutex;
    QHash<QByteArray, Clock::time_point> m_passed; // digest -> when it last passed
};

// Whether `password` hashes to `hash` (any scheme libcrypt knows, bcrypt here),
// compared in constant time.
bool matchesCryptHash(const QByteArray &password, const QByteArray &hash);
