/*
 * Runs the real window against a printer and compares three views of each click: what the text
 * boxes show, which error boxes appeared, and what the printer itself counted or printed. Most
 * tests build a Run, which writes a device file, points the environment at it and only then
 * creates the printer and the window. They press buttons by object name, wait until the click is
 * over, and read the printer model directly for the expected values. The last test uses a separate
 * simulator process instead, whose receipts are read after it has stopped.
 */
#include "counter_catalogue.h"
#include "information_box.h"
#include "main_window.h"
#include "pos_printer.h"
#include "printer_sim_process.h"
#include "virtual_printer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// The window on our own POS printer service, on its in-process virtual
// printer, found through a device file as the program finds it.

namespace {

// Goes into the device file as lines_to_cut and comes back as that many empty lines after the
// report's 24, so a receipt has 27 lines.
constexpr int kLinesToCut = 3;

// Takes the place of a message box: show() returns at once, so no test waits for a user. Each
// entry joins title and text with '|', which lets one string comparison check both.
class RecordingBox : public InformationBox
{
public:
    QStringList shown;
    void show(const QString &title, const QString &text) override { shown << title + '|' + text; }
};

struct Run
{
    // linkOptions go after "virtual:?"; null: a device file without printer1.
    explicit Run(const QString &linkOptions, const QString &stateDir = {})
    {
        // Every run has its own device file in its own temporary directory, so settings from one
        // test cannot reach another.
        const QString devices = m_dir.filePath(QStringLiteral("devices.ini"));
        QFile file(devices);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(devices));
        // The test is isNull(), not isEmpty(): an empty but non-null string still writes the
        // section, just without extra options.
        if (!linkOptions.isNull()) {
            const QString state =
                (stateDir.isEmpty() ? m_dir.path() : stateDir) + QStringLiteral("/counters.ini");
            // With "fault=garbage" the link ends in "counters.ini&fault=garbage"; without options
            // nothing follows the state path.
            file.write(QStringLiteral("[Printer1]\nlink = \"virtual:?state=%1%2\"\n"
                                      "timeout_ms = 200\nlines_to_cut = %3\n")
                           .arg(state, linkOptions.isEmpty() ? QString() : '&' + linkOptions)
                           .arg(kLinesToCut)
                           .toUtf8());
        }
        // Closing flushes the text to disk before anything can read the file.
        file.close();
        // The variable belongs to the whole process, so each run overwrites the last one's path,
        // and it must be set before the printer and window are created.
        qputenv("ODOMIRA_DEVICES", devices.toLocal8Bit());
        printer = std::make_unique<PosPrinter>();
        // Start-up errors are already in the box when this constructor returns. The callback
        // captures this, so a Run must stay where it was built.
        window = std::make_unique<Form2>(*printer, box, [this] { ++terminated; });
    }

    VirtualPrinter &model() const
    {
        // The pointer is null once the device is closed, and qFatal ends the whole test program.
        // Tests that close the window or have no printer must ask the printer directly.
        VirtualPrinter *model = printer->virtualPrinter();
        if (!model)
            qFatal("the device is not open on its virtual printer");
        return *model;
    }
    uint32_t counter(int32_t code) const { return model().counter(code).value(); }

    template<typename Control> Control *control(const char *name) const
    {
        // A name or type that matches no child gives null, which the callers dereference, so the
        // names here must follow the window's object names.
        return window->findChild<Control *>(QLatin1String(name));
    }
    // A click runs on the printer thread; it is over once its buttons take
    // clicks again.
    void click(const char *button) const
    {
        control<QPushButton>(button)->click();
        // Command1 serves as the sign for every button. The wait keeps the event loop running, and
        // a time-out only warns, leaving the comparisons that follow to fail.
        if (!QTest::qWaitFor([this] { return control<QPushButton>("Command1")->isEnabled(); }))
            qWarning("the click did not end");
    }
    void view(int row1, int row2) const
    {
        control<QComboBox>("Combo1")->setCurrentIndex(row1);
        control<QComboBox>("Combo2")->setCurrentIndex(row2);
        click("Command1");
    }
    QString text(const char *box) const { return control<QLineEdit>(box)->text(); }

