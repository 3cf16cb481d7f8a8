#include "password_check.h"

#include <QCryptographicHash>

#include <crypt.h>
#include <memory>

namespace {

constexpr qsizetype kMostRemembered = 256;
constexpr auto kRememberedFor = std::chrono::minutes(10);

// A valid bcrypt hash of no password anyone has, so that an unknown name costs
// as much as a known one and does not tell which names exist.
constexpr auto kUnknownUserHash = "$2y$10$NvJ5K6MjR.tSlVjoW7.BDOYmUYXuZFsegaY7j5GG3zJkSlxfNxpb.";

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    const qsizetype length = std::max(a.size(), b.size());
    unsigned difference = unsigned(a.size() != b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const auto x = i < a.size() ? uchar(a[i]) : uchar(0);
        const auto y = i < b.size() ? uchar(b[i]) : uchar(0);
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}

QByteArray digest(const QByteArray &name, const QByteArray &password, const QByteArray &hash)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const QByteArray *part : {&name, &password, &hash}) {
        const qint64 size = part->size();
        sha.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        sha.addData(*part);
    }
    return sha.result();
}

} // namespace

bool matchesCryptHash(const QByteArray &password, const QByteArray &hash)
{
    auto data = std::make_unique<crypt_data>(); // large, and zeroed as crypt_r wants
    const char *result = ::crypt_r(password.constData(), hash.constData(), data.get());
    // A hash libcrypt cannot read gives "*0"-like failure tokens, never the hash.
    return result && result[0] != '*' && equalInConstantTime(QByteArray(result), hash);
}

PasswordCheck::PasswordCheck(QHash<QByteArray, QByteArray> users) : m_users(std::move(users)) {}

bool PasswordCheck::verify(const QByteArray &name, const QByteArray &password)
{
    const auto user = m_users.constFind(name);
    if (user == m_users.constEnd()) {
        matchesCryptHash(password, kUnknownUserHash);
        return false;
    }
    const QByteArray key = digest(name, password, *user);
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard lock(m_mutex);
        const auto passed = m_passed.constFind(key);
        if (passed != m_passed.constEnd() && now - *passed < kRememberedFor)
            return true;
    }
    if (!matchesCryptHash(password, *user))
        return false;
    const std::lock_guard lock(m_mutex);
    if (m_passed.size() >= kMostRemembered)
        m_passed.clear(); // simple, and a hit costs one check again at worst
    m_passed.insert(key, now);
    return true;
}
