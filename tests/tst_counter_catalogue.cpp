/*
 * Checks the table of counters, the clean-up of raw counter replies, and the single DirectIO call
 * behind a counter read or reset. Qt Test runs a slot ending in _data first, then the slot of the
 * same name once per row that was added, so most expectations sit in the tables. The call-shape
 * tests pass in a recording fake and compare what it stored with literal numbers, which exposes a
 * changed command constant.
 */
#include "counter_catalogue.h"
#include "printer_control.h"

#include <QtTest>

namespace {

// Records each DirectIO call and answers reads with a scripted reply.
class RecordingPrinter : public PrinterControl
{
public:
    struct Call
    {
        int32_t command;
        int32_t data;
        QString textIn;
    };
    QList<Call> calls;
    QString reply;
    int32_t result = OPOS_SUCCESS;

    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override
    {
        // The text is stored before the reply overwrites it, so textIn shows what the caller
        // passed in and not what it got back.
        calls.append({command, data, text});
        if (command == DIO_READ_COUNTER)
            text = reply;
        return result;
    }
    int32_t Open(const QString &) override { return fail(); }
    int32_t Claim(int32_t) override { return fail(); }
    int32_t SetDeviceEnabled(bool) override { return fail(); }
    int32_t PrintNormal(int32_t, const QString &) override { return fail(); }
    bool CapRecPapercut() override { return fail(); }
    int32_t RecLinesToPaperCut() override { return fail(); }
    int32_t Release() override { return fail(); }
    int32_t Close() override { return fail(); }

private:
    // Marks the running test as failed but does not stop it, so a value must still go back to the
    // caller. In CapRecPapercut the non-zero code converts to true.
    static int32_t fail()
    {
        QTest::qFail("only DirectIO is expected", __FILE__, __LINE__);
        return OPOS_E_FAILURE;
    }
};

} // namespace

class TestCounterCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void codeOrder();
    void formatCounterValue_data();
    void formatCounterValue();
    void readCounterCallShape_data();
    void readCounterCallShape();
    void resetCounterCallShape();
};

void TestCounterCatalogue::rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("listLabel");
    QTest::addColumn<QString>("reportLabel");
    QTest::addColumn<int>("resettableCode");
    QTest::addColumn<int>("nonResettableCode");

    QTest::newRow("1") << 0 << "Number of printed characters (Slip)"
                       << "Printed characters (Slip)    = " << 11 << 139;
    QTest::newRow("2") << 1 << "Number of printed characters (Roll)"
                       << "Printed characters (Roll)    = " << 41 << 169;
    QTest::newRow("3") << 2 << "Number of feeding lines(Roll paper)"
                       << "Feeding lines(Roll paper)    = " << 20 << 148;
    QTest::newRow("4") << 3 << "Number of feeding lines(Slip paper)"
                       << "Feeding lines(Slip paper)    = " << 10 << 138;
    QTest::newRow("5") << 4 << "Number of energizing head (Roll paper)"
                       << "Energizing head (Roll paper) = " << 21 << 149;
    QTest::newRow("6") << 5 << "Number of coming and going head"
                       << "Carriage Head returns        = " << 40 << 168;
    QTest::newRow("7") << 6 << "Number of autocutter operations"
                       << "Autocutter operations        = " << 50 << 178;
    QTest::newRow("8") << 7 << "Number of MICR reads"
                       << "MICR reads                   = " << 60 << 188;
    QTest::newRow("9") << 8 << "Period of printer operation"
                       << "Hours of Operation           = " << 70 << 198;
}

void TestCounterCatalogue::rows()
{
    QFETCH(int, row);
    QFETCH(QString, listLabel);
    QFETCH(QString, reportLabel);
    QFETCH(int, resettableCode);
    QFETCH(int, nonResettableCode);

    const CounterInfo &info = CounterCatalogue.at(row);
    QCOMPARE(QString(info.listLabel), listLabel);
    QCOMPARE(QString(info.reportLabel), reportLabel);
    // Equal length puts the values of a printed report in one column. The first label has 25
    // characters, then 4 blanks and "= ", which makes 31.
    QCOMPARE(info.reportLabel.size(), 31);
    QVERIFY(info.reportLabel.endsWith(QLatin1String("= ")));
    QCOMPARE(info.resettableCode, resettableCode);
    QCOMPARE(info.nonResettableCode, nonResettableCode);
    // The two codes of a counter differ by 128, as in 11 and 139 or 70 and 198.
    QCOMPARE(info.nonResettableCode, info.resettableCode + 128);
}

// Walks the catalogue through the index list and expects ascending codes. The table itself is not
// sorted, as it starts 11, 41, 20, 10, so the list has to begin with index 3 and then index 0. A
// missing, doubled or swapped index fails the comparison.
void TestCounterCatalogue::codeOrder()
{
    QList<int32_t> codes;
    for (std::size_t row : kRowsInCodeOrder)
        codes << CounterCatalogue.at(row).resettableCode;
    QCOMPARE(codes, (QList<int32_t>{10, 11, 20, 21, 40, 41, 50, 60, 70}));
}

