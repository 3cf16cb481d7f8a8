/*
 * Diagnoses one configured printer as a chain of steps: its entry in the device file, its link,
 * its answer to real-time status, then state, identity, counters and response time. Steps carry a
 * verdict, a detail and advice, and collect in one report. The first three checks are gates, since
 * what follows needs the configuration and the open link they leave behind. One counting link
 * carries the exchanges with the printer; trials at other baud rates open links of their own. The
 * finished report then gives a usable-or-not answer and an exit status.
 */
#include "doctor.h"

#include "counter_catalogue.h"
#include "counting_link.h"
#include "device_config.h"
#include "device_file_lines.h"
#include "discovery.h"
#include "link_diagnosis.h"
#include "printer_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>

namespace {

// Both the number of status requests asked of the probe and the least checkRoundTrip accepts:
// fewer samples count as a printer that stopped answering. With five, up to two slow outliers
// cannot drag the median along.
constexpr int kRoundTrips = 5;
// More than a doctor's requests can bring back: the printer is flooding the line.
constexpr qint64 kNoiseBytes = 4096;

using Verdict = DoctorStep::Verdict;

// Leaves the step's list of detail lines empty; checkCapabilities fills it afterwards on the step
// it gets back.
DoctorStep step(const QString &name, Verdict verdict, const QString &detail,
                const QString &advice = {})
{
    return DoctorStep{name, verdict, detail, advice, {}};
}

// Takes seconds and keeps one decimal: 0.01234 becomes "12.3 ms".
QString milliseconds(double seconds)
{
    return QStringLiteral("%1 ms").arg(seconds * 1000, 0, 'f', 1);
}

// Text for a person to read, not the URI of the device file: host till and port 9100 give
// "till:9100", and a serial port shows its path and rate.
QString linkText(const LinkAddress &link)
{
    switch (link.kind) {
    case LinkKind::Socket:
        return QStringLiteral("%1:%2").arg(link.host).arg(link.port);
    case LinkKind::Serial:
        return QStringLiteral("%1 at %2 baud").arg(link.path).arg(link.serial.baud);
    case LinkKind::File:
        return link.path;
    case LinkKind::Virtual:
        return link.virtualPrinter.stateFile.isEmpty()
                   ? QStringLiteral("the virtual printer")
                   : QStringLiteral("the virtual printer on %1").arg(link.virtualPrinter.stateFile);
    }
    // Reached only by a value outside the four kinds. The switch has no default, so a compiler can
    // warn when a new LinkKind is not handled here.
    return {};
}

// Finds the catalogue entry that holds the code as either its resettable or its life-time counter.
// The label loses its '=' signs and outer blanks, so one written "cuts =" would read "cuts", or
// "cuts, life-time" for the second code. A code in no entry still gets a usable text, "counter N".
QString counterLabel(int32_t code)
{
    for (const CounterInfo &info : CounterCatalogue) {
        if (info.resettableCode == code || info.nonResettableCode == code) {
            QString label = QString(info.reportLabel).remove(u'=').trimmed();
            return code == info.nonResettableCode ? label + QStringLiteral(", life-time") : label;
        }
    }
    return QStringLiteral("counter %1").arg(code);
}

// The physical lines first..last of the file, as written.
QByteArray rawLines(const QByteArray &bytes, int first, int last)
{
    // CR LF has to go first: were lone CRs replaced before it, each CR LF would turn into two line
    // ends and every later line number would be off.
    QByteArray normalised = bytes;
    normalised.replace("\r\n", "\n").replace('\r', '\n');
    const QList<QByteArray> lines = normalised.split('\n');
    QByteArray out;
    // Line numbers start at 1, hence the i - 1, and first must be at least 1. A last beyond the
    // end of the file just stops at its final line.
    for (int i = first; i <= last && i <= lines.size(); ++i)
        out += lines.at(i - 1) + '\n';
    return out;
}

// Puts the text through the same lookup that real entries go through, by way of a temporary file,
// so the verdict cannot drift from the reader's own rules. The group must be named probe, the name
// looked up here.
bool entryWouldFail(const QByteArray &group)
{
    QTemporaryFile file;
    // The lookup opens the file by name, so the bytes must be flushed out of this object's buffer
    // first. When the file cannot be written the answer is false: nothing was learnt, and a key
    // must not be blamed for it.
    if (!file.open() || file.write(group) != group.size() || !file.flush())
        return false;
    return !lookUpDevice(QStringLiteral("probe"), file.fileName()).config;
}

// The line an unusable entry is unusable for: the first of its keys that
// alone, beside a link that is fine, makes an entry fail; else the group's own
// line. The service's message says what; this says where.
int faultyLine(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    const QList<DeviceFileLine> lines = scanDeviceFileLines(bytes);
    QString group;
    int groupLine = 0;
    // The name is matched in any case, but the group's own spelling is kept, because the key
    // prefixes below are compared exactly. With several matching groups the first one counts.
    for (const DeviceFileLine &line : lines) {
        if (line.kind == DeviceFileLine::Kind::Group &&
            line.name.compare(name, Qt::CaseInsensitive) == 0 && groupLine == 0) {
            group = line.name;
            groupLine = line.line;
        }
    }
    for (const DeviceFileLine &line : lines) {
        if (line.kind != DeviceFileLine::Kind::Key || line.keyPrefix != group + u'/')
            continue;
        QByteArray probe = "[probe]\n";
        if (line.name != u"link")
            probe += "link = virtual:\n";
        // Goes to lastLine, since one key may run over several physical lines, and half a value
        // could fail where the whole does not.
        probe += rawLines(bytes, line.line, line.lastLine);
        if (entryWouldFail(probe))
            return line.line;
    }
    // No key fails by itself, so the fault belongs to the group as a whole. Still 0 when the group
    // was not found, which the caller takes as no line to name.
    return groupLine;
}

// Group names in file order, joined for the advice on an unknown printer. An unreadable file and
// one without groups both give an empty string, and the caller words its advice for that.
QString knownNames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const DeviceFileLine &line : scanDeviceFileLines(file.readAll())) {
        if (line.kind == DeviceFileLine::Kind::Group)
            names << line.name;
    }
    return names.join(QStringLiteral(", "));
}

