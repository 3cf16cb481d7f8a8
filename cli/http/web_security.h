#pragma once

// What the HTTP server needs to know of the web configuration: the TLS
// credentials as PEM text, and the users that may log in. Plain values; the
// file they come from is read elsewhere.

#include <QByteArray>
#include <QHash>

#include <optional>

struct TlsSettings
{
    QByteArray certificatePem; // the server's certificate (chain)
    QByteArray keyPem;
    QByteArray clientCaPem; // empty: no client certificate is asked for
    bool requireClientCertificate = false;
    QByteArray priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"; // GnuTLS

    bool operator==(const TlsSettings &) const = default;
};

struct WebSecurity
{
    std::optional<TlsSettings> tls;      // unset: plain HTTP
    QHash<QByteArray, QByteArray> users; // name -> bcrypt hash; empty: no login

    bool operator==(const WebSecurity &) const = default;
};
