/*
 * Runs PosPrinter, and a few links by themselves, against far ends on this machine:
 * pseudo-terminals, loopback sockets and printer-sim. A typical test writes a devices.ini with
 * DevicesFile, hands its path to a PosPrinter, brings it up with start() and then reads counters
 * or prints. scriptedPrinter decides what a far end answers and how late, both for PtyPrinter and
 * for IdleClosingPrinter. Many tests check the time taken as well as the result, so the delays in
 * a script, the timeout_ms in the file and the limits checked belong together and must be changed
 * together.
 */
#include "pos_printer.h"
#include "printer_sim_process.h"
#include "pty_printer.h"
#include "serial_link.h"
#include "socket_link.h"
#include "virtual_link.h"
#include "virtual_printer.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the escape sequences inside the text given to PrintNormal, such as "|fP" for the cut.
const QString kEsc = QStringLiteral("\x1b");
// Added to a test's time-out wherever elapsed time is checked: a 300 ms device must be done within
// 450 ms.
constexpr int kSlackMs = 150; // scheduling headroom on a loaded machine

// fromHex skips characters that are not hex digits, so the spaces in the literals group the bytes
// and add none.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Answers status requests at once with `status` (none when negative) and
// counter requests with ten times the counter number after `delayOf(n)` ms
// (never when negative), in the order they came, as a printer works through
// its receive buffer.
PtyPrinter::Script scriptedPrinter(std::function<int()> status, std::function<int(int)> delayOf)
{
    // The state is shared through pointers because std::function copies its closure: every copy of
    // the script must go on with the same buffer, clock and last reply time.
    auto pending = std::make_shared<QByteArray>();
    auto clock = std::make_shared<QElapsedTimer>();
    auto lastReplyAt = std::make_shared<qint64>(0);
    clock->start();
    return [=](QByteArrayView arrived, const PtyPrinter::Send &send) {
        pending->append(arrived);
        // One read may bring several commands, so the loop goes on until the buffer is empty or a
        // recognised command still lacks bytes. Those stay in pending for the next call.
        for (;;) {
            if (pending->startsWith(hex("1004"))) {
                if (pending->size() < 3)
                    return;
                // A negative status sends nothing, yet the request is removed, so the commands
                // behind it are still worked through.
                if (status() >= 0)
                    send(QByteArray(1, char(status())), 0);
                pending->remove(0, 3);
            } else if (pending->startsWith(hex("1d6732"))) {
                if (pending->size() < 6)
                    return;
                // The counter number comes low byte first: 14 00 is 20, bc 00 is 188.
                const int n = uint8_t(pending->at(4)) + 256 * uint8_t(pending->at(5));
                // A reply is due after its delay but at least 1 ms after the one before, so a
                // quick one cannot overtake a slow one. If counter 20 is asked at 0 with a delay
                // of 450 and counter 41 at 400 with none, they are due at 450 and 451, and the
                // second is sent with a delay of 51.
                if (delayOf(n) >= 0) {
                    *lastReplyAt = std::max(clock->elapsed() + delayOf(n), *lastReplyAt + 1);
                    send('\x5f' + QByteArray::number(n * 10) + '\0',
                         int(*lastReplyAt - clock->elapsed()));
                }
                pending->remove(0, 6);
            } else if (pending->isEmpty()) {
                return;
            } else {
                // Dropping a single byte at a time finds a modelled command behind unknown ones.
                // The marker 1d7201 goes this way too, so this printer leaves it unanswered.
                pending->remove(0, 1); // what the script does not model
            }
        }
    };
}

// Owns the directory its file lies in, so it must outlive the printer service that reads the file;
// the tests declare it first for that.
class DevicesFile
{
public:
    // lines_to_cut = 4 shows up again in the byte tests, as the 04 of the feed before the cut. If
    // the file cannot be written, it is a later Open that fails.
    explicit DevicesFile(const QString &link, int timeoutMs = 300, const QString &extra = {})
    {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(
                QStringLiteral("[Printer1]\nlink = %1\ntimeout_ms = %2\nlines_to_cut = 4\n%3\n")
                    .arg(link)
                    .arg(timeoutMs)
                    .arg(extra)
                    .toUtf8());
        }
    }
    QString path() const { return m_dir.filePath(QStringLiteral("devices.ini")); }

private:
    QTemporaryDir m_dir;
};

// Any kind but "serial" gives a file link. The tests run both over the same pseudo-terminal, so
// the same script covers a serial port and a printer device.
QString linkTo(const QString &kind, const QString &path)
{
    return kind == u"serial" ? QStringLiteral("serial:%1?baud=19200").arg(path)
                             : QStringLiteral("file:%1").arg(path);
}

bool start(PosPrinter &printer, int32_t claimTimeout = 5000)
{
    // Stops at the first step that fails. The file's section is Printer1 and the name asked for is
    // printer1, so each start also relies on names matching without regard to case.
    return printer.Open(QStringLiteral("printer1")) == OPOS_SUCCESS &&
           printer.Claim(claimTimeout) == OPOS_SUCCESS &&
           printer.SetDeviceEnabled(true) == OPOS_SUCCESS;
}

// The number goes in as code and the value comes back in text. Tests set text to "keep" beforehand
// to see that a failed read leaves it alone.
int32_t readCounter(PosPrinter &printer, int32_t code, QString &text)
{
    return printer.DirectIO(DIO_READ_COUNTER, code, text);
}

