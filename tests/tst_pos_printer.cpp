/*
 * Drives PosPrinter from outside through its calls and compares the result codes, the texts and
 * what reached the printer. Tests of ordinary behaviour write a devices.ini with a virtual: link
 * and look into the printer behind virtualPrinter(). Tests of timing and faults hand the service
 * the link and the clock of a ScriptedPrinter, whose delays, missing counters and dropped
 * connections are set beforehand and whose asked and printed logs are read afterwards. Elapsed
 * time there is a difference of the model's own line.now. Either way the service must be opened,
 * claimed and enabled, in that order, before it reads or prints.
 */
#include "pos_printer.h"
#include "scripted_printer.h"
#include "virtual_printer.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Makes the type usable as a QtTest data column, since addColumn and QFETCH carry their values by
// meta-type. The macro has to stand at global scope, which is why it comes before the unnamed
// namespace.
Q_DECLARE_METATYPE(PrinterCondition)

using PrinterScript = std::function<void(ScriptedPrinter &)>;
// The alias gives the function type a name without commas or brackets for the macro and for
// QFETCH. A row can then carry code that sets up its printer, run later by the test body on a
// fresh model.
Q_DECLARE_METATYPE(PrinterScript)

namespace {

// The ESC character that opens each attribute sequence in print data, as in ESC|cA for a centred
// line.
const QString kEsc = QStringLiteral("\x1b");

// A devices.ini of its own for each test.
class DevicesFile
{
public:
    // m_dir already exists when this body runs, so path() can be used here. The QFile closes at
    // the end of the constructor, which puts the text on disk before a PosPrinter is given the
    // path.
    explicit DevicesFile(const QString &contents)
    {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly))
            file.write(contents.toUtf8());
    }
    QString path() const { return m_dir.filePath(QStringLiteral("devices.ini")); }

private:
    // Owns the directory and removes it with this object. Declare a DevicesFile before the
    // PosPrinter that reads it, so that the file outlives the service.
    QTemporaryDir m_dir;
};

// Builds the text of one device section. The query becomes part of the link: "fault=paper_low"
// gives "virtual:?fault=paper_low", while an empty query leaves plain "virtual:" with no question
// mark. The extra text lands inside the same section, so it may hold several key lines parted by
// newlines, and the closing newline lets a caller append another section.
QString virtualDevice(const QString &query = {}, int timeoutMs = 300, const QString &extra = {})
{
    return QStringLiteral("[Printer1]\nlink = virtual:%1\ntimeout_ms = %2\n%3\n")
        .arg(query.isEmpty() ? QString() : QLatin1Char('?') + query)
        .arg(timeoutMs)
        .arg(extra);
}

// Opens, claims and enables, as the program's start-up does.
bool start(PosPrinter &printer)
{
    // The && chain stops at the first call that fails, so a later step never runs on a printer
    // that missed an earlier one. The name is written in lower case although the section is
    // [Printer1], because names match without regard to case.
    return printer.Open(QStringLiteral("printer1")) == OPOS_SUCCESS &&
           printer.Claim(5000) == OPOS_SUCCESS && printer.SetDeviceEnabled(true) == OPOS_SUCCESS;
}

// Hands back DirectIO's result code and leaves the value in text. Callers fill text with a marker
// word such as "keep" first, to see that a failed read leaves it alone.
int32_t readCounter(PosPrinter &printer, int32_t code, QString &text)
{
    return printer.DirectIO(DIO_READ_COUNTER, code, text);
}

// Looks at the counter inside the virtual printer without sending a request, which gives the tests
// a second source to compare DirectIO with. The printer must be open on a virtual link, since
// virtualPrinter() is null otherwise. A counter the model lacks gives "absent", which no number
// can equal.
QString valueOf(PosPrinter &printer, int32_t code)
{
    const auto value = printer.virtualPrinter()->counter(code);
    return value ? QString::number(*value) : QStringLiteral("absent");
}

// One step of a call sequence, written as the rows name it.
int32_t runStep(PosPrinter &printer, const QString &step)
{
    // A step is a call name and at most one argument, parted by a single blank: "read 65536"
    // becomes "read" and 65536. Without an argument the number is 0, so calls for which 0 makes no
    // sensible default test parts.size() and choose their own.
    const QStringList parts = step.split(QLatin1Char(' '));
    const QString call = parts.first();
    const int argument = parts.size() > 1 ? parts[1].toInt() : 0;
    QString text;
    int32_t data = argument;
    if (call == u"open")
        return printer.Open(parts.size() > 1 ? parts[1] : QStringLiteral("printer1"));
    if (call == u"claim")
        return printer.Claim(parts.size() > 1 ? argument : 5000);
    if (call == u"enable")
        return printer.SetDeviceEnabled(true);
    if (call == u"disable")
        return printer.SetDeviceEnabled(false);
    if (call == u"print")
        return printer.PrintNormal(parts.size() > 1 ? argument : PTR_S_RECEIPT,
                                   QStringLiteral("x\r\n"));
    if (call == u"read")
        return printer.DirectIO(DIO_READ_COUNTER, data, text);
    if (call == u"reset")
        return printer.DirectIO(DIO_RESET_COUNTER, data, text);
    // Here the argument is the command and not the counter. The counter is fixed at 20, a valid
    // one, so that a refusal can only come from the command number.
    if (call == u"dio")
        return printer.DirectIO(argument, data = 20, text);
    if (call == u"release")
        return printer.Release();
    if (call == u"close")
        return printer.Close();
    // A misspelt step ends the whole run rather than yielding a code that might happen to match
    // the row. qFatal does not return, so this path needs no return value.
    qFatal("unknown step %s", qPrintable(step));
}

// A PosPrinter on a scripted printer, opened, claimed and enabled.
struct OnScriptedPrinter
{
    // The service gets two callbacks: one hands out the model's link whatever address the device
    // names, the other the model's clock. Time-outs are therefore counted on the same clock that
    // the tests read as line.now. Both callbacks capture this, so an object of this type must stay
    // where it was built.
    explicit OnScriptedPrinter(std::shared_ptr<ScriptedPrinter> model, int timeoutMs = 300,
                               const QString &extra = {})
        : printer(std::move(model)), devices(virtualDevice({}, timeoutMs, extra)),
          service(
              devices.path(), [this](const LinkAddress &) { return printer->link(); },
              [this] { return printer->line.clock(); })
    {
        // The constructor cannot report a failed start, so the outcome is kept in started. Tests
        // check it first; otherwise a failed claim would show up as a puzzling code in a later
        // call.
        started = start(service);
    }
    int32_t read(int32_t code, QString &text) { return readCounter(service, code, text); }
    int32_t reset(int32_t code)
    {
        // The text is needed for the call but is of no interest after a reset, so it is dropped
        // and the code alone goes back.
        QString text;
        return service.DirectIO(DIO_RESET_COUNTER, code, text);
    }

    // The order of these members matters: they are initialised from top to bottom and destroyed
    // from bottom to top. The service's callbacks use printer, and its constructor takes the path
    // from devices, so both must come before service and outlive it. The pointer is shared because
    // the tests keep their own copy to script the model while the service runs.
    std::shared_ptr<ScriptedPrinter> printer;
    DevicesFile devices;
    PosPrinter service;
    bool started = false;
};

} // namespace

