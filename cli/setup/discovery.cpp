#include "discovery.h"

#include <QDir>
#include <QSerialPortInfo>
#include <QThread>

#include <mutex>
#include <optional>
#include <vector>

namespace {

struct Outcome
{
    std::optional<FoundPrinter> printer;
    std::optional<NotAPrinter> other;
};

std::unique_ptr<PrinterLink> makeLinkFor(const CandidateLinkFactory &factory,
                                         const LinkAddress &address)
{
    return factory ? factory(address) : createLink(address);
}

// One candidate: opened, asked for status, and when it is a printer, the rest.
// Nothing is said of one that could not be opened or stayed silent: most
// addresses of a range and most serial ports have nothing behind them.
Outcome tryCandidate(const Candidate &candidate, const DiscoverySearch &search,
                     const CandidateLinkFactory &factory, int openTimeoutMs, bool reportSilence)
{
    Outcome outcome;
    const std::unique_ptr<PrinterLink> link = makeLinkFor(factory, candidate.address);
    if (!link || link->open(QDeadlineTimer(openTimeoutMs)) != LinkStatus::Ok)
        return outcome;
    const StatusCheck check = checkRealTimeStatus(*link, search.answerTimeoutMs);
    if (check.verdict == StatusCheck::Verdict::Printer) {
        outcome.printer =
            FoundPrinter{candidate, probePrinter(*link, search.answerTimeoutMs, {}, 1)};
    } else if (check.verdict == StatusCheck::Verdict::NotPrinter) {
        outcome.other = NotAPrinter{candidate.uri, check.why};
    } else if (reportSilence && check.verdict == StatusCheck::Verdict::Silent) {
        // A network printer serves one host at a time and hears no other
        // until that one has gone.
        const bool network = candidate.address.kind == LinkKind::Socket;
        outcome.other = NotAPrinter{candidate.uri,
                                    network ? check.why + QStringLiteral(" (or a printer busy with "
                                                                         "another host)")
                                            : check.why};
    } else if (reportSilence && check.verdict == StatusCheck::Verdict::LinkFailed) {
        outcome.other = NotAPrinter{candidate.uri, check.why};
    }
    link->close();
    return outcome;
}

// A serial port at each usual rate until one gives a status byte: at the
// wrong rate the printer hears noise, and answers noise or nothing.
Outcome trySerialPort(const QString &path, const DiscoverySearch &search,
                      const CandidateLinkFactory &factory)
{
    QStringList garbled;
    for (const int baud : kSerialBaudRates) {
        Outcome outcome = tryCandidate(serialCandidate(path, baud), search, factory,
                                       search.answerTimeoutMs, false);
        if (outcome.printer)
            return outcome;
        if (outcome.other)
            garbled << QStringLiteral("at %1 baud %2").arg(baud).arg(outcome.other->why);
    }
    Outcome none;
    if (!garbled.isEmpty())
        none.other =
            NotAPrinter{QStringLiteral("serial:%1").arg(path), garbled.join(QStringLiteral("; "))};
    return none;
}

} // namespace

Candidate socketCandidate(const QHostAddress &host, quint16 port)
{
    Candidate candidate;
    candidate.address.kind = LinkKind::Socket;
    candidate.address.host = host.toString();
    candidate.address.port = port;
    candidate.uri = port == 9100 ? QStringLiteral("socket://%1").arg(host.toString())
                                 : QStringLiteral("socket://%1:%2").arg(host.toString()).arg(port);
    return candidate;
}

Candidate serialCandidate(const QString &path, int baud)
{
    Candidate candidate;
    candidate.address.kind = LinkKind::Serial;
    candidate.address.path = path;
    candidate.address.serial.baud = baud;
    candidate.uri = QStringLiteral("serial:%1?baud=%2").arg(path).arg(baud);
    return candidate;
}

Candidate usbCandidate(const QString &path)
{
    Candidate candidate;
    candidate.address.kind = LinkKind::File;
    candidate.address.path = path;
    candidate.uri = QStringLiteral("file:%1").arg(path);
    return candidate;
}

QStringList serialPortPaths()
{
    QStringList paths;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        paths << port.systemLocation();
    return paths;
}

QStringList usbPrinterPaths()
{
    QStringList paths;
    const QDir usb(QStringLiteral("/dev/usb"));
    for (const QString &name :
         usb.entryList({QStringLiteral("lp*")}, QDir::System | QDir::Files, QDir::Name))
        paths << usb.filePath(name);
    return paths;
}

Discovery discover(const DiscoverySearch &search, const CandidateLinkFactory &makeLink)
{
    std::vector<std::function<Outcome()>> jobs;
    for (const QHostAddress &host : search.addresses) {
        const Candidate candidate = socketCandidate(host, search.port);
        // A device that took the connection and said nothing is worth a line.
        jobs.push_back([=, &search] {
            return tryCandidate(candidate, search, makeLink, search.connectTimeoutMs, true);
        });
    }
    for (const QString &path : search.serialPorts)
        jobs.push_back([=, &search] { return trySerialPort(path, search, makeLink); });
    for (const QString &path : search.usbDevices) {
        const Candidate candidate = usbCandidate(path);
        jobs.push_back([=, &search] {
            return tryCandidate(candidate, search, makeLink, search.answerTimeoutMs, true);
        });
    }

    // Workers are QThreads: a serial port wants an event dispatcher on its
    // thread. The jobs and outcomes pass under a mutex of ours, which
    // ThreadSanitizer can follow where Qt's own thread hand-over is hidden.
    std::mutex mutex;
    std::vector<Outcome> outcomes(jobs.size());
    std::size_t next = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard lock(mutex);
                if (next == jobs.size())
                    return;
                index = next++;
            }
            Outcome outcome = jobs[index]();
            const std::lock_guard lock(mutex);
            outcomes[index] = std::move(outcome);
        }
    };
    std::vector<std::unique_ptr<QThread>> workers;
    const std::size_t count = std::min<std::size_t>(kMaxConnectionsAtOnce, jobs.size());
    for (std::size_t w = 0; w < count; ++w) {
        workers.emplace_back(QThread::create(work));
        workers.back()->start();
    }
    for (const auto &worker : workers)
        worker->wait();

    const std::lock_guard lock(mutex);
    Discovery discovery;
    for (Outcome &outcome : outcomes) {
        if (outcome.printer)
            discovery.printers << std::move(*outcome.printer);
        if (outcome.other)
            discovery.others << std::move(*outcome.other);
    }
    return discovery;
}