// A network printer (or print server) on a loopback port that drops a host
// connection once it has been idle for idleCloseMs, as many do, and accepts
// a new one at once. Answers come from a script, as on the pseudo-terminal.
class IdleClosingPrinter
{
public:
    // On any failure m_port stays 0 and no thread is started. The thread comes last, once the port
    // is known, because run() uses the listener from its first round.
    IdleClosingPrinter(PtyPrinter::Script script, int idleCloseMs)
        : m_script(std::move(script)), m_idleCloseMs(idleCloseMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so bind takes a free one; getsockname then writes
        // the real port back into the same structure.
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~IdleClosingPrinter()
    {
        // run() looks at this flag once per round, and a round waits at most 2 ms in poll. The
        // listener is closed after the join, since run() uses it and may replace it.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    QString link() const { return QStringLiteral("socket://127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections; }
    QByteArray received() const
    {
        // run() appends to the buffer on its own thread, so the copy is made under the lock.
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Once the current connection is dropped, no new one is accepted.
    void refuseFromNowOn() { m_refuse = true; }

private:
    // One thread accepts, reads, answers and drops, for one host connection at a time. A second
    // host would wait in the listen queue until the first is gone.
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        int host = -1;
        qint64 lastActivity = 0;
        // Replies not yet due, with the time on clock at which each is to be written.
        std::list<std::pair<qint64, QByteArray>> timed;
        // It captures run()'s locals by reference, so a script may call it during its own call but
        // must not keep it.
        const PtyPrinter::Send send = [&](const QByteArray &bytes, int delayMs) {
            timed.push_back({clock.elapsed() + delayMs, bytes});
        };
        char buffer[4096];
        while (!m_stop) {
            // The wish to refuse waits until the current connection has been dropped, so the host
            // still sees the idle close first.
            if (host < 0 && m_refuse) {
                ::close(m_listener); // connections are refused from now on
                // A fresh socket that neither is bound nor listens keeps m_listener a valid
                // descriptor for poll and for the destructor, while nothing listens on the old
                // port any more.
                m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
                m_refuse = false;
            }
            // Without a host the second entry holds -1, and the count of 1 leaves it out. The 2 ms
            // limit also sets how late a due reply or an idle close can be noticed.
            pollfd entries[2] = {{m_listener, POLLIN, 0}, {host, POLLIN, 0}};
            ::poll(entries, host >= 0 ? 2 : 1, 2);
            if (host < 0 && (entries[0].revents & POLLIN)) {
                host = ::accept(m_listener, nullptr, nullptr);
                ++m_connections;
                lastActivity = clock.elapsed();
                // Replies still queued for the last connection must not reach the new one.
                timed.clear();
            }
            if (host < 0)
                continue;
            // A hang-up is handled as input: read then returns 0 or an error, and the connection
            // is given up below.
            if (entries[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(host, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(host);
                    host = -1;
                    continue;
                }
                lastActivity = clock.elapsed();
                // The lock covers the script call too, so a script must not call received().
                const std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
                m_script(QByteArrayView(buffer, n), send);
            }
            // erase returns the next entry, so the loop steps on by itself just for replies that
            // are not yet due.
            for (auto it = timed.begin(); it != timed.end();) {
                if (it->first > clock.elapsed()) {
                    ++it;
                    continue;
                }
                if (::write(host, it->second.constData(), size_t(it->second.size())) > 0)
                    lastActivity = clock.elapsed();
                it = timed.erase(it);
            }
            // Bytes in either direction count as activity, a reply still waiting in the queue does
            // not: with a limit of 150 ms, one due after 200 ms would be lost with the connection.
            if (clock.elapsed() - lastActivity >= m_idleCloseMs) {
                ::close(host);
                host = -1;
            }
        }
        if (host >= 0)
            ::close(host);
    }

    PtyPrinter::Script m_script;
    int m_idleCloseMs;
    // After the constructor it belongs to run(), until the destructor has joined the thread.
    int m_listener = -1;
    quint16 m_port = 0;
    // Counts accepted connections, so a test can tell a reopened link from one that was kept.
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_refuse{false};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace

// Holds no members: what a test needs it builds on its own stack, so the tests do not depend on
// each other. A slot with a _data twin runs once per row of that table.
class TestLinks : public QObject
{
    Q_OBJECT

private slots:
    void linkCarriesExactBytes_data();
    void linkCarriesExactBytes();
    void readWaitsForTheBytesItNeeds_data();
    void readWaitsForTheBytesItNeeds();
    void virtualLinkGathersTheBytesItNeeds();
    void lateReplyIsWaitedOutOnALineThatKeepsIt_data();
    void lateReplyIsWaitedOutOnALineThatKeepsIt();
    void absentCounterLeavesTheNextReadItsTime_data();
    void absentCounterLeavesTheNextReadItsTime();
    void slowCounterAfterAnAbsentOneIsNotCalledMissing();
    void claimOutcome_data();
    void claimOutcome();
    void offlinePrinterFailsFastThenRecovers();
    void lostDeviceFailsFast_data();
    void lostDeviceFailsFast();
    void serialSoftFlowControlReply();
    void fileLinkOpensOnlyADevice_data();
    void fileLinkOpensOnlyADevice();

    void socketRefusedOrSilent_data();
    void socketRefusedOrSilent();
    void socketEndToEndWithPrinterSim();
    void socketFaultsWithPrinterSim_data();
    void socketFaultsWithPrinterSim();
    void socketPrinterSimRestarted();

    void socketClosedWhileIdleIsOpenedAgain_data();
    void socketClosedWhileIdleIsOpenedAgain();
    void staleInputIsDiscardedWhenTheLinkOpens_data();
    void staleInputIsDiscardedWhenTheLinkOpens();
    void deviceBackUnderItsNameIsOpenedAgain_data();
    void deviceBackUnderItsNameIsOpenedAgain();

    void outOfFileDescriptorsIsToldAsSuch();

    void lateAnswerFromBeforeReleaseIsNotTheNextSessions_data();
    void lateAnswerFromBeforeReleaseIsNotTheNextSessions();
    void pushedStatusOverRealLinks_data();
    void pushedStatusOverRealLinks();
    void releaseTurnsStatusBackOff_data();
    void releaseTurnsStatusBackOff();
};

namespace {

// The printer at the far end of a real link: printer-sim on a loopback
// port, or a virtual printer behind a pseudo-terminal.
struct RealPrinter
{
    // Exactly one of sim and pty is set, by kind. The other members and the tests choose their way
    // by which one it is.
    RealPrinter(const QString &kind, VirtualFault fault)
    {
        if (kind == u"socket") {
            sim = std::make_unique<PrinterSimProcess>(
                QStringList{QStringLiteral("--fault"), virtualFaultName(fault)});
            link = sim->link();
        } else {
            VirtualPrinterConfig config;
            config.fault = fault;
            pty = std::make_unique<PtyPrinter>(config);
            link = linkTo(kind, pty->path());
        }
    }
    // printer-sim counts as up once it has a port; the pseudo-terminal answers for itself.
    bool isValid() const { return sim ? sim->port() != 0 : pty->isValid(); }
    // What the host sent, where the far end keeps it.
    QByteArray received() const { return pty ? pty->received() : QByteArray(); }

    std::unique_ptr<PrinterSimProcess> sim;
    std::unique_ptr<PtyPrinter> pty;
    QString link;
};

} // namespace

void TestLinks::lateAnswerFromBeforeReleaseIsNotTheNextSessions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "serial";
    QTest::newRow("file") << "file";
}

// Counter 20 is answered 1650 ms late by a printer without 1D 72 01: after
// its 1200 ms time-out, and after the program has given the printer back
// and greeted it again at once (by 1500 ms), but before the 1800 ms up to
// which it may still come. The line keeps what the printer sends: the
// greeting waits out the late reply, and the new session's readings get
// their own values.
void TestLinks::lateAnswerFromBeforeReleaseIsNotTheNextSessions()
{
    QFETCH(QString, kind);
    // Other counters have no delay of their own but queue behind the late one, as scriptedPrinter
    // keeps the order.
    PtyPrinter pty(scriptedPrinter([] { return 0x12; }, [](int n) { return n == 20 ? 1650 : 0; }));
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo(kind, pty.path()), 1200);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text = QStringLiteral("keep");
    // Any failure will do here: the read gives up at 1200 ms, 450 ms before the answer.
    QVERIFY(readCounter(printer, 20, text) != OPOS_SUCCESS);
    QCOMPARE(printer.Release(), OPOS_SUCCESS);
    QCOMPARE(printer.Claim(5000), OPOS_SUCCESS);
    QCOMPARE(printer.SetDeviceEnabled(true), OPOS_SUCCESS);
    // If the late "200" were taken for counter 41's value, the text would be 200 instead of 410,
    // and the value after it could be off by one reply as well.
    for (const int32_t counter : {41, 50}) {
        QCOMPARE(readCounter(printer, counter, text), OPOS_SUCCESS);
        QCOMPARE(text, QString::number(counter * 10));
    }
}

void TestLinks::pushedStatusOverRealLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<VirtualFault>("fault");
    // Three links with two faults each give six rows; addRow puts the link's name into the row's
    // title.
    for (const char *kind : {"socket", "serial", "file"}) {
        QTest::addRow("%s: the cover opens at the cut", kind)
            << QString(kind) << VirtualFault::CoverOpens;
        QTest::addRow("%s: the paper runs low at the cut", kind)
            << QString(kind) << VirtualFault::PaperRunsLow;
    }
}

// The printer pushes its state as it changes with the receipt's cut; the
// service takes it from there, asking no real-time status.
void TestLinks::pushedStatusOverRealLinks()
{
    QFETCH(QString, kind);
    QFETCH(VirtualFault, fault);
    RealPrinter far(kind, fault);
    QVERIFY(far.isValid());
    DevicesFile devices(far.link, 1000);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    PrinterCondition condition;
    QCOMPARE(printer.readCondition(&condition), OPOS_SUCCESS);
    // A default-made condition stands for a printer with nothing to report, so the state before
    // the cut is known to be clear.
    QCOMPARE(condition, PrinterCondition{});
    // The "|fP" matters here: both faults set in at the cut, not at the line of text.
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("A\r\n") + kEsc + "|fP"),
             OPOS_SUCCESS);
    const bool coverOpens = fault == VirtualFault::CoverOpens;
    // The pushed state comes some time after PrintNormal has returned, so the condition is read
    // again and again for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(printer.readCondition(&condition) == OPOS_SUCCESS &&
                                 (coverOpens ? condition.coverOpen : condition.paperNearEnd),
                             5000);
    // An open cover takes the printer off line, paper running low does not. The same difference
    // decides below whether the next line is printed or refused.
    QCOMPARE(condition.offline, coverOpens);
    const int32_t printed = printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("B\r\n"));
    if (coverOpens) {
        QCOMPARE(printed, OPOS_E_EXTENDED);
        QCOMPARE(printer.ResultCodeExtended(), OPOS_EPTR_COVER_OPEN);
    } else {
        QCOMPARE(printed, OPOS_SUCCESS);
    }
    // The one request expected is the 100401 that Claim sends. printer-sim keeps no record of what
    // it got, so the socket rows leave this out.
    if (far.pty) // nothing but the greeting asked real-time status
        QCOMPARE(far.received().count(hex("1004")), 1);
}

