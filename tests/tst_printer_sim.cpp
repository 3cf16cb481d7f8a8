#include "printer_sim_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kStartMs = 5000;
constexpr int kReplyMs = 1000;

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
    while (!enough(bytes) && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        bytes += socket.readAll();
    }
    return bytes;
}

QByteArray readReply(QTcpSocket &socket, int timeoutMs)
{
    return readUntil(socket, timeoutMs,
                     [](const QByteArray &bytes) { return bytes.contains('\0'); });
}

QByteArray readBytes(QTcpSocket &socket, qsizetype count, int timeoutMs)
{
    return readUntil(socket, timeoutMs,
                     [count](const QByteArray &bytes) { return bytes.size() >= count; });
}

QByteArray counterRequest(int code)
{
    return QByteArray::fromHex("1d673200") + char(code & 0xff) + char(code >> 8);
}

} // namespace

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
};

void TestPrinterSim::helpExitsZero()
{
    QProcess process;
    process.start(PrinterSimProcess::executable(), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(kStartMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    for (const char *option : {"--port", "--bind", "--fault", "--late-ms", "--idle-close", "--baud",
                               "--counters", "--no-cutter", "--state", "--no-seed", "paper_out"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestPrinterSim::badStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("unknown option") << QStringList{"--port", "0", "--colour", "red"} << "colour";
    QTest::newRow("no port") << QStringList{} << "--port";
    QTest::newRow("port not a number") << QStringList{"--port", "ninety"} << "--port";
    QTest::newRow("port out of range") << QStringList{"--port", "65536"} << "--port";
    QTest::newRow("bind not an address")
        << QStringList{"--port", "0", "--bind", "printer.local"} << "--bind";
    QTest::newRow("unknown fault") << QStringList{"--port", "0", "--fault", "smoke"} << "smoke";
    QTest::newRow("bad baud") << QStringList{"--port", "0", "--baud", "fast"} << "baud";
    QTest::newRow("bad late-ms") << QStringList{"--port", "0", "--late-ms", "-1"} << "late_ms";
    QTest::newRow("negative idle-close")
        << QStringList{"--port", "0", "--idle-close", "-1"} << "idle_close";
    QTest::newRow("idle-close too fine")
        << QStringList{"--port", "0", "--idle-close", "0.0005"} << "idle_close";
    QTest::newRow("idle-close not a number")
        << QStringList{"--port", "0", "--idle-close", "soon"} << "idle_close";
    QTest::newRow("idle-close without value")
        << QStringList{"--port", "0", "--idle-close"} << "idle-close";
    QTest::newRow("life-time counter listed")
        << QStringList{"--port", "0", "--counters", "20,148"} << "counters";
    QTest::newRow("stray argument") << QStringList{"--port", "0", "extra"} << "extra";
}

void TestPrinterSim::badStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    QProcess process;
    process.start(PrinterSimProcess::executable(), arguments);
    QVERIFY(process.waitForFinished(kStartMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString complaintText = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(complaintText.contains(complaint), qPrintable(complaintText));
    QVERIFY(!process.readAllStandardOutput().contains("listening"));
}

void TestPrinterSim::portInUse()
{
    QTcpServer holder;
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
    QCOMPARE(readReply(*host, kReplyMs).toHex(' '),
             QByteArray::fromHex("5f31373233333000").toHex(' '));

    host->write(QByteArray::fromHex("1b21101b6101") + "Counters\x0a" +
                QByteArray::fromHex("1b21001b6100") + "Autocutter operations        = 402\x0a" +
                QByteArray::fromHex("1d564100"));
    QVERIFY(host->waitForBytesWritten(kReplyMs));
    const QString receipt = QString(17, u' ') + "Counters  [double-high]\n"
                                                "Autocutter operations        = 402\n"
                                                "------------------ cut -------------------\n";
    QVERIFY2(sim.waitForReceipts(receipt, 2000), qPrintable(sim.receipts()));

    // The cut was counted.
    host->write(counterRequest(50));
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
    QCOMPARE(readReply(*second, 300), QByteArray());

    first->write(counterRequest(70));
    QCOMPARE(readReply(*first, kReplyMs), QByteArray("\x5f"
                                                     "312",
                                                     4) +
                                              '\0');
    first->disconnectFromHost();

    QCOMPARE(readReply(*second, 2000), QByteArray("\x5f"
                                                  "8342",
                                                  5) +
                                           '\0');
}

void TestPrinterSim::faultsOnTheWire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("notBeforeMs");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("late reply") << QStringList{"--fault", "late", "--late-ms", "250"}
                                << QByteArray::fromHex("5f34303200") << 250 << false;
    // 6 request bytes and 5 reply bytes at 10 ms each.
    QTest::newRow("paced at 1000 baud")
        << QStringList{"--baud", "1000"} << QByteArray::fromHex("5f34303200") << 110 << false;
    QTest::newRow("dropped connection")
        << QStringList{"--fault", "drop"} << QByteArray::fromHex("5f3430") << 0 << true;
    QTest::newRow("no reply") << QStringList{"--fault", "noreply"} << QByteArray() << 0 << false;
    QTest::newRow("silent") << QStringList{"--fault", "silent"} << QByteArray() << 0 << false;
    QTest::newRow("late once") << QStringList{"--fault", "late_once", "--late-ms", "250"}
                               << QByteArray::fromHex("5f34303200") << 250 << false;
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
    const QByteArray got = readReply(*host, notBeforeMs + 500);
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    // The printer's clock counts whole milliseconds, so it may be one early by ours.
    if (!expected.isEmpty())
        QVERIFY2(elapsed.elapsed() >= notBeforeMs - 1,
                 qPrintable(QString::number(elapsed.elapsed())));
    if (dropped) {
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

    const QByteArray marker = QByteArray::fromHex("1d7201");
    QTest::newRow("paper status after the reply")
        << QStringList{} << counterRequest(50) + marker << QByteArray::fromHex("5f34303200 00");
    QTest::newRow("missing counter shown at once")
        << QStringList{"--counters", "20,21"} << counterRequest(50) + marker
        << QByteArray::fromHex("00");
    QTest::newRow("paper out") << QStringList{"--fault", "paper_out"}
                               << QByteArray::fromHex("100401 100402") + marker
                               << QByteArray::fromHex("1a 32 0c");
    QTest::newRow("cover open") << QStringList{"--fault", "cover_open"}
                                << QByteArray::fromHex("100401 100402") + marker
                                << QByteArray::fromHex("1a 16 00");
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
    idle.start();
    QCOMPARE(readBytes(*first, 1, kReplyMs).toHex(), QByteArray("12"));

    // A host waiting its turn is heard once the idle one is gone.
    auto second = connectTo(sim.port());
    QVERIFY(second);
    second->write(counterRequest(50));

    QVERIFY(first->waitForDisconnected(3000));
    // The printer's clock counts whole milliseconds, so it may be one early by ours.
    QVERIFY2(idle.elapsed() >= 300 - 1, qPrintable(QString::number(idle.elapsed())));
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
    const QByteArray replies =
        readUntil(*host, kReplyMs, [](const QByteArray &bytes) { return bytes.count('\0') == 2; });
    QCOMPARE(replies, QByteArray("\x5f"
                                 "2\0\x5f"
                                 "1\0",
                                 6));
}

QTEST_GUILESS_MAIN(TestPrinterSim)
#include "tst_printer_sim.moc"
