/*
 * Puts discovery, device-file writing and doctor through their paces against simulated, scripted
 * and pseudo-terminal peers, then checks exit codes, both output streams and the bytes left in the
 * device file. A typical test brings up a peer, writes a device file into a temporary directory,
 * runs the program to its end and only then compares. Some tests call the library functions in
 * this process instead, where structured results can be inspected. The scripted peers run on
 * threads of their own, which start in the constructor and are stopped and joined in the
 * destructor, so a peer must stay in scope for as long as the program under test runs. Peers,
 * directories and device files are made anew in each test that needs them.
 */
#include "device_file_writer.h"
#include "discovery.h"
#include "network_lab.h"
#include "network_range.h"
#include "printer_sim_process.h"
#include "virtual_printer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Setting a printer up: discover over real addresses, serial lines and device
// files, discover --write on a device file, and doctor on every failure a
// technician meets, each through the real odomira-cli.

namespace {

// fromHex() skips characters that are not hex digits instead of failing, so a typing slip in a
// literal gives a shorter or different byte string, not an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// What one finished program left behind. The default exit code of -1 stands for a run that timed
// out, did not start or crashed; the tests expect 0, 1 or 2, so such a run cannot pass for a real
// result.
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
    // With no devices given, the inherited environment is passed on as it is, including an
    // ODOMIRA_DEVICES that the caller of the tests may have set.
    if (!devices.isEmpty())
        environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    process.setProcessEnvironment(environment);
    process.start(program.isEmpty() ? QStringLiteral(ODOMIRA_CLI_PATH) : program, arguments);
    // Gives the program end of file on its standard input, so that a program reading from it does
    // not sit there until the timeout.
    process.closeWriteChannel();
    Run run;
    // False after 60 seconds, and also when the program could not be started. The second wait
    // collects the killed process, and the Run goes back with -1 and no output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run runCli(const QStringList &arguments, const QString &devices = {})
{
    return runProgram({}, arguments, devices);
}

// Opening with WriteOnly truncates, so old content does not survive. The directory must exist
// already, since QFile creates none; a failed open or a short write gives false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file. The tests therefore
// compare the result with non-empty content, which a missing file cannot match.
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