void TestLinks::releaseTurnsStatusBackOff_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"socket", "serial"})
        QTest::newRow(kind) << QString(kind);
}

// After Release the printer is as the service found it: the cover opening
// at the next cut sends no block, only the marker behind it is answered.
void TestLinks::releaseTurnsStatusBackOff()
{
    QFETCH(QString, kind);
    RealPrinter far(kind, VirtualFault::CoverOpens);
    QVERIFY(far.isValid());
    {
        // The block ends the service and its link before the test opens the same line or port
        // itself.
        DevicesFile devices(far.link, 1000);
        PosPrinter printer(devices.path());
        QVERIFY(start(printer));
        QCOMPARE(printer.Release(), OPOS_SUCCESS);
        // 1d6100 takes back the 1d610e sent at Claim, and the marker behind it asks for an answer.
        if (far.pty)
            QVERIFY(far.received().endsWith(hex("1d6100 1d7201")));
    }
    // The cut sets off the fault, and the marker after it makes the printer answer even when it
    // pushes nothing.
    const QByteArray receipt = "A\n" + hex("1d564100 1d7201");
    QByteArray answer;
    if (far.sim) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, far.sim->port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(receipt);
        QVERIFY(socket.waitForReadyRead(2000));
        answer = socket.readAll();
        // A status block would arrive without being asked for, so the test listens for another 200
        // ms before it believes in silence.
        QVERIFY(!socket.waitForReadyRead(200)); // and nothing after it
        answer += socket.readAll();
    } else {
        QSerialPort port(far.pty->path());
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.write(receipt);
        QVERIFY(port.waitForBytesWritten(2000));
        QVERIFY(port.waitForReadyRead(2000));
        answer = port.readAll();
        // The result does not matter: bytes that still come are added to answer and fail the
        // comparison below.
        port.waitForReadyRead(200);
        answer += port.readAll();
    }
    // One byte, the reply to the marker. A pushed status block would have made the answer longer.
    QCOMPARE(answer, hex("00"));
}

void TestLinks::linkCarriesExactBytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("bytes");

    for (const char *kind : {"serial", "file"}) {
        // Adds the row and its first column and hands the row back, so the caller streams in the
        // other two, step and bytes.
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", kind, name) << QString(kind);
        };
        row("claim asks status, initializes, turns on status back with a marker, then who the "
            "printer is")
            << "claim"
            << hex("100401 1b40 1d610e 1d7201 1d4942 1d7201 1d4943 1d7201 1d4941 1d7201 1d4944 "
                   "1d7201");
        // The counter number is sent low byte first, so 20 is 14 00 and 188 in the next row is bc
        // 00. The marker behind each request is part of the bytes expected.
        row("read roll feed lines, then the marker") << "read 20" << hex("1d67320014 00 1d7201");
        row("read life-time MICR reads") << "read 188" << hex("1d673200bc 00 1d7201");
        // 0x29 is 41. The reset is followed by a read of the same counter, so its success rests on
        // the value read back.
        row("reset roll characters, then read it back")
            << "reset 41" << hex("1d67300029 00 1d67320029 00 1d7201");
        // Paper and cover as the printer pushed them at Claim: nothing asked.
        row("print a centred line") << "print centred" << hex("1b6101 4869 0a 1b6100");
        // The 04 is lines_to_cut from the devices file, so changing it there changes this row.
        row("print the cut, fed to the cutter") << "print cut" << hex("1b6404 1d5600");
    }
}