// Holds the state of a single run. Steps are added to m_report as they come and nothing resets
// them, so an object serves one call of run(). The private checks rely on the order run() and
// checkPrinter() call them in: most use m_config or m_link without testing them.
class Doctor
{
public:
    explicit Doctor(const DoctorRun &run) : m_run(run) {}
    DoctorReport run();

private:
    bool checkEntry();
    bool openLink();
    bool checkAnswers();
    bool otherBaudAnswers(const StatusCheck &check);
    void checkPrinter();
    void checkState(const PrinterState &state);
    void checkIdentity(const PrinterIdentity &identity, bool asked);
    void checkCapabilities(const PrinterDetails &details);
    void checkRoundTrip(const PrinterDetails &details);
    void add(DoctorStep s) { m_report.steps << std::move(s); }
    QString stoppedAnswering() const;

    DoctorRun m_run;
    DoctorReport m_report;
    // Set by checkEntry when the entry is usable; the checks after it dereference it freely.
    std::optional<DeviceConfig> m_config;
    // Null until openLink makes it, and null again when opening fails. After otherBaudAnswers it
    // is closed but still there, so that its log can be reported.
    std::unique_ptr<CountingLink> m_link;
    // Taken from the printer's state in checkPrinter before checkCapabilities reads it, to tell a
    // counter unread because the printer is off line from one that gave a poor answer.
    bool m_onLine = true;
};

DoctorReport Doctor::run()
{
    m_report.printer = m_run.name;
    // The && chain stops at the first check that returns false; by then that check has added the
    // failing step with its advice.
    if (checkEntry() && openLink() && checkAnswers())
        checkPrinter();
    // Also runs when checkAnswers failed, which is when the log of bytes helps most. Without an
    // open link there is no log to take.
    if (m_link) {
        m_report.exchangeLog = m_link->exchangeLog();
        m_link->close();
    }
    return m_report;
}