    // Returns only after the thread has reported its port, so port() is final from then on. Port 0
    // asks for a free one; a port() of 0 afterwards means that the namespace could not be entered
    // or the address could not be bound.
    ScriptedServer(Answer answer, const QString &address = QStringLiteral("127.0.0.1"),
                   quint16 port = 0, const QString &netns = {})
        : m_answer(std::move(answer))
    {
        std::promise<quint16> listening;
        auto bound = listening.get_future();
        m_thread = std::thread([this, address, port, netns, &listening] {
            // On Linux a network namespace belongs to a thread, not to the whole process. It is
            // entered here, before the socket is made, so that the listener lives in that
            // namespace while the test's main thread stays where it was.
            if (!netns.isEmpty() && !NetworkLab::enterNamespace(netns)) {
                listening.set_value(0);
                return;
            }
            // The port is handed over after listen(), so a client may connect at once: the kernel
            // queues the connection even if serve() has not reached its first accept.
            listening.set_value(listenOn(address, port));
            if (m_listener >= 0)
                serve();
        });
        m_port = bound.get();
    }
    ~ScriptedServer()
    {
        // Both loops of serve() look at this flag between polls of at most 20 ms. The join comes
        // before the close because the thread uses m_listener until it ends.
        m_stop = true;
        m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    // Returns the bound port in host byte order, or 0 with m_listener back at -1, which tells the
    // thread not to serve and the destructor not to close.
    quint16 listenOn(const QString &address, quint16 port)
    {
        // Close-on-exec keeps the listener out of the programs the tests start. An inherited copy
        // would hold the port open after this server is gone.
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
        // When port 0 was asked for, the kernel chose the number, and only getsockname() can tell
        // which one.
        socklen_t size = sizeof where;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&where), &size);
        return ntohs(where.sin_port);
    }

    // One host at a time, as a printer serves them.
    void serve()
    {
        while (!m_stop) {
            // A bounded poll instead of a blocking accept: without it the destructor would wait in
            // join() for a host that may never come.
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int host = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (host < 0)
                continue;
            // Starts empty for each connection, so half a command left by one host is not taken
            // for the beginning of the next host's.
            QByteArray pending;
            while (!m_stop) {
                pollfd peer{host, POLLIN, 0};
                if (::poll(&peer, 1, 20) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(host, buffer, sizeof buffer);
                // Zero means that the host closed its end, a negative value that the read failed.
                // Either way the server goes back to accepting.
                if (n <= 0)
                    break;
                pending.append(buffer, n);
                // TCP may split a command or join several, so the answer function is shown all
                // that is still unconsumed. What it leaves in pending is offered again together
                // with the next bytes.
                const QByteArray reply = m_answer(pending);
                // An empty reply sends nothing and keeps the connection open, which is how a
                // silent peer is played.
                if (!reply.isEmpty() && ::write(host, reply.constData(), size_t(reply.size())) < 0)
                    break;
            }
            ::close(host);
        }
    }

    Answer m_answer;
    int m_listener = -1;
    quint16 m_port = 0;
    // Set by the thread that destroys the server and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Whatever arrives, each read is answered with the same 47 bytes: 26 for the status line, 19 for
// the header and 2 for the blank line, line ends included. They begin with 48 54 54 50, the bytes
// the tests look for in the messages of discover and doctor.
ScriptedServer::Answer answersGarbage()
{
    return [](QByteArray &pending) {
        pending.clear();
        return QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    };
}

// Swallows what it is sent and returns nothing. The connection itself succeeds and stays open, so
// the host can learn of the silence only through its own timeout.
ScriptedServer::Answer answersNothing()
{
    return [](QByteArray &pending) {
        pending.clear();
        return QByteArray();
    };
}

// A printer off line with an error (a cutter jam): real-time status as the
// status table says, transmit status as a printer with paper, no counters.
ScriptedServer::Answer offLineWithAnError()
{
    return [](QByteArray &pending) {
        QByteArray reply;
        while (!pending.isEmpty()) {
            // The third byte selects the status. Kind 1 gets 1a, which is 12 plus the bit 08; kind
            // 2 gets 52, which is 12 plus the bit 40; other kinds get the plain 12 of a healthy
            // printer.
            if (pending.startsWith(hex("1004")) && pending.size() >= 3) {
                const char which = pending.at(2);
                reply += which == 1 ? '\x1a' : which == 2 ? '\x52' : '\x12';
                pending.remove(0, 3);
            } else if (pending.startsWith(hex("1d72")) && pending.size() >= 3) {
                // Appended as a char, so the zero byte really goes into the reply; as a C string
                // it would count as empty.
                reply += '\x00';
                pending.remove(0, 3);
            } else if (pending.startsWith(hex("1d6732")) && pending.size() >= 6) {
                // A counter request is taken whole, all six bytes, and gets no reply, so the host
                // sees a printer without counters.
                pending.remove(0, 6);
            } else if (pending.startsWith(hex("1b40"))) {
                pending.remove(0, 2);
            } else if (pending.size() < 6) {
                // Fewer than six bytes may be the start of a longer command, so they wait for the
                // next read. For example 1d 67 32 00 matches no complete command above and is kept
                // until its last two bytes arrive.
                break;
            } else {
                // An unknown byte is dropped and the search goes on at the next one. Given 1d 49
                // 42 1d 72 01 1d 49 43, three bytes are dropped, 1d 72 01 is answered with 00, and
                // 1d 49 43 stays behind as a possible beginning.
                pending.remove(0, 1);
            }
        }
        return reply;
    };
}

// Real-time status answered, then an endless stream of bytes.
ScriptedServer::Answer floods()
{
    return [](QByteArray &pending) {
        // Only a lone 10 04 01 gets the healthy 12; each other read is answered with 256 KiB of
        // 37. Nothing is remembered between calls, so a later lone 10 04 01 gets 12 again.
        const bool first = pending.startsWith(hex("100401")) && pending.size() == 3;
        pending.clear();
        return first ? QByteArray(1, '\x12') : QByteArray(256 * 1024, '\x37');
    };
}

// The printer's end of a pseudo-terminal. The terminal's line settings are
// the host's (a pseudo-terminal shares them between its ends), so the printer
// hears the host only at `baud`; at any other rate it answers noise, as a
// real printer at another rate would. B0: it hears the host at any rate, as
// a USB printer device does.
class PtyPrinter
{
public:
    explicit PtyPrinter(speed_t baud) : m_baud(baud)
    {
        // Raw mode passes bytes through untouched. A terminal's usual settings would echo them,
        // translate line ends and act on control characters, which the binary protocol is full of.
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        // On failure no thread is started and path() stays empty, which a test can check for.
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
        m_thread = std::thread([this] { run(); });
    }
    ~PtyPrinter()
    {
        m_stop = true;
        // There is no thread to join when openpty() failed. Otherwise it must have ended before
        // the descriptors are closed, because run() reads and writes m_master.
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
        if (m_baud == B0)
            return true; // a device file, which has no rate
        // Asking the printer's end gives the rate the host has set on its own end. If the settings
        // cannot be read, the rate counts as wrong.
        termios settings{};
        return ::tcgetattr(m_master, &settings) == 0 && cfgetispeed(&settings) == m_baud;
    }

    void run()
    {
        char buffer[4096];
        while (!m_stop) {
            // The result of the poll does not matter: it only paces the loop. The read below does
            // not block and gives a negative count when nothing has come, and the virtual printer
            // is still advanced at least every few milliseconds.
            pollfd entry{m_master, POLLIN, 0};
            ::poll(&entry, 1, 2);
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            QByteArray out;
            if (n > 0 && atRightRate())
                m_printer.receive(QByteArrayView(buffer, n));
            else if (n > 0)
                out = hex("fe80ff00fe");
            // At a wrong rate the printer has not been given the bytes, so what goes out is the
            // five bytes of noise for each read, plus anything the printer still had to send.
            m_printer.advance();
            out += m_printer.takeOutput();
            if (!out.isEmpty() && ::write(m_master, out.constData(), size_t(out.size())) < 0)
                return;
        }
    }

    speed_t m_baud;
    // Touched only by run() on the printer's thread, so it needs no lock.
    VirtualPrinter m_printer;
    // Both ends start at -1 so that the destructor closes only what openpty() really opened.
    int m_master = -1;
    int m_slave = -1; // held so that the terminal stays up between the host's opens
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Text that is not JSON, or whose top level is not an array, gives an empty array. The caller's
// check of the size then fails instead of the parse.
QJsonArray jsonArray(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).array();
}

// Empty for broken JSON and for an array at the top level, so a test that expects content has to
// find it there before trusting a comparison with an absent value.
QJsonObject jsonObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// toInt() turns a value that is not a whole number into 0, which then shows up as a difference in
// the comparison with the expected list.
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

// The details stay empty, with neither model nor serial number, so the name proposed for such a
// printer can come only from its link.
FoundPrinter found(const QString &uri)
{
    return FoundPrinter{Candidate{linkOf(uri).value_or(LinkAddress{}), uri}, {}};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is no
// test: it fills the table from which the test of the same name is run once per row.
class TestCliSetup : public QObject
{
    Q_OBJECT

private slots:
    void networkRanges_data();
    void networkRanges();
    void newGroupsOnlyForNewLinks();
    void writeKeepsTheFileByteForByte_data();
    void writeKeepsTheFileByteForByte();
    void writeKeepsALinkedDeviceFileALink();
    void writeRefusesWhatWouldNotReadBack();
    void writeFailureLeavesTheFileAndStillPrints();
    void writeWithNothingFoundCreatesNoFile();
    void discoverUsageErrors_data();
    void discoverUsageErrors();

    void discoverFindsExactlyThePrinters_data();
    void discoverFindsExactlyThePrinters();
    void printerBusyWithAnotherHostIsNamed();
    void serialPrinterIsFoundAtItsRate();
    void usbPrinterIsFoundOnItsDevice();
    void doctor_data();
    void doctor();
    void doctorVerboseShowsEveryExchange();
    void doctorNamesTheBaudRateThatAnswers();
};

void TestCliSetup::networkRanges_data()
{
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<int>("count"); // -1: refused
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("reason");

    // A /29 holds 8 addresses; without the network and the broadcast address 6 are left, beginning
    // at .1.
    QTest::newRow("slash29HasSixHosts") << QStringList{"10.0.0.0/29"} << 6 << "10.0.0.1"
                                        << "";
    QTest::newRow("bareAddressIsOne") << QStringList{"10.0.0.7"} << 1 << "10.0.0.7"
                                      << "";
    // A /31 has just two addresses and neither is set apart as network or broadcast address, so
    // both are scanned and the first is .0 itself.
    QTest::newRow("slash31KeepsBoth") << QStringList{"10.0.0.0/31"} << 2 << "10.0.0.0"
                                      << "";
    // A /22 covers 1024 addresses, exactly the limit, of which 1022 are hosts.
    QTest::newRow("slash22IsTheLargest") << QStringList{"10.0.0.0/22"} << 1022 << "10.0.0.1"
                                         << "";
    // The /30 gives .1 and .2; naming .2 once more must not make it three.
    QTest::newRow("overlapCountsOnce") << QStringList{"10.0.0.0/30", "10.0.0.2"} << 2 << "10.0.0.1"
                                       << "";
    QTest::newRow("slash21IsTooLarge") << QStringList{"10.0.0.0/21"} << -1 << ""
                                       << "at most 1024";
    // Shows that the limit is held against whole blocks and not against hosts: 512 + 512 + 1 =
    // 1025 is over 1024, although only 510 + 510 + 1 = 1021 addresses would be scanned.
    QTest::newRow("tooLargeInAll")
        << QStringList{"10.0.0.0/23", "10.0.2.0/23", "10.9.9.9"} << -1 << ""
        << "at most 1024";
    // With 29 bits of prefix, .5 lies in the block that begins at .0. The message has to name that
    // block, so that the user can copy it.
    QTest::newRow("hostBitsSet") << QStringList{"10.0.0.5/29"} << -1 << ""
                                 << "10.0.0.0/29";
    QTest::newRow("prefixOutOfRange") << QStringList{"10.0.0.0/33"} << -1 << ""
                                      << "0 to 32";
    // A number parser may well accept a leading plus sign, so this row makes sure that the prefix
    // is held to digits.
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
    // In a row that is refused only the message counts. The test must return here, since there is
    // no list to look into.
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
    // Of these five, the first and the fourth are known already. The third needs a suffix because
    // its name is taken, the port 9101 becomes part of a name, and the USB device is named after
    // the last part of its path.
    const QList<FoundPrinter> printers = {
        found("socket://10.0.0.2"), found("socket://10.0.0.3:9101"), found("socket://10.0.0.4"),
        found("serial:/dev/ttyUSB0?baud=19200"), found("file:/dev/usb/lp0")};
    // A fixed time in UTC makes the date in the comment the same on any machine.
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

    // Comments, blank lines and a key before the link are what a rewrite through QSettings would
    // not keep, as it drops comments.
    QTest::newRow("commentsAndOddKeyOrder")
        << QByteArray("; the shop's printers\n[Till1]\ntimeout_ms = 500\n; keep it\nlink = "
                      "socket://10.0.0.9\n\n# old style comment\n")
        << QByteArray("\n");
    // The last line has no line end. The writer has to add one before the first new group, or the
    // group's lines would run on from cutter = false, and it has to use the line ends the file
    // already has.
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
    // For the row without a file neither the file nor its directory is made, so addDeviceEntries()
    // has to create both.
    if (!before.isEmpty()) {
        QVERIFY(QDir().mkpath(dir.filePath("conf")));
        QVERIFY(writeFile(path, before));
        // Narrower than usual permissions, so that the check below notices if a rewritten file
        // falls back to the defaults.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    const QList<NewDeviceEntry> entries = {
        {"Printer-10.0.0.2", "socket://10.0.0.2", "found, once"},
        {"Quoted", "\"virtual:?counters=20,21\"", "a link with a comma and quotes"}};
    // The function returns the reason for a failure; an empty string is success.
    QCOMPARE(addDeviceEntries(path, entries), QString());

    const QByteArray after = readFile(path);
    // The old content must be an unchanged prefix of the new. What follows it is looked at
    // separately.
    QVERIFY(after.startsWith(before));
    QVERIFY(after.mid(before.size())
                .contains("; found, once" + newline + "[Printer-10.0.0.2]" + newline +
                          "link = socket://10.0.0.2" + newline));
    // On Unix, Qt reports the rights of the current user besides those of the owner, so the
    // expected set holds both pairs although only the owner's were set.
    if (!before.isEmpty())
        QCOMPARE(QFileInfo(path).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The service reads both back as written.
    const DeviceLookup first = lookUpDevice("printer-10.0.0.2", path);
    QVERIFY2(first.config, qPrintable(first.error));
    QCOMPARE(first.config->link.host, "10.0.0.2");
    const DeviceLookup second = lookUpDevice("Quoted", path);
    QVERIFY(!second.config); // the quotes belong to the value: not a URI
    // QSettings strips plain quotes and splits an unquoted value at its commas. Getting the text
    // back with its quotes and in one piece shows that the writer escaped it.
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.value("Quoted/link").toString(), "\"virtual:?counters=20,21\"");
    // Looks for leftovers named after the device file with something appended, as a temporary file
    // for an atomic replacement would be.
    QVERIFY(!QDir(dir.filePath("conf")).entryList(QDir::Files).join(' ').contains(".ini."));
}

// A device file kept as a link to a shared copy stays a link; the copy gets
// the new group, and no temporary file is left beside it.
void TestCliSetup::writeKeepsALinkedDeviceFileALink()
{
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared.ini");
    const QString link = dir.filePath("devices.ini");
    QVERIFY(writeFile(shared, "[Till1]\nlink = socket://10.0.0.9\n"));
    QVERIFY(QFile::link(shared, link));
    QCOMPARE(addDeviceEntries(link, {{"Printer-x", "socket://10.0.0.2", "found"}}), QString());
    QVERIFY(QFileInfo(link).isSymLink());
    // Read through the shared file's own path, not through the link: a writer that replaced the
    // link with a new file would leave this one unchanged.
    QVERIFY(readFile(shared).contains("[Printer-x]\nlink = socket://10.0.0.2\n"));
    // The listing is sorted and must hold exactly these two names, so a forgotten temporary file
    // would appear as a third.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System),
             (QStringList{"devices.ini", "shared.ini"}));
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
    // The refusal must leave no trace: the file still has the same bytes, dangling quote included.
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
    // Permission bits do not stop root, so as root the program is run as user 65534 instead.
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("root writes anywhere; setpriv runs the program as another user");
        // Others may enter and list the directory but not create anything in it. The program can
        // therefore read the device file yet has no way to put a new version in place.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        QVERIFY(QFile::setPermissions(devices,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // The supplementary groups are cleared too, as they would otherwise be inherited from root
        // and might grant access.
        wrapper = {"--reuid=65534", "--regid=65534", "--clear-groups", ODOMIRA_CLI_PATH};
    } else {
        // The file itself stays writable for its owner. The failure expected below rests on the
        // writer having to create a file in this directory.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    const QStringList discover = {
        "discover", "--network", "127.0.0.1", "--port", QString::number(sim.port()),
        "--write",  "--devices", devices};
    const Run run =
        wrapper.isEmpty() ? runCli(discover) : runProgram("setpriv", wrapper + discover);
    // Must come before the checks, since a failed one returns from the test at once. Without write
    // permission on it QTemporaryDir could not remove the directory.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The search succeeded, but the exit code reports the write that did not. The printers still
    // go to standard output and the reason to standard error.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.startsWith("socket://127.0.0.1:" + QByteArray::number(sim.port()) + "\n"),
             run.out.constData());
    QVERIFY2(run.err.contains("nothing written: cannot write " + devices.toUtf8()),
             run.err.constData());
    QCOMPARE(readFile(devices), before);
}

