// The counter clicks on our POS printer service against printer-sim, each
// against a yardstick measured in the same run:
//   (a) the report on loopback, against a plain socket that sends the same
//       bytes and waits for the same 18 replies;
//   (b) the report at 9600 baud, until the printer has taken it all in,
//       against the wire time of its bytes plus the replies' latency;
//   (c) a view and a report click on a printer that stopped answering (the
//       simulator is frozen with SIGSTOP: the connection stays up, nothing at
//       all answers, not even status), against one reply time-out;
//   (d) a second report on a model with five of the nine counters, against a
//       plain socket doing the same reads on the same model;
//   (f) the first report on a model lacking three of the nine counters,
//       against a report on a full model, on loopback and at 9600 baud;
//   (b″) the report at 115200 and at 9600 baud, until the printer has taken
//       it all in, against the one-write wire bound of the same bytes: all
//       it sends and receives at the line rate, as if in one write. Printed
//       with the dependent exchanges per report (writes that waited for an
//       answer before the next one).

#include "counter_catalogue.h"
#include "counter_operations.h"
#include "figure_reporter.h"
#include "pos_printer.h"
#include "printer_commands.h"
#include "printer_control.h"
#include "printer_sim_process.h"
#include "printer_start.h"
#include "reply_scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kTimeoutMs = 500;
constexpr int kPacedTimeoutMs = 2000; // a read waits behind a block of print data at 9600 baud
constexpr int kBaud = 9600;
constexpr int kFastBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kReportReads = 18;
const QByteArray kCounterRequest = QByteArray::fromHex("1d673200");
const QByteArray kMarkerRequest = PrinterCommands::transmitPaperStatus();
const QByteArray kPaperStatusRequest = QByteArray::fromHex("100402 100404");
constexpr int32_t kSyncCounter = 41;
const QByteArray kSyncRequest = PrinterCommands::transmitCounter(kSyncCounter) + kMarkerRequest;
// Printed between two recorded reports, to find where the second one starts.
const QString kRecordingSeparator = QStringLiteral("-- second report --\r\n");
const QString kReceiptOnlyModel = QStringLiteral("20,21,40,41,50,70"); // no slip, no MICR

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Forwards one TCP connection to the simulator and keeps what went each way,
// to learn the exact bytes of a report.
class RecordingProxy
{
public:
    explicit RecordingProxy(quint16 targetPort) : m_target(targetPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~RecordingProxy() { finish(); }

    quint16 port() const { return m_port; }
    // Once the host has gone: what it sent and what it was sent.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }
    QByteArray sent() const
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }
    QByteArray received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Host writes answered before the host wrote again: each had to wait.
    int answeredWrites() const
    {
        const std::lock_guard lock(m_mutex);
        return m_answeredWrites;
    }
    // From here on: what the report does after Claim.
    void restart()
    {
        const std::lock_guard lock(m_mutex);
        m_sent.clear();
        m_received.clear();
        m_answeredWrites = 0;
        m_hostWroteLast = false;
    }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void run()
    {
        pollfd waiting{m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&waiting, 1, 50) == 0) {
        }
        if (m_stop)
            return;
        const int host = ::accept(m_listener, nullptr, nullptr);
        const int printer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target = loopback(m_target);
        if (host >= 0 &&
            ::connect(printer, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0)
            forward(host, printer);
        ::close(host);
        ::close(printer);
    }

    void forward(int host, int printer)
    {
        char buffer[65536];
        pollfd ends[2] = {{host, POLLIN, 0}, {printer, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(ends, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                {
                    const std::lock_guard lock(m_mutex);
                    if (i == 0) {
                        m_sent.append(buffer, n);
                        m_hostWroteLast = true;
                    } else {
                        m_received.append(buffer, n);
                        if (std::exchange(m_hostWroteLast, false))
                            ++m_answeredWrites;
                    }
                }
                if (::write(ends[1 - i].fd, buffer, size_t(n)) != n)
                    return;
            }
        }
    }

    quint16 m_target;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_sent;
    QByteArray m_received;
    int m_answeredWrites = 0;
    bool m_hostWroteLast = false;
};

// A report's host bytes cut after each question the host must have answered
// before it may send more: a counter request with its marker, and the paper
// status asked before print data.
QList<QByteArray> splitAtQuestions(const QByteArray &bytes)
{
    QList<QByteArray> pieces;
    qsizetype start = 0;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        for (const QByteArray &question : {kMarkerRequest, kPaperStatusRequest}) {
            if (QByteArrayView(bytes).sliced(at).startsWith(question)) {
                pieces << bytes.mid(start, at + question.size() - start);
                start = at + question.size();
            }
        }
    }
    if (start < bytes.size())
        pieces << bytes.mid(start);
    return pieces;
}