// QtTest calls the private slots in the order of their declaration and runs a slot ending in _data
// first, to fill the table for the slot of the same name. The body then runs once for each row. No
// state is kept in the class: each body builds its own printer, so a row cannot disturb the next
// one.
class TestPosPrinter : public QObject
{
    Q_OBJECT

private slots:
    void stateRules_data();
    void stateRules();
    void paperCutProperties_data();
    void paperCutProperties();
    void virtualPrinterOnlyWhileOpenOnVirtualLink();

    void readsTheCounterThePrinterHolds();
    void resetSucceedsOnlyWhenThePrinterActed();
    void printsReceiptWithAttributesAndCut();

    void faultEndsWithinItsBound_data();
    void faultEndsWithinItsBound();
    void lateReplyIsNotTakenForALaterRequest();
    void absentCounterIsKnownAtOnce();
    void listedCountersRefuseOthersAtOnce();
    void failedLinkFailsLaterCallsAtOnce();

    void markerTellsAMissingCounterAtOnce();
    void lateReplyCostsOneCall_data();
    void lateReplyCostsOneCall();
    void silentCounterComesBackWhenItsReplyArrives();
    void lateReplyWithinTheTimeOutIsRead_data();
    void lateReplyWithinTheTimeOutIsRead();
    void silenceEndsTheClickAndTheNextClickAsksAgain_data();
    void silenceEndsTheClickAndTheNextClickAsksAgain();
    void onceLateGivesLaterClicksTheirValues_data();
    void onceLateGivesLaterClicksTheirValues();
    void renewedConnectionIsTriedAgainAtOnce();
    void idleConnectionClosedIsOpenedAgain_data();
    void idleConnectionClosedIsOpenedAgain();
    void printAsksPaperAndCoverFirst_data();
    void printAsksPaperAndCoverFirst();

    void readAheadAnswersTheReadsThatFollow_data();
    void readAheadAnswersTheReadsThatFollow();
    void readAheadEndsWithAnyOtherCall();

    void identityIsAskedAtClaim_data();
    void identityIsAskedAtClaim();
    void conditionIsAskedOfThePrinter_data();
    void conditionIsAskedOfThePrinter();
};

void TestPosPrinter::stateRules_data()
{
    // Each row pairs a list of steps with the code expected from each step, so both lists must
    // have the same length. Comparing whole lists checks that a refused call leaves the state as
    // it was, because later steps depend on it.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("codes");

    const int ok = OPOS_SUCCESS;
    QTest::newRow("every call before open")
        << QStringList{"claim", "enable", "print", "read 20", "release", "close"}
        << QList<int>(6, OPOS_E_CLOSED);
    QTest::newRow("unknown name leaves it closed")
        << QStringList{"open nosuch", "claim"} << QList<int>{OPOS_E_NOEXIST, OPOS_E_CLOSED};
    QTest::newRow("name matched without regard to case")
        << QStringList{"open PRINTER1"} << QList<int>{ok};
    QTest::newRow("second open") << QStringList{"open", "open"} << QList<int>{ok, OPOS_E_ILLEGAL};
    // Enabling without a claim is refused, and the calls after it still report the missing claim
    // rather than the missing enable: the claim is checked first.
    QTest::newRow("open needs no claim to enable")
        << QStringList{"open", "enable", "print", "read 20"}
        << QList<int>{ok, OPOS_E_NOTCLAIMED, OPOS_E_NOTCLAIMED, OPOS_E_NOTCLAIMED};
    QTest::newRow("claimed but not enabled")
        << QStringList{"open", "claim", "print", "read 20", "reset 20"}
        << QList<int>{ok, ok, OPOS_E_DISABLED, OPOS_E_DISABLED, OPOS_E_DISABLED};
    QTest::newRow("claim again is no error")
        << QStringList{"open", "claim", "claim"} << QList<int>{ok, ok, ok};
    // Of the negative time-outs just -1 is accepted, the OPOS value for waiting without limit. The
    // refused -2 must not leave the printer claimed or broken, which the successful claim after it
    // confirms.
    QTest::newRow("negative claim time-out")
        << QStringList{"open", "claim -2", "claim -1"} << QList<int>{ok, OPOS_E_ILLEGAL, ok};
    QTest::newRow("release without claim")
        << QStringList{"open", "release"} << QList<int>{ok, OPOS_E_ILLEGAL};
    // Release also takes away the enabled state. Claiming again is therefore not enough: the print
    // after the second claim reports OPOS_E_DISABLED, and printing works only after a new enable.
    QTest::newRow("release disables and lets go")
        << QStringList{"open",  "claim", "enable", "release", "print",
                       "claim", "print", "enable", "print"}
        << QList<int>{ok, ok, ok, ok, OPOS_E_NOTCLAIMED, ok, OPOS_E_DISABLED, ok, ok};
    QTest::newRow("disable stops printing")
        << QStringList{"open", "claim", "enable", "disable", "print"}
        << QList<int>{ok, ok, ok, ok, OPOS_E_DISABLED};
    // Close is called here without a Release. The second open and claim succeed only if Close let
    // go of the claim by itself.
    QTest::newRow("close releases first")
        << QStringList{"open", "claim", "enable", "close", "print", "close", "open", "claim"}
        << QList<int>{ok, ok, ok, ok, OPOS_E_CLOSED, OPOS_E_CLOSED, ok, ok};
    // The station numbers 1 and 4 are refused, and 2, the receipt, prints. The good call comes
    // last to show that the refusals did no harm.
    QTest::newRow("stations other than the receipt")
        << QStringList{"open", "claim", "enable", "print 1", "print 4", "print 2"}
        << QList<int>{ok, ok, ok, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, ok};
    QTest::newRow("commands other than 130 and 131")
        << QStringList{"open", "claim", "enable", "dio 132", "dio 129", "dio 0"}
        << QList<int>{ok, ok, ok, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL};
    // The numbers lie just outside the range of 16 bits without sign: -1 is one below 0 and 65536
    // is one above 65535.
    QTest::newRow("counter numbers out of range")
        << QStringList{"open", "claim", "enable", "read -1", "read 65536", "reset -5"}
        << QList<int>{ok, ok, ok, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL};
    // Life-time counters are numbered 128 above their resettable twins: 148 belongs to 20 and 198
    // to 70. The same printer refuses a reset of 148 but accepts one of 20.
    QTest::newRow("life-time counters are not reset")
        << QStringList{"open", "claim", "enable", "reset 148", "reset 198", "reset 20"}
        << QList<int>{ok, ok, ok, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, ok};
}

void TestPosPrinter::stateRules()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, codes);
    DevicesFile devices(virtualDevice());
    PosPrinter printer(devices.path());
    QList<int> results;
    for (const QString &step : steps)
        results << runStep(printer, step);
    // The codes are collected first and compared once at the end, so a failure does not cut the
    // sequence short at its first wrong step.
    QCOMPARE(results, codes);
}

void TestPosPrinter::paperCutProperties_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("cutter");
    QTest::addColumn<int>("lines");

    // With no keys in the section the service falls back to a cutter and five lines. The other
    // rows also show that both "false" and "yes" are understood, and that 0 lines is a valid
    // setting and not taken as unset.
    QTest::newRow("defaults") << QString() << true << 5;
    QTest::newRow("no cutter, three lines") << "cutter = false\nlines_to_cut = 3" << false << 3;
    QTest::newRow("cutter, no feed") << "cutter = yes\nlines_to_cut = 0" << true << 0;
}