// Pairs raw replies with the text to show. Blanks, tabs and line feeds are skipped, any other
// character that cannot continue the number ends it, and a reply that yields no digit becomes 0.
void TestCounterCatalogue::formatCounterValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("value");

    QTest::newRow("leading zeros") << "007"
                                   << "7";
    QTest::newRow("leading blank") << " 56"
                                   << "56";
    QTest::newRow("blank between digits") << "1 23"
                                          << "123";
    QTest::newRow("tab and line feed between digits") << "4\t5\n6"
                                                      << "456";
    QTest::newRow("blanks after the sign") << "- 4 2"
                                           << "-42";
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("letters only") << "abc"
                                  << "0";
    QTest::newRow("letters after digits") << "12abc"
                                          << "12";
    QTest::newRow("letters between digits") << "12a34"
                                            << "12";
    QTest::newRow("carriage return ends the number") << "12\r34"
                                                     << "12";
    QTest::newRow("all zeros") << "0000"
                               << "0";
    QTest::newRow("plus sign") << "+15"
                               << "15";
    QTest::newRow("minus sign") << "-15"
                                << "-15";
    QTest::newRow("minus zero") << "-0"
                                << "0";
    QTest::newRow("sign alone") << "-"
                                << "0";
    QTest::newRow("fraction") << "12.50"
                              << "12.5";
    QTest::newRow("whole number with point") << "12."
                                             << "12";
    QTest::newRow("fraction without whole part") << ".25"
                                                 << "0.25";
    QTest::newRow("second point ends the number") << "1.2.3"
                                                  << "1.2";
    QTest::newRow("ten digits") << "4294967295"
                                << "4294967295";
    QTest::newRow("fifteen digits kept") << "123456789012345"
                                         << "123456789012345";
    // Only 15 significant digits survive. The sixteenth digit, 6, rounds the 5 before it up to 6
    // and a zero holds its place, so 3456 at the end becomes 3460.
    QTest::newRow("sixteen digits rounded") << "1234567890123456"
                                            << "1234567890123460";
    // The carry runs through all sixteen nines, so the result is one digit longer than the reply
    // and is still written without an exponent.
    QTest::newRow("rounding carries") << "9999999999999999"
                                      << "10000000000000000";
    QTest::newRow("fraction rounded") << "0.12345678901234567"
                                      << "0.123456789012346";
    // Both characters count as digits in Unicode, so a check such as QChar::isDigit would accept
    // them. Only 0 to 9 may form a number.
    QTest::newRow("non-ASCII digits are not digits") << QString::fromUtf8("\u0661\u0662") << "0";
}

void TestCounterCatalogue::formatCounterValue()
{
    QFETCH(QString, reply);
    QFETCH(QString, value);
    QCOMPARE(FormatCounterValue(reply), value);
}

void TestCounterCatalogue::readCounterCallShape_data()
{
    QTest::addColumn<int>("result");
    QTest::newRow("success") << int(OPOS_SUCCESS);
    QTest::newRow("time-out") << int(OPOS_E_TIMEOUT);
}

// Follows one read in both directions: the caller's text reaches the printer as it was, and the
// result and the reply come back unchanged. "0042" keeps its zeros because formatting is a
// separate step. The time-out row expects the same text, so a caller must look at the result
// before using the buffer.
void TestCounterCatalogue::readCounterCallShape()
{
    QFETCH(int, result);
    RecordingPrinter printer;
    printer.reply = "0042";
    printer.result = result;
    QString buffer = "previous";

    QCOMPARE(ReadCounter(printer, 60, buffer), result);

    QCOMPARE(printer.calls.size(), 1);
    QCOMPARE(printer.calls[0].command, 131);
    QCOMPARE(printer.calls[0].data, 60);
    QCOMPARE(printer.calls[0].textIn, QString("previous"));
    QCOMPARE(buffer, QString("0042"));
}

// A reset makes one call with the counter code as data and hands the printer's error back
// unchanged, with no second attempt.
void TestCounterCatalogue::resetCounterCallShape()
{
    RecordingPrinter printer;
    printer.result = OPOS_E_ILLEGAL;
    QString buffer;

    QCOMPARE(ResetCounter(printer, 70, buffer), OPOS_E_ILLEGAL);

    QCOMPARE(printer.calls.size(), 1);
    QCOMPARE(printer.calls[0].command, 130);
    QCOMPARE(printer.calls[0].data, 70);
}

// The generated main creates no application object, as these tests need no event loop. The moc
// output is included because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestCounterCatalogue)
#include "tst_counter_catalogue.moc"