    // Members are destroyed in reverse order: the window goes first, while the printer and box it
    // refers to still exist, and the directory with its files goes last.
    QTemporaryDir m_dir;
    RecordingBox box;
    int terminated = 0;
    std::unique_ptr<PosPrinter> printer;
    std::unique_ptr<Form2> window;
};

QString number(uint32_t value)
{
    return QString::number(value);
}

// The value after a report line's label.
uint32_t valueOf(const QString &line)
{
    bool ok = false;
    // "Label = 42" gives 42. Text such as "n/a" gives a warning and 0.
    const uint32_t value = line.section(QLatin1String("= "), 1).toUInt(&ok);
    if (!ok)
        qWarning("no number in %s", qPrintable(line));
    return value;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void viewShowsThePrintersValues_data();
    void viewShowsThePrintersValues();
    void resetClearsTheNineOnly();
    void resetCountersStayClearedInTheNextRun();
    void reportPrintsEighteenCountersAndCuts();
    void troubles_data();
    void troubles();
    void closingGivesThePrinterBack_data();
    void closingGivesThePrinterBack();
    void closingDuringAReportOnASilentPrinter_data();
    void closingDuringAReportOnASilentPrinter();
};

void TestEndToEnd::viewShowsThePrintersValues_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(kCounterCount); ++row)
        QTest::newRow(CounterCatalogue[row].listLabel.data()) << row;
}

void TestEndToEnd::viewShowsThePrintersValues()
{
    QFETCH(int, row);
    Run run(QStringLiteral(""));
    QVERIFY(run.box.shown.isEmpty());
    const CounterInfo &info = CounterCatalogue[row];

    // Choosing the same row twice puts both counters of one entry side by side: the resettable one
    // in Text1, the life-time one in Text2.
    run.view(row, row);
    QCOMPARE(run.text("Text1"), number(run.counter(info.resettableCode)));
    QCOMPARE(run.text("Text2"), number(run.counter(info.nonResettableCode)));
    // Without this, a printer full of zeros would pass the two comparisons above.
    QVERIFY(run.counter(info.nonResettableCode) > 0);
    QCOMPARE(run.box.shown, QStringList());
}

void TestEndToEnd::resetClearsTheNineOnly()
{
    Run run(QStringLiteral(""));
    QMap<int32_t, uint32_t> lifeTime;
    for (const CounterInfo &info : CounterCatalogue)
        lifeTime[info.nonResettableCode] = run.counter(info.nonResettableCode);
    run.view(1, 1);
    const QString shownBefore = run.text("Text1");

    run.click("Command3");
    QCOMPARE(run.box.shown, QStringList());
    for (const CounterInfo &info : CounterCatalogue) {
        QCOMPARE(run.counter(info.resettableCode), 0u);
        QCOMPARE(run.counter(info.nonResettableCode), lifeTime[info.nonResettableCode]);
    }
    QCOMPARE(run.text("Text1"), shownBefore); // not refreshed until viewed again
    run.view(1, 1);
    QCOMPARE(run.text("Text1"), QStringLiteral("0"));
}

void TestEndToEnd::resetCountersStayClearedInTheNextRun()
{
    // Declared outside the inner block so that the counter file outlives the first run and the
    // second can load it.
    QTemporaryDir stateDir;
    {
        Run first(QStringLiteral(""), stateDir.path());
        first.click("Command3");
        first.window->close();
    }
    Run second(QStringLiteral(""), stateDir.path());
    second.view(7, 7);
    QCOMPARE(second.text("Text1"), QStringLiteral("0"));
    // A life-time value above zero shows that the state was not simply blank, which would also
    // give the 0 in Text1.
    QVERIFY(second.text("Text2").toUInt() > 0);
}