// Nothing found, nothing written: not even a new, empty device file.
void TestCliSetup::writeWithNothingFoundCreatesNoFile()
{
    QTemporaryDir dir;
    const QString devices = dir.filePath("devices.ini");
    quint16 refusing = 0;
    {
        // Takes a free port and gives it up at the end of the block, which yields a number on
        // which nothing listens any more.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        refusing = gone.serverPort();
    }
    const Run run = runCli({"discover", "--network", "127.0.0.1", "--port",
                            QString::number(refusing), "--write", "--devices", devices});
    // Finding no printer is a result and not a failure, even when --write was asked for.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("no printer found\n"));
    QVERIFY2(run.err.contains("no printer found: " + devices.toUtf8() + " left as it was"),
             run.err.constData());
    QVERIFY(!QFile::exists(devices));
}

void TestCliSetup::discoverUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("badRange") << QStringList{"discover", "--network", "10.0.0/24"} << "IPv4";
    QTest::newRow("tooLarge") << QStringList{"discover", "--network", "10.0.0.0/16"}
                              << "at most 1024";
    // One more than a 16-bit port can hold; a careless conversion would wrap it to 0.
    QTest::newRow("portOutOfRange")
        << QStringList{"discover", "--network", "10.0.0.1", "--port", "65536"} << "--port is 1";
    QTest::newRow("portZero") << QStringList{"discover", "--network", "10.0.0.1", "--port", "0"}
                              << "--port is 1";
    QTest::newRow("csvIsForRead") << QStringList{"discover", "--format", "csv"} << "text or json";
    QTest::newRow("doctorNeedsOneName") << QStringList{"doctor"} << "exactly one printer";
    QTest::newRow("writeIsForDiscover") << QStringList{"read", "--write"} << "--write";
}