bool Doctor::checkEntry()
{
    // A file named by the caller wins over the usual search. The path is stored in the report
    // before the lookup, so a failed run also says which file was meant.
    const QString path = m_run.devicesFile.isEmpty() ? locateDevicesFile() : m_run.devicesFile;
    m_report.devicesFile = path;
    const DeviceLookup lookup = lookUpDevice(m_run.name, path);
    if (lookup.config) {
        m_config = lookup.config;
        // From here on the report carries the name the configuration gives, in place of the one
        // typed by the user.
        m_report.printer = m_config->name;
        add(step(QStringLiteral("entry"), Verdict::Ok,
                 QStringLiteral("[%1] in %2: %3, time-out %4 ms")
                     .arg(m_config->name, path, linkText(m_config->link))
                     .arg(m_config->timeoutMs)));
        return true;
    }
    // Kept apart from the Fail verdict below, because doctorExitStatus gives an unusable entry a
    // status of its own.
    m_report.entryUnusable = true;
    QString detail = lookup.error;
    QString advice;
    switch (lookup.failure) {
    case ServiceFailure::NoConfiguration:
        advice = QStringLiteral("odomira-cli discover --write writes one with the printers it "
                                "finds; or point ODOMIRA_DEVICES at the file");
        break;
    case ServiceFailure::UnknownDevice: {
        const QString names = knownNames(path);
        advice = names.isEmpty() ? QStringLiteral("odomira-cli discover --write adds the printers "
                                                  "it finds")
                                 : QStringLiteral("the file names %1; odomira-cli discover --write "
                                                  "adds the printers it finds")
                                       .arg(names);
        break;
    }
    case ServiceFailure::BadConfigEntry: {
        static const QRegularExpression namesItsLine(QStringLiteral("\\bline \\d"));
        if (!namesItsLine.match(detail).hasMatch())
            if (const int line = faultyLine(path, m_run.name); line > 0)
                detail = QStringLiteral("%1 line %2: %3").arg(path).arg(line).arg(detail);
        advice = QStringLiteral("fix that line: each line is key = value, with the keys link, "
                                "cutter, lines_to_cut, timeout_ms, counters and rated_* "
                                "(man odomira-cli)");
        break;
    }
    default:
        advice = QStringLiteral("fix the file named, or point ODOMIRA_DEVICES at another");
        break;
    }
    add(step(QStringLiteral("entry"), Verdict::Fail, detail, advice));
    return false;
}

bool Doctor::openLink()
{
    const LinkAddress &address = m_config->link;
    const int timeoutMs = m_config->timeoutMs;
    const QString name = QStringLiteral("link");
    // Serial ports and USB printers are device nodes on this machine, so they can be checked
    // before opening and searched for programs holding them. Sockets and the virtual printer
    // cannot.
    const bool isNode = address.kind == LinkKind::Serial || address.kind == LinkKind::File;
    const QString nodeKind = address.kind == LinkKind::Serial ? QStringLiteral("serial ports")
                                                              : QStringLiteral("USB printers");
    if (isNode) {
        // Looked at before opening, as a problem with the node itself gives more exact advice than
        // the error of a failed open.
        if (const auto problem = deviceNodeProblem(address.path, nodeKind)) {
            add(step(name, Verdict::Fail, problem->detail, problem->advice));
            return false;
        }
    }
    // The wrapper counts bytes for stoppedAnswering and checkRoundTrip and supplies the exchange
    // log; the verbose setting is handed to it.
    m_link = std::make_unique<CountingLink>(createLink(address), m_run.verbose);
    QElapsedTimer clock;
    clock.start();
    const LinkStatus status = m_link->open(QDeadlineTimer(timeoutMs));
    if (status == LinkStatus::Ok) {
        add(step(name, Verdict::Ok,
                 QStringLiteral("opened %1 in %2")
                     .arg(linkText(address), milliseconds(double(clock.nsecsElapsed()) / 1e9))));
        return true;
    }
    // Copied out before reset() destroys the link that holds it. The reset also tells run() that
    // there is nothing to log or close.
    const QString why = m_link->errorString();
    m_link.reset();
    if (address.kind == LinkKind::Socket) {
        // A connection that timed out has had its wait; any other failure is
        // looked at again to tell a bad name from a refusal.
        const LinkProblem problem =
            status == LinkStatus::TimedOut
                ? LinkProblem{QStringLiteral("no answer from %1:%2 within %3 ms")
                                  .arg(address.host)
                                  .arg(address.port)
                                  .arg(timeoutMs),
                              QStringLiteral("the printer is powered off, on another network, or "
                                             "a firewall drops the connection: check its power, "
                                             "cable and address")}
                : socketProblem(address.host, address.port, timeoutMs);
        add(step(name, Verdict::Fail, problem.detail, problem.advice));
        return false;
    }
    if (isNode) {
        const QList<Holder> holders = processesHolding(address.path);
        // Either sign is enough: the open may report Busy without a holder being found, or fail in
        // another way while a holder is known. Only a known holder can be named in the detail.
        if (status == LinkStatus::Busy || !holders.isEmpty()) {
            add(step(name, Verdict::Fail,
                     holders.isEmpty()
                         ? QStringLiteral("%1 is in use by another program").arg(address.path)
                         : QStringLiteral("%1 is held by %2")
                               .arg(address.path, describeHolders(holders)),
                     QStringLiteral("stop that program or take the printer out of it (a print "
                                    "spooler: remove the printer from CUPS, or sudo systemctl "
                                    "stop cups), then run doctor again")));
            return false;
        }
        add(step(name, Verdict::Fail, why,
                 QStringLiteral("check that %1 is the printer's device and that it is switched on")
                     .arg(address.path)));
        return false;
    }
    // Only the virtual printer gets this far, the other three kinds having returned above. Busy
    // here means that another program has its state file.
    add(step(name, Verdict::Fail, why,
             status == LinkStatus::Busy
                 ? QStringLiteral("close the program named, or give this entry a state file of its "
                                  "own")
                 : QStringLiteral("fix the virtual printer's options in the link")));
    return false;
}

