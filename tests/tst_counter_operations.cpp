/*
 * Tests viewing, resetting and printing the counters against a fake printer that logs the calls it
 * receives. Each test loads the fake with replies and result codes, runs one operation, then
 * checks the log or the printed lines and the error message. A failure does not stop the remaining
 * calls, and the message names the first one that counts. The order of calls is therefore part of
 * what is tested, for reads and resets as well as for printed lines.
 */
#include "counter_catalogue.h"
#include "counter_operations.h"
#include "printer_control.h"

#include <QtTest>

using CodeResults = QMap<int, int>;     // counter code (or PrintNormal call index) -> result
using CodeReplies = QMap<int, QString>; // counter code -> reply text

namespace {

// A combo box holding this text has no counter chosen, so nothing is read for it.
const QString kPrompt = QStringLiteral("Please select counter from list");
// Stands for an optional without a value, so a text that was never set differs in a comparison
// from one set to an empty string.
const QString kUnset = QStringLiteral("<unset>");

// Records every printer call as one line of text. Reads answer from a script
// of replies and results per counter code; a code without a reply leaves the
// caller's text as it was, as a service that fails or answers nothing does.
class RecordingPrinter : public PrinterControl
{
public:
    QStringList calls;
    QStringList readTextsIn; // the text each read was handed
    CodeReplies replies;
    CodeResults readResults;
    CodeResults resetResults;
    CodeResults printResults; // by PrintNormal call index, from 0
    bool cutter = true;
    int32_t linesToCut = 5;

    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override
    {
        if (command == DIO_READ_COUNTER) {
            calls << QStringLiteral("read %1").arg(data);
            // Stored before the reply replaces it. The reply is delivered even when the scripted
            // result is an error, which lets a test plant stale text behind a failed read.
            readTextsIn << text;
            if (replies.contains(data))
                text = replies.value(data);
            return readResults.value(data, OPOS_SUCCESS);
        }
        calls << QStringLiteral("DirectIO %1 %2").arg(command).arg(data);
        // A reset without a scripted result succeeds. A command that is neither read nor reset is
        // logged and refused.
        return command == DIO_RESET_COUNTER ? resetResults.value(data, OPOS_SUCCESS)
                                            : OPOS_E_ILLEGAL;
    }
    int32_t PrintNormal(int32_t station, const QString &data) override
    {
        // The data is appended after arg() has run, so a percent sign in it cannot be taken for a
        // place marker.
        calls << QStringLiteral("print %1 ").arg(station) + data;
        // Each print takes the next index, whether it succeeds or fails. In a report, index 0 is
        // the first title, 1 to 9 are its counters, 10 is the second title, 11 to 19 are its
        // counters and 20 is the paper end.
        return printResults.value(m_prints++, OPOS_SUCCESS);
    }
    bool CapRecPapercut() override
    {
        calls << QStringLiteral("CapRecPapercut");
        return cutter;
    }
    int32_t RecLinesToPaperCut() override
    {
        calls << QStringLiteral("RecLinesToPaperCut");
        return linesToCut;
    }
    int32_t Open(const QString &) override { return record("Open"); }
    int32_t Claim(int32_t) override { return record("Claim"); }
    int32_t SetDeviceEnabled(bool) override { return record("DeviceEnabled"); }
    int32_t Release() override { return record("Release"); }
    int32_t Close() override { return record("Close"); }

    // Returns the printed texts in order, without the log prefix of 8 characters. A print to
    // another station is left out, so it would show as a missing line.
    QStringList printedLines() const
    {
        QStringList lines;
        for (const QString &call : calls) {
            if (call.startsWith(QLatin1String("print 2 ")))
                lines << call.mid(8);
        }
        return lines;
    }

private:
    int m_prints = 0;

