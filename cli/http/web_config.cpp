/*
 * Turns a YAML file into a WebSecurity, or into one error text and no settings at all.
 * readWebConfig loads the text and hands it to readDocument, which gives each section to its own
 * reader; the readers check keys and values as they go and call fail at the first problem. As fail
 * throws, they need no error returns, and readWebConfig catches the exception and adds the file's
 * path. The files that the TLS section names are read here too, and tried out in GnuTLS before the
 * settings are returned.
 */
#include "web_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gnutls/gnutls.h>
#include <memory>
#include <yaml-cpp/yaml.h>

namespace {

// Keys exporter-toolkit knows that this server does not do; refused by name
// rather than silently ignored.
const QSet<QString> kUnsupportedTlsKeys = {
    "cipher_suites",
    "curve_preferences",
    "prefer_server_cipher_suites",
    "client_allowed_sans",
};

// Thrown by fail and caught in readWebConfig, so it does not reach that function's callers.
struct ConfigError
{
    QString message;
};

[[noreturn]] void fail(const YAML::Node &node, const QString &message)
{
    const YAML::Mark mark = node.Mark();
    throw ConfigError{mark.line >= 0 ? QStringLiteral("line %1: %2").arg(mark.line + 1).arg(message)
                                     : message};
}

QString scalar(const YAML::Node &node, const QString &key)
{
    // Refuses lists and mappings, and also a key with nothing after it, which YAML reads as null.
    if (!node.IsScalar())
        fail(node, QStringLiteral("%1 must be a single value").arg(key));
    return QString::fromStdString(node.as<std::string>());
}

// A relative path is resolved against `base`, the configuration file's directory, and not the
// working directory. *path is set before the file is opened, and readTls later takes a non-empty
// path as the sign that the key was given.
QByteArray readFileNamed(const QDir &base, const YAML::Node &node, const QString &key,
                         QString *path)
{
    *path = QDir::cleanPath(base.absoluteFilePath(scalar(node, key)));
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        fail(node, QStringLiteral("%1: cannot read %2: %3").arg(key, *path, file.errorString()));
    return file.readAll();
}

// The rank is the index in this list, TLS12 giving 2. priorities() uses it as an index into its
// own table, so the two must keep the same order.
QByteArray tlsVersionName(const YAML::Node &node, const QString &key, int *rank)
{
    static const QList<QPair<QString, QByteArray>> versions = {{"TLS10", "VERS-TLS1.0"},
                                                               {"TLS11", "VERS-TLS1.1"},
                                                               {"TLS12", "VERS-TLS1.2"},
                                                               {"TLS13", "VERS-TLS1.3"}};
    const QString value = scalar(node, key);
    for (int i = 0; i < versions.size(); ++i) {
        if (versions[i].first == value) {
            *rank = i;
            return versions[i].second;
        }
    }
    fail(node, QStringLiteral("%1 is TLS10, TLS11, TLS12 or TLS13, not '%2'").arg(key, value));
}

// Drops all versions, then adds back those in the range, newest first: ranks 2 and 3 give
// "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2". A minimum above the maximum would add none, which
// readTls rules out before calling.
QByteArray priorities(int minRank, int maxRank)
{
    static const QByteArray names[] = {"VERS-TLS1.0", "VERS-TLS1.1", "VERS-TLS1.2", "VERS-TLS1.3"};
    QByteArray text = "NORMAL:-VERS-ALL";
    for (int rank = maxRank; rank >= minRank; --rank)
        text += ":+" + names[rank];
    return text;
}

// GnuTLS says whether the key belongs to the certificate.
void checkKeyPair(const YAML::Node &where, const TlsSettings &tls, const QString &certPath,
                  const QString &keyPath)
{
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
        fail(where, QStringLiteral("cannot check the certificate"));
    // Frees the credentials on each way out, including the exceptions that fail throws below.
    const std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>,
                          decltype(&gnutls_certificate_free_credentials)>
        owner(credentials, &gnutls_certificate_free_credentials);
    // The datum points into the QByteArray without copying it; the const_cast is there because
    // gnutls_datum_t has only a non-const pointer.
    const gnutls_datum_t cert{
        reinterpret_cast<unsigned char *>(const_cast<char *>(tls.certificatePem.constData())),
        unsigned(tls.certificatePem.size())};
    const gnutls_datum_t key{
        reinterpret_cast<unsigned char *>(const_cast<char *>(tls.keyPem.constData())),
        unsigned(tls.keyPem.size())};
    const int result =
        gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    if (result == GNUTLS_E_CERTIFICATE_KEY_MISMATCH)
        fail(where,
             QStringLiteral("cert_file %1 and key_file %2 do not match").arg(certPath, keyPath));
    if (result < 0)
        fail(where, QStringLiteral("cert_file %1 or key_file %2 cannot be used: %3")
                        .arg(certPath, keyPath, QString::fromUtf8(gnutls_strerror(result))));
    if (!tls.clientCaPem.isEmpty()) {
        const gnutls_datum_t ca{
            reinterpret_cast<unsigned char *>(const_cast<char *>(tls.clientCaPem.constData())),
            unsigned(tls.clientCaPem.size())};
        // GnuTLS returns the number of certificates it took, or a negative error, so 0 is refused
        // as well.
        if (gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0)
            fail(where, QStringLiteral("client_ca_file holds no usable certificate"));
    }
}

TlsSettings readTls(const YAML::Node &section, const QDir &base)
{
    if (!section.IsMap())
        fail(section, QStringLiteral("tls_server_config must be a mapping"));
    TlsSettings tls;
    QString certPath, keyPath;
    // Ranks as tlsVersionName gives them: TLS 1.2 to 1.3 unless the file says otherwise. A
    // max_version of TLS11 alone leaves 2 above 1 and is refused below.
    int minRank = 2, maxRank = 3;
    QString clientAuth = QStringLiteral("NoClientCert");
    for (const auto &entry : section) {
        const QString key = QString::fromStdString(entry.first.as<std::string>());
        const YAML::Node &value = entry.second;
        if (key == u"cert_file")
            tls.certificatePem = readFileNamed(base, value, key, &certPath);
        else if (key == u"key_file")
            tls.keyPem = readFileNamed(base, value, key, &keyPath);
        else if (key == u"client_ca_file") {
            QString caPath;
            tls.clientCaPem = readFileNamed(base, value, key, &caPath);
        } else if (key == u"client_auth_type")
            clientAuth = scalar(value, key);
        else if (key == u"min_version")
            tlsVersionName(value, key, &minRank);
        else if (key == u"max_version")
            tlsVersionName(value, key, &maxRank);
        else if (kUnsupportedTlsKeys.contains(key))
            fail(entry.first, QStringLiteral("tls_server_config: %1 is not supported").arg(key));
        else
            fail(entry.first, QStringLiteral("tls_server_config: unknown key %1").arg(key));
    }
    // Checks that involve more than one key wait until the loop is over, since the keys may come
    // in any order.
    if (certPath.isEmpty() || keyPath.isEmpty())
        fail(section, QStringLiteral("tls_server_config needs both cert_file and key_file"));
    if (minRank > maxRank)
        fail(section, QStringLiteral("tls_server_config: min_version is above max_version"));
    tls.priorities = priorities(minRank, maxRank);
    // With NoClientCert a client_ca_file is still loaded and checked, but requireClientCertificate
    // stays false.
    if (clientAuth == u"RequireAndVerifyClientCert") {
        if (tls.clientCaPem.isEmpty())
            fail(section, QStringLiteral("client_auth_type RequireAndVerifyClientCert needs "
                                         "client_ca_file"));
        tls.requireClientCertificate = true;
    } else if (clientAuth != u"NoClientCert") {
        fail(section, QStringLiteral("client_auth_type is NoClientCert or "
                                     "RequireAndVerifyClientCert, not '%1'")
                          .arg(clientAuth));
    }
    checkKeyPair(section, tls, certPath, keyPath);
    return tls;
}

QHash<QByteArray, QByteArray> readUsers(const YAML::Node &section)
{
    // A section name with nothing under it means no users, the same as leaving the section out.
    if (section.IsNull())
        return {};
    if (!section.IsMap())
        fail(section, QStringLiteral("basic_auth_users must map names to bcrypt hashes"));
    QHash<QByteArray, QByteArray> users;
    for (const auto &entry : section) {
        const QByteArray name = QByteArray::fromStdString(entry.first.as<std::string>());
        const QString key = QStringLiteral("basic_auth_users: %1").arg(QString::fromUtf8(name));
        const QByteArray hash = scalar(entry.second, key).toUtf8();
        // bcrypt: $2a$, $2b$ or $2y$, a two-digit cost, 53 characters of salt and hash.
        static const QByteArrayList prefixes = {"$2a$", "$2b$", "$2y$"};
        // The 60 characters are 4 of prefix, 2 of cost, a '$' and the 53 that follow. The size is
        // tested first, so that hash[6] is within range.
        const bool bcrypt = hash.size() == 60 && prefixes.contains(hash.left(4)) && hash[6] == '$';
        // Basic authentication sends name:password and splits at the first colon, so a name with a
        // colon could never log in.
        if (name.isEmpty() || name.contains(':'))
            fail(entry.first, QStringLiteral("basic_auth_users: '%1' cannot be a user name")
                                  .arg(QString::fromUtf8(name)));
        if (!bcrypt)
            fail(entry.second, QStringLiteral("%1 is not a bcrypt hash").arg(key));
        users.insert(name, hash);
    }
    return users;
}

WebSecurity readDocument(const YAML::Node &document, const QDir &base)
{
    WebSecurity security;
    if (document.IsNull())
        return security; // an empty file: plain HTTP, no login, as exporters take it
    if (!document.IsMap())
        fail(document, QStringLiteral("the file must be a mapping of sections"));
    // An unknown section is an error, so a misspelt basic_auth_users cannot quietly leave the
    // server without a login.
    for (const auto &entry : document) {
        const QString key = QString::fromStdString(entry.first.as<std::string>());
        if (key == u"tls_server_config")
            security.tls = readTls(entry.second, base);
        else if (key == u"basic_auth_users")
            security.users = readUsers(entry.second);
        else if (key == u"http_server_config")
            fail(entry.first, QStringLiteral("http_server_config is not supported"));
        else
            fail(entry.first, QStringLiteral("unknown key %1").arg(key));
    }
    return security;
}

} // namespace

// `error` must not be null; it is written only when nullopt is returned.
std::optional<WebSecurity> readWebConfig(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read web configuration %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    // Covers the readers as well as the parsing, because as<std::string>() throws a
    // YAML::Exception when a key is itself a list or a mapping.
    try {
        const YAML::Node document = YAML::Load(text.toStdString());
        return readDocument(document, QFileInfo(path).absoluteDir());
    } catch (const ConfigError &failure) {
        *error = QStringLiteral("web configuration %1: %2").arg(path, failure.message);
    } catch (const YAML::Exception &failure) {
        *error = QStringLiteral("web configuration %1: line %2: not YAML: %3")
                     .arg(path)
                     .arg(failure.mark.line + 1)
                     .arg(QString::fromStdString(failure.msg));
    }
    return std::nullopt;
}
