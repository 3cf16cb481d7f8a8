#pragma once

// The addresses discover may knock on: only those inside the ranges the user
// named, IPv4 CIDR blocks ("192.168.1.0/24", or one address), and never more
// than kMaxScanAddresses of them in all, so that a typo cannot turn a shop's
// scan into a sweep of the internet.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr qint64 kMaxScanAddresses = 1024;

struct NetworkRange
{
    quint32 first = 0; // the block's first address
    int prefix = 32;

    qint64 size() const { return qint64(1) << (32 - prefix); }
};

// "10.0.0.0/29", "10.0.0.7" (a /32); host bits must be clear. nullopt and
// *error when it does not parse.
std::optional<NetworkRange> parseNetworkRange(const QString &text, QString *error);

// The hosts of every range, in order and without repeats: a block's own
// address and its broadcast address are left out where the block has hosts
// between them (prefix 30 or shorter). nullopt and *error when a range does
// not parse or all of them hold more than kMaxScanAddresses addresses.
std::optional<QList<QHostAddress>> scanAddresses(const QStringList &ranges, QString *error);