void TestLinks::linkCarriesExactBytes()
{
    QFETCH(QString, kind);
    QFETCH(QString, step);
    QFETCH(QByteArray, bytes);
    PtyPrinter pty{VirtualPrinterConfig{}};
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo(kind, pty.path()));
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    const QByteArray claimBytes = hex("100401 1b40 1d610e 1d7201");
    // The greeting must have crossed the line before the buffer is cleared, or its bytes would be
    // counted as the step's own. For "claim" the buffer is kept, as the greeting is what is
    // tested.
    QTRY_COMPARE_WITH_TIMEOUT(pty.received().left(claimBytes.size()), claimBytes, 1000);
    if (step != u"claim")
        pty.clearReceived();

    QString text = QStringLiteral("keep");
    // Takes what follows the first space: "read 188" gives 188. For the print steps and "claim"
    // this is 0 and is not used.
    int32_t code = step.section(' ', 1).toInt();
    if (step.startsWith(u"read")) {
        QCOMPARE(printer.DirectIO(DIO_READ_COUNTER, code, text), OPOS_SUCCESS);
        QCOMPARE(text, pty.counter(code));
    } else if (step.startsWith(u"reset")) {
        // A counter already at 0 would make the check after the reset pass without any reset.
        QVERIFY(pty.counter(code) != u"0");
        QCOMPARE(printer.DirectIO(DIO_RESET_COUNTER, code, text), OPOS_SUCCESS);
        QCOMPARE(pty.counter(code), QStringLiteral("0"));
    } else if (step == u"print centred") {
        QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|cAHi\r\n"), OPOS_SUCCESS);
    } else if (step == u"print cut") {
        QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|fP"), OPOS_SUCCESS);
    }
    // Compares all bytes since the clearing, so an extra request fails the row just as a missing
    // one does.
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), bytes, 1000);
}

// The far end of a socket or a serial line, for tests of a link alone.
class FarEnd
{
public:
    explicit FarEnd(const QString &kind)
    {
        if (kind == u"serial")
            openTerminal();
        else
            listen();
    }
    ~FarEnd()
    {
        // The writer still uses m_fd, so it has to end before the descriptors are closed.
        if (m_writer.joinable())
            m_writer.join();
        for (const int fd : {m_fd, m_listener, m_slave})
            if (fd >= 0)
                ::close(fd);
    }
    // A port is set just for a socket that listens, so it also tells which kind of link to build.
    std::unique_ptr<PrinterLink> link() const
    {
        if (m_port)
            return std::make_unique<SocketLink>(QStringLiteral("127.0.0.1"), m_port);
        return std::make_unique<SerialLink>(m_path, SerialSettings{});
    }
    // The far end's side, once the link is open.
    bool connected()
    {
        // accept4 blocks until a host has connected, so this must come after the link's open. A
        // terminal has its descriptor from the start and skips it.
        if (m_listener >= 0 && m_fd < 0)
            m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_fd >= 0;
    }
    void send(const QByteArray &bytes) { (void)!::write(m_fd, bytes.constData(), bytes.size()); }
    void sendLater(const QByteArray &bytes, int delayMs)
    {
        // To be called once per object: assigning to a thread that has not been joined ends the
        // program. The bytes are copied into the closure, so the caller's need not live on.
        m_writer = std::thread([this, bytes, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            send(bytes);
        });
    }

private:
    void openTerminal()
    {
        char name[128] = {};
        // If this fails, the descriptors stay at -1 and connected() says no.
        if (::openpty(&m_fd, &m_slave, name, nullptr, nullptr) != 0)
            return;
        // Raw mode turns off echo and line-end translation; without it the bytes would not arrive
        // as sent.
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        m_path = QString::fromLocal8Bit(name);
    }
    void listen()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is stored when all three calls have worked. Otherwise it stays 0 and link()
        // would take the object for a terminal.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }

    int m_fd = -1; // the socket accepted, or the terminal's master side
    int m_listener = -1;
    int m_slave = -1; // kept open, so that the terminal outlives the link's closing
    quint16 m_port = 0;
    QString m_path;
    std::thread m_writer;
};

void TestLinks::readWaitsForTheBytesItNeeds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("socket: SO_RCVLOWAT") << QStringLiteral("socket");
    QTest::newRow("serial: VMIN") << QStringLiteral("serial");
}

// A read that needs three bytes takes them in one call, however they come;
// one whose bytes do not all come still takes those that did at its
// deadline, and one that got none says so.
void TestLinks::readWaitsForTheBytesItNeeds()
{
    QFETCH(QString, kind);
    FarEnd far(kind);
    const std::unique_ptr<PrinterLink> link = far.link();
    // The open comes before connected(), which for a socket accepts the connection made here.
    QCOMPARE(link->open(QDeadlineTimer(5000)), LinkStatus::Ok);
    QVERIFY(far.connected());

    QByteArray into;
    far.send("c");
    far.sendLater("de", 50);
    // The "c" is there at once and "de" 50 ms later. A read that returned on the first input would
    // give "c" alone.
    QCOMPARE(link->read(into, 3, 64, QDeadlineTimer(10000)), LinkStatus::Ok);
    QCOMPARE(into, QByteArray("cde"));

    // However long the two bytes take to cross, each read ends at its
    // deadline with them or with none.
    into.clear();
    far.send("ab");
    QDeadlineTimer crossed(10000);
    while (into.isEmpty() && !crossed.hasExpired()) {
        // Five bytes are asked for and two will come, so each round runs to its 50 ms deadline.
        // Its status must match what it got: Ok with bytes, TimedOut with none.
        const LinkStatus status = link->read(into, 5, 64, QDeadlineTimer(50));
        QCOMPARE(status, into.isEmpty() ? LinkStatus::TimedOut : LinkStatus::Ok);
    }
    QCOMPARE(into, QByteArray("ab"));

    into.clear();
    QCOMPARE(link->read(into, 1, 64, QDeadlineTimer(20)), LinkStatus::TimedOut);
    QVERIFY(into.isEmpty());
    // Running out of time is no fault of the connection, so the link stays usable.
    QVERIFY(link->isOpen());
}

// A virtual printer paced at 9600 baud sends a counter's reply and its
// marker a byte a millisecond: a read that needs all that is still to come
// takes it in one call.
void TestLinks::virtualLinkGathersTheBytesItNeeds()
{
    VirtualPrinterConfig config;
    // At ten bits to the byte, 9600 baud carries 960 bytes a second, which is about a millisecond
    // each.
    config.baud = 9600;
    VirtualLink link(config);
    QCOMPARE(link.open(QDeadlineTimer(5000)), LinkStatus::Ok);
    // The expected bytes are 5f, the digits, the 00 that ends the value and the 00 that answers
    // the marker.
    const QByteArray answer =
        "\x5f" + QByteArray::number(link.printer()->counter(20).value_or(0)) + hex("00 00");
    QCOMPARE(link.write(hex("1d67320014 00 1d7201"), QDeadlineTimer(5000)), LinkStatus::Ok);
    QByteArray into;
    // Asks for one byte, so it may return with the start of the answer. If it took 1 byte out of
    // 7, the next read must bring the other 6 in a single call.
    QCOMPARE(link.read(into, 1, 64, QDeadlineTimer(5000)), LinkStatus::Ok);
    if (into.size() < answer.size())
        QCOMPARE(link.read(into, answer.size() - into.size(), 64, QDeadlineTimer(5000)),
                 LinkStatus::Ok);
    QCOMPARE(into, answer);
}