// At the wrong baud rate a serial printer hears noise and answers noise or
// nothing: the other usual rates may show the right one.
bool Doctor::otherBaudAnswers(const StatusCheck &check)
{
    const LinkAddress &address = m_config->link;
    // Closed first, because the trials open the same port again. The object is kept, not reset,
    // since run() still takes its exchange log.
    m_link->close();
    for (const int baud : kSerialBaudRates) {
        if (baud == address.serial.baud)
            continue;
        // A copy of the whole address, so that the path and the other serial settings stay as the
        // entry has them and the baud rate is all that differs.
        LinkAddress other = address;
        other.serial.baud = baud;
        const std::unique_ptr<PrinterLink> link = createLink(other);
        if (link->open(QDeadlineTimer(m_config->timeoutMs)) != LinkStatus::Ok)
            continue;
        const StatusCheck atOther = checkRealTimeStatus(*link, m_config->timeoutMs);
        link->close();
        // Only a proper status answer counts; noise at another rate proves nothing, and the search
        // goes on.
        if (atOther.verdict != StatusCheck::Verdict::Printer)
            continue;
        // With an entry at 9600 and a printer at 19200, the detail reads "at 9600 baud it does not
        // answer; at 19200 baud it answers as a printer". In the advice %1 stands twice, and one
        // arg() fills both places.
        add(step(QStringLiteral("answers"), Verdict::Fail,
                 QStringLiteral("at %1 baud it %2; at %3 baud it answers as a printer")
                     .arg(address.serial.baud)
                     .arg(check.verdict == StatusCheck::Verdict::Silent
                              ? QStringLiteral("does not answer")
                              : QStringLiteral("answers %1").arg(describeBytes(check.answer)))
                     .arg(baud),
                 QStringLiteral("set baud=%1 in the link: link = serial:%2?baud=%1")
                     .arg(baud)
                     .arg(address.path)));
        return true;
    }
    return false;
}

