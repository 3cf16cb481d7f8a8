#pragma once

// A host address and port in the form connect() and bind() take, with an
// IPv6 address's scope (a number, or an interface name) as its scope id.

#include <QHostAddress>

#include <sys/socket.h>

socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *storage);