struct Printer
{
    explicit Printer(const QString &devicesFile) : service(devicesFile)
    {
        ok = service.Open(QStringLiteral("printer1")) == OPOS_SUCCESS && claim();
    }
    bool claim()
    {
        return service.Claim(kClaimTimeoutMs) == OPOS_SUCCESS &&
               service.SetDeviceEnabled(true) == OPOS_SUCCESS;
    }
    PosPrinter service;
    bool ok = false;
};

// The yardstick: a plain socket with the report's bytes and nothing else.
class PlainClient
{
public:
    explicit PlainClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_ok = m_socket.waitForConnected(2000);
    }
    // Sends each piece and waits for the answer the piece's question gets: the
    // marker behind a counter request (its reply comes first), or both paper
    // status bytes. Returns the bytes received, or -1 when an answer did not come.
    qint64 run(const QList<QByteArray> &pieces)
    {
        qint64 received = 0;
        for (const QByteArray &piece : pieces) {
            m_socket.write(piece);
            while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(2000)) {
            }
            const bool marker = piece.endsWith(kMarkerRequest);
            if (!marker && !piece.endsWith(kPaperStatusRequest))
                continue;
            const qint64 answer = awaitAnswer(marker);
            if (answer < 0)
                return -1;
            received += answer;
        }
        return received;
    }
    bool ok() const { return m_ok; }

private:
    qint64 awaitAnswer(bool marker)
    {
        ReplyScanner scanner;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (marker ? scanner.markers() > 0 : scanner.statusBytes() >= 2)
                return scanner.bytesSeen();
            if (clock.elapsed() > 2000 || !m_socket.waitForReadyRead(2000))
                return -1;
            scanner.feed(m_socket.readAll());
        }
    }

    QTcpSocket m_socket;
    bool m_ok = false;
};

struct Bench
{
    QTemporaryDir dir;
    PrinterSimProcess plainSim{{}};
    PrinterSimProcess fullSim{{}};
    PrinterSimProcess pacedSim{{"--baud", QString::number(kBaud)}};
    PrinterSimProcess fastSim{{"--baud", QString::number(kFastBaud)}};
    PrinterSimProcess silentSim{{}};
    PrinterSimProcess halfSim{{"--counters", "20,21,40,41,50"}};
    PrinterSimProcess halfPlainSim{{"--counters", "20,21,40,41,50"}};
    PrinterSimProcess receiptOnlySim{{"--counters", kReceiptOnlyModel}};
    PrinterSimProcess pacedReceiptOnlySim{
        {"--counters", kReceiptOnlyModel, "--baud", QString::number(kBaud)}};
    std::unique_ptr<Printer> full, paced, fast, silent, half, receiptOnly, pacedReceiptOnly;
    std::unique_ptr<PlainClient> plain, halfPlain;
    QList<QByteArray> reportPieces;
    QList<QByteArray> syncedReportPieces; // then one more read, answered once all is taken in
    QList<QByteArray> halfReportPieces;   // a second report on the five-counter model
    qint64 reportBytesSent = 0;
    // One report and the read behind it, as the printer sees them after Claim.
    qint64 syncedReportBytes = 0; // sent and received
    int dependentExchanges = 0;

    bool setUp(QString *error)
    {
        for (const PrinterSimProcess *sim :
             {&plainSim, &fullSim, &pacedSim, &fastSim, &silentSim, &halfSim, &halfPlainSim,
              &receiptOnlySim, &pacedReceiptOnlySim}) {
            if (sim->port() == 0) {
                *error = QStringLiteral("printer-sim did not start");
                return false;
            }
        }
        if (!recordReport(error) || !recordSecondReport(halfPlainSim, &halfReportPieces, error) ||
            !recordSyncedReport(error))
            return false;
        const auto printer = [this](const char *name, const PrinterSimProcess &sim, int timeoutMs) {
            return std::make_unique<Printer>(
                writeDevicesFile(dir.path(), QLatin1String(name), sim.link(), timeoutMs));
        };
        full = printer("full.ini", fullSim, kTimeoutMs);
        paced = printer("paced.ini", pacedSim, kPacedTimeoutMs);
        fast = printer("fast.ini", fastSim, kTimeoutMs);
        silent = printer("silent.ini", silentSim, kTimeoutMs);
        half = printer("half.ini", halfSim, kTimeoutMs);
        receiptOnly = printer("receipt-only.ini", receiptOnlySim, kTimeoutMs);
        pacedReceiptOnly = printer("paced-receipt-only.ini", pacedReceiptOnlySim, kPacedTimeoutMs);
        plain = std::make_unique<PlainClient>(plainSim.port());
        halfPlain = std::make_unique<PlainClient>(halfPlainSim.port());
        if (!full->ok || !paced->ok || !fast->ok || !silent->ok || !half->ok || !receiptOnly->ok ||
            !pacedReceiptOnly->ok || !plain->ok() || !halfPlain->ok()) {
            *error = QStringLiteral("a printer could not be claimed");
            return false;
        }
        // The first report learns which counters the model lacks; (d) is the next one.
        printCounterReport(half->service);
        return true;
    }