bool Doctor::checkAnswers()
{
    const QString name = QStringLiteral("answers");
    const StatusCheck check = checkRealTimeStatus(*m_link, m_config->timeoutMs);
    if (check.verdict == StatusCheck::Verdict::Printer) {
        // The status byte is shown in hexadecimal with two digits: 18 reads "12", and 6 reads
        // "06".
        add(step(name, Verdict::Ok,
                 QStringLiteral("real-time status %1 in %2")
                     .arg(QString::number(check.status, 16).rightJustified(2, u'0'),
                          milliseconds(check.seconds))));
        return true;
    }
    const LinkAddress &address = m_config->link;
    // otherBaudAnswers comes last in the condition because it closes the link and takes time. When
    // it finds the rate it has added the "answers" step itself, so this returns without a second
    // one. A failed link is left out: a different rate would not explain it.
    if (address.kind == LinkKind::Serial && check.verdict != StatusCheck::Verdict::LinkFailed &&
        otherBaudAnswers(check))
        return false;
    // The order of the cases matters: serial is tested before NotPrinter, so noise on a serial
    // line is put down to rate or cable and not to a foreign device at the address.
    QString advice;
    if (check.verdict == StatusCheck::Verdict::LinkFailed)
        advice = QStringLiteral("the printer dropped the connection: another host may be using it "
                                "(most serve one at a time); close that program and try again");
    else if (address.kind == LinkKind::Serial)
        advice = QStringLiteral("no usual baud rate (9600, 19200, 38400, 115200) gives an answer: "
                                "check the cable (most printers need a null-modem cable), the "
                                "printer's power and its serial settings (its self-test prints "
                                "them)");
    else if (check.verdict == StatusCheck::Verdict::NotPrinter)
        advice = QStringLiteral("something other than a receipt printer answers at %1 (a web "
                                "server, another device): check the address and port")
                     .arg(linkText(address));
    else
        advice = QStringLiteral("it takes the connection but does not answer as a receipt printer: "
                                "a network printer serves one host at a time, so close any other "
                                "program using it; else check that this is the printer's raw "
                                "port, or switch the printer off and on");
    add(step(name, Verdict::Fail, check.why, advice));
    return false;
}

void Doctor::checkPrinter()
{
    // In code order, as a technician finds them in the printer's manual.
    QList<int32_t> codes = everyCounterCode();
    std::sort(codes.begin(), codes.end());
    // An entry that lists counters narrows the known codes to those listed. A listed code that
    // everyCounterCode() does not have is therefore never asked for.
    if (m_config->counters)
        codes.removeIf([&](int32_t code) { return !m_config->counters->contains(code); });
    // The probe does all its asking in this one call; the checks below only judge what it brought
    // back.
    const PrinterDetails details = probePrinter(*m_link, m_config->timeoutMs, codes, kRoundTrips);
    // Without a state nothing further can be judged, so this one failure stands for all the
    // remaining steps.
    if (!details.state) {
        add(step(QStringLiteral("state"), Verdict::Fail, details.failure, stoppedAnswering()));
        return;
    }
    checkState(*details.state);
    m_onLine = details.state->online();
    checkIdentity(details.identity, details.answersInOrderStatus);
    // The probe failed before any counter or round trip came back. One failing step says so, where
    // going on would report the same silence twice. With partial results both checks run on what
    // there is.
    if (!details.failure.isEmpty() && details.roundTrips.isEmpty() && details.counters.isEmpty()) {
        add(step(QStringLiteral("capabilities"), Verdict::Fail, details.failure,
                 stoppedAnswering()));
        return;
    }
    checkCapabilities(details);
    checkRoundTrip(details);
}

// A printer that answered real-time status and then went quiet, or that
// buried its answers in a stream of bytes.
QString Doctor::stoppedAnswering() const
{
    // The count covers the whole life of the link, not just the last request. Exactly 4096 bytes
    // still count as a printer that went quiet.
    if (m_link->bytesReceived() > kNoiseBytes)
        return QStringLiteral("it sent %1 bytes that no printer sends: check that no other "
                              "program or device talks on this link, then switch the printer "
                              "off and on")
            .arg(m_link->bytesReceived());
    return QStringLiteral("it answered once and then stopped: switch it off and on, and check "
                          "its cable");
}

