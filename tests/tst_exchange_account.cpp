// The account of what the printer may still send, one rule a row: a scripted
// printer on a scripted link and clock, driven through the service's calls
// as the window and odomira-cli make them. Each row names the rule it shows;
// the steps fail the row when the rule is broken.

#include "pos_printer.h"
#include "scripted_printer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using PrinterScript = std::function<void(ScriptedPrinter &)>;
Q_DECLARE_METATYPE(PrinterScript)

namespace {

// "read 20", "readahead 20 21", "print", "release", "claim", "enable", "wait 1000",
// "push 30000000" (the printer's state changes to this block), "drop" (the
// printer drops the connection), "condition"; "<100" after a call bounds it
// to 100 ms on the scripted clock.
struct Step
{
    QString call;
    QList<int32_t> counters;
    QString argument;
    qint64 withinMs = 0;
};

Step parse(const QString &step)
{
    const QStringList parts = step.split(QLatin1Char(' '));
    Step parsed{parts.first(), {}, parts.value(1)};
    for (const QString &part : parts.mid(1)) {
        if (part.startsWith(u'<'))
            parsed.withinMs = part.mid(1).toLongLong();
        else if (parsed.call != u"push")
            parsed.counters.append(part.toInt());
    }
    return parsed;
}

QString codeName(int32_t code)
{
    switch (code) {
    case OPOS_SUCCESS:
        return QStringLiteral("ok");
    case OPOS_E_ILLEGAL:
        return QStringLiteral("E_ILLEGAL");
    case OPOS_E_FAILURE:
        return QStringLiteral("E_FAILURE");
    case OPOS_E_TIMEOUT:
        return QStringLiteral("E_TIMEOUT");
    case OPOS_E_NOHARDWARE:
        return QStringLiteral("E_NOHARDWARE");
    case OPOS_E_OFFLINE:
        return QStringLiteral("E_OFFLINE");
    default:
        return QString::number(code);
    }
}

// What a step came to: its result code, and for a read that succeeded
// whether the value is the one the printer holds for that very counter.
QString run(PosPrinter &service, ScriptedPrinter &printer, const Step &step)
{
    if (step.call == u"wait") {
        printer.wait(step.counters.value(0));
        return QStringLiteral("ok");
    }
    if (step.call == u"read") {
        const int32_t counter = step.counters.value(0);
        int32_t data = counter;
        QString text;
        const int32_t code = service.DirectIO(DIO_READ_COUNTER, data, text);
        if (code == OPOS_SUCCESS && text != QString::number(printer.value(counter)))
            return QStringLiteral("ok, but %1 for counter %2 holding %3")
                .arg(text)
                .arg(counter)
                .arg(printer.value(counter));
        return codeName(code);
    }
    if (step.call == u"readahead")
        return codeName(service.readAhead(step.counters));
    if (step.call == u"print") {
        const int32_t code = service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("x\r\n"));
        if (code != OPOS_E_EXTENDED)
            return codeName(code);
        switch (service.ResultCodeExtended()) {
        case OPOS_EPTR_COVER_OPEN:
            return QStringLiteral("cover open");
        case OPOS_EPTR_REC_EMPTY:
            return QStringLiteral("paper out");
        default:
            return QStringLiteral("E_EXTENDED %1").arg(service.ResultCodeExtended());
        }
    }
    if (step.call == u"push") {
        printer.push(QByteArray::fromHex(step.argument.toLatin1()));
        return QStringLiteral("ok");
    }
    if (step.call == u"drop") {
        printer.dropConnection();
        return QStringLiteral("ok");
    }
    if (step.call == u"condition") {
        PrinterCondition condition;
        const int32_t code = service.readCondition(&condition);
        if (code != OPOS_SUCCESS)
            return codeName(code);
        QStringList state;
        if (condition.offline)
            state << QStringLiteral("off line");
        if (condition.coverOpen)
            state << QStringLiteral("cover open");
        if (condition.paperNearEnd)
            state << QStringLiteral("near end");
        if (condition.paperEnd)
            state << QStringLiteral("paper end");
        if (condition.error)
            state << QStringLiteral("error");
        return state.isEmpty() ? QStringLiteral("well") : state.join(QStringLiteral(", "));
    }
    if (step.call == u"release")
        return codeName(service.Release());
    if (step.call == u"claim")
        return codeName(service.Claim(5000));
    if (step.call == u"enable")
        return codeName(service.SetDeviceEnabled(true));
    qFatal("unknown step %s", qPrintable(step.call));
}