void TestLinks::lateReplyIsWaitedOutOnALineThatKeepsIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "serial";
    QTest::newRow("file") << "file";
}

void TestLinks::lateReplyIsWaitedOutOnALineThatKeepsIt()
{
    // Counter 20 is answered 450 ms late, after its 400 ms time-out; every
    // other counter at once, but in order. A serial line or printer device
    // still delivers the late reply: it must not be taken as counter 41's.
    QFETCH(QString, kind);
    // The late reply is due 50 ms after the read of counter 20 gives up, so it arrives while the
    // next read is under way.
    PtyPrinter pty(scriptedPrinter([] { return 0x12; }, [](int n) { return n == 20 ? 450 : 0; }));
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo(kind, pty.path()), 400);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text = QStringLiteral("keep");
    QVERIFY(readCounter(printer, 20, text) != OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("keep"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readCounter(printer, 41, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("410"));
    // Waiting out the old reply has to fit into the next read's own time: one time-out for both
    // together, not one each.
    QVERIFY(clock.elapsed() <= 400 + kSlackMs);
    // A further read shows that the replies and the requests are still in step.
    QCOMPARE(readCounter(printer, 50, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("500"));
}

void TestLinks::absentCounterLeavesTheNextReadItsTime_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "serial";
    QTest::newRow("file") << "file";
}

void TestLinks::absentCounterLeavesTheNextReadItsTime()
{
    // The report's first read is a slip counter that a roll-only printer
    // lacks; waiting out its reply must not eat the next read's time.
    QFETCH(QString, kind);
    // Counter 11 never gets an answer, the others take 60 ms. The service has to find out by
    // itself that nothing more will come for it.
    PtyPrinter pty(scriptedPrinter([] { return 0x12; }, [](int n) { return n == 11 ? -1 : 60; }));
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo(kind, pty.path()), 400);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text = QStringLiteral("keep");
    QCOMPARE(readCounter(printer, 11, text), OPOS_E_ILLEGAL);
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("200"));
    // A second round, as knowing the counter is absent must not spoil the reads that follow
    // either.
    QCOMPARE(readCounter(printer, 11, text), OPOS_E_ILLEGAL);
    QCOMPARE(readCounter(printer, 21, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("210"));
}

void TestLinks::slowCounterAfterAnAbsentOneIsNotCalledMissing()
{
    // Waiting out counter 11 leaves counter 20, answered after 250 ms, the
    // whole of its 400 ms: it is read, not called missing.
    PtyPrinter pty(scriptedPrinter([] { return 0x12; }, [](int n) { return n == 11 ? -1 : 250; }));
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo("serial", pty.path()), 400);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text = QStringLiteral("keep");
    QCOMPARE(readCounter(printer, 11, text), OPOS_E_ILLEGAL);
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("200"));
}

void TestLinks::claimOutcome_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");

    QTest::newRow("printer on line") << "online" << OPOS_SUCCESS;
    QTest::newRow("printer off line") << "offline" << OPOS_E_OFFLINE;
    QTest::newRow("printer silent") << "silent" << OPOS_E_TIMEOUT;
    // 0xff is a byte, but not one that passes for a status, so the claim goes on waiting until its
    // time is up.
    QTest::newRow("printer answers no status byte") << "garbled" << OPOS_E_TIMEOUT;
    QTest::newRow("no such serial device") << "no serial" << OPOS_E_NOHARDWARE;
    QTest::newRow("no such printer file") << "no file" << OPOS_E_NOHARDWARE;
    QTest::newRow("printer file held by another process") << "held" << OPOS_E_TIMEOUT;
    QTest::newRow("serial port held by another process") << "held serial" << OPOS_E_TIMEOUT;
}

void TestLinks::claimOutcome()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    // The "held" rows get a printer that is on line, so a failed claim there must come from the
    // lock. 0x1a differs from 0x12 in the bit 0x08, which tells that the printer is off line; -1
    // sends nothing.
    const int status = kind == u"online" || kind.startsWith(u"held") ? 0x12
                       : kind == u"offline"                          ? 0x1a
                       : kind == u"garbled"                          ? 0xff
                                                                     : -1;
    PtyPrinter pty(scriptedPrinter([status] { return status; }, [](int) { return 0; }));
    QVERIFY(pty.isValid());
    QString link = linkTo(kind == u"held" ? "file" : "serial", pty.path());
    if (kind == u"no serial")
        link = QStringLiteral("serial:/dev/odomira-no-such-tty");
    if (kind == u"no file")
        link = QStringLiteral("file:/dev/usb/odomira-no-such-lp");
    int holder = -1;
    if (kind == u"held") {
        // flock belongs to the open file, not to the process, so a lock taken here stands in the
        // service's way although both run in one process. O_NOCTTY keeps the terminal from
        // becoming ours.
        holder = ::open(pty.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
    }
    QSerialPort otherProcess(pty.path()); // Qt locks the port for its holder
    if (kind == u"held serial")
        QVERIFY(otherProcess.open(QIODevice::ReadWrite));
    // A failing check returns from the middle of the test, so the guard does the closing, which
    // also drops the lock.
    const auto release = qScopeGuard([holder] {
        if (holder >= 0)
            ::close(holder);
    });

    const int timeoutMs = 300;
    DevicesFile devices(link, timeoutMs);
    PosPrinter printer(devices.path());
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS); // open needs no printer
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(printer.Claim(5000), code);
    // The caller allows 5000 ms, yet the device's own 300 ms decide how long a claim may take.
    QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
    // A failed claim leaves the device opened, not claimed.
    if (code != OPOS_SUCCESS)
        QCOMPARE(printer.SetDeviceEnabled(true), OPOS_E_NOTCLAIMED);
}

void TestLinks::offlinePrinterFailsFastThenRecovers()
{
    // The script holds both by reference, so the changes below alter how the printer behaves while
    // the link stays open.
    std::atomic<int> status{0x12};
    std::atomic<bool> answers{true};
    PtyPrinter pty(
        scriptedPrinter([&] { return status.load(); }, [&](int) { return answers ? 0 : -1; }));
    QVERIFY(pty.isValid());
    DevicesFile devices(linkTo("serial", pty.path()), 300);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text;

    // Cover opened: counter requests wait, status says off line.
    status = 0x1a;
    answers = false;
    // The first read finds out: its counter request stays unanswered and the status byte 0x1a says
    // why, so the result is off line and not a time-out.
    QCOMPARE(readCounter(printer, 20, text), OPOS_E_OFFLINE);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readCounter(printer, 21, text), OPOS_E_OFFLINE);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("x\r\n")), OPOS_E_OFFLINE);
    // A single exchange that ran into the time-out would take 300 ms, so two calls in under 100 ms
    // show that neither waited for the printer.
    QVERIFY(clock.elapsed() < 100);

    // Cover closed again: after the retry interval the printer is asked anew.
    status = 0x12;
    answers = true;
    // Has to stay longer than the service's retry interval, or the read below would still get the
    // remembered failure.
    QThread::msleep(1100);
    QCOMPARE(readCounter(printer, 21, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("210"));
}