    // Logs a call that no expected sequence contains, so it shows up as an extra entry wherever
    // the whole log is compared.
    int32_t record(const char *name)
    {
        calls << QString::fromLatin1(name);
        return OPOS_SUCCESS;
    }
};

QString orUnset(const std::optional<QString> &text)
{
    return text.value_or(kUnset);
}

// Builds log entries in the order given, so reads({10, 138}) yields "read 10" and "read 138". The
// wording must match what DirectIO logs.
QStringList reads(std::initializer_list<int> codes)
{
    QStringList calls;
    for (int code : codes)
        calls << QStringLiteral("read %1").arg(code);
    return calls;
}

// Gives both codes of each catalogue counter the same result. The map can script reads or resets,
// since an entry for a code that is not used is simply not looked up.
CodeResults everyCode(int result)
{
    CodeResults results;
    for (const CounterInfo &info : CounterCatalogue) {
        results.insert(info.resettableCode, result);
        results.insert(info.nonResettableCode, result);
    }
    return results;
}

// Each code answers with its own number, so a value in the wrong line shows.
CodeReplies repliesNamingTheirCode()
{
    CodeReplies replies;
    for (const CounterInfo &info : CounterCatalogue) {
        replies.insert(info.resettableCode, QString::number(info.resettableCode));
        replies.insert(info.nonResettableCode, QString::number(info.nonResettableCode));
    }
    return replies;
}

// Guards against text from one read being handed to the next. On a mismatch QCOMPARE returns from
// this helper only, so the tests call it as their last step.
void verifyEveryReadStartedEmpty(const RecordingPrinter &printer)
{
    for (const QString &text : printer.readTextsIn)
        QCOMPARE(text, QString());
}

} // namespace

class TestCounterOperations : public QObject
{
    Q_OBJECT

private slots:
    void view_data();
    void view();
    void reset_data();
    void reset();
    void reportSequence();
    void reportPaperEnd_data();
    void reportPaperEnd();
    void reportFailures_data();
    void reportFailures();
};

// The first combo box selects a resettable code and the second a life-time code. An empty error
// column means that no message is expected.
void TestCounterOperations::view_data()
{
    QTest::addColumn<QString>("combo1");
    QTest::addColumn<QString>("combo2");
    QTest::addColumn<CodeReplies>("replies");
    QTest::addColumn<CodeResults>("results");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("text2");
    QTest::addColumn<QString>("error");

    const QString micr = QStringLiteral("Number of MICR reads");
    const QString hours = QStringLiteral("Period of printer operation");
    const QString slipLines = QStringLiteral("Number of feeding lines(Slip paper)");

    QTest::newRow("resettable only")
        << micr << kPrompt << CodeReplies{{60, "1234"}} << CodeResults{} << reads({60}) << "1234"
        << kUnset << QString();
    QTest::newRow("life-time only")
        << kPrompt << hours << CodeReplies{{198, "5321"}} << CodeResults{} << reads({198}) << kUnset
        << "5321" << QString();
    // The same label on both sides reads two different counters, 10 and then 10 + 128 = 138.
    QTest::newRow("both, resettable first")
        << slipLines << slipLines << CodeReplies{{10, "3"}, {138, "30"}} << CodeResults{}
        << reads({10, 138}) << "3"
        << "30" << QString();
    QTest::newRow("both prompts read nothing")
        << kPrompt << kPrompt << CodeReplies{} << CodeResults{} << QStringList{} << kUnset << kUnset
        << QString();
    // A label must match as a whole and in exact case. This row and the next two come close to a
    // label and must read nothing.
    QTest::newRow("lower-case first letter")
        << "number of MICR reads" << kPrompt << CodeReplies{{60, "1"}} << CodeResults{}
        << QStringList{} << kUnset << kUnset << QString();
    QTest::newRow("label with a trailing blank")
        << micr + ' ' << hours + ' ' << CodeReplies{} << CodeResults{} << QStringList{} << kUnset
        << kUnset << QString();
    QTest::newRow("start of a label") << "Number of MICR"
                                      << "Period" << CodeReplies{} << CodeResults{} << QStringList{}
                                      << kUnset << kUnset << QString();
    QTest::newRow("leading zeros dropped")
        << micr << kPrompt << CodeReplies{{60, "042"}} << CodeResults{} << reads({60}) << "42"
        << kUnset << QString();
    // Code 198 has no reply here, so its text stays empty and is shown as 0. A buffer carried over
    // from the first read would show 77 instead.
    QTest::newRow("empty reply of a good read is 0, not the earlier value")
        << micr << hours << CodeReplies{{60, "77"}} << CodeResults{} << reads({60, 198}) << "77"
        << "0" << QString();
    // The fake delivers 999 along with the time-out, so only the result code tells that the text
    // must not be shown.
    QTest::newRow("failed read shows n/a, not its stale text")
        << micr << kPrompt << CodeReplies{{60, "999"}} << CodeResults{{60, OPOS_E_TIMEOUT}}
        << reads({60}) << "n/a" << kUnset << "Read failed on Printer1. Error =  112";
    // OPOS_E_ILLEGAL is set apart from the other errors in this table: the value is n/a, but no
    // message follows and the second read still goes ahead.
    QTest::newRow("counter not on this printer: n/a without a message")
        << micr << hours << CodeReplies{{198, "8"}} << CodeResults{{60, OPOS_E_ILLEGAL}}
        << reads({60, 198}) << "n/a"
        << "8" << QString();
    QTest::newRow("first failure is the one named")
        << micr << hours << CodeReplies{}
        << CodeResults{{60, OPOS_E_OFFLINE}, {198, OPOS_E_TIMEOUT}} << reads({60, 198}) << "n/a"
        << "n/a"
        << "Read failed on Printer1. Error =  108";
    QTest::newRow("second read fails after a good first")
        << micr << hours << CodeReplies{{60, "5"}} << CodeResults{{198, OPOS_E_NOTCLAIMED}}
        << reads({60, 198}) << "5"
        << "n/a"
        << "Read failed on Printer1. Error =  103";
    // The minus sign takes the place of the blank that stands before a positive number, so "= -1"
    // has one space where "=  112" has two.
    QTest::newRow("negative result code")
        << kPrompt << hours << CodeReplies{} << CodeResults{{198, -1}} << reads({198}) << kUnset
        << "n/a"
        << "Read failed on Printer1. Error = -1";
}

