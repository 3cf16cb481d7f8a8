/*
 * Runs the printer-sim executable as a separate process and checks it from outside: its exit
 * codes, what it writes to its outputs, the bytes it answers over loopback TCP, the receipts it
 * prints and its memory use. Small helpers build binary requests and collect replies against a
 * deadline, so a silent printer ends in a failed comparison and not in a hang. Most tests go the
 * same way: start a simulator, check that it listens, connect to the port it reports, write a
 * request and compare the reply byte for byte. Table-driven tests take their rows from the
 * matching _data slot. Tests share no simulator; one that needs earlier state passes it on through
 * a file.
 */
#include "printer_sim_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds the tests in which the process has to end by itself.
constexpr int kStartMs = 5000;
// Bounds a single connect, write or reply; tests that expect a delay or a silence pass their own
// figure to the readers.
constexpr int kReplyMs = 1000;

// Gives null when the connection is not up within kReplyMs, so callers check the pointer before
// they use it.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForConnected(kReplyMs))
        return nullptr;
    return socket;
}

// What arrives within timeoutMs, stopping early once `enough` holds.
QByteArray readUntil(QTcpSocket &socket, int timeoutMs,
                     const std::function<bool(const QByteArray &)> &enough)
{
    QByteArray bytes;
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is asked before the first wait, so a request for zero bytes returns at once.
    while (!enough(bytes) && !deadline.hasExpired()) {
        // Waits only with nothing buffered, since waitForReadyRead reports new data and would
        // sleep past bytes that are already here. The wait is at least 1 ms, because the remaining
        // time may have run down to 0 since the loop condition was checked. A timeout or a closed
        // connection ends the loop, and what came before it is still returned.
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        bytes += socket.readAll();
    }
    return bytes;
}

// A counter reply ends with a zero byte, which stays in the result. Without one the result is
// whatever arrived: empty for a silent printer, a fragment for a dropped connection.
QByteArray readReply(QTcpSocket &socket, int timeoutMs)
{
    return readUntil(socket, timeoutMs,
                     [](const QByteArray &bytes) { return bytes.contains('\0'); });
}

// The count is a minimum. Bytes that arrive together with the last one wanted are returned too, so
// an exact comparison by the caller also notices surplus output.
QByteArray readBytes(QTcpSocket &socket, qsizetype count, int timeoutMs)
{
    return readUntil(socket, timeoutMs,
                     [count](const QByteArray &bytes) { return bytes.size() >= count; });
}

// Six bytes: a fixed four-byte prefix, then the counter number with its low byte first. Counter
// 148 gives 1d 67 32 00 94 00.
QByteArray counterRequest(int code)
{
    return QByteArray::fromHex("1d673200") + char(code & 0xff) + char(code >> 8);
}

// 1D 76 30: a raster image as wide as the head, `rows` rows of a pattern.
QByteArray rasterImage(int rows)
{
    // The width is in bytes, low byte first: 40 00 is 64 bytes, or 512 dots. Each row is the
    // two-byte pattern 32 times, which makes those 64 bytes, so 64 rows take 8 + 4096 = 4104
    // bytes. fromHex skips the space.
    return QByteArray::fromHex("1d763000 4000") + char(rows & 0xff) + char(rows >> 8) +
           QByteArray("\xaa\x55", 2).repeated(32 * rows);
}

// A QR code of the most data it holds, then a CODE128 bar code of 255 characters.
QByteArray codes()
{
    // 709 repeats give 7090 digits, cut by one to 7089.
    const QByteArray data = QByteArray("0123456789").repeated(709).left(7089);
    // The length sent counts the three bytes 31 50 30 ahead of the data as well: 7089 + 3 = 7092,
    // sent as b4 1b.
    const qsizetype length = data.size() + 3;
    // The data is stored first and printed by the second command. In the bar code, ff announces
    // 255 characters, which are the two of {B and 253 times C; the two numbers have to change
    // together.
    return QByteArray::fromHex("1d286b") + char(length & 0xff) + char(length >> 8) +
           QByteArray::fromHex("315030") + data + QByteArray::fromHex("1d286b0300315130") +
           QByteArray::fromHex("1d6b49ff") + QByteArray("{B") + QByteArray(253, 'C');
}