QByteArrayList pieces(int count, const QByteArray &piece)
{
    return QByteArrayList(count, piece);
}

} // namespace

class TestExchangeAccount : public QObject
{
    Q_OBJECT

private slots:
    void accountRules_data();
    void accountRules();
    void pushedStatus_data();
    void pushedStatus();
};

void TestExchangeAccount::accountRules_data()
{
    QTest::addColumn<PrinterScript>("script");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("longestCallMs"); // on the scripted clock; 0: the call's own bound

    const QString ok = QStringLiteral("ok");
    // A serial line without 1D 72 01: counter 20's reply comes while the
    // status question after its silence is out, whose answer comes only
    // after the call. Once it has come nothing is owed: the print goes out
    // at once, rather than waiting for the owed answer's horizon.
    QTest::newRow("a late status answer settles what is owed, on a serial line")
        << PrinterScript([](ScriptedPrinter &p) {
               p.answersMarkers = false;
               p.discardsOnReopen = false;
               p.delays[20] = {320};
               p.statusDelays[1] = {0, 160}; // the first is Claim's
           })
        << 300 << QStringList{"read 20", "print"} << QStringList{ok, ok} << 0;
    // Without 1D 72 01 a 00 answers nothing we asked: the reply is garbled,
    // and the counter is not taken for missing.
    QTest::newRow("a stray 00 from a printer never sent a marker is noise")
        << PrinterScript([](ScriptedPrinter &p) {
               p.answersMarkers = false;
               p.replies[20] = {{QByteArray(1, '\0')}};
           })
        << 300 << QStringList{"read 20", "read 20"} << QStringList{"E_FAILURE", ok} << 0;
    // Counter 41's marker is followed by a reply nobody asked for, in one
    // piece with it or behind it: none of the batch is trusted, and the
    // reading after it gets its own value.
    QTest::newRow("bytes with a batch's last marker spoil it")
        << PrinterScript([](ScriptedPrinter &p) {
               p.discardsOnReopen = false;
               p.withMarker[41] = "\x5f"
                                  "7";
               p.afterMarker[41] = {{1, QByteArray("7", 1) + '\0'}};
           })
        << 300 << QStringList{"readahead 20 21 41", "read 20", "read 21", "read 41", "read 60"}
        << QStringList{ok, ok, ok, ok, ok} << 0;
    QTest::newRow("bytes after a batch's last marker spoil it")
        << PrinterScript([](ScriptedPrinter &p) {
               p.discardsOnReopen = false;
               p.afterMarker[41] = {{0, QByteArray("\x5f"
                                                   "7",
                                                   2) +
                                            '\0'}};
           })
        << 300 << QStringList{"readahead 20 21 41", "read 20", "read 21", "read 41", "read 60"}
        << QStringList{ok, ok, ok, ok, ok} << 0;
    // A stale reply and then its own before counter 20's marker: which one
    // is 20's cannot be told, so the batch is not taken.
    QTest::newRow("two replies before one marker are never a clean batch")
        << PrinterScript([](ScriptedPrinter &p) {
               p.replies[20] = {{QByteArray("\x5f"
                                            "111",
                                            4) +
                                 '\0' +
                                 "\x5f"
                                 "1020" +
                                 '\0'}};
           })
        << 300 << QStringList{"readahead 20 21", "read 20", "read 21"} << QStringList{ok, ok, ok}
        << 0;
    // Counter 21's answer comes after the batch gave up on it, on a line
    // that keeps what the printer sends: its reply and the markers still
    // out are owed, so a later reading does not take 21's marker for its own.
    QTest::newRow("a batch given up on owes its markers") << PrinterScript([](ScriptedPrinter &p) {
        p.discardsOnReopen = false;
        p.delays[21] = {600};
    }) << 300 << QStringList{"readahead 20 21 41", "wait 150", "read 60", "read 41"}
                                                          << QStringList{"E_TIMEOUT", ok, ok, ok}
                                                          << 0;
    // Silence called counter 20 missing; the next program, or the same one
    // after Release, asks the printer again.
    QTest::newRow("Release and Claim forget what silence called missing")
        << PrinterScript([](ScriptedPrinter &p) {
               p.answersMarkers = false;
               p.delays[20] = {-1};
           })
        << 300 << QStringList{"read 20", "read 20", "release", "claim", "enable", "read 20"}
        << QStringList{"E_ILLEGAL", "E_ILLEGAL", ok, ok, ok, ok} << 0;
    // A printer paced byte by byte, as a slow serial line: each read waits
    // for the fewest bytes that can still bring the answer, and never more,
    // or the last answer of each row would wait for its deadline. A counter
    // the model lacks is one byte (its marker alone), here last of a batch.
    const auto paced = [](const std::function<void(ScriptedPrinter &)> &more = {}) {
        return PrinterScript([more](ScriptedPrinter &p) {
            p.byteMs = 1;
            if (more)
                more(p);
        });
    };
    QTest::newRow("paced: a missing counter is its marker alone")
        << paced([](ScriptedPrinter &p) { p.lacks = {41}; }) << 300
        << QStringList{"readahead 20 21 41", "read 41", "read 20"}
        << QStringList{ok, "E_ILLEGAL", ok} << 60;
    // 5F 00 and its marker: the reply begun ends in its next byte.
    QTest::newRow("paced: a short reply ends at once")
        << paced([](ScriptedPrinter &p) { p.replies[41] = {{QByteArray("\x5f\x00", 2)}}; }) << 300
        << QStringList{"readahead 20 41", "read 41", "read 20"} << QStringList{ok, ok, ok} << 150;
    // PrintNormal's two status questions: two bytes, nothing else.
    QTest::newRow("paced: status bytes are the whole answer")
        << paced() << 300 << QStringList{"print", "print"} << QStringList{ok, ok} << 60;
    // An automatic status back block before a reply, XOFF and XON inside
    // it: bytes nobody asked for only add to what comes.
    QTest::newRow("paced: status back and flow control only add bytes")
        << paced([](ScriptedPrinter &p) {
               p.replies[21] = {{QByteArray("\x14\x00\x00\x00\x13\x5f"
                                            "10\x11"
                                            "21\x13\x11",
                                            12) +
                                 '\0'}};
           })
        << 300 << QStringList{"readahead 20 21", "read 21", "read 20"} << QStringList{ok, ok, ok}
        << 60;
    // What a batch given up on still owes comes first, its markers and the
    // rest of a reply begun; the next request's answer (a marker alone) follows.
    QTest::newRow("paced: owed markers, then a missing counter's marker")
        << paced([](ScriptedPrinter &p) {
               p.discardsOnReopen = false;
               p.delays[21] = {600};
               p.lacks = {60};
           })
        << 300 << QStringList{"readahead 20 21 41", "wait 250", "read 60 <100", "read 41"}
        << QStringList{"E_TIMEOUT", ok, "E_ILLEGAL", ok} << 0;
    // At Claim, the identity: an item the model lacks (the serial number,
    // last) is its marker alone.
    QTest::newRow("paced: an identity item lacking is its marker alone")
        << paced([](ScriptedPrinter &p) {
               p.identity[66] = QByteArray("\x5fOdomira", 8) + '\0';
               p.identity[67] = QByteArray("\x5fVP", 3) + '\0';
           })
        << 300 << QStringList{"release", "claim", "enable", "read 20"}
        << QStringList{ok, ok, ok, ok} << 60;
    // Counter 20's answer comes after its time-out, and after Release and a
    // quick Claim, on a line that keeps what the printer sends: the greeting
    // settles it first, so the next reading gets its own value.
    QTest::newRow("a late answer from before Release is no answer after Claim, with markers")
        << PrinterScript([](ScriptedPrinter &p) {
               p.discardsOnReopen = false;
               p.delays[20] = {400};
           })
        << 300 << QStringList{"read 20", "release", "claim", "enable", "read 41", "read 20"}
        << QStringList{"E_TIMEOUT", ok, ok, ok, ok, ok} << 0;
    // Without markers only time tells: what is owed is waited out within the Claim.
    QTest::newRow("without markers, Claim after Release waits out what is owed")
        << PrinterScript([](ScriptedPrinter &p) {
               p.answersMarkers = false;
               p.discardsOnReopen = false;
               p.delays[20] = {340};
           })
        << 300 << QStringList{"read 20", "release", "claim", "enable", "read 41", "read 20"}
        << QStringList{"E_ILLEGAL", ok, ok, ok, ok, ok} << 0;
    // A printer streaming without end is cut off at 64 KiB, not waited out
    // to the time-out; the next reading gets its own value.
    QTest::newRow("a flood is cut off while listening") << PrinterScript([](ScriptedPrinter &p) {
        p.replies[20] = {pieces(2000, QByteArray(1024, 'x'))};
    }) << 2000 << QStringList{"read 20", "read 41"} << QStringList{"E_FAILURE", ok}
                                                        << 500;
}