void TestCounterOperations::view()
{
    QFETCH(QString, combo1);
    QFETCH(QString, combo2);
    QFETCH(CodeReplies, replies);
    QFETCH(CodeResults, results);

    RecordingPrinter printer;
    printer.replies = replies;
    printer.readResults = results;
    const ViewResult shown = viewCounters(printer, combo1, combo2);

    QTEST(printer.calls, "expectedCalls");
    QTEST(orUnset(shown.text1), "text1");
    QTEST(orUnset(shown.text2), "text2");
    QTEST(shown.errorMessage.value_or(QString()), "error");
    verifyEveryReadStartedEmpty(printer);
}

// Results are keyed by counter code, and a code left out succeeds. The failure named follows call
// order: with 11 and 50 failing, code 11 is reset first, so its 108 is reported.
void TestCounterOperations::reset_data()
{
    QTest::addColumn<CodeResults>("results");
    QTest::addColumn<QString>("error");

    QTest::newRow("all cleared") << CodeResults{} << QString();
    QTest::newRow("one fails") << CodeResults{{20, OPOS_E_FAILURE}}
                               << "Reset failed on Printer1. Error =  111";
    QTest::newRow("first of two failures named")
        << CodeResults{{11, OPOS_E_OFFLINE}, {50, OPOS_E_TIMEOUT}}
        << "Reset failed on Printer1. Error =  108";
    QTest::newRow("counter not on this printer is passed over")
        << CodeResults{{60, OPOS_E_ILLEGAL}} << QString();
    // The refusal of code 10 comes first but does not claim the message, which goes to the later
    // failure of code 70.
    QTest::newRow("missing counter before a real failure")
        << CodeResults{{10, OPOS_E_ILLEGAL}, {70, OPOS_E_FAILURE}}
        << "Reset failed on Printer1. Error =  111";
    QTest::newRow("every call fails")
        << everyCode(OPOS_E_NOTCLAIMED) << "Reset failed on Printer1. Error =  103";
    // One refused code is passed over, but with all nine refused nothing was reset, so 106 is
    // reported after all.
    QTest::newRow("no counter there: a printer that took no reset")
        << everyCode(OPOS_E_ILLEGAL) << "Reset failed on Printer1. Error =  106";
}

void TestCounterOperations::reset()
{
    QFETCH(CodeResults, results);

    RecordingPrinter printer;
    printer.resetResults = results;
    const std::optional<QString> error = resetCounters(printer);

    // Exactly the nine resettable codes in ascending order, whatever they returned.
    const QStringList expected{"DirectIO 130 10", "DirectIO 130 11", "DirectIO 130 20",
                               "DirectIO 130 21", "DirectIO 130 40", "DirectIO 130 41",
                               "DirectIO 130 50", "DirectIO 130 60", "DirectIO 130 70"};
    QCOMPARE(printer.calls, expected);
    QTEST(error.value_or(QString()), "error");
}