void TestLinks::lostDeviceFailsFast_data()
{
    QTest::addColumn<QString>("kind");
    // The two ways to go differ in the first code alone: a hang-up is seen as lost hardware,
    // silence just as time running out.
    QTest::addColumn<bool>("unplugged"); // else the printer falls silent
    QTest::addColumn<int>("firstCode");
    QTest::newRow("serial adapter unplugged") << "serial" << true << OPOS_E_NOHARDWARE;
    QTest::newRow("usb printer unplugged") << "file" << true << OPOS_E_NOHARDWARE;
    QTest::newRow("serial printer falls silent") << "serial" << false << OPOS_E_TIMEOUT;
    QTest::newRow("usb printer falls silent") << "file" << false << OPOS_E_TIMEOUT;
}

void TestLinks::lostDeviceFailsFast()
{
    // A click of the report: eighteen reads on a printer that has gone end
    // within about one time-out, and only the first one talks to the link.
    QFETCH(QString, kind);
    QFETCH(bool, unplugged);
    QFETCH(int, firstCode);
    std::atomic<bool> alive{true};
    PtyPrinter pty(
        scriptedPrinter([&] { return alive ? 0x12 : -1; }, [&](int) { return alive ? 0 : -1; }));
    QVERIFY(pty.isValid());
    const int timeoutMs = 300;
    DevicesFile devices(linkTo(kind, pty.path()), timeoutMs);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    // After the hang-up the line itself is gone; in the other rows it stays open and the printer
    // stops answering.
    if (unplugged)
        pty.hangUp();
    alive = false;

    QString text = QStringLiteral("keep");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readCounter(printer, 20, text), firstCode);
    // Kept to show below that the later reads sent nothing at all.
    const QByteArray sentByFirst = pty.received();
    QList<int> results;
    for (int i = 0; i < 17; ++i)
        results << readCounter(printer, 20, text);
    // With the first read that makes eighteen. If each ran into its own 300 ms they would take 5.4
    // s; together they must stay within 450 ms.
    QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
    // Once the printer counts as gone, the later reads give the same code in all rows, also where
    // the first one said time-out.
    QCOMPARE(results, QList<int>(17, OPOS_E_NOHARDWARE));
    QCOMPARE(pty.received(), sentByFirst);
    QCOMPARE(text, QStringLiteral("keep"));
}

void TestLinks::serialSoftFlowControlReply()
{
    VirtualPrinterConfig config;
    config.fault = VirtualFault::XoffInsideReply;
    PtyPrinter pty(config);
    QVERIFY(pty.isValid());
    // "+" separates the options of a link. With flow=soft a flow-control byte inside the reply
    // must not end up in the counter's value.
    DevicesFile devices(QStringLiteral("serial:%1?baud=38400+flow=soft").arg(pty.path()));
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text;
    QCOMPARE(readCounter(printer, 41, text), OPOS_SUCCESS);
    QCOMPARE(text, pty.counter(41));
}

void TestLinks::fileLinkOpensOnlyADevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a user's file") << "small file" << OPOS_E_NOHARDWARE << "a regular file";
    QTest::newRow("a file larger than 64 KiB")
        << "large file" << OPOS_E_NOHARDWARE << "a regular file";
    QTest::newRow("a file not yet there") << "missing" << OPOS_E_NOHARDWARE << "No such file";
    QTest::newRow("a folder") << "folder" << OPOS_E_NOHARDWARE << "a folder";
    // A FIFO stands in for a device: opened, then silent.
    QTest::newRow("a named pipe") << "fifo" << OPOS_E_TIMEOUT << "";
}

// A link set by mistake to an ordinary file must neither change that file nor create one. Each row
// puts something else at the same path and tries to claim it.
void TestLinks::fileLinkOpensOnlyADevice()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lp0"));
    QByteArray contents;
    if (kind.endsWith(u"file")) {
        // 70000 bytes lie above 64 KiB, that is 65536, and 100 far below. The same letter
        // throughout makes any printer byte stand out.
        contents = QByteArray(kind == u"large file" ? 70000 : 100, 'n');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    }
    if (kind == u"folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("lp0")));
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    DevicesFile devices(QStringLiteral("file:") + path, 300);
    PosPrinter printer(devices.path());
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QCOMPARE(printer.Claim(5000), code);
    // The pipe's row has an empty reason, which any text contains, so there the code alone is
    // checked.
    QVERIFY2(printer.errorText().contains(reason), qPrintable(printer.errorText()));
    QCOMPARE(printer.Close(), OPOS_SUCCESS);
    if (kind.endsWith(u"file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents); // not one printer byte in it
    }
    // A file that was missing must still be missing: opening the link must not create it.
    QCOMPARE(QFileInfo::exists(path), kind != u"missing");
}

void TestLinks::socketRefusedOrSilent_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("code");
    QTest::newRow("connection refused") << false << OPOS_E_NOHARDWARE;
    QTest::newRow("connected, never answers") << true << OPOS_E_TIMEOUT;
}

void TestLinks::socketRefusedOrSilent()
{
    QFETCH(bool, listening);
    QFETCH(int, code);
    // The kernel completes the connection even though nobody accepts it.
    QTcpServer server;
    // Taken before the server may be closed, so that the refused row has a port number on which
    // nothing listens any more.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();
    const int timeoutMs = 300;
    DevicesFile devices(QStringLiteral("socket://127.0.0.1:%1").arg(port), timeoutMs);
    PosPrinter printer(devices.path());
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QElapsedTimer clock;
    clock.start();
    // Refused is known at once and is a matter of hardware. A connection that stays silent uses up
    // the device's 300 ms and ends as a time-out.
    QCOMPARE(printer.Claim(5000), code);
    QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
}