// A figure from /proc/PID/status, in KiB; -1 when it cannot be read.
qint64 processKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // MultilineOption lets ^ and $ match at each line of the file, and the colon after the name
    // keeps a longer field name from matching.
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(field),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A host that writes `total` bytes of `pattern` and never reads, over a plain
// socket so that nothing is read behind its back. Returns what the kernel
// took before the printer stopped taking more for stallMs.
qint64 floodWithoutReading(int fd, const QByteArray &pattern, qint64 total, int stallMs)
{
    QByteArray chunk;
    // The chunk is built from whole patterns, so starting again at its beginning continues the
    // stream without a broken request: a 6-byte request fills 65538 bytes, not 65536. The pattern
    // must not be empty, or this loop would not end.
    while (chunk.size() < 64 * 1024)
        chunk += pattern;
    qint64 sent = 0;
    // The last send may go past total, by less than a chunk, and may stop inside a request.
    // Callers therefore work from the returned figure and divide it by the request size.
    while (sent < total) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, stallMs) <= 0)
            break; // held back: the printer has stopped reading
        // The kernel may take only part of a chunk; the remainder tells where in the pattern to go
        // on.
        const qsizetype offset = qsizetype(sent % chunk.size());
        // MSG_DONTWAIT leaves the waiting to poll and its time limit. MSG_NOSIGNAL turns a broken
        // connection into an error return, where SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd, chunk.constData() + offset, size_t(chunk.size() - offset),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        // Nothing was taken, but nothing is wrong either: go back to poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

} // namespace

// Qt Test calls the private slots one by one. Where a slot has a partner ending in _data, that one
// runs first to fill the table, and the test then runs once for each row.
class TestPrinterSim : public QObject
{
    Q_OBJECT

private slots:
    void helpExitsZero();
    void badStart_data();
    void badStart();
    void portInUse();
    void readsCounterAndPrintsReceipt();
    void receiptAtConnectionClose();
    void oneConnectionAtATime();
    void faultsOnTheWire_data();
    void faultsOnTheWire();
    void statusOnTheWire_data();
    void statusOnTheWire();
    void idleHostClosed();
    void talkingHostKept();
    void countersSurviveRestart();
    void memoryBoundedForAHostThatDoesNotRead_data();
    void memoryBoundedForAHostThatDoesNotRead();

private:
    // Kept out of the slots so that Qt Test does not run it as a test. A check that fails in here
    // marks the running test as failed but returns only from this helper.
    void expectAllPrinted(const PrinterSimProcess &sim, int count, const QStringList &printed,
                          int dots, const QString &folder);
};