void TestEndToEnd::reportPrintsEighteenCountersAndCuts()
{
    Run run(QStringLiteral(""));
    QMap<int32_t, uint32_t> before;
    for (const CounterInfo &info : CounterCatalogue) {
        before[info.resettableCode] = run.counter(info.resettableCode);
        before[info.nonResettableCode] = run.counter(info.nonResettableCode);
    }
    // Taken before the click so that the line indexes below count from the report's own first
    // line.
    run.model().takeReceipt();

    run.click("Command4");
    QCOMPARE(run.box.shown, QStringList());
    QCOMPARE(run.model().cuts(), 1);

    // Two blocks of a title, an empty line, nine counters and an empty line,
    // then the feed up to the cutter.
    const QList<ReceiptLine> lines = run.model().receiptLines();
    QCOMPARE(lines.size(), 2 * 12 + kLinesToCut);
    for (int fed = 24; fed < lines.size(); ++fed)
        QCOMPARE(lines.at(fed).text, QString());
    // A failed check returns from the lambda only: the failure is recorded, but the calls after it
    // still run.
    const auto checkBlock = [&](int first, const QString &title, bool lifeTimeBlock) {
        const ReceiptLine &titleLine = lines.at(first);
        QCOMPARE(titleLine.text, title);
        QCOMPARE(titleLine.height, 2);
        QCOMPARE(titleLine.alignment, ReceiptLine::Alignment::Centre);
        QCOMPARE(lines.at(first + 1).text, QString());
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            const ReceiptLine &line = lines.at(first + 2 + int(row));
            const CounterInfo &info = CounterCatalogue[row];
            QVERIFY2(line.text.startsWith(info.reportLabel), qPrintable(line.text));
            QCOMPARE(line.height, 1);
            QCOMPARE(line.alignment, ReceiptLine::Alignment::Left);
            const int32_t code = lifeTimeBlock ? info.nonResettableCode : info.resettableCode;
            // The first block's printing counts into the second block's
            // characters, lines, energizings and returns before they are read.
            if (lifeTimeBlock && code != 138 && code != 139 && code != 178 && code != 188 &&
                code != 198) {
                // The value is read in mid-report, so it lies strictly between the one before the
                // click and the final one, which the second block's own printing raised further.
                QVERIFY(valueOf(line.text) > before[code]);
                QVERIFY(valueOf(line.text) < run.counter(code));
            } else {
                QCOMPARE(valueOf(line.text), before[code]);
            }
        }
        QCOMPARE(lines.at(first + 11).text, QString());
    };
    checkBlock(0, QStringLiteral("Resettable Counters"), false);
    checkBlock(12, QStringLiteral("Non-Resettable Counters"), true);
    // Goes up by exactly one for the whole report, not once for each block.
    QCOMPARE(run.counter(50), before[50] + 1);
}

void TestEndToEnd::troubles_data()
{
    QTest::addColumn<QString>("linkOptions");
    QTest::addColumn<QStringList>("startUpBoxes");
    QTest::addColumn<QString>("text1"); // after viewing "Number of MICR reads"
    QTest::addColumn<QStringList>("viewBoxes");
    QTest::addColumn<QStringList>("resetBoxes");

    // The prefix ends in a space and the codes below begin with another, so the expected text has
    // two spaces before a positive code.
    const QString readFailed = QStringLiteral("Printer Error|Read failed on Printer1. Error = ");
    const QString resetFailed = QStringLiteral("Printer Error|Reset failed on Printer1. Error = ");
    // A counter the printer lacks is not an error: viewing shows "n/a" and resetting succeeds,
    // both without a box.
    QTest::newRow("model without slip and MICR")
        << "counters=20,21,40,41,50,70" << QStringList{} << "n/a" << QStringList{} << QStringList{};
    QTest::newRow("printer answers garbage")
        << "fault=garbage" << QStringList{} << "n/a" << QStringList{readFailed + " 111"}
        << QStringList{resetFailed + " 111"};
    // The null string selects the device file without a section. Start-up goes on to Claim after
    // the failed Open, hence two boxes, and later clicks report Claim's code, 101, not 109.
    QTest::newRow("no printer1 in the device file")
        << QString()
        << QStringList{"Printer Error|Open failed on Printer1. Error =  109",
                       "Printer Error|Claim failed on Printer1. Error =  101"}
        << "n/a" << QStringList{readFailed + " 101"} << QStringList{resetFailed + " 101"};
}

