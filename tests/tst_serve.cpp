// serve deployed as an exporter is: its web configuration file (TLS, client
// certificates, basic authentication) checked before it starts, curl against
// it with a certificate authority made at test time, SIGHUP reloading,
// SIGTERM answering the scrapes in flight, its listening addresses and its
// logfmt log. The real odomira-cli in front of printer-sims.

#include "test_pki.h"
#include "tst_cli_fixture.h"

#include <QtTest>

#include <csignal>

using namespace clitest;

namespace {

// The defaults describe a curl run that did not finish: -1 is no exit code of curl's own, and a
// status of 0 means no HTTP answer came. Tests count on that 0, for example when plain HTTP is
// sent to a TLS port.
struct CurlResult
{
    int exitCode = -1; // curl's own: 0 when an HTTP answer came
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Runs curl to its end, blocking the test meanwhile. -i puts the response headers on standard
// output ahead of the body, so both arrive in one stream and are split here. curl's own limit of
// 20 s lies below the 30 s wait, so a stalled request normally ends with curl's exit code and not
// by being killed.
CurlResult curl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{"-s", "-i", "--max-time", "20"} + arguments);
    CurlResult result;
    // Also taken when curl could not be started. The result then keeps its defaults, which callers
    // see as status 0.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    const QByteArray out = process.readAllStandardOutput();
    // The first blank line ends the headers, and the 4 skipped below are its two CRLFs. Without
    // one, end is -1 and headers and body both come out empty.
    const qsizetype end = out.indexOf("\r\n\r\n");
    result.headers = out.left(end);
    result.body = end < 0 ? QByteArray() : out.mid(end + 4);
    // In "HTTP/1.1 200 OK" the version takes 8 characters and a space, so the code is the 3
    // characters from index 9. The offset relies on a version written with two digits and a dot.
    if (out.startsWith("HTTP/"))
        result.status = out.mid(9, 3).toInt();
    return result;
}

// serve with `arguments` after "serve"; its "listening on" lines, empty when
// it did not get that far within 10 s.
QStringList startServeWith(QProcess &serve, const QString &devices, const QStringList &arguments,
                           const QString &logFile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    // With this set Qt aborts the process at its first warning, so a warning in serve surfaces as
    // a missing listening line or as -1 from stopWith.
    environment.insert(QStringLiteral("QT_FATAL_WARNINGS"),
                       QStringLiteral("1")); // none goes unseen
    serve.setProcessEnvironment(environment);
    // Keeps the log apart from the listening lines, which are read from standard output, and lets
    // a test read it while serve still runs. The file is truncated at the start, so a log name
    // used again holds the latest run only.
    serve.setStandardErrorFile(logFile);
    serve.start(QStringLiteral(ODOMIRA_CLI_PATH), QStringList{"serve"} + arguments);
    // One line is awaited for each --listen. With none among the arguments the loop below still
    // waits for one.
    int expected = int(arguments.count(QStringLiteral("--listen")));
    QStringList lines;
    const QDeadlineTimer deadline(10000);
    // Ends at the first of three things: enough lines, serve gone, or 10 s over. The caller gets
    // whatever lines came by then, so it has to check their number before using them.
    while (lines.size() < std::max(expected, 1) && serve.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
        // Only whole lines are taken, so a port number is not cut short. The short wait otherwise
        // lets QProcess notice new output or an exit before the conditions are looked at again.
        if (serve.canReadLine())
            lines << QString::fromUtf8(serve.readLine()).trimmed();
        else
            serve.waitForReadyRead(100);
    }
    return lines;
}

// Takes what follows the last colon, so the colons of an IPv6 address do no harm: "listening on
// [::1]:4000" and "listening on :4000" both give "4000".
QString portOf(const QString &listeningLine)
{
    return listeningLine.section(u':', -1);
}