void TestCliSetup::discoverUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run run = runCli(arguments);
    // A mistake on the command line gives 2, which sets it apart from the 1 of a command that ran
    // and failed.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    // The reason goes to standard error only, so a script reading standard output does not take it
    // for a result.
    QVERIFY(run.out.isEmpty());
}

void TestCliSetup::discoverFindsExactlyThePrinters_data()
{
    QTest::addColumn<bool>("namespaces");
    // This row is skipped where namespaces cannot be made; the other runs the same checks without
    // special rights.
    QTest::newRow("networkNamespaces") << true;
    QTest::newRow("loopbackAddresses") << false;
}

// Three printers with their own addresses, a server that answers garbage on
// the printer port, an address with nobody behind it, and the scanning host
// at .1: discover finds exactly the three, says why the fourth is none, and
// --write adds exactly three groups. In network namespaces of their own (as
// root), or on loopback addresses of this machine.
void TestCliSetup::discoverFindsExactlyThePrinters()
{
    QFETCH(bool, namespaces);
    // Declared before the simulators and the garbage server and so destroyed after them: the peers
    // are gone before the network they live in.
    std::unique_ptr<NetworkLab> lab;
    std::vector<std::unique_ptr<PrinterSimProcess>> sims;
    QString base;
    quint16 port = 9100;
    if (namespaces) {
        if (!NetworkLab::available())
            QSKIP("network namespaces need root and the ip tool");
        lab = std::make_unique<NetworkLab>(4);
        // Root in a container may still lack the right to make namespaces.
        if (lab->error().contains("Operation not permitted"))
            QSKIP(qPrintable(lab->error()));
        QVERIFY2(lab->isReady(), qPrintable(lab->error()));
        base = QStringLiteral("10.19.0.");
    } else {
        // A block of 127/8 of this test's own, on a port free on it.
        const qint64 pid = QCoreApplication::applicationPid();
        // For process 12345 this gives 127.145.123., from 100 + 45 and 123. Test processes running
        // side by side thus usually get different blocks.
        base = QStringLiteral("127.%1.%2.").arg(100 + pid % 100).arg((pid / 100) % 256);
        // A free port is found on .2 and released at the end of the block. The same number then
        // serves for all the addresses, because one scan tries one port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(base + "2"), 0));
        port = probe.serverPort();
    }
    const auto address = [&](int host) { return base + QString::number(host); };
    // Links leave the port out when it is 9100, and the expected text has to do the same.
    const auto uri = [&](int host) {
        return QStringLiteral("socket://%1%2")
            .arg(address(host), port == 9100 ? QString() : QStringLiteral(":%1").arg(port));
    };
    const auto cli = [&](const QStringList &arguments) {
        return lab ? runProgram(NetworkLab::ipTool(),
                                NetworkLab::inNamespace(lab->hostNamespace(),
                                                        QStringLiteral(ODOMIRA_CLI_PATH),
                                                        arguments))
                   : runCli(arguments);
    };

    // Serial numbers: a plain one, one with a control byte, none at all.
    const QStringList serials = {"SN-0001", "SN\x01 0002", ""};
    // Printer i gets the address i + 2, so the three are at .2, .3 and .4. The garbage server is
    // at .5 and nobody is at .6, the last host of the /29.
    for (int i = 0; i < 3; ++i) {
        const QStringList arguments = {"--counters", i == 1 ? "20,21,50" : "20,21,40,41,50,70",
                                       "--serial", serials.at(i)};
        if (lab) {
            QVERIFY(lab->startPrinterSim(i, port, arguments));
        } else {
            sims.push_back(std::make_unique<PrinterSimProcess>(
                QStringList{"--bind", address(i + 2), "--port", QString::number(port)} +
                arguments));
            QVERIFY(sims.back()->isListening());
        }
    }
    // Device namespaces count from 0, so number 3 is the fourth and belongs to .5. Without a lab
    // the name is empty and the server stays in the namespace of the test.
    ScriptedServer garbage(answersGarbage(), address(5), port,
                           lab ? lab->deviceNamespace(3) : QString());
    // Also shows that the server came up, since it reports port 0 when it could not bind.
    QCOMPARE(garbage.port(), port);

    QTemporaryDir dir;
    const QString devices = dir.filePath("devices.ini");
    const QByteArray before =
        "; printers of the north shop\n[Office]\nlink = socket://" + address(200).toUtf8() + "\n";
    QVERIFY(writeFile(devices, before));
    // The scan starts from .0, because a range with host bits set would be refused.
    const QStringList discover = {
        "discover", "--network", address(0) + "/29", "--port",    QString::number(port),
        "--format", "json",      "--write",          "--devices", devices};
    const Run run = cli(discover);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QJsonArray printers = jsonArray(run.out);
    QCOMPARE(printers.size(), 3);
    // Each counter given to a simulator is expected a second time 128 higher: 20 and 21 come back
    // with 148 and 149, 50 with 178. The second printer was given only three and so has six.
    const QList<QList<int>> counters = {{20, 21, 40, 41, 50, 70, 148, 149, 168, 169, 178, 198},
                                        {20, 21, 50, 148, 149, 178},
                                        {20, 21, 40, 41, 50, 70, 148, 149, 168, 169, 178, 198}};
    // The list is expected in the order of the addresses, not in the order in which printers
    // happened to answer.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject printer = printers.at(i).toObject();
        QCOMPARE(printer.value("link").toString(), uri(i + 2));
        QCOMPARE(integers(printer.value("counters").toArray()), counters.at(i));
        QVERIFY(printer.value("in_order_status").toBool());
        QCOMPARE(printer.value("state").toObject().value("paper").toString(), "present");
        QVERIFY(printer.value("round_trip_seconds").toDouble() > 0);
        QCOMPARE(printer.value("model").toString(), "Virtual Printer");
    }
    QCOMPARE(printers.at(0).toObject().value("serial").toString(), "SN-0001");
    // The control byte must come out as the four visible characters \x01, so that it cannot upset
    // a terminal or the device file.
    QCOMPARE(printers.at(1).toObject().value("serial").toString(), "SN\\x01 0002");
    // A missing serial number is an explicit null. An absent key would be undefined in Qt, and
    // isNull() would be false for it.
    QVERIFY(printers.at(2).toObject().value("serial").isNull());
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(uri(5) + ": not a printer: answered real-time status (10 04 01) with "
                                   "47 bytes (48 54 54 50"),
             qPrintable(err));
    // The scanning host and the empty address are passed over without a word; only an address that
    // took the connection gets an explanation.
    QVERIFY2(!err.contains(address(6)) && !err.contains(address(1) + ":"), qPrintable(err));

    // Exactly three groups, after the file as it was.
    const QByteArray after = readFile(devices);
    QVERIFY(after.startsWith(before));
    // The file begins with a comment, so the Office group also follows a line end and is counted:
    // one old group plus three new ones.
    QCOMPARE(after.count("\n["), 4);
    QSettings written(devices, QSettings::IniFormat);
    const QString unnamed =
        port == 9100 ? address(4) : QStringLiteral("%1-%2").arg(address(4)).arg(port);
    // The names are compared in sorted order, where an address comes before SN. The backslash and
    // the space of the second serial number have become hyphens in its group name.
    QCOMPARE(written.childGroups(),
             (QStringList{"Office", "Virtual-Printer-" + unnamed, "Virtual-Printer-SN-0001",
                          "Virtual-Printer-SN-x01-0002"}));
    QCOMPARE(written.value("Virtual-Printer-SN-0001/link").toString(), uri(2));
    // Found again: nothing more to add, and the file is left alone.
    const Run again = cli(discover);
    // A second run has to recognise its own entries by their links. Otherwise each run would add
    // the same printers again under names with suffixes.
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.contains("names every printer found already"), again.err.constData());
    QCOMPARE(readFile(devices), after);

    // The technician's next step, on a name discover gave.
    const Run doctor = cli({"doctor", "Virtual-Printer-SN-0001", "--devices", devices});
    QVERIFY2(doctor.exitCode == 0, doctor.out.constData());
    QCOMPARE(doctor.out.count("\nok   "), 7);
    QVERIFY2(doctor.out.contains("ok   5. identity: maker Odomira, model Virtual Printer, firmware "
                                 "1.0, serial number SN-0001\n"),
             doctor.out.constData());
    // On loopback an address without a listener refuses the connection at once, so the timeout
    // below cannot be brought about there.
    if (!lab)
        return;

    // Only a network has an address where nobody answers at all.
    QVERIFY(writeFile(devices, "[Gone]\nlink = socket://10.19.0.6\ntimeout_ms = 300\n"));
    const QJsonObject timedOut =
        jsonObject(cli({"doctor", "Gone", "--devices", devices, "--format", "json"}).out);
    // Doctor stops at a link that fails, so the failed step is also the last one in the report.
    const QJsonObject last = timedOut.value("steps").toArray().last().toObject();
    QCOMPARE(last.value("step").toString(), "link");
    QCOMPARE(last.value("verdict").toString(), "fail");
    QCOMPARE(last.value("detail").toString(), "no answer from 10.19.0.6:9100 within 300 ms");
    QVERIFY(
        last.value("advice").toString().contains("powered off, on another network, or a firewall"));
}