void Doctor::checkState(const PrinterState &state)
{
    const QString name = QStringLiteral("state");
    const QString summary = state.summary();
    // One step is added however many conditions hold, so the most pressing comes first: with the
    // paper out and the cover open, the advice on a new roll also says to close the cover. Low
    // paper is reached only when the printer is on line without an error, and is just a warning.
    if (state.paperOut())
        add(step(name, Verdict::Fail, summary,
                 QStringLiteral("put in a new roll of paper and close the cover")));
    else if (state.coverOpen())
        add(step(name, Verdict::Fail, summary,
                 QStringLiteral("close the printer's cover, with the paper in")));
    else if (state.error())
        add(step(name, Verdict::Fail, summary,
                 QStringLiteral("open the cover, clear any paper or cutter jam and close it; if it "
                                "stays off line, switch the printer off and on")));
    else if (!state.online())
        add(step(name, Verdict::Fail, summary,
                 QStringLiteral("switch the printer off and on; if it stays off line, its error "
                                "light tells why")));
    else if (state.paperNearEnd())
        add(step(name, Verdict::Warn, summary,
                 QStringLiteral("the paper is near its end: have a new roll ready")));
    else
        add(step(name, Verdict::Ok, summary));
}

void Doctor::checkIdentity(const PrinterIdentity &identity, bool asked)
{
    QStringList parts;
    // Pointers, so that the optional strings are not copied into the table. An item without a
    // value is left out of the line.
    const std::pair<const char *, const std::optional<QString> *> items[] = {
        {"maker", &identity.maker},
        {"model", &identity.model},
        {"firmware", &identity.firmware},
        {"serial number", &identity.serial}};
    for (const auto &[label, value] : items) {
        if (*value)
            parts << QStringLiteral("%1 %2").arg(QLatin1String(label), **value);
    }
    // Used only when no item is known. The two texts keep apart a printer that was asked and gave
    // nothing from one that was not asked at all.
    const QString silent =
        asked
            ? QStringLiteral("the printer does not say who it is (no answer to printer ID, 1D 49)")
            : QStringLiteral("not asked: a printer that does not answer transmit status in "
                             "sequence would leave each item to a time-out");
    // Ok in either case: a printer that does not identify itself can still be used.
    add(step(QStringLiteral("identity"), Verdict::Ok,
             parts.isEmpty() ? silent : parts.join(QStringLiteral(", "))));
}

void Doctor::checkCapabilities(const PrinterDetails &details)
{
    const QString name = QStringLiteral("capabilities");
    QStringList lines;
    QList<int32_t> present;
    QList<int32_t> missing;
    QStringList unknown;
    // Sorts the counters into three groups for the verdict, while each also adds a detail line in
    // the order probed.
    for (const CounterCheck &counter : details.counters) {
        switch (counter.presence) {
        case CounterCheck::Presence::Present:
            present << counter.code;
            // The width of 3 right-aligns the codes, so that the labels start in one column for
            // codes of up to three digits.
            lines << QStringLiteral("%1 %2 = %3")
                         .arg(counter.code, 3)
                         .arg(counterLabel(counter.code), counter.value);
            break;
        case CounterCheck::Presence::Missing:
            missing << counter.code;
            lines << QStringLiteral("%1 %2: not on this model")
                         .arg(counter.code, 3)
                         .arg(counterLabel(counter.code));
            break;
        case CounterCheck::Presence::Unknown:
            unknown << QStringLiteral("%1 (%2)").arg(counter.code).arg(counter.why);
            lines << QStringLiteral("%1 %2: %3")
                         .arg(counter.code, 3)
                         .arg(counterLabel(counter.code), counter.why);
            break;
        }
    }
    const QString inOrder =
        !details.inOrderStatusAsked ? QStringLiteral("transmit status (1D 72 01) not asked while "
                                                     "the printer is off line")
        : details.answersInOrderStatus
            ? QStringLiteral("answers transmit status in sequence (1D 72 01)")
            : QStringLiteral("does not answer transmit status in sequence (1D 72 01)");
    const QString has = QStringLiteral("has %1 of the %2 counters asked for")
                            .arg(present.size())
                            .arg(details.counters.size());
    DoctorStep result = step(name, Verdict::Ok, QStringLiteral("%1; %2").arg(inOrder, has));
    result.details = lines;
    QStringList resettable;
    // Codes from kLifeTimeCodeOffset up are left out, so the advice suggests only resettable codes
    // for the counters key.
    for (const int32_t code : present)
        if (code < kLifeTimeCodeOffset)
            resettable << QString::number(code);
    // The first case that fits sets verdict and advice. No counter found counts as a failure only
    // when none is unknown, since an unknown one may yet exist.
    if (present.isEmpty() && unknown.isEmpty()) {
        result.verdict = Verdict::Fail;
        result.advice =
            QStringLiteral("this model answers no maintenance counter request: it keeps "
                           "no counters Odomira can read");
    } else if (!unknown.isEmpty() && !m_onLine) {
        // A failure here but a warning in the next case: off line, the missing answers have a
        // cause the user can put right, which the state step has named.
        result.verdict = Verdict::Fail;
        result.advice = QStringLiteral("%1 counters could not be read while the printer is off "
                                       "line: put right what the state step says, then run doctor "
                                       "again")
                            .arg(unknown.size());
    } else if (!unknown.isEmpty()) {
        result.verdict = Verdict::Warn;
        result.advice =
            QStringLiteral("%1 counters gave no clean answer (%2): run doctor --verbose "
                           "to see the bytes; a printer that answers late needs a "
                           "larger timeout_ms")
                .arg(unknown.size())
                .arg(unknown.first());
    } else if (m_config->counters && !missing.isEmpty()) {
        // The entry asked for counters the printer lacks, so the advice gives the list cut down to
        // those that answered.
        result.verdict = Verdict::Warn;
        result.advice = QStringLiteral("the entry lists counters this printer lacks: set counters "
                                       "= %1")
                            .arg(resettable.join(QStringLiteral(", ")));
    } else if (details.inOrderStatusAsked && !details.answersInOrderStatus && !missing.isEmpty() &&
               !m_config->counters) {
        // Applies only when transmit status was asked and went unanswered. A printer that does
        // answer it keeps its Ok in spite of missing counters, as does one that was not asked.
        result.verdict = Verdict::Warn;
        result.advice = QStringLiteral("each counter it lacks costs a time-out: list the ones it "
                                       "has in the entry, counters = %1")
                            .arg(resettable.join(QStringLiteral(", ")));
    }
    add(result);
}