// Sends the signal and returns the exit code, or -1 when the process had to be killed or died of a
// signal. A result of 0 therefore shows that serve caught the signal and ended by itself.
int stopWith(QProcess &process, int signal)
{
    ::kill(pid_t(process.processId()), signal);
    // Long enough for serve to finish scrapes in flight. Killing it afterwards keeps a hung serve
    // from outliving its test.
    if (!process.waitForFinished(40000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from one with nothing in
// it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The certificates, password hash, simulated printer and device list are made once in initTestCase
// and shared by the tests. The endpoint rows also share one plain serve, while the other tests
// start their own. Tests that rewrite a device list or a web configuration do so in files of their
// own, so the shared list stays as it was made.
class TestServe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyEndpointAnswersGetAndHead_data();
    void everyEndpointAnswersGetAndHead();
    void webConfigurationRefused_data();
    void webConfigurationRefused();
    void tlsAndBasicAuth_data();
    void tlsAndBasicAuth();
    void sighupReloadsBothFiles();
    void sighupTakesNewTlsSettingsOnTheSameSocket();
    void sigtermAnswersTheScrapeInFlight();
    void listensWhereItIsToldAndLogsInLogfmt();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString writeConfig(const QString &name, const QString &yaml);

    // Declared first and so destroyed last: the members after it, among them processes using files
    // in this folder, are gone before it is removed.
    QTemporaryDir m_dir;
    testpki::Pki m_pki;
    QByteArray m_aliceHash;
    // A pointer because the simulator takes a path inside m_dir and is started in initTestCase,
    // once the folder has been checked.
    std::unique_ptr<PrinterSimProcess> m_printer;
    QString m_devices;
    QProcess m_plainServe; // plain HTTP, no login
    // Empty until the first endpoint row has started m_plainServe, which is how later rows know
    // whether to start it.
    QString m_plainBase;
};

// Returns the path, or an empty string when writing failed. Tests that rewrite a configuration
// compare the result with the earlier path, which checks in one step that the write worked and
// went to the file serve was given.
QString TestServe::writeConfig(const QString &name, const QString &yaml)
{
    const QString path = file(name);
    return writeFile(path, yaml.toUtf8()) ? path : QString();
}

// Runs before the data functions too, which matters because tlsAndBasicAuth_data reads paths from
// m_pki. When a check here fails, Qt Test skips the tests.
void TestServe::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_pki = testpki::makePki(m_dir.path());
    QVERIFY2(m_pki.error.isEmpty(), qPrintable(m_pki.error));
    // Hashed once, as bcrypt is slow by design. The curl rows log in as alice with this same
    // password.
    m_aliceHash = testpki::bcryptHash("right horse");
    QVERIFY(!m_aliceHash.isEmpty());
    m_printer = std::make_unique<PrinterSimProcess>(seededStateArguments(file("till.ini")));
    QVERIFY(m_printer->port());
    // The list names the simulator's link, so it can be written only after the simulator runs.
    m_devices = file(QStringLiteral("devices.ini"));
    QVERIFY(writeFile(m_devices,
                      QStringLiteral("[Till]\nlink = %1\n").arg(m_printer->link()).toUtf8()));
}

void TestServe::cleanupTestCase()
{
    // The plain serve is not running when the endpoint test was left out, for instance by naming
    // another test on the command line.
    if (m_plainServe.state() != QProcess::NotRunning)
        QCOMPARE(stopWith(m_plainServe, SIGTERM), 0);
}

// Six paths with three methods and one unknown path make 19 rows. /probe carries its target in the
// query, as it needs a printer to ask.
void TestServe::everyEndpointAnswersGetAndHead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    for (const char *path :
         {"/metrics", "/probe?target=Till", "/targets", "/-/healthy", "/-/ready", "/"}) {
        QTest::addRow("GET %s", path) << path << "GET" << 200;
        QTest::addRow("HEAD %s", path) << path << "HEAD" << 200;
        QTest::addRow("POST %s", path) << path << "POST" << 405;
    }
    QTest::newRow("GET an unknown path") << "/nothing"
                                         << "GET" << 404;
}

void TestServe::everyEndpointAnswersGetAndHead()
{
    QFETCH(QString, path);
    QFETCH(QString, method);
    QFETCH(int, status);
    // Started by whichever row comes first and kept for the rest, which saves a start per row.
    // cleanupTestCase stops it.
    if (m_plainBase.isEmpty()) {
        const QStringList listening =
            startServeWith(m_plainServe, m_devices, {"--listen", "127.0.0.1:0"},
                           file(QStringLiteral("plain.log")));
        QCOMPARE(listening.size(), 1);
        m_plainBase = QStringLiteral("http://127.0.0.1:") + portOf(listening.first());
    }
    // HEAD goes through -I because with -X HEAD curl would only change the method's name and still
    // wait for the body that the headers announce.
    const QStringList how = method == u"HEAD" ? QStringList{"-I"} : QStringList{"-X", method};
    const CurlResult result = curl(how + QStringList{m_plainBase + path});
    QCOMPARE(result.status, status);
    if (method == u"HEAD")
        QVERIFY(result.body.isEmpty());
    if (method == u"GET" && status == 200)
        QVERIFY(!result.body.isEmpty());
    // A refused method must come with the list of those that are allowed.
    if (status == 405)
        QVERIFY2(result.headers.contains("Allow: GET, HEAD"), result.headers.constData());
}

