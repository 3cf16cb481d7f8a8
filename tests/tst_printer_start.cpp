/*
 * Checks the calls and message boxes that StartPrinter() and StopPrinter() produce, as one ordered
 * list of strings. ScriptedPrinter and RecordingBox both append to a log owned by the test
 * function, so printer calls and boxes are interleaved as they happened. Each start-up row sets
 * the codes that Open and Claim return and lists the entire expected log; comparing whole lists
 * also catches an extra, missing or swapped call.
 */
#include "information_box.h"
#include "printer_control.h"
#include "printer_start.h"

#include <QtTest>

namespace {

// Answers Open and Claim as the row says and records every call by name.
class ScriptedPrinter : public PrinterControl
{
public:
    explicit ScriptedPrinter(QStringList &log) : calls(log) {}
    int32_t openResult = OPOS_SUCCESS;
    int32_t claimResult = OPOS_SUCCESS;
    // A reference to the test's own list, so that list has to be declared before the printer and
    // outlive it.
    QStringList &calls;

    int32_t Open(const QString &name) override { return record("Open " + name, openResult); }
    int32_t Claim(int32_t timeout) override
    {
        return record("Claim " + QString::number(timeout), claimResult);
    }
    int32_t SetDeviceEnabled(bool on) override
    {
        return record(on ? "DeviceEnabled true" : "DeviceEnabled false");
    }
    int32_t DirectIO(int32_t, int32_t &, QString &) override { return record("DirectIO"); }
    int32_t PrintNormal(int32_t, const QString &) override { return record("PrintNormal"); }
    // OPOS_SUCCESS is 0, so as a bool this answers false: the scripted printer has no paper
    // cutter.
    bool CapRecPapercut() override { return record("CapRecPapercut"); }
    int32_t RecLinesToPaperCut() override { return record("RecLinesToPaperCut"); }
    int32_t Release() override { return record("Release"); }
    int32_t Close() override { return record("Close"); }

private:
    int32_t record(const QString &call, int32_t result = OPOS_SUCCESS)
    {
        calls << call;
        return result;
    }
};

// Writes each box into the same log as the printer calls, so the order shows.
class RecordingBox : public InformationBox
{
public:
    explicit RecordingBox(QStringList &log) : m_log(log) {}
    void show(const QString &title, const QString &text) override
    {
        m_log << "box " + title + '|' + text;
    }

private:
    QStringList &m_log;
};

} // namespace

class TestPrinterStart : public QObject
{
    Q_OBJECT

private slots:
    void startUpOutcomes_data();
    void startUpOutcomes();
    void stopReleasesThenCloses();
};

void TestPrinterStart::startUpOutcomes_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("claimResult");
    QTest::addColumn<QStringList>("log");

    const QString open = "Open printer1";
    const QString claim = "Claim 5000";
    const QString enable = "DeviceEnabled true";
    const QString openBox = "box Printer Error|Open failed on Printer1. Error = ";
    const QString claimBox = "box Printer Error|Claim failed on Printer1. Error = ";
    QTest::newRow("both succeed") << 0 << 0 << QStringList{open, claim, enable};
    QTest::newRow("claim held elsewhere")
        << 0 << 102 << QStringList{open, claim, claimBox + " 102", enable};
    // A failed Open does not end the start-up: its box comes first, then Claim with its own box,
    // and DeviceEnabled is still the last entry.
    QTest::newRow("open fails, claim still tried")
        << 109 << 101 << QStringList{open, openBox + " 109", claim, claimBox + " 101", enable};
    // The prefix already ends in a blank and a positive code brings another, so 109 stands behind
    // two blanks. A minus sign takes the place of that second blank: "Error = -1".
    QTest::newRow("negative code keeps one blank")
        << -1 << 0 << QStringList{open, openBox + "-1", claim, enable};
    QTest::newRow("most negative code")
        << int(INT32_MIN) << 0 << QStringList{open, openBox + "-2147483648", claim, enable};
}

void TestPrinterStart::startUpOutcomes()
{
    QFETCH(int, openResult);
    QFETCH(int, claimResult);
    QFETCH(QStringList, log);

    QStringList actual;
    ScriptedPrinter printer(actual);
    printer.openResult = openResult;
    printer.claimResult = claimResult;
    RecordingBox box(actual);
    StartPrinter(printer, box);

    QCOMPARE(actual, log);
}

void TestPrinterStart::stopReleasesThenCloses()
{
    QStringList log;
    ScriptedPrinter printer(log);
    StopPrinter(printer);
    QCOMPARE(printer.calls, (QStringList{"Release", "Close"}));
}

QTEST_APPLESS_MAIN(TestPrinterStart)
#include "tst_printer_start.moc"