void TestLinks::socketEndToEndWithPrinterSim()
{
#ifndef ODOMIRA_PRINTER_SIM
    QSKIP("printer-sim is not built");
#else
    PrinterSimProcess sim;
    QVERIFY(sim.port() != 0);
    DevicesFile devices(sim.link(), 1000);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));

    QString text;
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    // The first digit may not be 0, so the counter has something to lose in the reset below.
    QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(text).hasMatch(),
             qPrintable(text));
    // The comma runs the read first and then takes the text it filled in. The result code is not
    // looked at here; the same counter is checked again after the reset.
    const QString lifeTime = (readCounter(printer, 148, text), text);
    int32_t code = 20;
    QCOMPARE(printer.DirectIO(DIO_RESET_COUNTER, code, text), OPOS_SUCCESS);
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("0"));
    // Counter 148 is the life-time partner of 20, 128 higher. The reset must leave it as it was.
    QCOMPARE(readCounter(printer, 148, text), OPOS_SUCCESS);
    QCOMPARE(text, lifeTime);

    QCOMPARE(
        printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|3C" + kEsc + "|cAResettable Counters\r\n\r\n"),
        OPOS_SUCCESS);
    QCOMPARE(
        printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("Feeding lines(Roll paper)    = 0\r\n")),
        OPOS_SUCCESS);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|fP"), OPOS_SUCCESS);
    // The simulator may take in the lines after PrintNormal has returned, so this waits. The
    // heading was sent before this line, so the check after it needs no wait.
    QTRY_VERIFY_WITH_TIMEOUT(sim.receipts().contains("Feeding lines(Roll paper)    = 0"), 2000);
    QVERIFY(sim.receipts().contains("Resettable Counters"));
    QCOMPARE(printer.Close(), OPOS_SUCCESS);
#endif
}

void TestLinks::socketFaultsWithPrinterSim_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");

    // Read together with "late reply": an answer that never comes means the printer lacks the
    // counter, one that comes after 450 ms against a time-out of 300 is reported as a time-out.
    QTest::newRow("no reply") << QStringList{"--fault", "noreply"} << OPOS_E_ILLEGAL;
    QTest::newRow("garbage") << QStringList{"--fault", "garbage"} << OPOS_E_FAILURE;
    QTest::newRow("no terminator") << QStringList{"--fault", "noterminator"} << OPOS_E_FAILURE;
    QTest::newRow("oversized reply") << QStringList{"--fault", "oversized"} << OPOS_E_FAILURE;
    QTest::newRow("late reply") << QStringList{"--fault", "late", "--late-ms", "450"}
                                << OPOS_E_TIMEOUT;
    QTest::newRow("dropped connection") << QStringList{"--fault", "drop"} << OPOS_E_NOHARDWARE;
    // In this row and the next the extra bytes are normal traffic, so the counter must still be
    // read correctly.
    QTest::newRow("status before reply") << QStringList{"--fault", "status"} << OPOS_SUCCESS;
    QTest::newRow("XOFF inside reply") << QStringList{"--fault", "xoff"} << OPOS_SUCCESS;
}

void TestLinks::socketFaultsWithPrinterSim()
{
#ifndef ODOMIRA_PRINTER_SIM
    QSKIP("printer-sim is not built");
#else
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    PrinterSimProcess sim(arguments);
    QVERIFY(sim.port() != 0);
    const int timeoutMs = 300;
    DevicesFile devices(sim.link(), timeoutMs);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    // Going on after the first fault shows that what is left on the connection does not turn up as
    // a later counter's value.
    for (const int32_t counter : {20, 41, 50}) {
        QString text = QStringLiteral("keep");
        QElapsedTimer clock;
        clock.start();
        const int32_t result = readCounter(printer, counter, text);
        // The limit holds for each read by itself, so cleaning up after a fault may not make the
        // next one slower.
        QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs,
                 qPrintable(QString::number(clock.elapsed())));
        // The exact code is fixed for the first read alone. A later one may fail for another
        // reason, such as a printer already known to be gone, but must not succeed where the first
        // did not.
        if (counter == 20)
            QCOMPARE(result, code);
        QCOMPARE(result == OPOS_SUCCESS, code == OPOS_SUCCESS); // a later read fares no better
        if (result == OPOS_SUCCESS)
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$")).match(text).hasMatch(),
                     qPrintable(text));
        else
            QCOMPARE(text, QStringLiteral("keep"));
    }
#endif
}

void TestLinks::socketPrinterSimRestarted()
{
#ifndef ODOMIRA_PRINTER_SIM
    QSKIP("printer-sim is not built");
#else
    auto sim = std::make_unique<PrinterSimProcess>();
    // Kept for the restart: the devices file names this port, so the second simulator has to
    // listen on the same one.
    const quint16 port = sim->port();
    QVERIFY(port != 0);
    const int timeoutMs = 300;
    DevicesFile devices(sim->link(), timeoutMs);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text;
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);

    sim.reset(); // the printer is switched off
    QElapsedTimer clock;
    clock.start();
    QList<int> results;
    // Here the first read too gives no hardware, as the closed connection and the refused
    // reconnect are both known at once.
    for (int i = 0; i < 18; ++i)
        results << readCounter(printer, 20, text);
    QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(results, QList<int>(18, OPOS_E_NOHARDWARE));

    sim = std::make_unique<PrinterSimProcess>(
        QStringList{"--port", QString::number(port)}); // and on again
    QCOMPARE(sim->port(), port);
    // Longer than the service's retry interval, as in the offline test, so the next read tries the
    // link anew.
    QThread::msleep(1100);
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
#endif
}

void TestLinks::socketClosedWhileIdleIsOpenedAgain_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("printerStaysUp");
    QTest::addColumn<int>("code");
    QTest::newRow("read") << "read" << true << OPOS_SUCCESS;
    QTest::newRow("print") << "print" << true << OPOS_SUCCESS;
    QTest::newRow("printer gone meanwhile") << "read" << false << OPOS_E_NOHARDWARE;
}

void TestLinks::socketClosedWhileIdleIsOpenedAgain()
{
    // The printer drops a connection idle for 150 ms; the first click after
    // that must not fail for it.
    QFETCH(QString, call);
    QFETCH(bool, printerStaysUp);
    QFETCH(int, code);
    // The idle limit of 150 ms is well under the 400 ms pause below, so the connection is dropped
    // before the next call.
    IdleClosingPrinter printerSide(scriptedPrinter([] { return 0x12; }, [](int) { return 0; }),
                                   150);
    const int timeoutMs = 300;
    DevicesFile devices(printerSide.link(), timeoutMs);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text;
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    // So far one connection has served everything; the count of 2 checked below then stands for a
    // single reopening.
    QTRY_COMPARE_WITH_TIMEOUT(printerSide.connections(), 1, 1000);
    // Takes effect when the idle connection is dropped. The call below then finds no way back and
    // has to report it within the same time.
    if (!printerStaysUp)
        printerSide.refuseFromNowOn();
    QThread::msleep(400);

    QElapsedTimer clock;
    clock.start();
    int32_t result = OPOS_SUCCESS;
    if (call == u"read") {
        text = QStringLiteral("keep");
        result = readCounter(printer, 41, text);
        // A read that reconnects returns the new counter's value; one that cannot leaves the text
        // as it was.
        QCOMPARE(text, result == OPOS_SUCCESS ? QStringLiteral("410") : QStringLiteral("keep"));
    } else {
        result = printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("after the drop\r\n"));
    }
    QCOMPARE(result, code);
    QVERIFY2(clock.elapsed() <= timeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
    if (printerStaysUp) {
        QCOMPARE(printerSide.connections(), 2);
        // The line must arrive through the new connection and at the very end of what was
        // received. The carriage return of the text is not sent on, so it ends in a line feed
        // alone.
        if (call == u"print")
            QTRY_VERIFY_WITH_TIMEOUT(printerSide.received().endsWith("after the drop\n"), 1000);
    }
}