// Each row is one mistake in a web configuration, with the pieces of the message that let an
// operator find it. Where a key is unknown, that includes its line number.
void TestServe::webConfigurationRefused_data()
{
    QTest::addColumn<QString>("yaml");     // with %CERT% %KEY% %OTHERKEY% %CA%; "-": no file
    QTest::addColumn<QStringList>("told"); // each in the message, besides the file's path

    const QString tls =
        QStringLiteral("tls_server_config:\n  cert_file: %CERT%\n  key_file: %KEY%\n");
    QTest::newRow("missing") << "-" << QStringList{"cannot read web configuration"};
    // The bracket is not closed, so parsing fails before any key is looked at.
    QTest::newRow("not YAML") << "tls_server_config: [cert_file\n" << QStringList{"not YAML"};
    QTest::newRow("a list, not a mapping") << "- a\n- b\n" << QStringList{"mapping"};
    QTest::newRow("unknown section") << "tls_config:\n  cert_file: x\n"
                                     << QStringList{"unknown key tls_config", "line 1"};
    QTest::newRow("unknown TLS key") << tls + "  cert: x\n"
                                     << QStringList{"unknown key cert", "line 4"};
    QTest::newRow("a TLS key not supported") << tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"
                                             << QStringList{"cipher_suites is not supported"};
    // Both files can be read, and only together are they wrong, so the message has to name the two
    // of them.
    QTest::newRow("key of another certificate")
        << "tls_server_config:\n  cert_file: %CERT%\n  key_file: %OTHERKEY%\n"
        << QStringList{"do not match", "server.crt", "other.key"};
    QTest::newRow("certificate file missing")
        << "tls_server_config:\n  cert_file: nowhere.crt\n  key_file: %KEY%\n"
        << QStringList{"cert_file: cannot read", "nowhere.crt"};
    QTest::newRow("key file without the certificate") << "tls_server_config:\n  key_file: %KEY%\n"
                                                      << QStringList{"cert_file and key_file"};
    // A key file in the certificate's place can be opened but holds no certificate, hence another
    // message than for a missing file.
    QTest::newRow("a certificate that is no certificate")
        << "tls_server_config:\n  cert_file: %KEY%\n  key_file: %KEY%\n"
        << QStringList{"cannot be used"};
    QTest::newRow("unknown client_auth_type") << tls + "  client_auth_type: RequireAnyClientCert\n"
                                              << QStringList{"client_auth_type"};
    // Demanding verified client certificates means nothing without an authority to verify them
    // against.
    QTest::newRow("client certificates without their authority")
        << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
        << QStringList{"needs client_ca_file"};
    QTest::newRow("unknown TLS version") << tls + "  min_version: TLS14\n"
                                         << QStringList{"min_version", "TLS14"};
    QTest::newRow("password in the clear") << "basic_auth_users:\n  alice: secret\n"
                                           << QStringList{"alice is not a bcrypt hash"};
    QTest::newRow("users as a list") << "basic_auth_users:\n  - alice\n"
                                     << QStringList{"basic_auth_users"};
}

void TestServe::webConfigurationRefused()
{
    QFETCH(QString, yaml);
    QFETCH(QStringList, told);
    // No row writes this file, so the "-" row leaves serve with a path where nothing exists.
    QString path = file(QStringLiteral("absent.yml"));
    // The order of the replacements does not matter: %OTHERKEY% does not contain %KEY% with its
    // leading percent sign.
    if (yaml != u"-") {
        yaml.replace(QStringLiteral("%CERT%"), m_pki.serverCert)
            .replace(QStringLiteral("%KEY%"), m_pki.serverKey)
            .replace(QStringLiteral("%OTHERKEY%"), m_pki.otherKey);
        path = writeConfig(QStringLiteral("refused.yml"), yaml);
    }
    const CliRun run =
        runCli({"serve", "--listen", "127.0.0.1:0", "--web.config.file", path}, m_devices);
    // The same code as for a wrong command line argument, as the chatty log level shows in the
    // last test.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // never said it listens
    QVERIFY2(run.err.contains(path.toUtf8()), run.err.constData());
    for (const QString &part : told)
        QVERIFY2(run.err.contains(part.toUtf8()), run.err.constData());
}

