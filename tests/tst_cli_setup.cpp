#include "device_file_writer.h"
#include "discovery.h"
#include "network_lab.h"
#include "network_range.h"
#include "printer_sim_process.h"
#include "virtual_printer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Setting a printer up: discover over real addresses, serial lines and device
// files, and discover --write on a device file, through the real odomira-cli.

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// `program arguments…` with ODOMIRA_DEVICES set; odomira-cli when program is empty.
Run runProgram(const QString &program, const QStringList &arguments, const QString &devices = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!devices.isEmpty())
        environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    process.setProcessEnvironment(environment);
    process.start(program.isEmpty() ? QStringLiteral(ODOMIRA_CLI_PATH) : program, arguments);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run runCli(const QStringList &arguments, const QString &devices = {})
{
    return runProgram({}, arguments, devices);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TCP peer that is no printer, or a printer whose answers the test writes:
// a thread with a plain socket, inside a network namespace when given one.
// `answer` gets everything received so far that it has not consumed and says
// what to send back, consuming what it answered.
class ScriptedServer
{
public:
    using Answer = std::function<QByteArray(QByteArray &pending)>;

    ScriptedServer(Answer answer, const QString &address = QStringLiteral("127.0.0.1"),
                   quint16 port = 0, const QString &netns = {})
        : m_answer(std::move(answer))
    {
        std::promise<quint16> listening;
        auto bound = listening.get_future();
        m_thread = std::thread([this, address, port, netns, &listening] {
            if (!netns.isEmpty() && !NetworkLab::enterNamespace(netns)) {
                listening.set_value(0);
                return;
            }
            listening.set_value(listenOn(address, port));
            if (m_listener >= 0)
                serve();
        });
        m_port = bound.get();
    }
    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    quint16 listenOn(const QString &address, quint16 port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
            ::listen(m_listener, 16) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return 0;
        }
        socklen_t size = sizeof where;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&where), &size);
        return ntohs(where.sin_port);
    }

    // One host at a time, as a printer serves them.
    void serve()
    {
        while (!m_stop) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int host = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (host < 0)
                continue;
            QByteArray pending;
            while (!m_stop) {
                pollfd peer{host, POLLIN, 0};
                if (::poll(&peer, 1, 20) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(host, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                pending.append(buffer, n);
                const QByteArray reply = m_answer(pending);
                if (!reply.isEmpty() && ::write(host, reply.constData(), size_t(reply.size())) < 0)
                    break;
            }
            ::close(host);
        }
    }

    Answer m_answer;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

ScriptedServer::Answer answersGarbage()
{
    return [](QByteArray &pending) {
        pending.clear();
        return QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    };
}

// The printer's end of a pseudo-terminal. The terminal's line settings are
// the host's (a pseudo-terminal shares them between its ends), so the printer
// hears the host only at `baud`; at any other rate it answers noise, as a
// real printer at another rate would.
class PtyPrinter
{
public:
    explicit PtyPrinter(speed_t baud) : m_baud(baud)
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
        m_thread = std::thread([this] { run(); });
    }
    ~PtyPrinter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    QString path() const { return m_path; }

private:
    bool atRightRate() const
    {
        termios settings{};
        return ::tcgetattr(m_master, &settings) == 0 && cfgetispeed(&settings) == m_baud;
    }

    void run()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd entry{m_master, POLLIN, 0};
            ::poll(&entry, 1, 2);
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            QByteArray out;
            if (n > 0 && atRightRate())
                m_printer.receive(QByteArrayView(buffer, n));
            else if (n > 0)
                out = hex("fe80ff00fe");
            m_printer.advance();
            out += m_printer.takeOutput();
            if (!out.isEmpty() && ::write(m_master, out.constData(), size_t(out.size())) < 0)
                return;
        }
    }

    speed_t m_baud;
    VirtualPrinter m_printer;
    int m_master = -1;
    int m_slave = -1; // held so that the terminal stays up between the host's opens
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QJsonArray jsonArray(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).array();
}

QList<int> integers(const QJsonArray &array)
{
    QList<int> values;
    for (const QJsonValue &value : array)
        values << value.toInt();
    return values;
}

const QList<int> kEighteen = {10,  11,  20,  21,  40,  41,  50,  60,  70,
                              138, 139, 148, 149, 168, 169, 178, 188, 198};

std::optional<LinkAddress> linkOf(const QString &uri)
{
    QString ignored;
    return parseLinkUri(uri, &ignored);
}

FoundPrinter found(const QString &uri)
{
    return FoundPrinter{Candidate{linkOf(uri).value_or(LinkAddress{}), uri}, {}};
}

} // namespace

