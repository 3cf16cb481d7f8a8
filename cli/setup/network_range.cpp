/*
 * Turns the IPv4 ranges a user typed into the flat list of addresses to scan. scanAddresses parses
 * each range and checks the running total before it expands any of them, so an oversized block is
 * refused without being walked. Both functions write *error only when they return nullopt.
 */
#include "network_range.h"

#include <QRegularExpression>
#include <QSet>

std::optional<NetworkRange> parseNetworkRange(const QString &text, QString *error)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    // Four numbers: inet_aton would take "10.0.0" for 10.0.0.0 and "10" for 0.0.0.10.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QHostAddress address;
    if (parts.size() > 2 || !dottedQuad.match(parts.first()).hasMatch() ||
        !address.setAddress(parts.first()) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("'%1' is not an IPv4 range such as 192.168.1.0/24").arg(text);
        return std::nullopt;
    }
    NetworkRange range;
    if (parts.size() == 2) {
        bool ok = false;
        const QString bits = parts.at(1);
        range.prefix = bits.toInt(&ok, 10);
        // toInt also accepts a sign or leading blanks, so the first character must be a digit:
        // "/+24" is refused.
        if (!ok || bits.isEmpty() || !bits.at(0).isDigit() || range.prefix < 0 ||
            range.prefix > 32) {
            *error = QStringLiteral("'%1': the prefix length is 0 to 32").arg(text);
            return std::nullopt;
        }
    }
    const quint32 hostMask = range.prefix == 0 ? 0xFFFFFFFFu : (1u << (32 - range.prefix)) - 1;
    range.first = address.toIPv4Address();
    if (range.first & hostMask) {
        const QString network = QHostAddress(range.first & ~hostMask).toString();
        *error = QStringLiteral("'%1' has host bits set: the range is %2/%3")
                     .arg(text, network)
                     .arg(range.prefix);
        return std::nullopt;
    }
    return range;
}

std::optional<QList<QHostAddress>> scanAddresses(const QStringList &ranges, QString *error)
{
    QList<NetworkRange> parsed;
    qint64 total = 0;
    for (const QString &text : ranges) {
        const auto range = parseNetworkRange(text, error);
        if (!range)
            return std::nullopt;
        parsed << *range;
        total += range->size();
        // The total counts whole blocks, including repeats and the addresses left out below: the
        // same /22 given twice counts as 2048 and is refused.
        if (total > kMaxScanAddresses) {
            *error = QStringLiteral("%1 addresses to scan: at most %2 in all (a /22)")
                         .arg(total)
                         .arg(kMaxScanAddresses);
            return std::nullopt;
        }
    }
    QList<QHostAddress> addresses;
    QSet<quint32> seen;
    for (const NetworkRange &range : parsed) {
        const bool hasHosts = range.prefix <= 30;
        const quint32 last = range.first + quint32(range.size() - 1);
        for (quint32 a = range.first + (hasHosts ? 1 : 0);; ++a) {
            if (hasHosts && a == last)
                break;
            if (!seen.contains(a)) {
                seen.insert(a);
                addresses << QHostAddress(a);
            }
            if (a == last)
                break;
        }
    }
    return addresses;
}