// Each step's outcome, "step: result"; `statusAsked` gets the status
// requests (10 04 n, 1D 61 n) made after Claim.
QStringList runSteps(const PrinterScript &script, int timeoutMs, const QStringList &steps,
                     int longestCallMs, QStringList *statusAsked = nullptr)
{
    QTemporaryDir dir;
    const QString devices = dir.filePath(QStringLiteral("devices.ini"));
    QFile file(devices);
    if (!file.open(QIODevice::WriteOnly))
        return {QStringLiteral("no devices file")};
    file.write(
        QStringLiteral("[Printer1]\nlink = virtual:\ntimeout_ms = %1\n").arg(timeoutMs).toUtf8());
    file.close();

    ScriptedPrinter printer;
    script(printer);
    PosPrinter service(
        devices, [&](const LinkAddress &) { return printer.link(); },
        [&] { return printer.line.clock(); });
    if (service.Open(QStringLiteral("printer1")) != OPOS_SUCCESS ||
        service.Claim(5000) != OPOS_SUCCESS || service.SetDeviceEnabled(true) != OPOS_SUCCESS)
        return {QStringLiteral("not claimed")};
    const qsizetype askedAtClaim = printer.asked.size();

    QStringList outcomes;
    for (const QString &text : steps) {
        const Step step = parse(text);
        const qint64 startedAt = printer.line.now;
        QString outcome = run(service, printer, step);
        // No call runs past the service's bound; a row may bound it tighter.
        const qint64 took = printer.line.now - startedAt;
        const qint64 bound =
            step.withinMs > 0 ? step.withinMs
            : longestCallMs > 0
                ? longestCallMs
                : PosPrinter::longestCounterCallMs(timeoutMs) +
                      qint64(timeoutMs) * std::max<qsizetype>(0, step.counters.size() - 1);
        if (step.call != u"wait" && took > bound)
            outcome += QStringLiteral(" after %1 ms").arg(took);
        outcomes << QStringLiteral("%1: %2").arg(text, outcome);
    }
    if (statusAsked) {
        for (const QString &request : printer.asked.mid(askedAtClaim)) {
            if (request.startsWith(u"status"))
                *statusAsked << request;
        }
    }
    return outcomes;
}