// The URLs stay placeholders because serve picks a free port for each row, known only once it
// listens. Rows expecting 403 send the right password, so the refusal can come from the client
// certificate alone.
void TestServe::tlsAndBasicAuth_data()
{
    QTest::addColumn<bool>("clientCertificates"); // the server requires them
    QTest::addColumn<QStringList>("arguments");   // to curl, with %URL% for the https base
    QTest::addColumn<int>("status");              // 0: no HTTP answer at all

    const QStringList ca = {"--cacert", m_pki.caCert};
    const QStringList alice = {"-u", "alice:right horse"};
    const QStringList client = {"--cert", m_pki.clientCert, "--key", m_pki.clientKey};
    QTest::newRow("right password") << false << ca + alice + QStringList{"%URL%/metrics"} << 200;
    QTest::newRow("right password, gzip")
        << false << ca + alice + QStringList{"--compressed", "%URL%/metrics"} << 200;
    QTest::newRow("wrong password")
        << false << ca + QStringList{"-u", "alice:wrong horse", "%URL%/metrics"} << 401;
    QTest::newRow("no password") << false << ca + QStringList{"%URL%/metrics"} << 401;
    QTest::newRow("unknown user") << false
                                  << ca + QStringList{"-u", "mallory:right horse", "%URL%/metrics"}
                                  << 401;
    QTest::newRow("health needs the password too")
        << false << ca + QStringList{"%URL%/-/healthy"} << 401;
    QTest::newRow("plain HTTP to the TLS port") << false << QStringList{"%HTTP%/metrics"} << 0;
    // Without --cacert curl knows only the authorities installed on the machine, not the one made
    // for this test, and gives up before sending the request.
    QTest::newRow("a server certificate nobody vouched for")
        << false << alice + QStringList{"%URL%/metrics"} << 0;
    // curl offers nothing newer than TLS 1.1 and the server does not accept that, so the handshake
    // fails and no status arrives.
    QTest::newRow("TLS 1.1 only") << false
                                  << ca + alice + QStringList{"--tls-max", "1.1", "%URL%/metrics"}
                                  << 0;
    QTest::newRow("client certificate given")
        << true << ca + alice + client + QStringList{"%URL%/metrics"} << 200;
    // The refusal is an HTTP answer, not a broken handshake: the connection is completed without a
    // certificate and then answered 403. A status of 0 here would be a change in behaviour.
    QTest::newRow("no client certificate")
        << true << ca + alice + QStringList{"%URL%/metrics"} << 403;
    QTest::newRow("a client certificate nobody signed")
        << true
        << ca + alice +
               QStringList{"--cert", m_pki.strangerCert, "--key", m_pki.strangerKey,
                           "%URL%/metrics"}
        << 403;
}

void TestServe::tlsAndBasicAuth()
{
    QFETCH(bool, clientCertificates);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QString yaml = QStringLiteral("tls_server_config:\n  cert_file: server.crt\n  key_file: "
                                  "server.key\n");
    // Must be appended before basic_auth_users: the indented keys belong to the section opened
    // last, which at this point is tls_server_config.
    if (clientCertificates)
        yaml += "  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n";
    yaml += "basic_auth_users:\n  alice: " + QString::fromUtf8(m_aliceHash) + "\n";
    // Relative paths are the configuration file's folder's, as for exporters.
    const QString config = writeConfig(QStringLiteral("web.yml"), yaml);
    QProcess serve;
    const QStringList listening =
        startServeWith(serve, m_devices, {"--listen", "127.0.0.1:0", "--web.config.file", config},
                       file(QStringLiteral("tls.log")));
    QCOMPARE(listening.size(), 1);
    const QString port = portOf(listening.first());
    // The port is known from here on. Arguments without a placeholder pass unchanged.
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("%URL%"), QStringLiteral("https://127.0.0.1:") + port);
        argument.replace(QStringLiteral("%HTTP%"), QStringLiteral("http://127.0.0.1:") + port);
    }
    const CurlResult result = curl(arguments);
    QCOMPARE(result.status, status);
    // The value 1 shows that the scrape got through to the simulated printer, beyond the login.
    // For the gzip row it also shows that curl could unpack the body.
    if (status == 200)
        QVERIFY(result.body.contains("odomira_printer_up{printer=\"Till\"} 1"));
    if (status == 401)
        QVERIFY2(result.headers.contains("WWW-Authenticate: Basic realm="),
                 result.headers.constData());
    // No password ever reaches the log.
    QVERIFY(!readAll(file(QStringLiteral("tls.log"))).contains("horse"));
    // Each row has its own serve, so each also checks that SIGTERM ends it with code 0 after
    // whatever the row did to it.
    QCOMPARE(stopWith(serve, SIGTERM), 0);
}