    // One report through a recording proxy: the bytes the yardstick sends.
    bool recordReport(QString *error)
    {
        RecordingProxy proxy(plainSim.port());
        {
            Printer recorded(writeDevicesFile(
                dir.path(), QStringLiteral("recorded.ini"),
                QStringLiteral("socket://127.0.0.1:%1").arg(proxy.port()), kTimeoutMs));
            if (!recorded.ok || printCounterReport(recorded.service)) {
                *error = QStringLiteral("the recorded report failed");
                return false;
            }
            QThread::msleep(200); // the last print lines are still on their way to the proxy
        }
        proxy.finish();
        const QByteArray sent = proxy.sent();
        reportPieces = splitAtQuestions(sent.mid(sent.indexOf(kCounterRequest))); // after Claim
        reportBytesSent = 0;
        int requests = 0;
        for (const QByteArray &piece : reportPieces) {
            reportBytesSent += piece.size();
            requests += piece.count(kCounterRequest);
        }
        syncedReportPieces = reportPieces;
        syncedReportPieces << kSyncRequest;
        if (requests != kReportReads) {
            *error = QStringLiteral("the report sent %1 counter requests, not %2")
                         .arg(requests)
                         .arg(kReportReads);
            return false;
        }
        return true;
    }

    // One report with the read behind it through a recording proxy, after
    // Claim: every byte each way, and the writes that waited for an answer.
    bool recordSyncedReport(QString *error)
    {
        RecordingProxy proxy(plainSim.port());
        {
            Printer recorded(writeDevicesFile(
                dir.path(), QStringLiteral("recorded-synced.ini"),
                QStringLiteral("socket://127.0.0.1:%1").arg(proxy.port()), kTimeoutMs));
            QThread::msleep(100); // the greeting's last answers cross the proxy
            proxy.restart();
            if (!recorded.ok || syncedReport(recorded.service) != OPOS_SUCCESS) {
                *error = QStringLiteral("the recorded synced report failed");
                return false;
            }
            QThread::msleep(100);
            syncedReportBytes = proxy.sent().size() + proxy.received().size();
            dependentExchanges = proxy.answeredWrites();
        }
        proxy.finish();
        std::printf("(b\u2033) per report and the read behind it: %d dependent exchanges, "
                    "%lld bytes sent and received\n",
                    dependentExchanges, qlonglong(syncedReportBytes));
        return true;
    }

    // The window's report, then a read answered once the printer has taken
    // it all in.
    static int32_t syncedReport(PosPrinter &printer)
    {
        if (printCounterReport(printer))
            return OPOS_E_FAILURE;
        QString reply;
        int32_t code = kSyncCounter;
        return printer.DirectIO(DIO_READ_COUNTER, code, reply);
    }

    // Two reports through a recording proxy; the second one's bytes, which
    // leave out the counters the first one learnt the model lacks.
    bool recordSecondReport(const PrinterSimProcess &sim, QList<QByteArray> *pieces, QString *error)
    {
        RecordingProxy proxy(sim.port());
        {
            Printer recorded(writeDevicesFile(
                dir.path(), QStringLiteral("recorded-second.ini"),
                QStringLiteral("socket://127.0.0.1:%1").arg(proxy.port()), kTimeoutMs));
            printCounterReport(recorded.service);
            if (!recorded.ok ||
                recorded.service.PrintNormal(PTR_S_RECEIPT, kRecordingSeparator) != OPOS_SUCCESS ||
                printCounterReport(recorded.service)) {
                *error = QStringLiteral("the recorded second report failed");
                return false;
            }
            QThread::msleep(200);
        }
        proxy.finish();
        const QByteArray sent = proxy.sent();
        const QByteArray separator = kRecordingSeparator.toLatin1().replace("\r\n", "\n");
        const qsizetype second = sent.indexOf(separator);
        if (second < 0) {
            *error = QStringLiteral("the second report was not found in the recording");
            return false;
        }
        *pieces = splitAtQuestions(sent.mid(second + separator.size()));
        return true;
    }
};