// Pins the whole log of a good report: for each block nine reads, a title and nine lines, then the
// paper end.
void TestCounterOperations::reportSequence()
{
    RecordingPrinter printer;
    printer.replies = repliesNamingTheirCode();
    printer.replies.insert(11, "12");
    // Must be printed as 7, so the report formats its values just as the view does.
    printer.replies.insert(41, "007");

    QVERIFY(!printCounterReport(printer).has_value());

    // The | is not a hex digit and so ends the \x1b escape. A letter from A to F in its place
    // would be taken into the character code.
    const QString title = "print 2 \x1b|3C\x1b|cA";
    // Reads and lines run in different orders: code 41 is read sixth but printed second. Each
    // value must be kept with its row until the block is printed, and replies that name their code
    // expose a mix-up.
    QStringList expected = reads({11, 20, 10, 21, 40, 41, 50, 60, 70});
    expected << title + "Resettable Counters\r\n\r\n"
             << "print 2 Printed characters (Slip)    = 12\r\n"
             << "print 2 Printed characters (Roll)    = 7\r\n"
             << "print 2 Feeding lines(Roll paper)    = 20\r\n"
             << "print 2 Feeding lines(Slip paper)    = 10\r\n"
             << "print 2 Energizing head (Roll paper) = 21\r\n"
             << "print 2 Carriage Head returns        = 40\r\n"
             << "print 2 Autocutter operations        = 50\r\n"
             << "print 2 MICR reads                   = 60\r\n"
             << "print 2 Hours of Operation           = 70\r\n\r\n";
    // The same read order with 128 added to each code. These reads start only after the first
    // block has been printed.
    expected << reads({139, 148, 138, 149, 168, 169, 178, 188, 198});
    expected << title + "Non-Resettable Counters\r\n\r\n"
             << "print 2 Printed characters (Slip)    = 139\r\n"
             << "print 2 Printed characters (Roll)    = 169\r\n"
             << "print 2 Feeding lines(Roll paper)    = 148\r\n"
             << "print 2 Feeding lines(Slip paper)    = 138\r\n"
             << "print 2 Energizing head (Roll paper) = 149\r\n"
             << "print 2 Carriage Head returns        = 168\r\n"
             << "print 2 Autocutter operations        = 178\r\n"
             << "print 2 MICR reads                   = 188\r\n"
             << "print 2 Hours of Operation           = 198\r\n\r\n";
    expected << "CapRecPapercut"
             << "print 2 \x1b|fP";
    QCOMPARE(printer.calls, expected);
    verifyEveryReadStartedEmpty(printer);
}

// Covers both ways a report can end. With a cutter, the line count is not asked for. Without one,
// the count goes into the feed sequence, so 12 gives "|12lF".
void TestCounterOperations::reportPaperEnd_data()
{
    QTest::addColumn<bool>("cutter");
    QTest::addColumn<int>("linesToCut");
    QTest::addColumn<QStringList>("lastCalls");

    QTest::newRow("cutter: feed and cut, lines not asked")
        << true << 5 << QStringList{"CapRecPapercut", "print 2 \x1b|fP"};
    QTest::newRow("no cutter: feed 5 lines")
        << false << 5 << QStringList{"CapRecPapercut", "RecLinesToPaperCut", "print 2 \x1b|5lF"};
    QTest::newRow("no cutter: feed 12 lines")
        << false << 12 << QStringList{"CapRecPapercut", "RecLinesToPaperCut", "print 2 \x1b|12lF"};
    // A count of 0 still sends a feed of zero lines, so the report ends with a print call here
    // too.
    QTest::newRow("no cutter: no feed needed")
        << false << 0 << QStringList{"CapRecPapercut", "RecLinesToPaperCut", "print 2 \x1b|0lF"};
}

// Only the tail of the log is compared in full. Before it come 2 blocks of 9 reads, a title and 9
// lines, which gives the 18 and 20 below. No replies are scripted, as the printed values do not
// matter here.
void TestCounterOperations::reportPaperEnd()
{
    QFETCH(bool, cutter);
    QFETCH(int, linesToCut);
    QFETCH(QStringList, lastCalls);

    RecordingPrinter printer;
    printer.cutter = cutter;
    printer.linesToCut = linesToCut;
    QVERIFY(!printCounterReport(printer).has_value());

    // The paper end comes after all 18 reads and 20 block lines, and only then.
    QCOMPARE(printer.calls.size(), 18 + 20 + lastCalls.size());
    QCOMPARE(printer.calls.mid(printer.calls.size() - lastCalls.size()), lastCalls);
}