void TestServe::sighupReloadsBothFiles()
{
    // Running from the start but not yet in the device list, so its metrics can appear only
    // through the reload.
    PrinterSimProcess second(seededStateArguments(file("second.ini"), 1000));
    QVERIFY(second.port());
    // A list of its own, since this test rewrites it and m_devices serves the other tests.
    const QString devices = file(QStringLiteral("reloaded.ini"));
    QVERIFY(
        writeFile(devices, QStringLiteral("[Till]\nlink = %1\n").arg(m_printer->link()).toUtf8()));
    // Builds the whole file around one hash, so the rewrite below changes alice's password and
    // nothing else.
    const auto users = [](const QByteArray &hash) {
        return QStringLiteral("basic_auth_users:\n  alice: %1\n").arg(QString::fromUtf8(hash));
    };
    const QString config = writeConfig(QStringLiteral("reload.yml"), users(m_aliceHash));
    const QString log = file(QStringLiteral("reload.log"));
    QProcess serve;
    const QStringList listening = startServeWith(
        serve, devices, {"--listen", "127.0.0.1:0", "--web.config.file", config}, log);
    QCOMPARE(listening.size(), 1);
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/metrics").arg(portOf(listening.first()));
    const auto scrape = [&](const char *password) {
        return curl({"-u", QStringLiteral("alice:%1").arg(QLatin1String(password)), url});
    };
    QCOMPARE(scrape("right horse").status, 200);

    // A new password and a second printer, then SIGHUP: both taken, and serve runs on.
    QVERIFY(writeConfig(QStringLiteral("reload.yml"), users(testpki::bcryptHash("new horse"))) ==
            config);
    QVERIFY(writeFile(devices, QStringLiteral("[Till]\nlink = %1\n[Second]\nlink = %2\n")
                                   .arg(m_printer->link(), second.link())
                                   .toUtf8()));
    ::kill(pid_t(serve.processId()), SIGHUP);
    // The signal returns at once and the reload happens some time later, so the scrape is
    // repeated, with a new curl each time, until the new password is accepted or 20 s are over.
    QTRY_COMPARE_WITH_TIMEOUT(scrape("new horse").status, 200, 20000);
    // The new password replaces the old one and is not added beside it. This can be asked only
    // now, as before the reload the old one is still right.
    QCOMPARE(scrape("right horse").status, 401);
    QVERIFY(scrape("new horse").body.contains("odomira_printer_up{printer=\"Second\"} 1"));
    QCOMPARE(serve.state(), QProcess::Running);

    // A broken file is logged and the one in force stays.
    QVERIFY(!writeConfig(QStringLiteral("reload.yml"), QStringLiteral("basic_auth_users: [\n"))
                 .isEmpty());
    // Both files are broken for the same signal: the link has a made-up scheme and the time-out is
    // not a number.
    QVERIFY(writeFile(devices, "[Till]\nlink = nonsense://x\ntimeout_ms = many\n"));
    ::kill(pid_t(serve.processId()), SIGHUP);
    // The log is awaited before scraping, because the scrape below would succeed just as well
    // before serve had looked at the broken file.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains("msg=\"web configuration not taken"), 20000);
    QCOMPARE(scrape("new horse").status, 200);
    QCOMPARE(stopWith(serve, SIGTERM), 0);
}