void TestLinks::staleInputIsDiscardedWhenTheLinkOpens_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "serial";
    QTest::newRow("file") << "file";
}

void TestLinks::staleInputIsDiscardedWhenTheLinkOpens()
{
    // Half a reply the printer sent before we came would swallow the status
    // byte that Claim waits for, and a whole one could pass for an answer.
    QFETCH(QString, kind);
    PtyPrinter pty(scriptedPrinter([] { return 0x12; }, [](int) { return 0; }));
    QVERIFY(pty.isValid());
    // Sent before anyone opens the terminal: it waits in the line's buffer.
    pty.injectFromPrinter(hex("5f 39 39 39"));
    // The bytes just sent are 5f and "999" without the 00 that would end them. The pause lets them
    // reach the line's buffer, so they lie there when the link opens.
    QThread::msleep(50);
    DevicesFile devices(linkTo(kind, pty.path()), 300);
    PosPrinter printer(devices.path());
    // Claim succeeds only if the left-over bytes are not taken for the status. The read below then
    // shows that "999" got into no value.
    QVERIFY(start(printer));
    QString text;
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("200"));
}

void TestLinks::deviceBackUnderItsNameIsOpenedAgain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial adapter enumerated anew") << "serial";
    QTest::newRow("usb printer unplugged and back") << "file";
}

void TestLinks::deviceBackUnderItsNameIsOpenedAgain()
{
    // The device node is a name that the system points at the device of the
    // moment, as udev does for a printer that comes back.
    QFETCH(QString, kind);
    // Makes a new script for each call, because a script keeps its own buffer and clock and two
    // printers must not share them.
    const auto script = [] { return scriptedPrinter([] { return 0x12; }, [](int) { return 0; }); };
    auto first = std::make_unique<PtyPrinter>(script());
    QVERIFY(first->isValid());
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("printer"));
    // The service is given the link's name and not the terminal's path, so pointing the name
    // elsewhere is all it takes to change the device.
    QVERIFY(QFile::link(first->path(), name));
    DevicesFile devices(linkTo(kind, name), 300);
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QString text;
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);

    first->hangUp();
    PtyPrinter second(script());
    QVERIFY(second.isValid());
    // The name now leads to the second terminal while the service still holds the first, which has
    // hung up. It has to open the name again and not go on with the old descriptor.
    QVERIFY(QFile::remove(name) && QFile::link(second.path(), name));
    first.reset();
    QThread::msleep(300); // a replug takes a moment

    text = QStringLiteral("keep");
    // The first call after the change must work: the lost line may not surface as an error when
    // the device is back.
    QCOMPARE(readCounter(printer, 41, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("410"));
}

// The process's open-file table filled up to a lowered soft limit, until the
// end of the scope, which gives it all back.
class FullFileTable
{
public:
    FullFileTable()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit lowered = m_saved;
        // Keeps the filling short where the limit is high: at most 4096 descriptors have to be
        // made. The saved limit is put back in the destructor.
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 4096);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        m_lowered = true;
        // Each dup takes one more descriptor until the call fails.
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
            m_held.push_back(fd);
        // errno still belongs to the dup that ended the loop. Full means that this process's own
        // limit was met, not that dup failed for some other reason.
        m_full = errno == EMFILE;
    }
    ~FullFileTable()
    {
        // Closes just the copies made here, so descriptors that were open before are left alone.
        for (const int fd : m_held)
            ::close(fd);
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool full() const { return m_full; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
    bool m_full = false;
    std::vector<int> m_held;
};

void TestLinks::outOfFileDescriptorsIsToldAsSuch()
{
    // Both far ends are set up before the table is filled, since they need descriptors of their
    // own.
    QTcpServer printer;
    QVERIFY(printer.listen(QHostAddress::LocalHost, 0));
    PtyPrinter serialPrinter{VirtualPrinterConfig{}};
    QVERIFY(serialPrinter.isValid());
    QTemporaryDir dir;
    const QString devices = dir.filePath(QStringLiteral("devices.ini"));
    QFile file(devices);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Net]\nlink = socket://127.0.0.1:%1\ntimeout_ms = 500\n"
                              "[Line]\nlink = serial:%2?baud=19200\ntimeout_ms = 500\n"
                              "[Named]\nlink = socket://localhost:%1\ntimeout_ms = 500\n")
                   .arg(printer.serverPort())
                   .arg(serialPrinter.path())
                   .toUtf8());
    // The text may still sit in QFile's buffer; closing writes it out before a service reads the
    // file.
    file.close();
    // Stays unopened until the table is full, so it meets the shortage while reading the devices
    // file; those in the list below are opened now and meet it when they claim.
    PosPrinter closed(devices);
    QList<std::shared_ptr<PosPrinter>> opened;
    for (const char *name : {"net", "named", "line"}) { // a name to resolve needs a file too
        opened << std::make_shared<PosPrinter>(devices);
        QCOMPARE(opened.back()->Open(QString::fromLatin1(name)), OPOS_SUCCESS);
    }

    int32_t openCode = 0;
    QString openError;
    QList<int32_t> claimCodes;
    QStringList claimErrors;
    {
        // Results are gathered inside this block and compared after it, when descriptors can be
        // had again. Only the check that the table is really full has to stand here.
        const FullFileTable table;
        QVERIFY(table.full());
        openCode = closed.Open(QStringLiteral("net"));
        openError = closed.errorText();
        for (const auto &link : opened) {
            claimCodes << link->Claim(500);
            claimErrors << link->errorText();
        }
    }
    // Neither the device file nor the printer is at fault.
    QCOMPARE(openCode, OPOS_E_FAILURE);
    QVERIFY2(openError.contains(u"Too many open files (EMFILE)"), qPrintable(openError));
    QVERIFY2(!openError.contains(u"cannot be read"), qPrintable(openError));
    // One code for each of the three links: a socket by address, one by name and a serial line.
    QCOMPARE(claimCodes, (QList<int32_t>{OPOS_E_NOHARDWARE, OPOS_E_NOHARDWARE, OPOS_E_NOHARDWARE}));
    for (const QString &error : claimErrors)
        QVERIFY2(error.contains(u"Too many open files (EMFILE)"), qPrintable(error));
    // With descriptors to spare again, all of them work.
    QCOMPARE(closed.Open(QStringLiteral("net")), OPOS_SUCCESS);
    // The last one opened is the serial line, the one device here with a printer that answers. The
    // QTcpServer stands for a connection and never replies.
    QCOMPARE(opened.back()->Claim(500), OPOS_SUCCESS);
}

QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