void TestPosPrinter::paperCutProperties()
{
    QFETCH(QString, keys);
    QFETCH(bool, cutter);
    QFETCH(int, lines);
    DevicesFile devices(virtualDevice({}, 300, keys));
    PosPrinter printer(devices.path());
    // Open is enough for these properties: they come from the device's settings, so the test
    // neither claims nor enables.
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QCOMPARE(printer.CapRecPapercut(), cutter);
    QCOMPARE(printer.RecLinesToPaperCut(), lines);
}

void TestPosPrinter::virtualPrinterOnlyWhileOpenOnVirtualLink()
{
    // The second section has a socket link, which gives one file with a device that has a virtual
    // printer and one that does not. The pointer must follow the device that is open now, not the
    // one opened before.
    DevicesFile devices(virtualDevice() + "[Network]\nlink = socket://127.0.0.1:9\n");
    PosPrinter printer(devices.path());
    QVERIFY(!printer.virtualPrinter());
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QVERIFY(printer.virtualPrinter()); // before any claim: the printer, not the connection
    QCOMPARE(printer.Close(), OPOS_SUCCESS);
    QVERIFY(!printer.virtualPrinter());
    QCOMPARE(printer.Open(QStringLiteral("network")), OPOS_SUCCESS);
    QVERIFY(!printer.virtualPrinter());
}

void TestPosPrinter::readsTheCounterThePrinterHolds()
{
    DevicesFile devices(virtualDevice());
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    for (const int32_t code : {11, 20, 41, 148, 198}) {
        // Starting from "stale" proves that the read replaces the text. The loop mixes resettable
        // counters with the life-time ones 148 and 198, since both kinds can be read.
        QString text = QStringLiteral("stale");
        int32_t data = code;
        QCOMPARE(printer.DirectIO(DIO_READ_COUNTER, data, text), OPOS_SUCCESS);
        QCOMPARE(text, valueOf(printer, code));
        // The counter number passed in must come back unchanged, so that a caller can use the same
        // variable for its next call.
        QCOMPARE(data, code);
    }
}

void TestPosPrinter::resetSucceedsOnlyWhenThePrinterActed()
{
    DevicesFile devices(virtualDevice());
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    // Kept to show later that resetting counter 20 leaves its life-time twin, 148, as it was.
    const QString lifeTime = valueOf(printer, 148);
    // A precondition of the test: if the counter stood at 0 already, finding 0 after the reset
    // would prove nothing.
    QVERIFY(valueOf(printer, 20) != u"0");
    QString text;
    int32_t code = 20;
    QCOMPARE(printer.DirectIO(DIO_RESET_COUNTER, code, text), OPOS_SUCCESS);
    QCOMPARE(valueOf(printer, 20), QStringLiteral("0"));
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("0"));
    QCOMPARE(valueOf(printer, 148), lifeTime);

    // A printer ignores a reset in the middle of a line: that is no success.
    const QString before = valueOf(printer, 21);
    // The text has no line end, so the printer is left in the middle of a line. The reset of 21
    // that follows is then ignored by the printer, and the service must report OPOS_E_FAILURE
    // instead of trusting that sending was enough.
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, QStringLiteral("half a line")), OPOS_SUCCESS);
    code = 21;
    QCOMPARE(printer.DirectIO(DIO_RESET_COUNTER, code, text), OPOS_E_FAILURE);
    QCOMPARE(valueOf(printer, 21), before);
}

void TestPosPrinter::printsReceiptWithAttributesAndCut()
{
    DevicesFile devices(virtualDevice());
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    // The two sequences before the text set double height and centring for this line. The doubled
    // line end closes the heading and adds an empty line, which becomes lines[1] below.
    QCOMPARE(
        printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|3C" + kEsc + "|cAResettable Counters\r\n\r\n"),
        OPOS_SUCCESS);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, "MICR reads                   = 42\r\n"),
             OPOS_SUCCESS);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, kEsc + "|fP"), OPOS_SUCCESS);

    const QList<ReceiptLine> lines = printer.virtualPrinter()->receiptLines();
    // Checked before the indexing that follows, since reading lines[2] of a shorter list would be
    // out of range.
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines[0].text, QStringLiteral("Resettable Counters"));
    QCOMPARE(lines[0].height, 2);
    QCOMPARE(lines[0].alignment, ReceiptLine::Alignment::Centre);
    QCOMPARE(lines[1].text, QString());
    QCOMPARE(lines[2].text, QStringLiteral("MICR reads                   = 42"));
    QCOMPARE(lines[2].height, 1); // attributes end with their line
    QCOMPARE(lines[2].alignment, ReceiptLine::Alignment::Left);
    QCOMPARE(printer.virtualPrinter()->cuts(), 1);
}

void TestPosPrinter::faultEndsWithinItsBound_data()
{
    // A row scripts a fault for counters 20 and 41, gives the code expected from the first read
    // and says whether that read has to last until the time-out. Two counters are used so that the
    // second read shows whether the first one's leftovers upset it.
    QTest::addColumn<PrinterScript>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>(
        "waitsForTimeOut"); // else a printer that has said its piece is not waited for

    // Builds a script that replaces the replies of both counters by the given pieces. VALUE stands
    // for the counter's own number, filled in when the script runs on the model, so the reply to
    // 41 differs from the reply to 20 and a mix-up would show.
    const auto instead = [](QByteArrayList pieces) {
        return PrinterScript([pieces](ScriptedPrinter &p) {
            for (const int32_t counter : {20, 41}) {
                QByteArrayList own = pieces;
                for (QByteArray &piece : own)
                    piece.replace("VALUE", QByteArray::number(p.value(counter)));
                p.replies[counter] = {own};
            }
        });
    };
    // Built by count and character, because a QByteArray made from the literal "\0" stops at the
    // first zero byte and would be empty.
    const QByteArray end(1, '\0');
    // The model answers no markers and never replies, so silence is all the service has to go by.
    // It waits the full time-out and then takes the counter as one this printer lacks.
    QTest::newRow("no reply: not on this printer") << PrinterScript([](ScriptedPrinter &p) {
        p.answersMarkers = false;
        p.delays[20] = p.delays[41] = {-1};
    }) << OPOS_E_ILLEGAL << true;
    QTest::newRow("garbage") << instead({"?x#garbage" + end}) << OPOS_E_FAILURE << false;
    // The value arrives whole but without its closing zero byte. A number that may have been cut
    // must not be reported, so the read fails, and does so without sitting out the time-out.
    QTest::newRow("no terminator") << instead({"\x5fVALUE"}) << OPOS_E_FAILURE << false;
    QTest::newRow("oversized reply")
        << instead({"\x5f" + QByteArray(40, '7') + end}) << OPOS_E_FAILURE << false;
    QTest::newRow("connection dropped mid-reply") << PrinterScript([](ScriptedPrinter &p) {
        p.dropsMidReply = {20, 41};
    }) << OPOS_E_NOHARDWARE << false;
    // The contrast to the silent row: this model still answers markers, so the service can tell
    // that the request is unanswered and not that the counter is missing. The reply at 1500 ms
    // lies far beyond the 600 ms limit.
    QTest::newRow("reply after the time-out: late, not missing")
        << PrinterScript([](ScriptedPrinter &p) { p.delays[20] = p.delays[41] = {1500}; })
        << OPOS_E_TIMEOUT << true;
    QTest::newRow("reply late but in time")
        << PrinterScript([](ScriptedPrinter &p) { p.delays[20] = p.delays[41] = {120}; })
        << OPOS_SUCCESS << false;
    // Two bytes that belong to no reply come first, in a piece of their own. The service has to
    // pass over them and find the start of the counter's reply.
    QTest::newRow("status bytes before the reply")
        << instead({"\x12\x12", "\x5fVALUE" + end}) << OPOS_SUCCESS << false;
    // The flow control byte 0x13 falls between the reply's header and its digits, and must not
    // become part of the value.
    QTest::newRow("XOFF inside the reply")
        << instead({"\x5f\x13", "VALUE" + end}) << OPOS_SUCCESS << false;
    // About a byte a millisecond.
    QTest::newRow("paced at 9600 baud") << PrinterScript([](ScriptedPrinter &p) {
        // Cuts the reply into pieces of one byte each, so the service has to put it together from
        // many small arrivals. A slow reply that keeps coming counts as good.
        for (const int32_t counter : {20, 41}) {
            const QByteArray reply = '\x5f' + QByteArray::number(p.value(counter)) + '\0';
            QByteArrayList bytes;
            for (const char c : reply)
                bytes << QByteArray(1, c);
            p.replies[counter] = {bytes};
        }
    }) << OPOS_SUCCESS << false;
}