QStringList expectedOutcomes(const QStringList &steps, const QStringList &results)
{
    QStringList expected;
    for (qsizetype i = 0; i < steps.size(); ++i)
        expected << QStringLiteral("%1: %2").arg(steps[i], results.value(i));
    return expected;
}

void TestExchangeAccount::accountRules()
{
    QFETCH(PrinterScript, script);
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, results);
    QFETCH(int, longestCallMs);
    QCOMPARE(runSteps(script, timeoutMs, steps, longestCallMs), expectedOutcomes(steps, results));
}

void TestExchangeAccount::pushedStatus_data()
{
    QTest::addColumn<PrinterScript>("script");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("statusAsked"); // after Claim

    const QString ok = QStringLiteral("ok");
    const PrinterScript pushes([](ScriptedPrinter &p) { p.pushesStatus = true; });
    const PrinterScript asIs([](ScriptedPrinter &) {});
    const QString coverOpen = QStringLiteral("push 38000000"); // off line, cover open
    QTest::newRow("a pushed cover open fails the next print without asking")
        << pushes << QStringList{"print", coverOpen, "print", "push 10000000", "print"}
        << QStringList{ok, ok, "cover open", ok, ok} << QStringList{};
    QTest::newRow("paper running low shows in the condition, unasked")
        << pushes << QStringList{"condition", "push 10000300", "condition", "print"}
        << QStringList{"well", ok, "near end", ok} << QStringList{};
    QTest::newRow("pushed paper end fails the print")
        << pushes << QStringList{"push 10000c00", "print"} << QStringList{ok, "paper out"}
        << QStringList{};
    QTest::newRow("a printer without status back is asked as before")
        << asIs << QStringList{"print", "condition"} << QStringList{ok, "well"}
        << QStringList{"status 2", "status 4", "status 1", "status 2", "status 4"};
    QTest::newRow("without status back the printer is asked for paper")
        << PrinterScript([](ScriptedPrinter &p) { p.rollSensor = 0x72; }) << QStringList{"print"}
        << QStringList{"paper out"} << QStringList{"status 2", "status 4"};
    // The state pushed before the connection dropped says nothing of now:
    // the first print asks, and has the printer push its state anew.
    QTest::newRow("after a dropped connection the first print asks again")
        << pushes << QStringList{"print", "drop", "wait 500", "print", "print"}
        << QStringList{ok, ok, ok, ok, ok}
        << QStringList{"status back 0", "status back 14", "status 2", "status 4"};
    QTest::newRow("a state pushed long ago is asked anew")
        << pushes << QStringList{"wait 40000", "print", "print"} << QStringList{ok, ok, ok}
        << QStringList{"status back 0", "status back 14", "status 2", "status 4"};
    // The marker of the request lost with the connection never comes: the
    // first resynchronising waits for it in vain, the next one, once all is
    // long due, takes the first marker.
    QTest::newRow("a serial line resynchronised asks again")
        << PrinterScript([](ScriptedPrinter &p) {
               p.pushesStatus = true;
               p.discardsOnReopen = false;
           })
        << QStringList{"print", "drop",      "read 20", "wait 1100",
                       "print", "wait 1100", "print",   "print"}
        << QStringList{ok, ok, "E_NOHARDWARE", ok, "E_TIMEOUT", ok, ok, ok}
        << QStringList{"status 1", "status back 0", "status back 14", "status 2", "status 4"};
    // A block between the batch's answers is neither an answer nor a
    // marker: the batch stands, and the state it tells is taken.
    QTest::newRow("a block inside a batch spoils nothing and is taken")
        << PrinterScript([](ScriptedPrinter &p) {
               p.pushesStatus = true;
               p.withMarker[20] = QByteArray::fromHex("38000000");
           })
        << QStringList{"readahead 20 21 41", "read 20", "read 21", "read 41", "print"}
        << QStringList{ok, ok, ok, ok, "cover open"} << QStringList{};
    QTest::newRow("Release turns status back off")
        << pushes << QStringList{"release"} << QStringList{ok} << QStringList{"status back 0"};
    // The printer never hears it, nor answers the marker behind it. Still
    // on, it sends no block when turned on again: it is asked as one that
    // pushes nothing.
    QTest::newRow("Release succeeds when status back cannot be turned off")
        << pushes << QStringList{"drop", "release", "claim", "enable", "print"}
        << QStringList{ok, ok, ok, ok, ok}
        << QStringList{"status 1", "status back 14", "status 2", "status 4"};
}

void TestExchangeAccount::pushedStatus()
{
    QFETCH(PrinterScript, script);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, results);
    QFETCH(QStringList, statusAsked);
    QStringList asked;
    QCOMPARE(runSteps(script, 300, steps, 0, &asked), expectedOutcomes(steps, results));
    QCOMPARE(asked, statusAsked);
}

QTEST_GUILESS_MAIN(TestExchangeAccount)
#include "tst_exchange_account.moc"