// A network printer that serves another host hears nobody else: discover
// says it took the connection and stayed silent, and why that may be.
void TestCliSetup::printerBusyWithAnotherHostIsNamed()
{
    PrinterSimProcess sim;
    QVERIFY(sim.isListening());
    QTcpSocket otherHost;
    // This socket stays open until the test ends, so the simulator is still occupied throughout
    // the run of discover below.
    otherHost.connectToHost(QHostAddress::LocalHost, sim.port());
    QVERIFY(otherHost.waitForConnected(5000));
    otherHost.write(hex("100401"));
    QVERIFY(otherHost.waitForReadyRead(5000)); // it is the host being served
    // The kernel completes the second connection although the printer is not reading from it. That
    // is why the failure shows as a missing answer and not as a refused connection.
    const Run run =
        runCli({"discover", "--network", "127.0.0.1", "--port", QString::number(sim.port())});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("no printer found\n"));
    QVERIFY2(run.err.contains(QStringLiteral("socket://127.0.0.1:%1: not a printer: no answer to "
                                             "real-time status (10 04 01) within 1000 ms (or a "
                                             "printer busy with another host)")
                                  .arg(sim.port())
                                  .toUtf8()),
             run.err.constData());
}

void TestCliSetup::serialPrinterIsFoundAtItsRate()
{
    // A serial port on a thread without an event dispatcher warns at each open.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier")));
    PtyPrinter printer(B19200);
    QVERIFY(!printer.path().isEmpty());
    // The search runs in this process, so that the warning check above sees what Qt prints and the
    // result can be examined field by field.
    DiscoverySearch search;
    search.serialPorts = {printer.path()};
    search.answerTimeoutMs = 300;
    const Discovery discovery = discover(search);
    QCOMPARE(discovery.printers.size(), 1);
    // The link must carry the rate that answered, otherwise a later open would use a default rate
    // and hear noise.
    QCOMPARE(discovery.printers.first().link.uri,
             QStringLiteral("serial:%1?baud=19200").arg(printer.path()));
    QCOMPARE(discovery.printers.first().details.counters.size(), 18);
    QVERIFY(discovery.others.isEmpty());

    // At no usual rate: the port is named with what it answered at each.
    PtyPrinter odd(B4800);
    // The same search is used again with only the port replaced; the first printer still runs but
    // is no longer looked at.
    search.serialPorts = {odd.path()};
    const Discovery none = discover(search);
    QVERIFY(none.printers.isEmpty());
    QCOMPARE(none.others.size(), 1);
    QVERIFY2(none.others.first().why.contains("at 115200 baud answered real-time status (10 04 01) "
                                              "with 5 bytes (fe 80 ff 00 fe"),
             qPrintable(none.others.first().why));
}

