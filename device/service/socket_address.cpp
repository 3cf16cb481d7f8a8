/*
 * Turns a QHostAddress and port into the socket calls' own form and returns the length of the
 * structure filled in, not of the whole storage.
 */
#include "socket_address.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    *storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    const QString scope = address.scopeId();
    bool numeric = false;
    // A scope of "3" is used as the interface index itself; a name such as "eth0" is looked up,
    // and an empty scope leaves 0.
    in6->sin6_scope_id = scope.toUInt(&numeric);
    if (!numeric && !scope.isEmpty())
        in6->sin6_scope_id = if_nametoindex(scope.toLocal8Bit().constData());
    return sizeof(sockaddr_in6);
}