void TestPosPrinter::faultEndsWithinItsBound()
{
    QFETCH(PrinterScript, script);
    QFETCH(int, code);
    QFETCH(bool, waitsForTimeOut);
    const int timeoutMs = 600;
    // With the time-out of 600 ms, a row that waits may take up to 750 ms and any other row 250
    // ms. The second limit is well under the time-out, so a read that needlessly waits for it
    // fails the test.
    const qint64 boundMs = waitsForTimeOut ? timeoutMs + 150 : 250;
    auto model = std::make_shared<ScriptedPrinter>();
    script(*model);
    OnScriptedPrinter run(model, timeoutMs);
    QVERIFY(run.started);

    for (const int32_t counter : {20, 41}) {
        QString text = QStringLiteral("keep");
        const qint64 startedAt = model->line.now;
        const int32_t result = run.read(counter, text);
        const qint64 took = model->line.now - startedAt;
        if (counter == 20) // the second read may already fail fast
            QCOMPARE(result, code);
        // For the second counter the exact code may differ from the row's, but success and failure
        // must agree with it.
        QCOMPARE(result == OPOS_SUCCESS, code == OPOS_SUCCESS);
        QVERIFY2(took <= boundMs, qPrintable(QString::number(took)));
        // The lower limit catches a read that gives up too early, here before 300 ms. It holds for
        // the first read alone, since the second may be refused without waiting.
        if (waitsForTimeOut && counter == 20)
            QVERIFY2(took >= timeoutMs / 2, qPrintable(QString::number(took)));
        // A success must bring this counter's own value, and a failure must leave the caller's
        // text untouched.
        QCOMPARE(text, result == OPOS_SUCCESS ? QString::number(model->value(counter))
                                              : QStringLiteral("keep"));
    }
}

void TestPosPrinter::lateReplyIsNotTakenForALaterRequest()
{
    // Counter 20's reply comes at 450 ms, in the middle of the wait for 41's.
    auto model = std::make_shared<ScriptedPrinter>();
    // With a time-out of 300 ms the read of 20 ends at about 300 and that of 41 runs to about 600,
    // so the reply due at 450 falls into the wrong wait. Every reply is late, so each read has to
    // fail; a success would mean that another counter's value was accepted.
    for (const int32_t counter : {20, 41, 11})
        model->delays[counter] = {450};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");
    QVERIFY(run.read(20, text) != OPOS_SUCCESS);
    QVERIFY(run.read(41, text) != OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("keep"));
    model->wait(500); // every late reply has come by now
    QVERIFY(run.read(11, text) != OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("keep"));
}

void TestPosPrinter::absentCounterIsKnownAtOnce()
{
    const int timeoutMs = 600;
    auto model = std::make_shared<ScriptedPrinter>();
    // The model lacks these counters but does answer markers, which is what lets the service tell
    // a missing counter from a slow one.
    model->lacks = {11, 60};
    OnScriptedPrinter run(model, timeoutMs);
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");

    // The printer's answer to the marker says so: no time-out is waited out.
    const qint64 startedAt = model->line.now;
    QCOMPARE(run.read(11, text), OPOS_E_ILLEGAL);
    QCOMPARE(run.read(11, text), OPOS_E_ILLEGAL);
    QCOMPARE(run.read(60, text), OPOS_E_ILLEGAL);
    // Three refusals together must take less than one time-out of 600 ms, so not even one of them
    // may have been found by waiting.
    QVERIFY2(model->line.now - startedAt < timeoutMs,
             qPrintable(QString::number(model->line.now - startedAt)));
    QCOMPARE(text, QStringLiteral("keep"));
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(20)));

    // After a new claim the outcome must be the same: 11 is still refused and 20 still read,
    // whether or not the earlier finding was kept.
    QCOMPARE(run.service.Release(), OPOS_SUCCESS);
    QCOMPARE(run.service.Claim(1000), OPOS_SUCCESS);
    QCOMPARE(run.service.SetDeviceEnabled(true), OPOS_SUCCESS);
    QCOMPARE(run.read(11, text), OPOS_E_ILLEGAL);
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
}

void TestPosPrinter::listedCountersRefuseOthersAtOnce()
{
    // The printer would stay silent on every counter; the list saves asking.
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = false;
    OnScriptedPrinter run(model, 300, QStringLiteral("counters = 20, 21"));
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");
    for (const int32_t code : {10, 11, 40, 41, 50, 60, 70, 138, 198})
        QCOMPARE(run.read(code, text), OPOS_E_ILLEGAL);
    // No counter request may have gone out at all. The log is filtered because the start-up may
    // have asked the printer other things.
    QCOMPARE(model->asked.filter(QStringLiteral("counter")), QStringList());
    QCOMPARE(text, QStringLiteral("keep"));

    // The virtual printer's model follows the list.
    DevicesFile devices(virtualDevice({}, 300, "counters = 20, 21"));
    PosPrinter printer(devices.path());
    QVERIFY(start(printer));
    QCOMPARE(printer.virtualPrinter()->counter(10), std::nullopt);
    // The list names 20 and 21 alone, yet 149 is there, being 21 + 128. Counter 10 above is
    // neither listed nor the twin of a listed one.
    QVERIFY(printer.virtualPrinter()->counter(149).has_value()); // with the life-time twins
}

void TestPosPrinter::failedLinkFailsLaterCallsAtOnce()
{
    auto model = std::make_shared<ScriptedPrinter>();
    model->dropsMidReply = {20};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    // Set after the start, since the first connection has to succeed. From here on each attempt to
    // connect is refused.
    model->line.refusesOpen = true; // gone for good
    QString text = QStringLiteral("keep");
    const qint64 startedAt = model->line.now;
    // A click of the report: eighteen reads on a printer that has gone.
    QList<int> results;
    for (int i = 0; i < 18; ++i)
        results << run.read(20, text);
    // All eighteen reads together must stay under a single time-out of 300 ms, which works only if
    // a link known to be down is not tried again for each read.
    QVERIFY2(model->line.now - startedAt < 300,
             qPrintable(QString::number(model->line.now - startedAt)));
    QCOMPARE(results, QList<int>(18, OPOS_E_NOHARDWARE));
    QCOMPARE(run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("x\r\n")), OPOS_E_NOHARDWARE);
    // Refused attempts count too: one open from the start-up and one more after the connection
    // dropped.
    QCOMPARE(model->line.opens, 2); // tried again at once, then not within the second
    QCOMPARE(text, QStringLiteral("keep"));
}