// A USB printer device is a file: opened as it is, no rate to try.
void TestCliSetup::usbPrinterIsFoundOnItsDevice()
{
    PtyPrinter printer(B0);
    DiscoverySearch search;
    // The second path does not exist. It must appear neither among the printers nor among the
    // others, as a missing device is nothing to report.
    search.usbDevices = {printer.path(), "/dev/usb/no-such-lp"};
    const Discovery discovery = discover(search);
    QCOMPARE(discovery.printers.size(), 1);
    QCOMPARE(discovery.printers.first().link.uri, "file:" + printer.path());
    QVERIFY(discovery.printers.first().details.answersInOrderStatus);
    QVERIFY(discovery.others.isEmpty());
}

void TestCliSetup::doctor_data()
{
    QTest::addColumn<QString>("entry"); // the group's lines; %1 is the link
    QTest::addColumn<QString>("peer");  // what is behind the link
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("step");    // the step that tells
    QTest::addColumn<QString>("verdict"); // its verdict
    QTest::addColumn<QString>("detail");  // in its detail
    QTest::addColumn<QString>("advice");  // in its advice
    QTest::addColumn<int>("exitCode");

    // The short timeout keeps the rows with a silent peer quick.
    const QString plain = QStringLiteral("[Till]\nlink = %1\ntimeout_ms = 300\n");
    QTest::newRow("healthyPrinterIsOkThroughout") << plain << "sim" << QStringList{} << "round trip"
                                                  << "ok"
                                                  << "of 5 status requests"
                                                  << "" << 0;
    QTest::newRow("missingEntryNamesThoseThereAre") << "[Other]\nlink = %1\n"
                                                    << "sim" << QStringList{} << "entry"
                                                    << "fail"
                                                    << "has no device 'Till'"
                                                    << "the file names Other" << 2;
    QTest::newRow("unknownKeyWithItsLine") << "; a comment\n[Till]\nlink = %1\ncuter = false\n"
                                           << "sim" << QStringList{} << "entry"
                                           << "fail"
                                           << "line 4: [Till]: unknown key 'cuter'"
                                           << "fix that line" << 2;
    QTest::newRow("badValueWithItsLine") << "[Till]\ntimeout_ms = soon\nlink = %1\n"
                                         << "sim" << QStringList{} << "entry"
                                         << "fail"
                                         << "line 2: [Till]: timeout_ms 'soon'"
                                         << "fix that line" << 2;
    QTest::newRow("connectionRefused") << plain << "refusing" << QStringList{} << "link"
                                       << "fail"
                                       << "nothing listens on 127.0.0.1:"
                                       << "address and raw port" << 1;
    // The process holding the device is this test itself, so the message has to carry the name of
    // this executable.
    QTest::newRow("deviceHeldByAnotherProcess") << plain << "held" << QStringList{} << "link"
                                                << "fail"
                                                << "is held by tst_cli_setup (process"
                                                << "stop that program" << 1;
    QTest::newRow("permissionNamesTheGroup") << plain << "denied" << QStringList{} << "link"
                                             << "fail"
                                             << "belongs to group"
                                             << "sudo usermod -aG" << 1;
    QTest::newRow("virtualPrinterHeldNamesTheProgram")
        << plain << "virtualHeld" << QStringList{} << "link"
        << "fail"
        << "is in use by printer-sim (process"
        << "close the program named" << 1;
    QTest::newRow("garbageIsNoPrinter") << plain << "garbage" << QStringList{} << "answers"
                                        << "fail"
                                        << "48 54 54 50"
                                        << "something other than a receipt printer" << 1;
    QTest::newRow("silentPeer") << plain << "silent" << QStringList{} << "answers"
                                << "fail"
                                << "no answer to real-time status"
                                << "does not answer as a receipt printer" << 1;
    QTest::newRow("offLineWithAnError") << plain << "offline" << QStringList{} << "state"
                                        << "fail"
                                        << "an error stopped it"
                                        << "clear any paper or cutter jam" << 1;
    QTest::newRow("paperOut") << plain << "sim" << QStringList{"--fault", "paper_out"} << "state"
                              << "fail"
                              << "paper out"
                              << "put in a new roll" << 1;
    QTest::newRow("coverOpen") << plain << "sim" << QStringList{"--fault", "cover_open"} << "state"
                               << "fail"
                               << "cover open"
                               << "close the printer's cover" << 1;
    // A warning does not make the printer unusable, so the exit code remains 0.
    QTest::newRow("paperNearEndIsOnlyAWarning")
        << plain << "sim" << QStringList{"--fault", "paper_low"} << "state"
        << "warn"
        << "paper near end"
        << "have a new roll ready" << 0;
    QTest::newRow("modelWithoutCounters")
        << plain << "sim" << QStringList{"--fault", "noreply"} << "capabilities"
        << "fail"
        << "has 0 of the 18"
        << "no counters Odomira can read" << 1;
    // The detail is left empty, which any text contains, so only the advice is checked in this
    // row.
    QTest::newRow("floodingPrinterIsBounded") << plain << "flood" << QStringList{} << "state"
                                              << "fail"
                                              << ""
                                              << "bytes that no printer sends" << 1;
}

