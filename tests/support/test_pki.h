/*
 * Builds a throwaway set of keys and certificates by running a fixed list of openssl commands in
 * the caller's folder, and hashes passwords through libcrypt. The commands run one at a time and
 * the first failure ends the list with its message in the result. The paths are filled in only
 * after the last command succeeds, so they are usable only when the error is empty.
 */
#pragma once

// A certificate authority, a server and a client certificate made with
// openssl at test time in a temporary folder, and bcrypt hashes made with
// libcrypt, for the tests of serve's TLS and basic authentication.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <crypt.h>

namespace testpki {

struct Pki
{
    QString caCert;
    QString serverCert, serverKey;     // for 127.0.0.1 and localhost
    QString clientCert, clientKey;     // signed by the same authority
    QString strangerCert, strangerKey; // a client certificate nobody signed
    QString otherKey;                  // belongs to no certificate here
    QString error;                     // empty: all made
};

// Blocks for up to 30 seconds while one command runs; relative file names in the arguments resolve
// against the directory. A program that cannot start, a time-out, a crash and a nonzero exit code
// all return false, with the command line and its stderr in the error, which success leaves
// untouched.
inline bool openssl(const QString &directory, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(arguments.join(u' '), QString::fromUtf8(process.readAllStandardError()));
        return false;
    }
    return true;
}

inline Pki makePki(const QString &directory)
{
    Pki pki;
    const QDir dir(directory);
    // With -nodes the private keys are written unencrypted, so no step asks for a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile san(dir.filePath(QStringLiteral("san.ext")));
    if (!san.open(QIODevice::WriteOnly) ||
        san.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0) {
        pki.error = QStringLiteral("cannot write san.ext");
        return pki;
    }
    // Closing flushes the buffered line to disk; openssl, a separate process, could otherwise read
    // an empty file.
    san.close();
    // Order matters: the authority comes first because both signing steps read ca.crt and ca.key,
    // and each request precedes the step that signs it. The stranger is self-signed, so its chain
    // does not lead to ca.crt.
    const QList<QStringList> steps = {
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                        "/CN=test-ca"},
        QStringList{"req"} + ec +
            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext"},
        QStringList{"req"} + ec +
            QStringList{"-keyout", "client.key", "-out", "client.csr", "-subj", "/CN=prometheus"},
        {"x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "client.crt", "-days", "2"},
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", "stranger.key", "-out", "stranger.crt", "-days", "2", "-subj",
                        "/CN=stranger"},
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
         "other.key"},
    };
    for (const QStringList &step : steps) {
        if (!openssl(directory, step, &pki.error))
            return pki;
    }
    pki.caCert = dir.filePath(QStringLiteral("ca.crt"));
    pki.serverCert = dir.filePath(QStringLiteral("server.crt"));
    pki.serverKey = dir.filePath(QStringLiteral("server.key"));
    pki.clientCert = dir.filePath(QStringLiteral("client.crt"));
    pki.clientKey = dir.filePath(QStringLiteral("client.key"));
    pki.strangerCert = dir.filePath(QStringLiteral("stranger.crt"));
    pki.strangerKey = dir.filePath(QStringLiteral("stranger.key"));
    pki.otherKey = dir.filePath(QStringLiteral("other.key"));
    return pki;
}

// A $2y$ hash at cost 10, as `htpasswd -nBC 10` makes them.
inline QByteArray bcryptHash(const QByteArray &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Passing no random bytes makes libcrypt draw its own, so hashing one password twice gives
    // different strings. Cost 10 means 2^10 = 1024 rounds.
    if (!::crypt_gensalt_rn("$2y$", 10, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *hash = ::crypt_r(password.constData(), salt, &data);
    // On failure libcrypt may return a string starting with '*' instead of null, hence the test
    // for '$'; either way the result is empty. The hash can point into the local data, so it is
    // copied out.
    return hash && hash[0] == '$' ? QByteArray(hash) : QByteArray();
}

} // namespace testpki