void TestPrinterSim::helpExitsZero()
{
    QProcess process;
    process.start(PrinterSimProcess::executable(), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(kStartMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    // One of the names is a fault, not an option, so the help has to list fault names too.
    for (const char *option : {"--port", "--bind", "--fault", "--late-ms", "--idle-close", "--baud",
                               "--counters", "--no-cutter", "--state", "--no-seed", "paper_out"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

// Each complaint is a piece of text that must appear on standard error. Rows about other arguments
// pass port 0, so that the argument under test is the only thing to complain about.
void TestPrinterSim::badStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("unknown option") << QStringList{"--port", "0", "--colour", "red"} << "colour";
    QTest::newRow("no port") << QStringList{} << "--port";
    QTest::newRow("port not a number") << QStringList{"--port", "ninety"} << "--port";
    // One more than 65535, the highest TCP port.
    QTest::newRow("port out of range") << QStringList{"--port", "65536"} << "--port";
    QTest::newRow("bind not an address")
        << QStringList{"--port", "0", "--bind", "printer.local"} << "--bind";
    QTest::newRow("unknown fault") << QStringList{"--port", "0", "--fault", "smoke"} << "smoke";
    QTest::newRow("bad baud") << QStringList{"--port", "0", "--baud", "fast"} << "baud";
    QTest::newRow("bad late-ms") << QStringList{"--port", "0", "--late-ms", "-1"} << "late_ms";
    QTest::newRow("negative idle-close")
        << QStringList{"--port", "0", "--idle-close", "-1"} << "idle_close";
    // The option is in seconds, so this is half a millisecond.
    QTest::newRow("idle-close too fine")
        << QStringList{"--port", "0", "--idle-close", "0.0005"} << "idle_close";
    QTest::newRow("idle-close not a number")
        << QStringList{"--port", "0", "--idle-close", "soon"} << "idle_close";
    // A missing value is reported under the option's spelling with a dash, a bad value under the
    // name with an underscore.
    QTest::newRow("idle-close without value")
        << QStringList{"--port", "0", "--idle-close"} << "idle-close";
    QTest::newRow("life-time counter listed")
        << QStringList{"--port", "0", "--counters", "20,148"} << "counters";
    QTest::newRow("stray argument") << QStringList{"--port", "0", "extra"} << "extra";
    QTest::newRow("state path with a line break")
        << QStringList{"--port", "0", "--state", "/tmp/a\nb.ini"} << "control character";
    // Left as it is, and no printer-sim runs on it.
    QTest::newRow("state file that is none")
        << QStringList{"--port", "0", "--state", QCoreApplication::applicationFilePath()}
        << "state file";
}

void TestPrinterSim::badStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    QProcess process;
    process.start(PrinterSimProcess::executable(), arguments);
    QVERIFY(process.waitForFinished(kStartMs));
    // Checked apart from the exit code, since a crash must not pass for an orderly refusal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString complaintText = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(complaintText.contains(complaint), qPrintable(complaintText));
    QVERIFY(!process.readAllStandardOutput().contains("listening"));
}

void TestPrinterSim::portInUse()
{
    QTcpServer holder;
    // With no port given the system picks a free one. The holder lives until the end of the test,
    // so the port is still taken when the simulator asks for it.
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    QProcess process;
    process.start(PrinterSimProcess::executable(),
                  {"--port", QString::number(holder.serverPort())});
    QVERIFY(process.waitForFinished(kStartMs));
    QVERIFY(process.exitCode() != 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains("cannot listen"));
}

void TestPrinterSim::readsCounterAndPrintsReceipt()
{
    PrinterSimProcess sim;
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);

    host->write(counterRequest(41));
    // The reply is 5f, the value in decimal digits and a zero byte, here for 172330. Comparing as
    // hex keeps a failure message readable.
    QCOMPARE(readReply(*host, kReplyMs).toHex(' '),
             QByteArray::fromHex("5f31373233333000").toHex(' '));

    // The heading is sent double-high and centred, and both settings are taken back before the
    // next line, which is expected at the left edge and without the remark.
    host->write(QByteArray::fromHex("1b21101b6101") + "Counters\x0a" +
                QByteArray::fromHex("1b21001b6100") + "Autocutter operations        = 402\x0a" +
                QByteArray::fromHex("1d564100"));
    QVERIFY(host->waitForBytesWritten(kReplyMs));
    // Centring shows as leading spaces: 17 + 8 characters + 17 = 42, the length of the cut line.
    const QString receipt = QString(17, u' ') + "Counters  [double-high]\n"
                                                "Autocutter operations        = 402\n"
                                                "------------------ cut -------------------\n";
    QVERIFY2(sim.waitForReceipts(receipt, 2000), qPrintable(sim.receipts()));

    // The cut was counted.
    host->write(counterRequest(50));
    // The literal is split because a hex escape takes in every hex digit that follows, so 403
    // would become part of \x5f. The terminating zero is added as a char of its own.
    QCOMPARE(readReply(*host, kReplyMs), QByteArray("\x5f"
                                                    "403",
                                                    4) +
                                             '\0');
    QCOMPARE(sim.stop(), 0);
}

void TestPrinterSim::receiptAtConnectionClose()
{
    PrinterSimProcess sim({"--no-cutter"});
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);
    host->write(QByteArray("last words\x0a") + QByteArray::fromHex("1d564100"));
    QVERIFY(host->waitForBytesWritten(kReplyMs));
    // Gives the text 200 ms to turn up wrongly; the cut command was sent, so only --no-cutter
    // keeps the receipt open.
    QVERIFY(
        !sim.waitForReceipts("last words", 200)); // no cutter: the receipt is not finished by a cut
    host->disconnectFromHost();
    QVERIFY2(sim.waitForReceipts("last words\n", 2000), qPrintable(sim.receipts()));
    QVERIFY(!sim.receipts().contains("cut"));
}

void TestPrinterSim::oneConnectionAtATime()
{
    PrinterSimProcess sim;
    QVERIFY(sim.isListening());
    auto first = connectTo(sim.port());
    QVERIFY(first);
    first->write(counterRequest(50));
    QCOMPARE(readReply(*first, kReplyMs), QByteArray("\x5f"
                                                     "402",
                                                     4) +
                                              '\0');

    // The second host may connect, but the printer does not hear it yet.
    auto second = connectTo(sim.port());
    QVERIFY(second);
    second->write(counterRequest(20));
    // The empty result comes after the full 300 ms of silence.
    QCOMPARE(readReply(*second, 300), QByteArray());

    // A further answer to the first host shows that the waiting one has not displaced it.
    first->write(counterRequest(70));
    QCOMPARE(readReply(*first, kReplyMs), QByteArray("\x5f"
                                                     "312",
                                                     4) +
                                              '\0');
    first->disconnectFromHost();

    // The request is not sent again: what the second host wrote while waiting is answered once its
    // turn comes.
    QCOMPARE(readReply(*second, 2000), QByteArray("\x5f"
                                                  "8342",
                                                  5) +
                                           '\0');
}

void TestPrinterSim::faultsOnTheWire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    // The least time a reply may take, in milliseconds; 0 sets no lower bound.
    QTest::addColumn<int>("notBeforeMs");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("late reply") << QStringList{"--fault", "late", "--late-ms", "250"}
                                << QByteArray::fromHex("5f34303200") << 250 << false;
    // 6 request bytes and 5 reply bytes at 10 ms each.
    QTest::newRow("paced at 1000 baud")
        << QStringList{"--baud", "1000"} << QByteArray::fromHex("5f34303200") << 110 << false;
    // The first three of the five reply bytes, after which the connection closes.
    QTest::newRow("dropped connection")
        << QStringList{"--fault", "drop"} << QByteArray::fromHex("5f3430") << 0 << true;
    QTest::newRow("no reply") << QStringList{"--fault", "noreply"} << QByteArray() << 0 << false;
    QTest::newRow("silent") << QStringList{"--fault", "silent"} << QByteArray() << 0 << false;
    QTest::newRow("late once") << QStringList{"--fault", "late_once", "--late-ms", "250"}
                               << QByteArray::fromHex("5f34303200") << 250 << false;
    // Counter 50 is not in the list given, so a request for it gets no answer.
    QTest::newRow("counter not on this model")
        << QStringList{"--counters", "20,21"} << QByteArray() << 0 << false;
}