void TestPosPrinter::markerTellsAMissingCounterAtOnce()
{
    auto model = std::make_shared<ScriptedPrinter>();
    model->lacks = {10, 11, 60, 138, 139, 188};
    // The time-out of 2000 ms is twice the 1000 ms allowed for the whole series below, so a single
    // wait for a missing counter would break the limit.
    OnScriptedPrinter run(model, 2000);
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");
    const qint64 startedAt = model->line.now;
    // A report's reads: the missing ones are known from the printer's answer.
    for (const int32_t code : {11, 20, 10, 21, 40, 41, 50, 60, 70}) {
        const int32_t result = run.read(code, text);
        QCOMPARE(result, model->lacks.contains(code) ? OPOS_E_ILLEGAL : OPOS_SUCCESS);
        if (result == OPOS_SUCCESS)
            QCOMPARE(text, QString::number(model->value(code)));
    }
    // Counter 11 was found missing by the read above, and the reset is refused on that knowledge.
    // The count further down confirms it: 11 was asked for once.
    QCOMPARE(run.reset(11), OPOS_E_ILLEGAL);
    QCOMPARE(run.reset(20), OPOS_SUCCESS);
    QCOMPARE(model->value(20), 0u);
    QVERIFY2(model->line.now - startedAt < 1000,
             qPrintable(QString::number(model->line.now - startedAt)));
    // Each request was followed by the marker, and a known-missing counter is not asked again.
    QCOMPARE(model->asked.count(QStringLiteral("counter 11")), 1);
    QCOMPARE(model->asked.count(QStringLiteral("marker")),
             model->asked.filter(QStringLiteral("counter")).size() +
                 model->asked.filter(QStringLiteral("identity")).size() + 1); // + Claim's
}

void TestPosPrinter::lateReplyCostsOneCall_data()
{
    // The two columns describe the printer and the line. With answersMarkers the service can tell
    // which request an answer belongs to. With discardsOnReopen a renewed connection drops what
    // was still on its way, as a socket does; without it, as on a serial line, late bytes still
    // arrive afterwards.
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<bool>("discardsOnReopen");
    QTest::newRow("asked in sequence, socket-like") << true << true;
    QTest::newRow("asked in sequence, serial-like") << true << false;
    QTest::newRow("silence rule, serial-like") << false << false;
}

void TestPosPrinter::lateReplyCostsOneCall()
{
    QFETCH(bool, answersMarkers);
    QFETCH(bool, discardsOnReopen);
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->discardsOnReopen = discardsOnReopen;
    model->delays[20] = {400}; // only the first reply, 100 ms past the time-out
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");
    const int32_t first = run.read(20, text);
    // Asked in sequence it is late; by silence alone it looks missing.
    QCOMPARE(first, answersMarkers ? OPOS_E_TIMEOUT : OPOS_E_ILLEGAL);
    QCOMPARE(text, QStringLiteral("keep"));
    // The first read gave up at 300 ms, and this wait brings the clock to about 500. The reply due
    // at 400 has arrived by then and is in the way of the next request unless the service deals
    // with it.
    model->wait(200);
    // The late reply is not taken for counter 41's.
    QCOMPARE(run.read(41, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(41)));
    // The late reply kept the counter: it reads and resets as before.
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(20)));
    QCOMPARE(run.reset(20), OPOS_SUCCESS);
    QCOMPARE(model->value(20), 0u);
}

void TestPosPrinter::silentCounterComesBackWhenItsReplyArrives()
{
    // By silence alone counter 20 looks missing; a reset asks again rather
    // than pass it over, and its reply clears the mark.
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = false;
    // One entry serves one request: the first is never answered, the next two at once. The read
    // therefore meets silence, while the reset after it finds a printer that replies.
    model->delays[20] = {-1, 0, 0};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text;
    QCOMPARE(run.read(20, text), OPOS_E_ILLEGAL);
    QCOMPARE(run.read(20, text), OPOS_E_ILLEGAL); // at once, as before
    // Two reads but one request: the second read was refused from the mark left by the first.
    QCOMPARE(model->asked.count(QStringLiteral("counter 20")), 1);
    QCOMPARE(run.reset(20), OPOS_SUCCESS);
    QCOMPARE(model->value(20), 0u);
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("0"));
}

namespace {

// The codes of one full report: nine resettable counters, then their life-time twins in the same
// order, each 128 higher. So 11 pairs with 139, 20 with 148 and 70 with 198.
const QList<int32_t> kReportCodes{11, 20, 10, 21, 40, 41, 50, 60, 70,
                                  139, 148, 138, 149, 168, 169, 178, 188, 198};
constexpr qint64 kNextClickMs = 200; // a user's next click comes later than this

// Adds the four combinations of marker and line kind. The calling _data slot must already have
// added its two bool columns, answersMarkers first and discardsOnReopen second, because the values
// are streamed in that order.
void addLinkRows(const char *what)
{
    QTest::addRow("%s, asked in sequence, socket-like", what) << true << true;
    QTest::addRow("%s, asked in sequence, serial-like", what) << true << false;
    QTest::addRow("%s, silence rule, socket-like", what) << false << true;
    QTest::addRow("%s, silence rule, serial-like", what) << false << false;
}

} // namespace

void TestPosPrinter::lateReplyWithinTheTimeOutIsRead_data()
{
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<bool>("discardsOnReopen");
    addLinkRows("every reply 280 ms late of 300");
}

void TestPosPrinter::lateReplyWithinTheTimeOutIsRead()
{
    QFETCH(bool, answersMarkers);
    QFETCH(bool, discardsOnReopen);
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->discardsOnReopen = discardsOnReopen;
    for (const int32_t code : kReportCodes)
        model->delays[code] = QList<int>(8, 280);
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    // Each answer gets the whole time-out, one by one and read ahead alike.
    QString text;
    for (const int32_t code : {20, 41, 148}) {
        QCOMPARE(run.read(code, text), OPOS_SUCCESS);
        QCOMPARE(text, QString::number(model->value(code)));
    }
    QCOMPARE(run.reset(20), OPOS_SUCCESS);
    QCOMPARE(model->value(20), 0u);
    QCOMPARE(run.read(21, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(21)));
    model->wait(kNextClickMs);
    // Eighteen replies of 280 ms add up to far more than one time-out of 300 ms. The read-ahead
    // must still succeed, so its time limit has to apply to each answer and not to the batch.
    QCOMPARE(run.service.readAhead(kReportCodes), OPOS_SUCCESS);
    for (const int32_t code : kReportCodes) {
        QCOMPARE(run.read(code, text), OPOS_SUCCESS);
        QCOMPARE(text, QString::number(model->value(code)));
    }
}

void TestPosPrinter::silenceEndsTheClickAndTheNextClickAsksAgain_data()
{
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<bool>("discardsOnReopen");
    addLinkRows("no counter answered");
}

