#pragma once

// The web configuration file that Prometheus' exporters share (exporter-
// toolkit's): TLS under tls_server_config, bcrypt users under
// basic_auth_users. Read whole and checked before it is used, so that a
// broken file is told with the key in it and never half taken.

#include "web_security.h"

#include <QString>

#include <optional>

// nullopt with the reason in *error (naming the file and the key) when the
// file is missing, unreadable, not YAML, names an unknown key or a value
// that cannot be used, or pairs a certificate with a key that is not its own.
std::optional<WebSecurity> readWebConfig(const QString &path, QString *error);