class TestCliSetup : public QObject
{
    Q_OBJECT

private slots:
    void networkRanges_data();
    void networkRanges();
    void newGroupsOnlyForNewLinks();
    void writeKeepsTheFileByteForByte_data();
    void writeKeepsTheFileByteForByte();
    void writeRefusesWhatWouldNotReadBack();
    void writeFailureLeavesTheFileAndStillPrints();
    void discoverUsageErrors_data();
    void discoverUsageErrors();

    void discoverOverNetworkNamespaces();
    void serialPrinterIsFoundAtItsRate();
};

void TestCliSetup::networkRanges_data()
{
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<int>("count"); // -1: refused
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("reason");

    QTest::newRow("slash29HasSixHosts") << QStringList{"10.0.0.0/29"} << 6 << "10.0.0.1"
                                        << "";
    QTest::newRow("bareAddressIsOne") << QStringList{"10.0.0.7"} << 1 << "10.0.0.7"
                                      << "";
    QTest::newRow("slash31KeepsBoth") << QStringList{"10.0.0.0/31"} << 2 << "10.0.0.0"
                                      << "";
    QTest::newRow("slash22IsTheLargest") << QStringList{"10.0.0.0/22"} << 1022 << "10.0.0.1"
                                         << "";
    QTest::newRow("overlapCountsOnce") << QStringList{"10.0.0.0/30", "10.0.0.2"} << 2 << "10.0.0.1"
                                       << "";
    QTest::newRow("slash21IsTooLarge") << QStringList{"10.0.0.0/21"} << -1 << ""
                                       << "at most 1024";
    QTest::newRow("tooLargeInAll")
        << QStringList{"10.0.0.0/23", "10.0.2.0/23", "10.9.9.9"} << -1 << ""
        << "at most 1024";
    QTest::newRow("hostBitsSet") << QStringList{"10.0.0.5/29"} << -1 << ""
                                 << "10.0.0.0/29";
    QTest::newRow("prefixOutOfRange") << QStringList{"10.0.0.0/33"} << -1 << ""
                                      << "0 to 32";
    QTest::newRow("prefixNotANumber") << QStringList{"10.0.0.0/+8"} << -1 << ""
                                      << "0 to 32";
    QTest::newRow("notAnAddress") << QStringList{"shop.example/24"} << -1 << ""
                                  << "IPv4";
    QTest::newRow("ipv6IsRefused") << QStringList{"fd00::/120"} << -1 << ""
                                   << "IPv4";
}

void TestCliSetup::networkRanges()
{
    QFETCH(QStringList, ranges);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, reason);
    QString error;
    const auto addresses = scanAddresses(ranges, &error);
    if (count < 0) {
        QVERIFY(!addresses);
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    QVERIFY2(addresses, qPrintable(error));
    QCOMPARE(addresses->size(), count);
    QCOMPARE(addresses->first().toString(), first);
}

void TestCliSetup::newGroupsOnlyForNewLinks()
{
    const QList<ExistingDevice> existing = {
        {"Till1", linkOf("socket://10.0.0.2:9100")},
        {"printer-10.0.0.4", linkOf("socket://10.0.0.9")},
        {"Serial", linkOf("serial:/dev/ttyUSB0?baud=9600")},
    };
    const QList<FoundPrinter> printers = {
        found("socket://10.0.0.2"), found("socket://10.0.0.3:9101"), found("socket://10.0.0.4"),
        found("serial:/dev/ttyUSB0?baud=19200"), found("file:/dev/usb/lp0")};
    const QList<NewDeviceEntry> entries =
        newDeviceEntries(printers, existing, QDateTime(QDate(2027, 1, 2), QTime(9, 30), Qt::UTC));
    QStringList names;
    for (const NewDeviceEntry &entry : entries)
        names << entry.name + u'=' + entry.uri;
    // socket://h and socket://h:9100 are one printer, as is one serial port
    // at two rates; a name the file has in another case gets a suffix.
    QCOMPARE(names, (QStringList{"Printer-10.0.0.3-9101=socket://10.0.0.3:9101",
                                 "Printer-10.0.0.4-2=socket://10.0.0.4",
                                 "Printer-lp0=file:/dev/usb/lp0"}));
    QVERIFY(entries.first().comment.startsWith(
        "Found by odomira-cli discover on 2027-01-02 09:30 UTC"));
}