void TestPosPrinter::silenceEndsTheClickAndTheNextClickAsksAgain()
{
    QFETCH(bool, answersMarkers);
    QFETCH(bool, discardsOnReopen);
    const int timeoutMs = 300;
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->discardsOnReopen = discardsOnReopen;
    // Asked in sequence, a printer wedged on its first counter request;
    // else one that never answers a counter request at all.
    for (const int32_t code : kReportCodes)
        model->delays[code] = QList<int>(8, answersMarkers ? 600000 : -1);
    OnScriptedPrinter run(model, timeoutMs);
    QVERIFY(run.started);
    // Without a marker, one silence is a counter the model lacks; two in a row
    // are a printer that stopped. A line that keeps what the printer sends is
    // waited on once more before printing, for the replies owed.
    const int silences = answersMarkers ? 1 : 2;
    // Gives 1 wait with markers, 2 without markers on a socket-like line and 3 without markers on
    // a serial-like one.
    const int waits = silences + (answersMarkers || discardsOnReopen ? 0 : 1);

    for (int click = 0; click < 2; ++click) {
        const qint64 startedAt = model->line.now;
        // The log runs on over both clicks, so each click is measured against the number of
        // requests before it.
        const qsizetype askedBefore = model->asked.filter(QStringLiteral("counter")).size();
        QList<int> results;
        QString text = QStringLiteral("keep");
        // The report's reads, its lines printed after the first nine.
        for (qsizetype i = 0; i < kReportCodes.size(); ++i) {
            results << run.read(kReportCodes[i], text);
            if (i == 8)
                run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("x\r\n"));
        }
        const qint64 tookMs = model->line.now - startedAt;
        // Allows a tenth on top of the expected waits: 330, 660 or 990 ms for one, two or three of
        // them. Eighteen reads that each waited would take 5400 ms.
        QVERIFY2(tookMs <= waits * timeoutMs * 11 / 10, qPrintable(QString::number(tookMs)));
        QCOMPARE(text, QStringLiteral("keep"));
        QVERIFY(!results.contains(OPOS_SUCCESS));
        // The next click asks the printer again, and only as often as it must.
        QCOMPARE(model->asked.filter(QStringLiteral("counter")).size() - askedBefore, silences);
        // The click's lines still print (but where the line is still stuck
        // on the wedged request).
        if (click == 0)
            QCOMPARE(model->printed, QByteArray("x\n"));
        model->wait(kNextClickMs);
    }
}

void TestPosPrinter::onceLateGivesLaterClicksTheirValues_data()
{
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<bool>("discardsOnReopen");
    addLinkRows("the first reply 100 ms past the time-out");
}

void TestPosPrinter::onceLateGivesLaterClicksTheirValues()
{
    QFETCH(bool, answersMarkers);
    QFETCH(bool, discardsOnReopen);
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->discardsOnReopen = discardsOnReopen;
    // Just the first reply to counter 20 is late, due at 400 ms against a time-out of 300. The
    // read gives up at 300, and the first 200 ms pause carries the clock beyond the reply, so it
    // is waiting when the next click begins.
    model->delays[20] = {400};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    const QList<int32_t> codes{20, 21, 41, 148};
    QString text;
    QVERIFY(run.read(20, text) != OPOS_SUCCESS);
    for (int click = 1; click < 4; ++click) {
        model->wait(kNextClickMs);
        for (const int32_t code : codes) {
            // After the one late reply, three clicks in a row must read each counter correctly.
            // This fails if the service keeps counter 20 marked as missing, or if its answers stay
            // one request behind.
            QCOMPARE(run.read(code, text), OPOS_SUCCESS);
            QCOMPARE(text, QString::number(model->value(code)));
        }
    }
}

void TestPosPrinter::renewedConnectionIsTriedAgainAtOnce()
{
    // A late reply makes the service renew the connection for the next call;
    // the printer does not answer on the new one at first. That is no link
    // down: the call after it connects again at once.
    auto model = std::make_shared<ScriptedPrinter>();
    model->delays[41] = {600000};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text;
    QCOMPARE(run.read(41, text), OPOS_E_TIMEOUT);
    // The first paper status request from here on gets no answer. PrintNormal asks for the status
    // before it sends data, so the print of "a" ends in a time-out and never reaches the paper.
    model->statusDelays[2] = {-1};
    QCOMPARE(run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("a\r\n")), OPOS_E_TIMEOUT);
    // Taken after the failed print, so the connection renewed for that call is already included
    // and the next print must add exactly one more.
    const int opens = model->line.opens;
    QCOMPARE(run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("b\r\n")), OPOS_SUCCESS);
    QCOMPARE(model->line.opens, opens + 1);
    QCOMPARE(model->printed, QByteArray("b\n"));
}

void TestPosPrinter::idleConnectionClosedIsOpenedAgain_data()
{
    QTest::addColumn<bool>("reopens");
    QTest::addColumn<QStringList>("closesOn"); // empty: closed while idle, before the call
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    const QStringList before;
    QTest::newRow("read after the printer dropped it") << true << before << "read" << OPOS_SUCCESS;
    QTest::newRow("print after the printer dropped it")
        << true << before << "print" << OPOS_SUCCESS;
    QTest::newRow("printer gone for good") << false << before << "read" << OPOS_E_NOHARDWARE;
    // The printer's idle close crosses the request: asked once more.
    QTest::newRow("read: closed as the request came")
        << true << QStringList{"counter 41"} << "read" << OPOS_SUCCESS;
    QTest::newRow("reset: closed as the request came")
        << true << QStringList{"reset 41"} << "reset" << OPOS_SUCCESS;
    QTest::newRow("print: closed as the paper status was asked")
        << true << QStringList{"status 2"} << "print" << OPOS_SUCCESS;
    // The repeat is made just once. When the printer closes on that request too, the call gives up
    // even though the printer would accept another connection.
    QTest::newRow("closed again at the request asked once more")
        << true << QStringList{"counter 41", "counter 41"} << "read" << OPOS_E_NOHARDWARE;
}

void TestPosPrinter::idleConnectionClosedIsOpenedAgain()
{
    QFETCH(bool, reopens);
    QFETCH(QStringList, closesOn);
    QFETCH(QString, call);
    QFETCH(int, code);
    auto model = std::make_shared<ScriptedPrinter>();
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text = QStringLiteral("keep");
    // A successful exchange first, so that the connection is known to work before it goes idle.
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    model->wait(300); // idle, as a printer that drops a connection wants it
    if (closesOn.isEmpty())
        model->dropConnection();
    model->closesOn = closesOn;
    // Set after the start-up has connected, so it affects reconnecting and nothing earlier.
    model->line.refusesOpen = !reopens;
    const auto makeCall = [&] {
        if (call == u"reset")
            return run.reset(41);
        if (call == u"print")
            return run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("Hi\r\n"));
        return run.read(41, text);
    };
    const int32_t result = makeCall();
    QCOMPARE(result, code);
    // The same count in each row: the start-up's connection and one more. The rows with a refusal
    // or a second close must not lead to a third attempt.
    QCOMPARE(model->line.opens, 2);
    if (result == OPOS_SUCCESS && call == u"read")
        QCOMPARE(text, QString::number(model->value(41)));
    if (result == OPOS_SUCCESS && call == u"reset")
        QCOMPARE(model->value(41), 0u);
    if (result == OPOS_SUCCESS && call == u"print")
        QCOMPARE(model->printed, QByteArray("Hi\n"));
    // A link that is truly down is tried again only once a second.
    if (result != OPOS_SUCCESS) {
        // This read follows at once, within the second, so it has to fail without another attempt
        // to connect.
        QCOMPARE(run.read(41, text), OPOS_E_NOHARDWARE);
        QCOMPARE(model->line.opens, 2);
    }
}