void TestPrinterSim::faultsOnTheWire()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QFETCH(int, notBeforeMs);
    QFETCH(bool, dropped);

    PrinterSimProcess sim(arguments);
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);
    QElapsedTimer elapsed;
    elapsed.start();
    host->write(counterRequest(50));
    // The 500 ms are slack on top of the expected delay. Rows that expect no reply wait them out
    // in full; a dropped connection ends the read early.
    const QByteArray got = readReply(*host, notBeforeMs + 500);
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    // Our timer counts whole milliseconds, so the printer may seem one early by it.
    if (!expected.isEmpty())
        QVERIFY2(elapsed.elapsed() >= notBeforeMs - 1,
                 qPrintable(QString::number(elapsed.elapsed())));
    if (dropped) {
        // The state is looked at first because waitForDisconnected returns false on a socket that
        // is already closed, which may have happened during the read above.
        QVERIFY(host->state() == QAbstractSocket::UnconnectedState ||
                host->waitForDisconnected(kReplyMs));
        // The printer takes the next host as usual.
        auto next = connectTo(sim.port());
        QVERIFY(next);
        next->write(QByteArray::fromHex("100401"));
        QCOMPARE(readBytes(*next, 1, kReplyMs).toHex(), QByteArray("12"));
    } else {
        // Status still answers, whatever the counter replies do.
        host->write(QByteArray::fromHex("100401"));
        QVERIFY(readBytes(*host, 1, notBeforeMs + 500).contains('\x12'));
    }
}