void TestCliSetup::writeKeepsTheFileByteForByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("newline");

    QTest::newRow("commentsAndOddKeyOrder")
        << QByteArray("; the shop's printers\n[Till1]\ntimeout_ms = 500\n; keep it\nlink = "
                      "socket://10.0.0.9\n\n# old style comment\n")
        << QByteArray("\n");
    QTest::newRow("crlfWithoutAFinalLineEnd")
        << QByteArray("[Till1]\r\nlink = socket://10.0.0.9\r\ncutter = false")
        << QByteArray("\r\n");
    QTest::newRow("noFileYet") << QByteArray() << QByteArray("\n");
}

void TestCliSetup::writeKeepsTheFileByteForByte()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, newline);
    QTemporaryDir dir;
    const QString path = dir.filePath("conf/devices.ini");
    if (!before.isEmpty()) {
        QVERIFY(QDir().mkpath(dir.filePath("conf")));
        QVERIFY(writeFile(path, before));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    const QList<NewDeviceEntry> entries = {
        {"Printer-10.0.0.2", "socket://10.0.0.2", "found, once"},
        {"Quoted", "\"virtual:?counters=20,21\"", "a link with a comma and quotes"}};
    QCOMPARE(addDeviceEntries(path, entries), QString());

    const QByteArray after = readFile(path);
    QVERIFY(after.startsWith(before));
    QVERIFY(after.mid(before.size())
                .contains("; found, once" + newline + "[Printer-10.0.0.2]" + newline +
                          "link = socket://10.0.0.2" + newline));
    if (!before.isEmpty())
        QCOMPARE(QFileInfo(path).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The service reads both back as written.
    const DeviceLookup first = lookUpDevice("printer-10.0.0.2", path);
    QVERIFY2(first.config, qPrintable(first.error));
    QCOMPARE(first.config->link.host, "10.0.0.2");
    const DeviceLookup second = lookUpDevice("Quoted", path);
    QVERIFY(!second.config); // the quotes belong to the value: not a URI
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.value("Quoted/link").toString(), "\"virtual:?counters=20,21\"");
    QVERIFY(!QDir(dir.filePath("conf")).entryList(QDir::Files).join(' ').contains(".ini."));
}

void TestCliSetup::writeRefusesWhatWouldNotReadBack()
{
    QTemporaryDir dir;
    // A quote opened on the last line would swallow every group after it.
    const QString open = dir.filePath("open.ini");
    const QByteArray dangling = "[Till1]\nlink = \"socket://10.0.0.9\n";
    QVERIFY(writeFile(open, dangling));
    const QString why = addDeviceEntries(open, {{"Printer-x", "socket://10.0.0.2", "found"}});
    QVERIFY2(why.contains("would not read back"), qPrintable(why));
    QCOMPARE(readFile(open), dangling);
}

// A device file that may not be written: discover still says what it found,
// --write fails with the reason, and the file is as it was.
void TestCliSetup::writeFailureLeavesTheFileAndStillPrints()
{
    PrinterSimProcess sim;
    QVERIFY(sim.isListening());
    QTemporaryDir dir;
    const QString devices = dir.filePath("devices.ini");
    const QByteArray before = "[Till1]\nlink = socket://10.0.0.9\n";
    QVERIFY(writeFile(devices, before));
    QStringList wrapper;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("root writes anywhere; setpriv runs the program as another user");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        QVERIFY(QFile::setPermissions(devices,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        wrapper = {"--reuid=65534", "--regid=65534", "--clear-groups", ODOMIRA_CLI_PATH};
    } else {
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    const QStringList discover = {
        "discover", "--network", "127.0.0.1", "--port", QString::number(sim.port()),
        "--write",  "--devices", devices};
    const Run run =
        wrapper.isEmpty() ? runCli(discover) : runProgram("setpriv", wrapper + discover);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.startsWith("socket://127.0.0.1:" + QByteArray::number(sim.port()) + "\n"),
             run.out.constData());
    QVERIFY2(run.err.contains("nothing written: cannot write " + devices.toUtf8()),
             run.err.constData());
    QCOMPARE(readFile(devices), before);
}

void TestCliSetup::discoverUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("badRange") << QStringList{"discover", "--network", "10.0.0/24"} << "IPv4";
    QTest::newRow("tooLarge") << QStringList{"discover", "--network", "10.0.0.0/16"}
                              << "at most 1024";
    QTest::newRow("portOutOfRange")
        << QStringList{"discover", "--network", "10.0.0.1", "--port", "65536"} << "--port is 1";
    QTest::newRow("portZero") << QStringList{"discover", "--network", "10.0.0.1", "--port", "0"}
                              << "--port is 1";
    QTest::newRow("csvIsForRead") << QStringList{"discover", "--format", "csv"} << "text or json";
    QTest::newRow("writeIsForDiscover") << QStringList{"read", "--write"} << "--write";
}