void Doctor::checkRoundTrip(const PrinterDetails &details)
{
    const QString name = QStringLiteral("round trip");
    // Too few samples mean that the requests broke off, so no median is given and the probe's own
    // reason becomes the detail.
    if (details.roundTrips.size() < kRoundTrips) {
        add(step(name, Verdict::Fail, details.failure,
                 QStringLiteral("it stopped answering status requests: switch it off and on, and "
                                "check its cable")));
        return;
    }
    const double median = medianSeconds(details.roundTrips);
    DoctorStep result =
        step(name, Verdict::Ok,
             QStringLiteral("median %1 of %2 status requests; %3 bytes sent, %4 received")
                 .arg(milliseconds(median))
                 .arg(details.roundTrips.size())
                 .arg(m_link->bytesSent())
                 .arg(m_link->bytesReceived()));
    // Half the time-out is the margin: with timeout_ms at 1000, a median of 0.6 s warns (600 >
    // 500) and one of exactly 0.5 s does not. Dividing by 2.0 keeps the half for odd values.
    if (median * 1000 > m_config->timeoutMs / 2.0) {
        result.verdict = Verdict::Warn;
        result.advice = QStringLiteral("a status request takes over half of timeout_ms (%1 ms): "
                                       "raise timeout_ms")
                            .arg(m_config->timeoutMs);
    }
    add(result);
}

} // namespace

// Warnings do not count against the printer; one failed step or an unusable entry does.
bool DoctorReport::usable() const
{
    return !entryUnusable && std::none_of(steps.begin(), steps.end(), [](const DoctorStep &s) {
        return s.verdict == Verdict::Fail;
    });
}

DoctorReport runDoctor(const DoctorRun &run)
{
    return Doctor(run).run();
}

// 2 for an entry that cannot be used, 1 for a failed step, 0 otherwise, warnings included. The
// entry is tested first because usable() is false for it too and would turn it into a 1.
int doctorExitStatus(const DoctorReport &report)
{
    if (report.entryUnusable)
        return 2;
    return report.usable() ? 0 : 1;
}

// A new verdict needs its word here, or it comes out as an empty string.
QString verdictName(DoctorStep::Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("ok");
    case Verdict::Warn:
        return QStringLiteral("warn");
    case Verdict::Fail:
        return QStringLiteral("fail");
    }
    return {};
}