void TestCliSetup::doctor()
{
    QFETCH(QString, entry);
    QFETCH(QString, peer);
    QFETCH(QStringList, simArguments);
    QFETCH(QString, step);
    QFETCH(QString, verdict);
    QFETCH(QString, detail);
    QFETCH(QString, advice);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    std::unique_ptr<PrinterSimProcess> sim;
    std::unique_ptr<ScriptedServer> server;
    QString link;
    int held = -1;
    QStringList wrapper; // runs doctor as another user
    if (peer == "sim") {
        sim = std::make_unique<PrinterSimProcess>(simArguments);
        QVERIFY(sim->isListening());
        link = sim->link();
    } else if (peer == "virtualHeld") {
        // The simulator keeps its state in this file and the link names the same file, so doctor
        // meets a virtual printer that another process is using.
        const QString state = dir.filePath("counters.ini");
        sim = std::make_unique<PrinterSimProcess>(QStringList{"--state", state});
        QVERIFY(sim->isListening());
        link = "virtual:?state=" + state;
    } else if (peer == "refusing") {
        // Used only for its port: the server is destroyed at the end of this branch, and
        // connections to that port are refused from then on.
        ScriptedServer gone(answersNothing());
        link = QStringLiteral("socket://127.0.0.1:%1").arg(gone.port());
    } else if (peer == "held" || peer == "denied") {
        // A named pipe stands in for the device file, since it can be opened, locked and given an
        // owner and a mode without any hardware.
        const QString fifo = dir.filePath("lp0");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0660) == 0);
        link = "file:" + fifo;
        if (peer == "held") {
            // Opened for both reading and writing, a pipe on Linux does not wait for a second
            // party. The lock does not wait either, so trouble here fails the test instead of
            // hanging it.
            held = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        } else {
            if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("needs root and setpriv to run as another user");
            // QTemporaryDir lets in only its owner. The directory is opened to others so that the
            // refusal comes from the pipe itself and not from the way to it.
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
            // Where the machine has a group lp the pipe is given to it, as printer devices usually
            // are; elsewhere it keeps the group it was made with.
            if (const group *lp = ::getgrnam("lp"))
                QVERIFY(::chown(QFile::encodeName(fifo).constData(), 0, lp->gr_gid) == 0);
            wrapper = {"--reuid=65534", "--regid=65534", "--clear-groups"};
        }
    } else {
        const std::map<QString, ScriptedServer::Answer> answers = {
            {"garbage", answersGarbage()},
            {"silent", answersNothing()},
            {"offline", offLineWithAnError()},
            {"flood", floods()}};
        // at() throws for a name that is not in the table, so a misspelt peer in a row does not
        // quietly run with an empty answer function.
        server = std::make_unique<ScriptedServer>(answers.at(peer));
        link = QStringLiteral("socket://127.0.0.1:%1").arg(server->port());
    }
    const QString devices = dir.filePath("devices.ini");
    QVERIFY(writeFile(devices, entry.arg(link).toUtf8()));
    // Others may read the device file because doctor may run as another user here. Without that it
    // would fail at the entry and never reach the link.
    QVERIFY(QFile::setPermissions(devices, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                               QFile::ReadGroup));

    const QStringList arguments = {"doctor", "Till", "--format", "json"};
    const Run run =
        wrapper.isEmpty()
            ? runCli(arguments, devices)
            : runProgram("setpriv", wrapper + QStringList{ODOMIRA_CLI_PATH} + arguments, devices);
    // The program has finished, so the lock is no longer needed. It is released before the checks
    // because a failed one returns from the test.
    if (held >= 0)
        ::close(held);
    const QJsonObject report = jsonObject(run.out);
    QVERIFY2(!report.isEmpty(), (run.out + run.err).constData());
    const QJsonArray steps = report.value("steps").toArray();
    QJsonObject last;
    for (const QJsonValue &value : steps)
        if (value.toObject().value("step").toString() == step)
            last = value.toObject();
    const QByteArray shown = run.out;
    QVERIFY2(!last.isEmpty(), shown.constData());
    // No entry, no link or no answer leaves nothing to look at after it.
    if (QStringList{"entry", "link", "answers"}.contains(step) && verdict == "fail")
        QCOMPARE(steps.last().toObject(), last);
    QVERIFY2(last.value("verdict").toString() == verdict, shown.constData());
    QVERIFY2(last.value("detail").toString().contains(detail), shown.constData());
    QVERIFY2(last.value("advice").toString().contains(advice), shown.constData());
    QCOMPARE(run.exitCode, exitCode);
    // The report and the exit code must agree: usable exactly when the code is 0, which includes a
    // printer with only a warning.
    QCOMPARE(report.value("usable").toBool(), exitCode == 0);
    // Every warn and fail comes with advice; ok comes without.
    for (const QJsonValue &value : steps) {
        const QJsonObject s = value.toObject();
        // Compares two truths, so it fails both for a problem without advice and for an ok step
        // that has some.
        QCOMPARE(s.value("advice").isString(), s.value("verdict").toString() != "ok");
    }
}