void TestPosPrinter::printAsksPaperAndCoverFirst_data()
{
    QTest::addColumn<int>("offlineCause");
    QTest::addColumn<int>("rollSensor");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("extended");

    // 0x12 is the value of both bytes when nothing is wrong, and the other rows add bits to it. In
    // the first byte 0x04 gives the open cover (0x16), 0x20 the paper end (0x32) and 0x40 the
    // error (0x52). In the second, 0x0c still lets the printer print (0x1e), while 0x60 means that
    // the roll has ended (0x72).
    QTest::newRow("all well") << 0x12 << 0x12 << OPOS_SUCCESS << 0;
    QTest::newRow("paper near its end still prints") << 0x12 << 0x1e << OPOS_SUCCESS << 0;
    QTest::newRow("cover open") << 0x16 << 0x12 << OPOS_E_EXTENDED << OPOS_EPTR_COVER_OPEN;
    QTest::newRow("roll paper ended") << 0x12 << 0x72 << OPOS_E_EXTENDED << OPOS_EPTR_REC_EMPTY;
    QTest::newRow("stopped by paper end") << 0x32 << 0x12 << OPOS_E_EXTENDED << OPOS_EPTR_REC_EMPTY;
    // Both faults are present in both bytes: 0x36 is 0x12 with 0x04 and 0x20 added. One extended
    // code can be reported, and the cover takes precedence.
    QTest::newRow("cover open and paper out: the cover first")
        << 0x36 << 0x72 << OPOS_E_EXTENDED << OPOS_EPTR_COVER_OPEN;
    QTest::newRow("off line with an error") << 0x52 << 0x12 << OPOS_E_OFFLINE << 0;
    // -1 is no status byte but tells the test body to switch the model's status answers off.
    QTest::newRow("no status answer") << -1 << -1 << OPOS_E_TIMEOUT << 0;
}

void TestPosPrinter::printAsksPaperAndCoverFirst()
{
    QFETCH(int, offlineCause);
    QFETCH(int, rollSensor);
    QFETCH(int, code);
    QFETCH(int, extended);
    auto model = std::make_shared<ScriptedPrinter>();
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    model->answersStatus = offlineCause >= 0;
    model->offlineCause = uint8_t(offlineCause);
    model->rollSensor = uint8_t(rollSensor);
    // Drops what the start-up asked, so that the log holds the requests of this one print and
    // nothing else.
    model->asked.clear();

    QCOMPARE(run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("Total\r\n")), code);
    QCOMPARE(run.service.ResultCodeExtended(), extended);
    // One status exchange, both questions in it, before any print data.
    QCOMPARE(model->asked, (QStringList{"status 2", "status 4"}));
    // On any failure nothing at all may have been printed, not even part of the line.
    QCOMPARE(model->printed, code == OPOS_SUCCESS ? QByteArray("Total\n") : QByteArray());
}

QTEST_GUILESS_MAIN(TestPosPrinter)
#include "tst_pos_printer.moc"

void TestPosPrinter::readAheadAnswersTheReadsThatFollow_data()
{
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<bool>("discardsOnReopen");
    QTest::addColumn<QList<int32_t>>("lacks");
    QTest::addColumn<QList<int32_t>>("lateOnce"); // the first reply 100 ms past the time-out
    QTest::addColumn<bool>("askedOnce");          // every counter asked exactly once

    const QList<int32_t> none;
    // The columns are markers, line kind, missing counters, late counters and whether each counter
    // is asked exactly once. The late rows expect no such count, since a counter whose answer was
    // lost may have to be asked again.
    QTest::newRow("all there") << true << true << none << none << true;
    QTest::newRow("some missing") << true << true << QList<int32_t>{10, 60, 188} << none << true;
    QTest::newRow("one late, socket-like") << true << true << none << QList<int32_t>{41} << false;
    QTest::newRow("one late, serial-like") << true << false << none << QList<int32_t>{41} << false;
    // Without markers the answers to a batch could not be told apart, so the read-ahead sends no
    // counter request and still reports success. The reads that follow then ask for themselves.
    QTest::newRow("no marker: one by one") << false << true << QList<int32_t>{60} << none << true;
}

void TestPosPrinter::readAheadAnswersTheReadsThatFollow()
{
    QFETCH(bool, answersMarkers);
    QFETCH(bool, discardsOnReopen);
    QFETCH(QList<int32_t>, lacks);
    QFETCH(QList<int32_t>, lateOnce);
    QFETCH(bool, askedOnce);
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->discardsOnReopen = discardsOnReopen;
    model->lacks = QSet<int32_t>(lacks.begin(), lacks.end());
    for (const int32_t code : lateOnce)
        model->delays[code] = {400};
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    const QList<int32_t> codes{20, 21, 40, 41, 10, 60, 148, 188};

    // A late answer is silence: the reads that follow fail at once.
    QCOMPARE(run.service.readAhead(codes), lateOnce.isEmpty() ? OPOS_SUCCESS : OPOS_E_TIMEOUT);
    // A copy of the log taken between the read-ahead and the first read, to tell which of them
    // sent the requests.
    const QStringList askedAhead = model->asked;
    for (const int32_t code : codes) {
        QString text = QStringLiteral("keep");
        const int32_t result = run.read(code, text);
        // Whatever the read-ahead got or missed, no read shows another's value.
        if (result == OPOS_SUCCESS)
            QCOMPARE(text, QString::number(model->value(code)));
        else if (lacks.contains(code))
            QCOMPARE(result, OPOS_E_ILLEGAL);
        else
            QVERIFY2(!lateOnce.isEmpty(),
                     qPrintable(QString::number(code))); // only a late reply fails
        if (result != OPOS_SUCCESS)
            QCOMPARE(text, QStringLiteral("keep"));
    }
    if (askedOnce) {
        for (const int32_t code : codes)
            QCOMPARE(model->asked.count(QStringLiteral("counter %1").arg(code)), 1);
        // Asked in sequence, all of them went out before the first read.
        if (answersMarkers)
            QCOMPARE(askedAhead.filter(QStringLiteral("counter")).size(), codes.size());
        else
            QVERIFY(askedAhead.filter(QStringLiteral("counter")).isEmpty());
    }
    // The printer is in step afterwards: the next reading's read is its own.
    model->wait(200);
    QString text;
    QCOMPARE(run.read(21, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(21)));
}