void TestCliSetup::discoverUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

// Three printers with their own addresses, a server that answers garbage on
// the printer port, an address with nobody behind it, and the scanning host
// at .1: discover finds exactly the three, says why the fourth is none, and
// --write adds exactly three groups.
void TestCliSetup::discoverOverNetworkNamespaces()
{
    if (!NetworkLab::available())
        QSKIP("network namespaces need root and the ip tool");
    NetworkLab lab(4);
    QVERIFY2(lab.isReady(), qPrintable(lab.error()));
    for (int i = 0; i < 3; ++i)
        QVERIFY(lab.startPrinterSim(i, 9100,
                                    {"--counters", i == 1 ? "20,21,50" : "20,21,40,41,50,70"}));
    ScriptedServer garbage(answersGarbage(), lab.deviceAddress(3), 9100, lab.deviceNamespace(3));
    QVERIFY(garbage.port() == 9100);

    QTemporaryDir dir;
    const QString devices = dir.filePath("devices.ini");
    const QByteArray before =
        "; printers of the north shop\n[Office]\nlink = socket://10.19.0.200\n";
    QVERIFY(writeFile(devices, before));

    const QString cli = QStringLiteral(ODOMIRA_CLI_PATH);
    const QStringList discover = {"discover", "--network", "10.19.0.0/29", "--format",
                                  "json",     "--write",   "--devices",    devices};
    const Run run = runProgram(NetworkLab::ipTool(),
                               NetworkLab::inNamespace(lab.hostNamespace(), cli, discover));
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QJsonArray printers = jsonArray(run.out);
    QCOMPARE(printers.size(), 3);
    const QList<QList<int>> counters = {{20, 21, 40, 41, 50, 70, 148, 149, 168, 169, 178, 198},
                                        {20, 21, 50, 148, 149, 178},
                                        {20, 21, 40, 41, 50, 70, 148, 149, 168, 169, 178, 198}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject printer = printers.at(i).toObject();
        QCOMPARE(printer.value("link").toString(), "socket://" + lab.deviceAddress(i));
        QCOMPARE(integers(printer.value("counters").toArray()), counters.at(i));
        QVERIFY(printer.value("in_order_status").toBool());
        QCOMPARE(printer.value("state").toObject().value("paper").toString(), "present");
        QVERIFY(printer.value("round_trip_seconds").toDouble() > 0);
        QVERIFY(printer.contains("serial") && printer.contains("maker"));
    }
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains("socket://10.19.0.5: not a printer: answered real-time status (10 04 "
                          "01) with 47 bytes (48 54 54 50"),
             qPrintable(err));
    QVERIFY2(!err.contains("10.19.0.6") && !err.contains("10.19.0.1:"), qPrintable(err));

    // Exactly three groups, after the file as it was.
    const QByteArray after = readFile(devices);
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.count("\n["), 4);
    QSettings written(devices, QSettings::IniFormat);
    QCOMPARE(written.childGroups().size(), 4);
    // Found again: nothing more to add, and the file is left alone.
    const Run again = runProgram(NetworkLab::ipTool(),
                                 NetworkLab::inNamespace(lab.hostNamespace(), cli, discover));
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.contains("names every printer found already"), again.err.constData());
    QCOMPARE(readFile(devices), after);

}

void TestCliSetup::serialPrinterIsFoundAtItsRate()
{
    PtyPrinter printer(B19200);
    QVERIFY(!printer.path().isEmpty());
    DiscoverySearch search;
    search.serialPorts = {printer.path()};
    search.answerTimeoutMs = 300;
    const Discovery discovery = discover(search);
    QCOMPARE(discovery.printers.size(), 1);
    QCOMPARE(discovery.printers.first().link.uri,
             QStringLiteral("serial:%1?baud=19200").arg(printer.path()));
    QCOMPARE(discovery.printers.first().details.counters.size(), 18);
    QVERIFY(discovery.others.isEmpty());

    // At no usual rate: the port is named with what it answered at each.
    PtyPrinter odd(B4800);
    search.serialPorts = {odd.path()};
    const Discovery none = discover(search);
    QVERIFY(none.printers.isEmpty());
    QCOMPARE(none.others.size(), 1);
    QVERIFY2(none.others.first().why.contains("at 115200 baud answered real-time status (10 04 01) "
                                              "with 5 bytes (fe 80 ff 00 fe"),
             qPrintable(none.others.first().why));
}

QTEST_GUILESS_MAIN(TestCliSetup)
#include "tst_cli_setup.moc"