void TestServe::sighupTakesNewTlsSettingsOnTheSameSocket()
{
    const QString tls = QStringLiteral("tls_server_config:\n  cert_file: server.crt\n"
                                       "  key_file: server.key\n");
    const QString config = writeConfig(QStringLiteral("rotate.yml"), tls);
    QProcess serve;
    const QStringList listening =
        startServeWith(serve, m_devices, {"--listen", "127.0.0.1:0", "--web.config.file", config},
                       file(QStringLiteral("rotate.log")));
    QCOMPARE(listening.size(), 1);
    const QString port = portOf(listening.first());
    // There are no basic_auth_users in this configuration, so no login is sent and the status
    // depends on the TLS settings alone.
    const QStringList https = {"--cacert", m_pki.caCert, "https://127.0.0.1:" + port + "/-/ready"};
    const QStringList http = {"http://127.0.0.1:" + port + "/-/ready"};
    QCOMPARE(curl(https).status, 200);

    // Client certificates required from now on: the old daemon hands the
    // socket over and finishes; a client without one is refused.
    QVERIFY(writeConfig(QStringLiteral("rotate.yml"),
                        tls + "  client_ca_file: ca.crt\n"
                              "  client_auth_type: RequireAndVerifyClientCert\n") == config);
    ::kill(pid_t(serve.processId()), SIGHUP);
    // Until the new settings are in force the same request still gets 200, so it is repeated until
    // the refusal shows.
    QTRY_COMPARE_WITH_TIMEOUT(curl(https).status, 403, 20000);
    // Shows that the 403 came from the missing certificate and that the port still serves those
    // who have one.
    QCOMPARE(curl(https + QStringList{"--cert", m_pki.clientCert, "--key", m_pki.clientKey}).status,
             200);

    // And back to plain HTTP on the same port.
    QVERIFY(writeConfig(QStringLiteral("rotate.yml"), QString()) == config);
    ::kill(pid_t(serve.processId()), SIGHUP);
    // The configuration is now empty, so there is no TLS section left. While the old settings
    // hold, plain HTTP to this port gives status 0, which the retry sits out.
    QTRY_COMPARE_WITH_TIMEOUT(curl(http).status, 200, 20000);
    QCOMPARE(curl(https).status, 0);
    // The process started at the top received both SIGHUPs and must still be there to end with
    // code 0, whatever was handed over in between.
    QCOMPARE(stopWith(serve, SIGTERM), 0);
}

// The order is what counts: the scrape starts, serve connects to the printer, SIGTERM is sent, and
// only then does the printer time out. The scrape must still be answered in full before serve
// exits.
void TestServe::sigtermAnswersTheScrapeInFlight()
{
    // A printer that takes the connection and never answers: the scrape is
    // in flight once serve has connected, and ends at the printer's time-out.
    QTcpServer silent;
    // Listening is enough for serve to connect. Nothing here reads or writes, so the 1000 ms
    // time-out set below is what ends the wait.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString devices = file(QStringLiteral("silent-devices.ini"));
    QVERIFY(writeFile(devices, QStringLiteral("[Silent]\nlink = socket://127.0.0.1:%1\n"
                                              "timeout_ms = 1000\n")
                                   .arg(silent.serverPort())
                                   .toUtf8()));
    QProcess serve;
    const QStringList listening = startServeWith(serve, devices, {"--listen", "127.0.0.1:0"},
                                                 file(QStringLiteral("drain.log")));
    QCOMPARE(listening.size(), 1);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(portOf(listening.first()));
    QProcess scrape;
    // Not the curl helper, which would block until the answer and leave no moment to send the
    // signal.
    scrape.start(QStringLiteral("curl"), {"-s", "--max-time", "60", base + "/metrics"});
    // serve's connection to the printer proves that it has taken the scrape and is working on it.
    // A signal sent earlier could arrive before there was anything in flight.
    QVERIFY(silent.waitForNewConnection(30000));
    ::kill(pid_t(serve.processId()), SIGTERM);
    QVERIFY(scrape.waitForFinished(60000));
    QCOMPARE(scrape.exitCode(), 0);
    // A printer that does not answer is reported as 0 in a normal answer, not as a failed scrape.
    QVERIFY(scrape.readAllStandardOutput().contains("odomira_printer_up{printer=\"Silent\"} 0"));
    // Once the scrape is answered nothing keeps serve alive, so it must end without a second
    // signal.
    QVERIFY(serve.waitForFinished(40000));
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
}