void TestPosPrinter::readAheadEndsWithAnyOtherCall()
{
    auto model = std::make_shared<ScriptedPrinter>();
    OnScriptedPrinter run(model, 300);
    QVERIFY(run.started);
    QString text;
    // A reset between: the read after it asks the printer, which now says 0.
    QCOMPARE(run.service.readAhead({20, 21}), OPOS_SUCCESS);
    QCOMPARE(run.reset(20), OPOS_SUCCESS);
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("0"));
    // A read it did not cover ends it too.
    QCOMPARE(run.service.readAhead({21, 40}), OPOS_SUCCESS);
    // Counted after the read-ahead, which has already asked for 40 once. The read of 41, which was
    // not covered, discards what is held, so 40 has to be asked a second time.
    const int asks = model->asked.count(QStringLiteral("counter 40"));
    QCOMPARE(run.read(41, text), OPOS_SUCCESS);
    QCOMPARE(run.read(40, text), OPOS_SUCCESS);
    QCOMPARE(model->asked.count(QStringLiteral("counter 40")), asks + 1);
    // Printing, or waiting longer than a time-out, ends it as well.
    QCOMPARE(run.service.readAhead({21}), OPOS_SUCCESS);
    QCOMPARE(run.service.PrintNormal(PTR_S_RECEIPT, QStringLiteral("x\n")), OPOS_SUCCESS);
    const int asks21 = model->asked.count(QStringLiteral("counter 21"));
    QCOMPARE(run.read(21, text), OPOS_SUCCESS);
    QCOMPARE(model->asked.count(QStringLiteral("counter 21")), asks21 + 1);
    QCOMPARE(run.service.readAhead({21}), OPOS_SUCCESS);
    model->wait(350);
    QCOMPARE(run.read(21, text), OPOS_SUCCESS);
    // Counted from asks21: one request by the read after printing, one by the new read-ahead and
    // one by this read. The pause of 350 ms exceeds the time-out of 300, so the held value is no
    // longer used.
    QCOMPARE(model->asked.count(QStringLiteral("counter 21")), asks21 + 3);
    // Not enabled: refused like any call that talks to the printer.
    QCOMPARE(run.service.SetDeviceEnabled(false), OPOS_SUCCESS);
    QCOMPARE(run.service.readAhead({21}), OPOS_E_DISABLED);
}

void TestPosPrinter::identityIsAskedAtClaim_data()
{
    QTest::addColumn<bool>("answersMarkers");
    QTest::addColumn<QList<QByteArray>>("answers"); // maker, model, firmware, serial
    QTest::addColumn<QStringList>("expected");      // "-": the item is unset
    QTest::addColumn<int>("serialLateMs");

    // Frames a text as the counter replies are framed: the byte 0x5f, the content and a closing
    // zero byte.
    const auto reply = [](const QByteArray &text) { return '\x5f' + text + '\0'; };
    const QList<QByteArray> full{reply("Odomira"), reply("TM-1"), reply("2.01"), reply("X42")};
    QTest::newRow("every item told")
        << true << full << QStringList{"Odomira", "TM-1", "2.01", "X42"} << 0;
    // Past Claim's 300 ms: the serial's reply and its marker are still owed,
    // and must not be taken for the read's.
    QTest::newRow("an answer after the time-out is no item and not taken later")
        << true << QList<QByteArray>{reply("Odomira"), reply("TM-1"), reply("2.01"), reply("X42")}
        << QStringList{"Odomira", "TM-1", "2.01", "-"} << 400;
    // An empty entry is not given to the model at all, so the printer does not know that item.
    QTest::newRow("an item the model lacks is unset")
        << true << QList<QByteArray>{reply("Odomira"), reply("TM-1"), reply("2.01"), {}}
        << QStringList{"Odomira", "TM-1", "2.01", "-"} << 0;
    QTest::newRow("a printer without markers is not asked")
        << false << full << QStringList{"-", "-", "-", "-"} << 0;
    QTest::newRow("control bytes, high bytes and backslash escaped, blanks dropped")
        << true
        << QList<QByteArray>{reply(" A\x07"
                                   "B\xe9\\ "),
                             reply("TM-1"), reply("2.01"), reply("X42")}
        << QStringList{"A\\x07B\\xE9\\x5C", "TM-1", "2.01", "X42"} << 0;
    // Of the 90 bytes 80 are kept, and the mark follows them as an extra character, so a cut name
    // differs from one of exactly 80 bytes.
    QTest::newRow("over 80 bytes is cut and marked")
        << true << QList<QByteArray>{reply("Odomira"), reply(QByteArray(90, 'M')), {}, {}}
        << QStringList{"Odomira", QString(80, u'M') + QChar(kIdentityCutMark), "-", "-"} << 0;
    // The serial's reply lacks its 00: the marker's 00 ends it, and the
    // marker that closes the answer never comes.
    QTest::newRow("a reply cut short is no item")
        << true
        << QList<QByteArray>{reply("Odomira"), reply("TM-1"), reply("2.01"),
                             "\x5f"
                             "X42"}
        << QStringList{"Odomira", "TM-1", "2.01", "-"} << 0;
    // A reply of 100000 bytes without an end must not hold up the claim or be taken as a name. The
    // items after it are missing from the model as well, so all four stay unset.
    QTest::newRow("a reply that never ends is no item")
        << true << QList<QByteArray>{'\x5f' + QByteArray(100000, 'x'), {}, {}, {}}
        << QStringList{"-", "-", "-", "-"} << 0;
}

void TestPosPrinter::identityIsAskedAtClaim()
{
    QFETCH(bool, answersMarkers);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, expected);
    QFETCH(int, serialLateMs);
    auto model = std::make_shared<ScriptedPrinter>();
    model->answersMarkers = answersMarkers;
    model->identityDelayMs = serialLateMs;
    // The item numbers in the order of the answers column: maker, model, firmware, serial. They
    // are not in ascending order, so the two lists must be kept in step.
    const uint8_t items[] = {66, 67, 65, 68};
    for (int i = 0; i < 4; ++i) {
        if (!answers[i].isEmpty())
            model->identity.insert(items[i], answers[i]);
    }
    OnScriptedPrinter run(model);
    QVERIFY(run.started);
    const PrinterIdentity identity = run.service.identity();
    const auto shown = [](const std::optional<QString> &item) {
        return item.value_or(QStringLiteral("-"));
    };
    QCOMPARE((QStringList{shown(identity.maker), shown(identity.model), shown(identity.firmware),
                          shown(identity.serial)}),
             expected);
    // Four requests, one for each item. A printer that does not answer the marker gets none, which
    // keeps the claim from waiting on four silent requests.
    QCOMPARE(model->asked.filter(QStringLiteral("identity")).size(), answersMarkers ? 4 : 0);
    // Whatever the identity left unfinished, the next read is framed right.
    QString text;
    QCOMPARE(run.read(20, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(model->value(20)));
    QCOMPARE(run.service.Release(), OPOS_SUCCESS);
    // The identity belongs to the claimed printer, so it must be gone once the claim is given up.
    QVERIFY(run.service.identity().isEmpty());
}

void TestPosPrinter::conditionIsAskedOfThePrinter_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<PrinterCondition>("expected");

    // The value-initialised condition has every flag false. In the rows below the fourth flag is
    // set along with paper out and with cover open, but not when the paper is merely near its end,
    // since that does not stop printing.
    QTest::newRow("all well") << "none" << PrinterCondition{};
    QTest::newRow("paper near end")
        << "paper_low" << PrinterCondition{true, false, false, false, false};
    QTest::newRow("paper out") << "paper_out" << PrinterCondition{false, true, false, true, false};
    QTest::newRow("cover open") << "cover_open"
                                << PrinterCondition{false, false, true, true, false};
}

void TestPosPrinter::conditionIsAskedOfThePrinter()
{
    QFETCH(QString, fault);
    QFETCH(PrinterCondition, expected);
    DevicesFile devices(virtualDevice(QStringLiteral("fault=") + fault));
    PosPrinter printer(devices.path());
    // Starts with every flag set, so a flag that readCondition failed to clear would show up in
    // the comparison.
    PrinterCondition condition{true, true, true, true, true};
    // Asked before Open, the call is refused like the others. The condition is compared only after
    // the successful call further down.
    QCOMPARE(printer.readCondition(&condition), OPOS_E_CLOSED);
    QVERIFY(start(printer));
    QCOMPARE(printer.readCondition(&condition), OPOS_SUCCESS);
    QCOMPARE(condition, expected);
}