void TestPrinterSim::statusOnTheWire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // Asks for the paper status, answered with one byte. Placed last, it shows that the requests
    // before it have been dealt with, so a missing reply is seen from the order of bytes, without
    // waiting for a timeout.
    const QByteArray marker = QByteArray::fromHex("1d7201");
    QTest::newRow("paper status after the reply")
        << QStringList{} << counterRequest(50) + marker << QByteArray::fromHex("5f34303200 00");
    // Only the marker's 00 comes back, with nothing from the counter request before it.
    QTest::newRow("missing counter shown at once")
        << QStringList{"--counters", "20,21"} << counterRequest(50) + marker
        << QByteArray::fromHex("00");
    QTest::newRow("paper out") << QStringList{"--fault", "paper_out"}
                               << QByteArray::fromHex("100401 100402") + marker
                               << QByteArray::fromHex("1a 32 0c");
    QTest::newRow("cover open") << QStringList{"--fault", "cover_open"}
                                << QByteArray::fromHex("100401 100402") + marker
                                << QByteArray::fromHex("1a 16 00");
    // Two status blocks of four bytes, the second with the cover open, and then the marker's
    // single byte.
    QTest::newRow("automatic status back as the cover opens after a receipt")
        << QStringList{"--fault", "cover_opens"}
        << QByteArray::fromHex("1d6102") + "A\n" + QByteArray::fromHex("1d564100") + marker
        << QByteArray::fromHex("10000000 38000000 00");
    // The maker comes back as 5f, Acme and 00, the model likewise, each followed by the marker's
    // 00. The two empty values give no reply at all, so only their markers remain: 7 + 6 + 1 + 1 =
    // 15 bytes. The length is passed because the literal contains zeros.
    QTest::newRow("identity as given, no serial number for --serial \"\"")
        << QStringList{"--maker", "Acme", "--model", "T 1", "--firmware", "", "--serial", ""}
        << QByteArray::fromHex("1d4942") + marker + QByteArray::fromHex("1d4943") + marker +
               QByteArray::fromHex("1d4941") + marker + QByteArray::fromHex("1d4944") + marker
        << QByteArray("\x5f"
                      "Acme\0\0\x5f"
                      "T 1\0\0\0\0",
                      15);
}

void TestPrinterSim::statusOnTheWire()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);

    PrinterSimProcess sim(arguments);
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);
    host->write(request);
    QCOMPARE(readBytes(*host, expected.size(), kReplyMs).toHex(' '), expected.toHex(' '));
}

void TestPrinterSim::idleHostClosed()
{
    PrinterSimProcess sim({"--idle-close", "0.3"});
    QVERIFY(sim.isListening());
    auto first = connectTo(sim.port());
    QVERIFY(first);
    QElapsedTimer idle;
    first->write(QByteArray::fromHex("100401"));
    // Started before the reply is waited for, so the time measured covers the printer's whole idle
    // period and can be held against a lower bound.
    idle.start();
    QCOMPARE(readBytes(*first, 1, kReplyMs).toHex(), QByteArray("12"));

    // A host waiting its turn is heard once the idle one is gone.
    auto second = connectTo(sim.port());
    QVERIFY(second);
    second->write(counterRequest(50));

    QVERIFY(first->waitForDisconnected(3000));
    // Our timer counts whole milliseconds, so the printer may seem one early by it.
    QVERIFY2(idle.elapsed() >= 300 - 1, qPrintable(QString::number(idle.elapsed())));
    // Tells a close by the printer from a failure on this side.
    QCOMPARE(first->error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(readReply(*second, 2000).toHex(' '), QByteArray("5f 34 30 32 00"));

    // And a new connection is taken at once, with nobody waiting.
    second.reset();
    auto third = connectTo(sim.port());
    QVERIFY(third);
    third->write(QByteArray::fromHex("100401"));
    QCOMPARE(readBytes(*third, 1, 2000).toHex(), QByteArray("12"));
}

void TestPrinterSim::talkingHostKept()
{
    PrinterSimProcess sim({"--idle-close", "1"});
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);
    // Well inside the idle time each, and well past it in all.
    for (int i = 0; i < 8; ++i) {
        host->write(QByteArray::fromHex("100401"));
        QCOMPARE(readBytes(*host, 1, kReplyMs).toHex(), QByteArray("12"));
        QTest::qWait(250);
    }
    QCOMPARE(host->state(), QAbstractSocket::ConnectedState);
}