// Read results are keyed by counter code, print results by the index of the print call. The
// message names whichever failure came first in the run, so several rows depend on how reads and
// prints interleave.
void TestCounterOperations::reportFailures_data()
{
    QTest::addColumn<CodeResults>("readResults");
    QTest::addColumn<CodeResults>("printResults");
    QTest::addColumn<QStringList>("expectedLines"); // each must be among the printed lines
    QTest::addColumn<QString>("error");

    QTest::newRow("failed read prints n/a after its label")
        << CodeResults{{41, OPOS_E_TIMEOUT}} << CodeResults{}
        << QStringList{"Printed characters (Roll)    = n/a\r\n",
                       "Printed characters (Slip)    = 11\r\n"}
        << "Read failed on Printer1. Error =  112";
    QTest::newRow("life-time counter not on this printer: n/a without a message")
        << CodeResults{{198, OPOS_E_ILLEGAL}} << CodeResults{}
        << QStringList{"Hours of Operation           = 70\r\n\r\n",
                       "Hours of Operation           = n/a\r\n\r\n"}
        << QString();
    // Index 3 is the third counter line of the first block. The test body still counts the full
    // number of lines.
    QTest::newRow("failed line is reported, the rest still sent")
        << CodeResults{} << CodeResults{{3, OPOS_E_FAILURE}} << QStringList{}
        << "Print failed on Printer1. Error =  111";
    // The two blocks use indexes 0 to 19, so 20 is the paper end.
    QTest::newRow("failed paper end is reported")
        << CodeResults{} << CodeResults{{20, OPOS_E_EXTENDED}} << QStringList{}
        << "Print failed on Printer1. Error =  114";
    // The reads of a block come before its title, so the failure of code 20 is earlier than that
    // of print 0.
    QTest::newRow("read failing before a print failure names the read")
        << CodeResults{{20, OPOS_E_OFFLINE}} << CodeResults{{0, OPOS_E_FAILURE}}
        << QStringList{"Feeding lines(Roll paper)    = n/a\r\n"}
        << "Read failed on Printer1. Error =  108";
    // Print 2 belongs to the first block, while code 188 is read for the second, so the print
    // failed first.
    QTest::newRow("print failing before a read failure names the print")
        << CodeResults{{188, OPOS_E_OFFLINE}} << CodeResults{{2, OPOS_E_FAILURE}}
        << QStringList{"MICR reads                   = n/a\r\n"}
        << "Print failed on Printer1. Error =  111";
    QTest::newRow("first of two print failures named")
        << CodeResults{} << CodeResults{{1, OPOS_E_DISABLED}, {15, OPOS_E_FAILURE}} << QStringList{}
        << "Print failed on Printer1. Error =  105";
    QTest::newRow("dead printer: every read n/a, every line sent")
        << everyCode(OPOS_E_NOTCLAIMED) << CodeResults{}
        << QStringList{"Printed characters (Slip)    = n/a\r\n",
                       "Hours of Operation           = n/a\r\n\r\n"}
        << "Read failed on Printer1. Error =  103";
    // A single missing counter gives no message, but a printer that refuses every read does. That
    // 106 is reported even though print 2 fails with 111.
    QTest::newRow("no counter there: a printer that answered none, every line sent")
        << everyCode(OPOS_E_ILLEGAL) << CodeResults{{2, OPOS_E_FAILURE}}
        << QStringList{"Printed characters (Slip)    = n/a\r\n",
                       "Hours of Operation           = n/a\r\n\r\n"}
        << "Read failed on Printer1. Error =  106";
}

void TestCounterOperations::reportFailures()
{
    QFETCH(CodeResults, readResults);
    QFETCH(CodeResults, printResults);
    QFETCH(QStringList, expectedLines);

    RecordingPrinter printer;
    printer.replies = repliesNamingTheirCode();
    printer.readResults = readResults;
    printer.printResults = printResults;
    const std::optional<QString> error = printCounterReport(printer);

    const QStringList lines = printer.printedLines();
    // Two titles, 18 counter lines and the paper end make 21. A report cut short by a failure, or
    // a line sent again, would change the count.
    QCOMPARE(lines.size(), 21);
    for (const QString &line : expectedLines)
        QVERIFY2(lines.contains(line), qPrintable(line));
    QTEST(error.value_or(QString()), "error");
    verifyEveryReadStartedEmpty(printer);
}

QTEST_APPLESS_MAIN(TestCounterOperations)
#include "tst_counter_operations.moc"