void TestEndToEnd::troubles()
{
    QFETCH(QString, linkOptions);
    Run run(linkOptions);
    QTEST(run.box.shown, "startUpBoxes");

    // Cleared before each step so that a box is charged to the click that caused it.
    run.box.shown.clear();
    // Row -1 leaves the second list without a selection, so only the first counter can produce a
    // box.
    run.view(7, -1);
    QTEST(run.text("Text1"), "text1");
    QTEST(run.box.shown, "viewBoxes");

    run.box.shown.clear();
    run.click("Command3");
    QTEST(run.box.shown, "resetBoxes");
}

void TestEndToEnd::closingGivesThePrinterBack_data()
{
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("Close button") << true;
    QTest::newRow("window closed") << false;
}

void TestEndToEnd::closingGivesThePrinterBack()
{
    QFETCH(bool, closeButton);
    Run run(QStringLiteral(""));
    // Shows the device was open, so that the null pointer after closing means something.
    QVERIFY(run.printer->virtualPrinter());
    if (closeButton)
        run.click("Command2");
    else
        run.window->close();
    QVERIFY(!run.printer->virtualPrinter());
    // Only the Close button calls the terminate callback; closing the window by itself does not.
    QCOMPARE(run.terminated, closeButton ? 1 : 0);
    // OPOS_E_CLOSED shows the window had already closed the device, leaving nothing for this call
    // to do.
    QCOMPARE(run.printer->Close(), OPOS_E_CLOSED);
}

void TestEndToEnd::closingDuringAReportOnASilentPrinter_data()
{
    closingGivesThePrinterBack_data();
}

// A network printer that answers its real-time status but no counter and no
// 1D 72 either: each of the report's 18 reads waits out the time-out before
// the first line is printed.
// Closing stops the report after the read in flight, so nothing is printed,
// and the printer is given back.
void TestEndToEnd::closingDuringAReportOnASilentPrinter()
{
    QFETCH(bool, closeButton);
    PrinterSimProcess sim({"--fault", "silent"});
    QVERIFY(sim.isListening());
    QTemporaryDir dir;
    // The simulator must be running first, because its link goes into the file. At 300 ms a read,
    // the 18 reads would take about 5.4 seconds.
    const QString devices =
        writeDevicesFile(dir.path(), QStringLiteral("devices.ini"), sim.link(), 300);
    qputenv("ODOMIRA_DEVICES", devices.toLocal8Bit());
    PosPrinter printer;
    RecordingBox box;
    int terminated = 0;
    {
        Form2 window(printer, box, [&terminated] { ++terminated; });
        QCOMPARE(box.shown, QStringList());
        auto *report = window.findChild<QPushButton *>(QStringLiteral("Command4"));
        report->click();
        // 100 ms is well inside the first read's 300 ms, so the close below arrives while that
        // read is pending; the disabled button confirms it.
        QTest::qWait(100);
        QVERIFY(!report->isEnabled());
        if (closeButton)
            window.findChild<QPushButton *>(QStringLiteral("Command2"))->click();
        else
            QVERIFY(window.close());
        // No event loop runs between closing and this call, so the window must have given the
        // device back before its close returned.
        QCOMPARE(printer.Close(), OPOS_E_CLOSED);
    }
    // The simulator is stopped only after the window is gone, and its receipts are read after
    // that, so late print data would still show up.
    QCOMPARE(sim.stop(), 0);
    QCOMPARE(sim.receipts(), QString());
    QCOMPARE(box.shown, QStringList());
    QCOMPARE(terminated, closeButton ? 1 : 0);
}

// The window needs a full application object, which this macro creates before running the slots.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