void TestPrinterSim::countersSurviveRestart()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("counters.ini");
    {
        // Without the seed the counters start from zero, which makes the small figures below
        // exact. The block ends this process before the next one opens the same file.
        PrinterSimProcess sim({"--no-seed", "--state", state});
        QVERIFY(sim.isListening());
        auto host = connectTo(sim.port());
        QVERIFY(host);
        host->write("AB\x0a");
        host->write(QByteArray::fromHex("100401")); // answered once the line above is in
        QCOMPARE(readBytes(*host, 1, kReplyMs).toHex(), QByteArray("12"));
        QCOMPARE(sim.stop(), 0); // SIGTERM saves, with no cut to save at
    }
    PrinterSimProcess sim({"--no-seed", "--state", state});
    QVERIFY(sim.isListening());
    auto host = connectTo(sim.port());
    QVERIFY(host);
    host->write(counterRequest(41) + counterRequest(148));
    // Two requests go out together, so the read has to last until the second zero byte; readReply
    // may stop at the first.
    const QByteArray replies =
        readUntil(*host, kReplyMs, [](const QByteArray &bytes) { return bytes.count('\0') == 2; });
    QCOMPARE(replies, QByteArray("\x5f"
                                 "2\0\x5f"
                                 "1\0",
                                 6));
}

void TestPrinterSim::memoryBoundedForAHostThatDoesNotRead_data()
{
    // There are two kinds of row. Those with printed lines must have all their data taken. Those
    // without must make the printer stop reading before sendMiB is reached.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: too much to read back
    // Print data is all read and printed: what each request puts on paper.
    QTest::addColumn<QStringList>("printed"); // the start of each line it prints
    QTest::addColumn<int>("dots");            // the paper it takes
    QTest::addColumn<int>("sendMiB");

    // Unseeded, the counter reads 0, so each 6-byte request has a 3-byte reply.
    QTest::newRow("counter requests") << QStringList{"--no-seed"} << counterRequest(50)
                                      << QByteArray::fromHex("5f3000") << QStringList() << 0 << 100;
    QTest::newRow("status requests") << QStringList{} << QByteArray::fromHex("100401")
                                     << QByteArray::fromHex("12") << QStringList() << 0 << 100;
    QTest::newRow("1 MiB replies") << QStringList{"--fault", "oversized"} << counterRequest(50)
                                   << QByteArray() << QStringList() << 0 << 100;
    // A receipt that never ends is printed in parts, text and pictures alike.
    // Paper takes it all, so less is sent than above, yet more than the bound.
    const QStringList raster{"[raster image 512 x 64]"};
    const QStringList qrAndBarCode{"[QR code: 0123", "[CODE128: {BCCC"};
    QTest::newRow("raster images, never cut")
        << QStringList{} << rasterImage(64) << QByteArray() << raster << 64 << 32;
    // DIR stands for a temporary folder, which the test puts in its place.
    QTest::newRow("raster images, never cut, as pictures")
        << QStringList{"--receipts", "DIR"} << rasterImage(64) << QByteArray() << raster << 64
        << 24;
    // A QR code of 177 modules of 3 dots is cut to the head's 512; the bar code is 162 high.
    QTest::newRow("codes, never cut")
        << QStringList{} << codes() << QByteArray() << qrAndBarCode << 512 + 162 << 24;
    QTest::newRow("codes, never cut, as pictures")
        << QStringList{"--receipts", "DIR"} << codes() << QByteArray() << qrAndBarCode << 512 + 162
        << 6;
}