Bench *g_bench = nullptr;

void timedReport(benchmark::State &state, Printer &printer)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto error = printCounterReport(printer.service);
        state.SetIterationTime(secondsSince(start));
        if (error) {
            state.SkipWithError(error->toUtf8().constData());
            return;
        }
    }
}

void reportOnLoopback(benchmark::State &state)
{
    timedReport(state, *g_bench->full);
}

void plainSocketReport(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const qint64 received = g_bench->plain->run(g_bench->reportPieces);
        state.SetIterationTime(secondsSince(start));
        if (received < 0) {
            state.SkipWithError("a reply did not come");
            return;
        }
    }
}

// Until the printer has taken in the whole report: a read after it is
// answered only once the print data before it has crossed the line.
void reportAt9600(benchmark::State &state)
{
    PosPrinter &printer = g_bench->paced->service;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto error = printCounterReport(printer);
        QString reply;
        int32_t code = kSyncCounter;
        const int32_t synced = printer.DirectIO(DIO_READ_COUNTER, code, reply);
        state.SetIterationTime(secondsSince(start));
        if (error || synced != OPOS_SUCCESS) {
            state.SkipWithError("the paced report failed");
            return;
        }
    }
}

// The same exchange on an unpaced line gives the replies' latency; the paced
// line adds 10 bits per byte each way.
void wireTimePlusLatency(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const qint64 received = g_bench->plain->run(g_bench->syncedReportPieces);
        const double latency = secondsSince(start);
        if (received < 0) {
            state.SkipWithError("a reply did not come");
            return;
        }
        const double sent = double(g_bench->reportBytesSent + kSyncRequest.size());
        const double wire = (sent + double(received)) * kBitsPerByte / kBaud;
        state.SetIterationTime(latency + wire);
    }
}

void reportAt115200(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const int32_t code = Bench::syncedReport(g_bench->fast->service);
        state.SetIterationTime(secondsSince(start));
        if (code != OPOS_SUCCESS) {
            state.SkipWithError("the report at 115200 baud failed");
            return;
        }
    }
}

// All the bytes of one report and the read behind it at the line rate, as if
// in one write: no round trip, no latency.
template<int Baud> void oneWriteWireBound(benchmark::State &state)
{
    const double seconds = double(g_bench->syncedReportBytes) * kBitsPerByte / Baud;
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

// Each click meets a printer that answered a moment ago and now does not.
template<typename ClickFn> void silentClick(benchmark::State &state, ClickFn click)
{
    Printer &printer = *g_bench->silent;
    for (auto _ : state) {
        g_bench->silentSim.resume();
        printer.service.Release();
        const bool claimed = printer.claim();
        g_bench->silentSim.pause();
        if (!claimed) {
            state.SkipWithError("the printer could not be claimed again");
            return;
        }
        const auto start = Clock::now();
        click(printer.service);
        state.SetIterationTime(secondsSince(start));
    }
}

void viewOnSilentPrinter(benchmark::State &state)
{
    silentClick(state, [](PrinterControl &printer) {
        viewCounters(printer, QString(CounterCatalogue[1].listLabel),
                     QString(CounterCatalogue[2].listLabel));
    });
}

void reportOnSilentPrinter(benchmark::State &state)
{
    silentClick(state, [](PrinterControl &printer) { printCounterReport(printer); });
}

// A plain socket waiting out one reply time-out on the same frozen printer.
void oneReplyTimeOut(benchmark::State &state)
{
    g_bench->silentSim.pause();
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, g_bench->silentSim.port());
        if (!socket.waitForConnected(2000)) {
            state.SkipWithError("no connection");
            return;
        }
        const auto start = Clock::now();
        socket.write(PrinterCommands::transmitCounter(41));
        socket.waitForBytesWritten(kTimeoutMs);
        const bool answered = socket.waitForReadyRead(kTimeoutMs);
        state.SetIterationTime(secondsSince(start));
        socket.abort();
        if (answered) {
            state.SkipWithError("the frozen printer answered");
            return;
        }
    }
}

void secondReportOnSmallerModel(benchmark::State &state)
{
    timedReport(state, *g_bench->half);
}

void plainSocketSecondReportOnSmallerModel(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const qint64 received = g_bench->halfPlain->run(g_bench->halfReportPieces);
        state.SetIterationTime(secondsSince(start));
        if (received < 0) {
            state.SkipWithError("an answer did not come");
            return;
        }
    }
}