void TestServe::listensWhereItIsToldAndLogsInLogfmt()
{
    const QString log = file(QStringLiteral("listen.log"));
    // IPv6 loopback where this machine has it.
    QTcpServer ipv6Probe;
    // Binding to the address is the test of whether the machine has it. The probe is closed at
    // once, as only the outcome matters.
    const bool ipv6 = ipv6Probe.listen(QHostAddress::LocalHostIPv6, 0);
    ipv6Probe.close();
    QStringList arguments = {"--listen", "127.0.0.1:0", "--listen", ":0", "--log-level", "debug"};
    if (ipv6)
        arguments << "--listen"
                  << "[::1]:0";
    QProcess serve;
    const QStringList listening = startServeWith(serve, m_devices, arguments, log);
    // Lines are expected in the order of the --listen arguments, and the checks below pick them by
    // index.
    QCOMPARE(listening.size(), ipv6 ? 3 : 2);
    QVERIFY(listening[0].startsWith(u"listening on 127.0.0.1:"));
    // :PORT is every interface, as exporters take it; loopback is one of them.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^listening on :\\d+$")).match(listening[1]).hasMatch(),
        qPrintable(listening[1]));
    // The first two listeners both answer on IPv4 loopback, each on a port of its own.
    for (const QString &line : listening.first(2))
        QCOMPARE(curl({QStringLiteral("http://127.0.0.1:%1/-/ready").arg(portOf(line))}).status,
                 200);
    // Adds two requests to the two made above, which is why the log check further down counts 4
    // with IPv6 and 2 without.
    if (ipv6) {
        QVERIFY(listening[2].startsWith(u"listening on [::1]:"));
        // -g turns off curl's own reading of brackets as a range, which would otherwise trip over
        // the IPv6 address.
        QCOMPARE(curl({"-g", QStringLiteral("http://[::1]:%1/-/ready").arg(portOf(listening[2]))})
                     .status,
                 200);
        // Every interface is IPv6 too.
        QCOMPARE(curl({"-g", QStringLiteral("http://[::1]:%1/-/ready").arg(portOf(listening[1]))})
                     .status,
                 200);
    }
    // SIGINT must end serve as cleanly as SIGTERM does. The log is read only after the exit, when
    // it is complete.
    QCOMPARE(stopWith(serve, SIGINT), 0);

    // Trimming removes the final newline, which would otherwise leave an empty last element that
    // fails the pattern.
    const QList<QByteArray> lines = readAll(log).trimmed().split('\n');
    QVERIFY(lines.size() >= 3);
    // Time, level and message come first and in this order, then any number of key=value pairs. A
    // value is either free of blanks, as in msg=listening, or quoted with backslash escapes, as in
    // msg="two words".
    static const QRegularExpression logfmt(QStringLiteral(
        "^ts=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z level=(debug|info|warn|error) "
        "msg=(\\S+|\"([^\"\\\\]|\\\\.)*\")( [a-z_]+=(\\S+|\"([^\"\\\\]|\\\\.)*\"))*$"));
    for (const QByteArray &line : lines)
        QVERIFY2(logfmt.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY(lines.first().contains("msg=listening address=127.0.0.1:"));
    // At debug, each request answered: what, to whom, how long it took.
    QCOMPARE(readAll(log).count("level=debug msg=request method=GET path=/-/ready status=200 "
                                "seconds="),
             ipv6 ? 4 : 2);
    QVERIFY(readAll(log).contains(" client=127.0.0.1:"));

    // A level above info drops the listening lines; a wrong level is a usage error.
    QProcess quiet;
    // The listening line on standard output still comes at level warn, since scripts and this
    // helper wait for it. Only its copy in the log is dropped.
    QCOMPARE(startServeWith(quiet, m_devices, {"--listen", "127.0.0.1:0", "--log-level", "warn"},
                            file(QStringLiteral("quiet.log")))
                 .size(),
             1);
    QCOMPARE(stopWith(quiet, SIGTERM), 0);
    // Compared after the exit, so nothing written while stopping is missed either.
    QCOMPARE(readAll(file(QStringLiteral("quiet.log"))), QByteArray());
    const CliRun wrong = runCli({"serve", "--log-level", "chatty"}, m_devices);
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY(wrong.err.contains("--log-level is debug, info, warn or error"));
}

// A main without a GUI application, so the test needs no display, while QProcess and the retry
// macros still have an event loop.
QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