void TestPrinterSim::memoryBoundedForAHostThatDoesNotRead()
{
    // However much a host sends without reading, printer-sim keeps no more
    // than its fixed buffers: it stops reading, and TCP holds the host back.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, printed);
    QFETCH(int, dots);
    QFETCH(int, sendMiB);
    const qint64 kHostSends = qint64(sendMiB) * 1024 * 1024;
    constexpr qint64 kCapKiB = 16 * 1024; // a few MiB of buffers, plus allocator slack
    QTemporaryDir pictures;
    // The anchors limit this to an argument that is exactly DIR. In the other rows the folder
    // stays empty, which is how expectAllPrinted knows that there are no pictures to measure.
    arguments.replaceInStrings(QRegularExpression("^DIR$"), pictures.path());

    // Under AddressSanitizer freed memory is held back in quarantine, which
    // would be counted as the simulator's own.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    // Set around the start of the simulator only, and put back on the next line but one. The
    // options are appended, so those already given stay in force.
    qputenv("ASAN_OPTIONS",
            asanOptions + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    PrinterSimProcess sim(arguments);
    qputenv("ASAN_OPTIONS", asanOptions);
    QVERIFY(sim.isListening());
    // The resident size now; the peak is read after the flood. Being above 0 also rules out the -1
    // of a failed read.
    const qint64 startKiB = processKiB(sim.processId(), "VmRSS");
    QVERIFY(startKiB > 0);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    // Closes the socket on every way out, including the early return of a failed check.
    const auto closeHost = qScopeGuard([fd] { ::close(fd); });
    // A small send buffer keeps what the kernel takes on the host's side, and
    // so what is read back below, short.
    const int sendBuffer = 64 * 1024;
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    const qint64 sent = floodWithoutReading(fd, request, kHostSends, 1000);
    // VmHWM is the highest resident size so far, so memory that was used and given back during the
    // flood counts too.
    const qint64 peakKiB = processKiB(sim.processId(), "VmHWM");
    qInfo("host sent %lld KiB; printer-sim %lld KiB at start, peak %lld KiB", sent / 1024, startKiB,
          peakKiB);
    QVERIFY2(peakKiB - startKiB < kCapKiB, qPrintable(QString::number(peakKiB - startKiB)));
    if (!printed.isEmpty()) {
        QVERIFY(sent >= kHostSends); // paper takes it all
        ::shutdown(fd, SHUT_RDWR);   // the host leaves: the last part ends too
        // Whole-number division leaves out a last request that was sent only in part.
        expectAllPrinted(sim, int(sent / request.size()), printed, dots, pictures.path());
        QCOMPARE(sim.stop(), 0);
        QCOMPARE(sim.errors(), QString()); // no word of a missing runtime folder either
        return;
    }
    QVERIFY2(sent < kHostSends, "printer-sim kept reading a host that reads nothing");

    if (!reply.isEmpty()) {
        // Held back, not dropped: once the host reads, every request is answered.
        const QByteArray expected = reply.repeated(int(sent / request.size()));
        QByteArray received;
        const QDeadlineTimer deadline(30000);
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        while (received.size() < expected.size() && !deadline.hasExpired()) {
            pollfd entry{fd, POLLIN, 0};
            // Two seconds without data end the reading, well before the overall deadline.
            if (::poll(&entry, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
            if (n <= 0)
                break;
            received.append(buffer.constData(), n);
        }
        // Sizes go first, so a shortfall is reported as two numbers; the contents are then
        // compared without printing megabytes.
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
    }
    ::shutdown(fd, SHUT_RDWR);
    QCOMPARE(sim.stop(), 0);
}

// Every one of `count` requests printed: each of its lines in the text, and
// with pictures, the paper it takes in them, spread over parts.
void TestPrinterSim::expectAllPrinted(const PrinterSimProcess &sim, int count,
                                      const QStringList &printed, int dots, const QString &folder)
{
    const auto allPrinted = [&] {
        const QString text = sim.receipts();
        return std::all_of(printed.begin(), printed.end(),
                           [&](const QString &line) { return text.count(line) >= count; });
    };
    // Printing may lag behind the sending, so the text is polled until the lines are there.
    QTRY_VERIFY_WITH_TIMEOUT(allPrinted(), 60000);
    // The wait above accepts more than count; this exact comparison catches a line printed twice.
    for (const QString &line : printed)
        QCOMPARE(sim.receipts().count(line), count);
    if (!QFileInfo(folder).isDir() || QDir(folder).isEmpty())
        return;
    constexpr int kEdgeDots = 16; // bare paper above and below each picture
    qint64 paper = 0;
    const QStringList files = QDir(folder).entryList({"*.png"}, QDir::Files);
    // More than one file shows that the endless receipt was split into parts.
    QVERIFY(files.size() > 1);
    for (const QString &file : files) {
        // Asks the reader for the size alone, without decoding the whole picture.
        const int height = QImageReader(QDir(folder).filePath(file)).size().height();
        QVERIFY2(height > 2 * kEdgeDots, qPrintable(file));
        paper += height - 2 * kEdgeDots;
    }
    // Parts need not end where a request ends, so only the sum is compared. Two requests of 64
    // dots, for instance, may come as two pictures 96 high: 2 x (96 - 32) = 128.
    QCOMPARE(paper, qint64(count) * dots);
}

// A main function with a QCoreApplication, which is enough for the event loop, the sockets and
// applicationFilePath, and needs no display.
QTEST_GUILESS_MAIN(TestPrinterSim)
#include "tst_printer_sim.moc"