// Each iteration a new claim, so that every report is the first one: the
// model's missing counters are not known yet. Afterwards (not timed) a read
// waits until the printer has taken in all of the report.
void firstReport(benchmark::State &state, Printer &printer)
{
    for (auto _ : state) {
        printer.service.Release();
        if (!printer.claim()) {
            state.SkipWithError("the printer could not be claimed again");
            return;
        }
        const auto start = Clock::now();
        const auto error = printCounterReport(printer.service);
        state.SetIterationTime(secondsSince(start));
        QString reply;
        int32_t code = kSyncCounter;
        const int32_t synced = printer.service.DirectIO(DIO_READ_COUNTER, code, reply);
        if (error || synced != OPOS_SUCCESS) {
            state.SkipWithError("the report failed");
            return;
        }
    }
}

void firstReportReceiptOnlyLoopback(benchmark::State &state)
{
    firstReport(state, *g_bench->receiptOnly);
}

void firstReportFullLoopback(benchmark::State &state)
{
    firstReport(state, *g_bench->full);
}

void firstReportReceiptOnly9600(benchmark::State &state)
{
    firstReport(state, *g_bench->pacedReceiptOnly);
}

void firstReportFull9600(benchmark::State &state)
{
    firstReport(state, *g_bench->paced);
}

void registerBenchmarks()
{
    const auto add = [](const char *name, void (*fn)(benchmark::State &), int iterations,
                        int repetitions) {
        benchmark::RegisterBenchmark(name, fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    };
    add("a_report_loopback", reportOnLoopback, 10, 9);
    add("a_plain_socket", plainSocketReport, 10, 9);
    add("b_report_9600_baud", reportAt9600, 1, 5);
    add("b_wire_time_plus_latency", wireTimePlusLatency, 1, 5);
    add("b2_report_115200_baud", reportAt115200, 1, 9);
    add("b2_wire_bound_115200_baud", oneWriteWireBound<kFastBaud>, 1, 3);
    add("b2_wire_bound_9600_baud", oneWriteWireBound<kBaud>, 1, 3);
    add("c_view_silent_printer", viewOnSilentPrinter, 1, 7);
    add("c_report_silent_printer", reportOnSilentPrinter, 1, 7);
    add("c_one_reply_time_out", oneReplyTimeOut, 1, 7);
    add("d_second_report_five_counters", secondReportOnSmallerModel, 10, 9);
    add("d_plain_socket_five_counters", plainSocketSecondReportOnSmallerModel, 10, 9);
    add("f_first_report_lacking_three_loopback", firstReportReceiptOnlyLoopback, 10, 9);
    add("f_report_full_model_loopback", firstReportFullLoopback, 10, 9);
    add("f_first_report_lacking_three_9600", firstReportReceiptOnly9600, 1, 5);
    add("f_report_full_model_9600", firstReportFull9600, 1, 5);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Bench bench;
    QString error;
    if (!bench.setUp(&error)) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
        return 1;
    }
    g_bench = &bench;
    registerBenchmarks();
    return runFigures(
        argc, argv,
        {
            {"(a) report, loopback / plain socket", "a_report_loopback", "a_plain_socket", 1.2, {}},
            {"(b) report, 9600 baud / wire + latency",
             "b_report_9600_baud",
             "b_wire_time_plus_latency",
             1.05,
             {}},
            {"(b\u2033) report, 115200 baud / one-write wire",
             "b2_report_115200_baud",
             "b2_wire_bound_115200_baud",
             1.15,
             {}},
            {"(b\u2033) report, 9600 baud / one-write wire",
             "b_report_9600_baud",
             "b2_wire_bound_9600_baud",
             1.05,
             {}},
            {"(c) view, silent printer / one time-out",
             "c_view_silent_printer",
             "c_one_reply_time_out",
             1.2,
             {}},
            {"(c) report, silent printer / one time-out",
             "c_report_silent_printer",
             "c_one_reply_time_out",
             1.5,
             {}},
            {"(d) 2nd report, 5 of 9 counters / plain socket",
             "d_second_report_five_counters",
             "d_plain_socket_five_counters",
             1.2,
             {}},
            {"(f) 1st report, 3 of 9 missing / full, loopback",
             "f_first_report_lacking_three_loopback",
             "f_report_full_model_loopback",
             1.2,
             {}},
            {"(f) 1st report, 3 of 9 missing / full, 9600 baud",
             "f_first_report_lacking_three_9600",
             "f_report_full_model_9600",
             1.2,
             {}},
        });
}