void TestCliSetup::doctorVerboseShowsEveryExchange()
{
    PrinterSimProcess sim;
    QVERIFY(sim.isListening());
    QTemporaryDir dir;
    const QString devices = writeDevicesFile(dir.path(), "devices.ini", sim.link(), 500);
    const Run run = runCli({"doctor", "Printer1", "--verbose"}, devices);
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromUtf8(run.out);
    // Asks for the request and its answer on two consecutive lines, each with its time in
    // milliseconds to three decimals. The times themselves vary and are matched only by their
    // form.
    static const QRegularExpression exchange(QStringLiteral(
        "\\n     \\+\\d+\\.\\d{3} ms > 10 04 01\\n     \\+\\d+\\.\\d{3} ms < 12\\n"));
    QVERIFY2(exchange.match(out).hasMatch(), qPrintable(out));
    QVERIFY2(out.contains(" ms > 1d 49 42 1d 72 01 1d 49 43"), qPrintable(out)); // who it is
}

void TestCliSetup::doctorNamesTheBaudRateThatAnswers()
{
    PtyPrinter printer(B19200);
    QTemporaryDir dir;
    const QString devices = dir.filePath("devices.ini");
    // The link names no rate, so doctor begins at 9600, where this printer sends back noise.
    QVERIFY(writeFile(devices, QStringLiteral("[Till]\nlink = serial:%1\ntimeout_ms = 300\n")
                                   .arg(printer.path())
                                   .toUtf8()));
    const Run run = runCli({"doctor", "Till"}, devices);
    // Finding the right rate does not repair the device file: the entry as written still does not
    // work, so the result is a failure.
    QCOMPARE(run.exitCode, 1);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains("fail 3. answers: at 9600 baud it answers fe 80 ff 00 fe"),
             qPrintable(out));
    // The advice has to contain the complete corrected line, so that the technician can copy it
    // into the file.
    QVERIFY2(out.contains("at 19200 baud it answers as a printer\n     -> set baud=19200 in the "
                          "link: link = serial:" +
                          printer.path() + "?baud=19200\n"),
             qPrintable(out));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliSetup)
#include "tst_cli_setup.moc"
