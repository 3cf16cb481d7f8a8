/*
 * Runs a Form2 window against a fake printer and a fake message box, and checks what the user sees
 * and which printer calls are made. Printer calls, boxes and the program's end go into one
 * CallLog, so a test compares a single ordered list of strings instead of asking several fakes. A
 * Fixture builds the log, the fakes and the window; a test then clears the log, acts on the window
 * and compares what was added. Printer calls are expected off the window's thread and boxes on it,
 * and a call on the wrong side gets a log entry of its own. A gate in the fake printer can hold a
 * call back, which lets tests inspect, close or delete the window while a click is still running.
 */
#include "close_on_signal.h"
#include "counter_catalogue.h"
#include "information_box.h"
#include "main_window.h"
#include "message_information_box.h"
#include "printer_control.h"

#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using CodeResults = QMap<int, int>;

namespace {

// The text both lists show while their index is -1. Left in a list when a view is run, it matches
// no counter and causes no read.
const QString kPrompt = QStringLiteral("Please select counter from list");
const QColor kPaleGreen(192, 255, 192);
// The exact calls, in this order, that building the window must leave in the log when Open
// succeeds.
const QStringList kStartUpCalls{"Open printer1", "Claim 5000", "DeviceEnabled true"};

// One log of printer calls, boxes and the program's end, in the order they
// happened, written from the printer thread and the window's thread alike.
class CallLog
{
public:
    // Takes the lock because the printer thread may append while a test on the window's thread
    // reads.
    void add(const QString &entry)
    {
        const std::lock_guard lock(m_mutex);
        m_entries << entry;
    }
    // Returns a copy made under the lock, so the caller can go through it while the printer thread
    // keeps logging.
    QStringList entries() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Reads and empties in one locked step; with two steps, an entry added in between would be
    // lost.
    QStringList take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_entries, {});
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// The application object lives on the thread that created it, which is also where the tests build
// their windows.
bool onWindowThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// While closed, every printer call waits here once it is logged, so a test
// can look at the window with a click's call in flight.
class Gate
{
public:
    void close() { set(false); }
    void open() { set(true); }
    int callsWaiting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // The wait gives up the mutex while it blocks, so callsWaiting() and open() still get in. With
    // the gate open the predicate holds at once and the lock is kept throughout, so the count goes
    // up and back down without another thread seeing it.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }

private:
    // Waiters sleep until notified, so the flag changes under the same mutex they test it with;
    // otherwise an opening could slip in between a waiter's test and its sleep.
    void set(bool open)
    {
        const std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Starts open, so calls run through unless a test closes the gate first.
    bool m_open = true;
    int m_waiting = 0;
};

// Logs each call, and says so when a call runs on the window's thread. Reads
// answer with the code's number, so the value box tells which counter was read.
class LoggingPrinter : public PrinterControl
{
public:
    // Keeps a reference, so the log must outlive the printer.
    explicit LoggingPrinter(CallLog &log) : m_log(log) {}
    // Set before the window is made, or while no click runs.
    int32_t openResult = OPOS_SUCCESS;
    // Keyed by counter number. A number without an entry yields value()'s default of 0, which
    // counts as success, so tests list just the failures.
    CodeResults readResults;
    CodeResults resetResults;
    int32_t printResult = OPOS_SUCCESS;
    Gate gate;

    int32_t Open(const QString &name) override { return record("Open " + name, openResult); }
    int32_t Claim(int32_t timeout) override { return record("Claim " + QString::number(timeout)); }
    int32_t SetDeviceEnabled(bool on) override
    {
        return record(on ? "DeviceEnabled true" : "DeviceEnabled false");
    }
    // For a read of counter 60, logs "read 60", puts "60" in text and returns the result set for
    // 60. The text is filled in even when that result is a failure, so a window that ignored the
    // result would show a number where "n/a" is expected.
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override
    {
        if (command == DIO_READ_COUNTER) {
            text = QString::number(data);
            return record(QStringLiteral("read %1").arg(data), readResults.value(data));
        }
        // Other commands keep their number in the entry, as in "DirectIO 130 10", and take their
        // result from resetResults by the same data value.
        return record(QStringLiteral("DirectIO %1 %2").arg(command).arg(data),
                      resetResults.value(data));
    }
    int32_t PrintNormal(int32_t station, const QString &) override
    {
        return record(QStringLiteral("print %1").arg(station), printResult);
    }
    // The true passes through record() as 1 and turns back into true on return.
    bool CapRecPapercut() override { return record("CapRecPapercut", true); }
    int32_t RecLinesToPaperCut() override { return record("RecLinesToPaperCut", 5); }
    int32_t Release() override { return record("Release"); }
    int32_t Close() override { return record("Close"); }

private:
    CallLog &m_log;

    // The common path of the printer calls: log, wait at the gate, then return the prepared
    // result.
    int32_t record(const QString &call, int32_t result = OPOS_SUCCESS)
    {
        if (onWindowThread()) {
            m_log.add("on the window's thread: " + call);
            return result; // waiting here would freeze the test instead of failing it
        }
        // Logged before the wait, so a test that holds a call can already see which one it is.
        m_log.add(call);
        gate.pass();
        return result;
    }
};

// Notes each box with what the window looked like at that moment.
// Boxes are widgets: one shown off the window's thread is logged as such.
class RecordingBox : public InformationBox
{
public:
    explicit RecordingBox(CallLog &log) : m_log(log) {}
    // Both fields keep these values until a box is shown; the -1 also stands for a window without
    // a Combo1, which sets it apart from an empty list.
    bool windowVisibleAtFirstBox = false;
    int itemsAtFirstBox = -1;

    void show(const QString &title, const QString &text) override
    {
        // Reading widgets from another thread is not allowed in Qt, so this case is logged without
        // looking at the window.
        if (!onWindowThread()) {
            m_log.add("box off the window's thread: " + text);
            return;
        }
        // The log itself tells whether this is the first box, so the check has to come before the
        // entry is added. After takeLog() the next box counts as the first again.
        if (m_log.entries().filter(QLatin1String("box ")).isEmpty())
            noteWindowState();
        m_log.add("box " + title + '|' + text);
    }

private:
    CallLog &m_log;

    void noteWindowState()
    {
        // Searches the top-level widgets because a start-up box arrives while the window's
        // constructor is still running, when the fixture's window pointer is still empty.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *form = qobject_cast<Form2 *>(widget)) {
                windowVisibleAtFirstBox = form->isVisible();
                auto *list = form->findChild<QComboBox *>(QStringLiteral("Combo1"));
                itemsAtFirstBox = list ? list->count() : -1;
            }
        }
    }
};

// The window on a logging printer; its start-up calls are taken off the log
// unless asked for, so each test sees only what it caused.
struct Fixture
{
    // The result of Open has to be set before the window is made, since the constructor already
    // makes the start-up calls. Those calls are in the log afterwards; a test that wants its own
    // entries alone calls takeLog() before it acts. The callback logs "terminate" in place of
    // ending the test program.
    explicit Fixture(int32_t openResult = OPOS_SUCCESS)
    {
        printer.openResult = openResult;
        window = std::make_unique<Form2>(printer, box, [this] { calls.add("terminate"); });
    }

    // Ends the test program when the name is not found, so callers use the result without a null
    // check.
    template<typename Control> Control *control(const char *name) const
    {
        auto *found = window->findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // Keyboard focus and Tab need an active window, so tests that type or check focus go through
    // here and verify the result.
    bool showActive()
    {
        window->show();
        return QTest::qWaitForWindowActive(window.get());
    }

    // Leaves the entries in place, which suits the retrying checks; takeLog() would empty the log
    // on the first try.
    QStringList log() const { return calls.entries(); }
    QStringList takeLog() { return calls.take(); }

    // A click runs on the printer thread; it is over once its buttons take
    // clicks again.
    bool clickAndWait(const char *button)
    {
        // Watches Command1 whichever button was clicked, because the three printer buttons are
        // disabled and enabled together. This relies on the click handler disabling them before
        // mouseClick() returns; otherwise the wait would end at once.
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
        return QTest::qWaitFor([this] { return control<QPushButton>("Command1")->isEnabled(); });
    }

    // Leaves a click's first call in flight until the gate opens.
    bool clickAndHold(const char *button)
    {
        // The gate closes before the click, or the first call could run through unseen. The caller
        // has to open it again, because even the window's destructor waits for the held call.
        printer.gate.close();
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
        return QTest::qWaitFor([this] { return printer.gate.callsWaiting() == 1; });
    }

    // The order of these members matters: they are destroyed from the bottom up. The window goes
    // first, and its last Release and Close still find the printer and the log alive.
    CallLog calls;
    LoggingPrinter printer{calls};
    RecordingBox box{calls};
    std::unique_ptr<Form2> window;
};

QString focusedControl()
{
    QWidget *focused = QApplication::focusWidget();
    // An editable list's own line edit stands for the list.
    if (focused && qobject_cast<QComboBox *>(focused->parentWidget()))
        focused = focused->parentWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

// Selecting everything first makes the first key replace the prompt instead of adding to it. Needs
// an editable list, as others have no line edit.
void typeInto(QComboBox *list, const QString &text)
{
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

const QString kHelpBox =
    QStringLiteral("box Program setup|Set Printer Logical Device Name to Printer1");

// Qt returns null when no override cursor is set. Mapping that to the arrow lets a test check that
// the busy cursor is gone with one comparison.
Qt::CursorShape overrideCursorShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

} // namespace

// Holds no state between tests. Qt Test runs the slots in the order declared, and a slot ending in
// _data supplies the rows for the slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startUp();
    void startUpBoxComesBeforeWindowAndLists();
    void startUpTakesEventsWhileThePrinterHangs();
    void controls_data();
    void controls();
    void window();
    void tabOrderAndFocus();
    void help_data();
    void help();
    void givingBackThePrinter_data();
    void givingBackThePrinter();
    void view_data();
    void view();
    void resetLeavesShownValues();
    void reportReportsOnceAfterLastCall();
    void clickInFlight_data();
    void clickInFlight();
    void endingDuringAClick_data();
    void endingDuringAClick();
    void realBoxIsModalInformationWithOneOk();
};

void TestMainWindow::startUp()
{
    Fixture form;
    // Compared without waiting: the constructor has to return after the start-up calls are done,
    // not while they are queued.
    QCOMPARE(form.log(), kStartUpCalls);

    QStringList labels;
    // The rows must follow the catalogue's order, since other tests pick counters by row number.
    for (const CounterInfo &info : CounterCatalogue)
        labels << info.listLabel;
    for (const char *name : {"Combo1", "Combo2"}) {
        auto *list = form.control<QComboBox>(name);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, labels);
        QCOMPARE(list->currentText(), kPrompt);
        QCOMPARE(list->currentIndex(), -1);
        QVERIFY(list->isEditable());
        QCOMPARE(list->insertPolicy(), QComboBox::NoInsert);
    }
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QString());
    QCOMPARE(form.control<QLineEdit>("Text2")->text(), QString());
}

void TestMainWindow::startUpBoxComesBeforeWindowAndLists()
{
    // With this result Open fails, and its code appears as 109 in the box text.
    Fixture form(OPOS_E_NOEXIST);
    // The printer thread waits for the box before it claims.
    QCOMPARE(form.log(), (QStringList{"Open printer1",
                                      "box Printer Error|Open failed on Printer1. Error =  109",
                                      "Claim 5000", "DeviceEnabled true"}));
    QVERIFY(!form.box.windowVisibleAtFirstBox);
    // The count was taken while the box was up. It has to be 0 there and 9 once the constructor is
    // done, which places the filling of the lists after the box.
    QCOMPARE(form.box.itemsAtFirstBox, 0);
    QCOMPARE(form.control<QComboBox>("Combo1")->count(), 9); // the window carries on
}

// Only a timer on the window's thread lets the Open return, so the window
// can only come up if that thread took events meanwhile.
void TestMainWindow::startUpTakesEventsWhileThePrinterHangs()
{
    // Built by hand because a Fixture makes its window at once, leaving no chance to close the
    // gate beforehand. The window is declared last so that it is destroyed before the printer and
    // log it uses.
    CallLog calls;
    LoggingPrinter printer(calls);
    RecordingBox box(calls);
    printer.gate.close();
    QTimer::singleShot(50, [&printer] { printer.gate.open(); });
    Form2 window(printer, box, [] {});
    QCOMPARE(calls.entries(), kStartUpCalls);
    QCOMPARE(window.findChild<QComboBox *>(QStringLiteral("Combo1"))->count(), 9);
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    // Position and size inside the central widget, so the height of the menu bar does not enter
    // into it.
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("fontFamily"); // empty: the window's own font
    QTest::addColumn<int>("pointSize");

    const QString a = QStringLiteral("ITC Officina Sans Book");
    const QString b = QStringLiteral("MS Sans Serif");
    QTest::newRow("Command1") << "Command1" << QRect(152, 232, 137, 41) << "Veiw Counter Data" << a
                              << 12;
    QTest::newRow("Command2") << "Command2" << QRect(8, 176, 137, 41) << "Close" << a << 12;
    QTest::newRow("Command3") << "Command3" << QRect(296, 232, 137, 41) << "Reset Counter" << a
                              << 12;
    QTest::newRow("Label1") << "Label1" << QRect(16, 24, 105, 25) << "Resetable Values" << a << 12;
    // A size of 0 goes with an empty family and is not compared; such a control is checked against
    // the window's font.
    QTest::newRow("Combo1") << "Combo1" << QRect(184, 24, 209, 21) << kPrompt << QString() << 0;
    QTest::newRow("Text1") << "Text1" << QRect(184, 64, 209, 33) << QString() << b << 18;
    QTest::newRow("Label2") << "Label2" << QRect(16, 120, 153, 25) << "Non Resetable Values" << a
                            << 12;
    QTest::newRow("Combo2") << "Combo2" << QRect(184, 120, 209, 21) << kPrompt << QString() << 0;
    QTest::newRow("Text2") << "Text2" << QRect(184, 160, 209, 33) << QString() << b << 18;
    QTest::newRow("Command4") << "Command4" << QRect(8, 232, 137, 41) << "Print Counter Data" << a
                              << 12;
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(QString, fontFamily);
    QFETCH(int, pointSize);

    Fixture form;
    QVERIFY(form.showActive());
    auto *control = form.window->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), form.window->centralWidget());
    QCOMPARE(control->geometry(), place);

    // A list has no "text" property, so its caption is read from the current text; for labels,
    // buttons and line edits the property works.
    const auto *list = qobject_cast<QComboBox *>(control);
    QCOMPARE(list ? list->currentText() : control->property("text").toString(), caption);
    // Whatever face stands in for a missing family, a caption is not cut off.
    if (qobject_cast<QPushButton *>(control) || qobject_cast<QLabel *>(control))
        QVERIFY2(control->sizeHint().width() <= control->width(), "caption does not fit");

    if (fontFamily.isEmpty()) {
        QCOMPARE(control->font(), form.window->font());
    } else {
        // family() gives the name that was asked for, not the face found on the system, so this
        // holds even where the font is not installed.
        QCOMPARE(control->font().family(), fontFamily);
        QCOMPARE(control->font().pointSize(), pointSize);
        QVERIFY(control->font().bold());
    }

    // No resize handling: a larger frame leaves every control where it was.
    form.window->resize(700, 500);
    // The window system may apply a resize late, so the test waits for the new width before
    // checking that nothing moved.
    QTRY_COMPARE(form.window->centralWidget()->width(), 700);
    QCOMPARE(control->geometry(), place);
}

void TestMainWindow::window()
{
    Fixture form;
    QVERIFY(form.showActive());
    Form2 &window = *form.window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Odomira"));
    // QRect's bottom() is the last row inside the rectangle: a bar 22 pixels high at the top ends
    // at row 21, and the client area starts at row 22.
    QCOMPARE(window.centralWidget()->geometry().topLeft(),
             QPoint(0, window.menuBar()->geometry().bottom() + 1));
    QCOMPARE(window.centralWidget()->size(), QSize(441, 296));
    // Equal limits would mean a window of fixed size; this one has to stay resizable.
    QVERIFY(window.maximumSize() != window.minimumSize());

    const QPoint screenCentre = window.screen()->availableGeometry().center();
    // Compares the frame, title bar and borders included, not just the client area.
    QCOMPARE(window.frameGeometry().center(), screenCentre);

    // The client area and the labels' empty corners show the pale green.
    const QImage client = window.centralWidget()->grab().toImage();
    // Point (3, 3) lies outside all the controls, the nearest being Label1 at (16, 24), so it
    // shows the bare background.
    QCOMPARE(client.pixelColor(3, 3), kPaleGreen);
    for (const char *name : {"Label1", "Label2"}) {
        auto *label = form.control<QLabel>(name);
        QVERIFY(!label->autoFillBackground());
        // bottomRight() is still inside the label, at (120, 48) for Label1, so the colour seen
        // there comes through the label from the window behind.
        QCOMPARE(client.pixelColor(label->geometry().bottomRight()), kPaleGreen);
    }

    const QList<QSize> iconSizes = window.windowIcon().availableSizes();
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        QVERIFY2(iconSizes.contains(size), "icon size missing");
        const QImage icon = window.windowIcon().pixmap(size).toImage();
        QCOMPARE(icon.size(), size);
        // Counts distinct pixel values. More than two rules out a blank or single-colour picture,
        // and 16 is the upper limit.
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x)
                colours.insert(icon.pixel(x, y));
        }
        QVERIFY2(colours.size() > 2 && colours.size() <= 16, "not a 16-colour icon");
    }
}

void TestMainWindow::tabOrderAndFocus()
{
    Fixture form;
    QVERIFY(form.showActive());
    QCOMPARE(focusedControl(), QStringLiteral("Command1"));

    // Eight Tab presses go once round the eight controls, so the last one has to land back on
    // Command1, where the focus began.
    QStringList visited;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusedControl();
    }
    QCOMPARE(visited, (QStringList{"Command2", "Command3", "Combo1", "Text1", "Combo2", "Text2",
                                   "Command4", "Command1"}));
}

void TestMainWindow::help_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("mouse") << false;
    QTest::newRow("Alt+H") << true;
}

void TestMainWindow::help()
{
    QFETCH(bool, byKey);
    Fixture form;
    QVERIFY(form.showActive());
    auto *list = form.control<QComboBox>("Combo1");
    // Gives the window some state first, so the checks at the end can show that Help leaves
    // selections and values alone.
    list->setCurrentIndex(3);
    form.control<QLineEdit>("Text2")->setText("17");
    form.takeLog();

    QMenuBar *bar = form.window->menuBar();
    QCOMPARE(bar->actions().size(), 1);
    QAction *help = bar->actions().first();
    QCOMPARE(help->text(), QStringLiteral("&Help"));
    // The bar entry has no submenu, so choosing it acts directly instead of opening a list.
    QVERIFY(!help->menu());
    if (byKey)
        QTest::keyClick(form.window.get(), Qt::Key_H, Qt::AltModifier);
    else
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());

    QTRY_COMPARE(form.log(), QStringList{kHelpBox});
    QCOMPARE(list->currentIndex(), 3);
    QCOMPARE(form.control<QComboBox>("Combo2")->currentText(), kPrompt);
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QString());
    QCOMPARE(form.control<QLineEdit>("Text2")->text(), QStringLiteral("17"));
    QVERIFY(form.window->isVisible());
}

void TestMainWindow::givingBackThePrinter_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("log");

    // Release comes before Close in all the endings. Just the Close button also asks for the
    // program's end, so "terminate" is missing from the rows that close the window another way.
    const QStringList stop{"Release", "Close"};
    QTest::newRow("Close button") << "button" << stop + QStringList{"terminate"};
    QTest::newRow("window closed") << "close" << stop;
    QTest::newRow("Close button, then the window closes")
        << "button then close" << stop + QStringList{"terminate"};
    QTest::newRow("terminate signal") << "signal" << stop;
}

void TestMainWindow::givingBackThePrinter()
{
    QFETCH(QString, ending);
    Fixture form;
    // Has to exist before the signal is raised, since SIGTERM would otherwise end the test program
    // by default.
    CloseOnSignal closeOnSignal(*form.window);
    QVERIFY(form.showActive());
    form.takeLog();

    // The two tests are not exclusive: "button then close" passes both, which shows that closing
    // after the button does not give the printer back a second time.
    if (ending.startsWith(QLatin1String("button")))
        QTest::mouseClick(form.control<QPushButton>("Command2"), Qt::LeftButton);
    if (ending.contains(QLatin1String("close")))
        QVERIFY(form.window->close());
    if (ending == QLatin1String("signal")) {
        std::raise(SIGTERM);
        // The close that follows the signal may need the event loop, so this waits instead of
        // checking at once.
        QTRY_VERIFY_WITH_TIMEOUT(!form.window->isVisible(), 2000);
    }
    QTEST(form.log(), "log");
}

void TestMainWindow::view_data()
{
    QTest::addColumn<QString>("typed1"); // empty: pick row 7 of the list
    QTest::addColumn<QString>("typed2");
    QTest::addColumn<CodeResults>("results");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("text2");

    // This label belongs to counter 198, and row 7 of the list to counter 60. As the fake printer
    // answers with the code, the expected texts are simply "60" and "198".
    const QString hours = QStringLiteral("Period of printer operation");
    QTest::newRow("picked and typed")
        << QString() << hours << CodeResults{} << QStringList{"read 60", "read 198"} << "60"
        << "198";
    // The labels start with a capital letter and the match is case-sensitive, so neither text
    // finds a counter: no read, no value and no box.
    QTest::newRow("typed with a lower-case first letter")
        << "number of MICR reads"
        << "period of printer operation" << CodeResults{} << QStringList{} << QString()
        << QString();
    // Both reads fail with different codes, and the box carries 112, the timeout of the first. A
    // failure does not stop the second read.
    QTest::newRow("failed read: n/a, one box after the last read")
        << QString() << hours << CodeResults{{60, OPOS_E_TIMEOUT}, {198, OPOS_E_OFFLINE}}
        << QStringList{"read 60", "read 198",
                       "box Printer Error|Read failed on Printer1. Error =  112"}
        << "n/a"
        << "n/a";
    // This one result is shown as "n/a" without a box. The second list stays on the prompt, so its
    // field stays empty.
    QTest::newRow("counter not on this printer: n/a, no box")
        << QString() << kPrompt << CodeResults{{60, OPOS_E_ILLEGAL}} << QStringList{"read 60"}
        << "n/a" << QString();
}

void TestMainWindow::view()
{
    QFETCH(QString, typed1);
    QFETCH(QString, typed2);
    QFETCH(CodeResults, results);

    Fixture form;
    QVERIFY(form.showActive());
    // Set after start-up and before the click, while no printer call is running that could read
    // the map at the same time.
    form.printer.readResults = results;
    auto *list1 = form.control<QComboBox>("Combo1");
    if (typed1.isEmpty())
        list1->setCurrentIndex(7);
    else
        typeInto(list1, typed1);
    typeInto(form.control<QComboBox>("Combo2"), typed2);
    form.takeLog();

    // A click by mouse moves the focus off the list first, as a user's does.
    QVERIFY(form.clickAndWait("Command1"));
    QTEST(form.log(), "log");
    QTEST(form.control<QLineEdit>("Text1")->text(), "text1");
    QTEST(form.control<QLineEdit>("Text2")->text(), "text2");
    // Still 9 rows, so typed text was not added to the list.
    QCOMPARE(list1->count(), 9);
}

void TestMainWindow::resetLeavesShownValues()
{
    Fixture form;
    QVERIFY(form.showActive());
    form.control<QComboBox>("Combo1")->setCurrentIndex(8);
    QVERIFY(form.clickAndWait("Command1"));
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QStringLiteral("70"));
    // Two resets fail with different codes. The box must show 111, the result for counter 21, and
    // not the code for 40.
    form.printer.resetResults = {{21, OPOS_E_FAILURE}, {40, OPOS_E_TIMEOUT}};
    form.takeLog();

    QVERIFY(form.clickAndWait("Command3"));
    const QStringList log = form.takeLog();
    // Nine resets and one box: a failed reset does not stop the ones after it.
    QCOMPARE(log.size(), 10);
    QVERIFY(log.first(9).filter(QLatin1String("DirectIO 130 ")).size() == 9);
    QCOMPARE(log.last(),
             QStringLiteral("box Printer Error|Reset failed on Printer1. Error =  111"));
    // A reset neither clears nor rereads the value on show.
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QStringLiteral("70"));
}

void TestMainWindow::reportReportsOnceAfterLastCall()
{
    Fixture form;
    QVERIFY(form.showActive());
    form.printer.printResult = OPOS_EPTR_REC_EMPTY;
    form.takeLog();

    QVERIFY(form.clickAndWait("Command4"));
    const QStringList log = form.takeLog();
    // Every print fails, yet all 21 lines are still sent, and the failures end in a single box.
    QCOMPARE(log.filter(QLatin1String("print 2")).size(), 21);
    QCOMPARE(log.filter(QLatin1String("box ")),
             QStringList{"box Printer Error|Print failed on Printer1. Error =  203"});
    QCOMPARE(log.last(),
             QStringLiteral("box Printer Error|Print failed on Printer1. Error =  203"));
    // The entry just before the box is a print, so the box did not come up in the middle of the
    // report.
    QCOMPARE(log.at(log.size() - 2), QStringLiteral("print 2"));
}

void TestMainWindow::clickInFlight_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("firstCall");
    // Printer calls the whole click makes, boxes not counted: two reads for the view, nine resets,
    // and for the report 18 reads, 21 prints and one other call.
    QTest::addColumn<int>("callCount");
    QTest::newRow("view") << "Command1"
                          << "read 60" << 2;
    QTest::newRow("reset") << "Command3"
                           << "DirectIO 130 10" << 9;
    QTest::newRow("report") << "Command4"
                            << "read 11" << 18 + 21 + 1;
}

// With a call in flight the window takes events, Help answers and no second
// click runs; once the call returns, the click ends as it would have anyway.
void TestMainWindow::clickInFlight()
{
    QFETCH(QString, button);
    QFETCH(QString, firstCall);
    QFETCH(int, callCount);

    Fixture form;
    QVERIFY(form.showActive());
    auto *list1 = form.control<QComboBox>("Combo1");
    auto *list2 = form.control<QComboBox>("Combo2");
    list1->setCurrentIndex(7);
    typeInto(list2, QStringLiteral("Period of printer operation"));
    form.control<QLineEdit>("Text1")->setText(QStringLiteral("5"));
    // Prepared so that whichever button the row clicks meets at least one failure, and each run
    // ends with exactly one error box.
    form.printer.readResults = {{198, OPOS_E_TIMEOUT}};
    form.printer.resetResults = {{20, OPOS_E_TIMEOUT}};
    form.printer.printResult = OPOS_E_TIMEOUT;
    form.takeLog();
    QVERIFY(form.clickAndHold(qPrintable(button)));

    for (const char *name : {"Command1", "Command3", "Command4"})
        QVERIFY2(!form.control<QPushButton>(name)->isEnabled(), name);
    QVERIFY(form.control<QPushButton>("Command2")->isEnabled());
    QCOMPARE(overrideCursorShape(), Qt::BusyCursor);
    QCOMPARE(list1->currentText(), QStringLiteral("Number of MICR reads"));
    QCOMPARE(list2->currentText(), QStringLiteral("Period of printer operation"));
    // The old value stays on show until the read has returned.
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QStringLiteral("5"));

    bool timerFired = false;
    QTimer::singleShot(10, [&timerFired] { timerFired = true; });
    // The timer can fire only if the window's thread is running its event loop while the call
    // hangs.
    QTRY_VERIFY(timerFired);
    // Clicks on disabled buttons must do nothing; a click that was run or queued would show up as
    // extra calls in the log.
    for (const char *name : {"Command1", "Command3", "Command4"})
        QTest::mouseClick(form.control<QPushButton>(name), Qt::LeftButton);
    QTest::keyClick(form.window.get(), Qt::Key_H, Qt::AltModifier);
    // Exactly two entries: the held call and the Help box, which came up without waiting for the
    // printer.
    QTRY_COMPARE(form.log(), (QStringList{firstCall, kHelpBox}));

    form.printer.gate.open();
    QTRY_VERIFY(form.control<QPushButton>("Command1")->isEnabled());
    const QStringList log = form.takeLog();
    // For the view row this is 2 + 2 = 4 entries, for the report 40 + 2 = 42.
    QCOMPARE(log.size(), callCount + 2); // and the Help box, and one error box
    QCOMPARE(log.filter(QLatin1String("box Printer Error")).size(), 1);
    QVERIFY2(log.last().startsWith(QLatin1String("box Printer Error|")), qPrintable(log.last()));
    // Both wrong-thread entries contain the word "thread", so an empty result means calls and
    // boxes each ran where they belong.
    QCOMPARE(log.filter(QLatin1String("thread")), QStringList());
    QCOMPARE(overrideCursorShape(), Qt::ArrowCursor);
    // Disabling a button takes the focus away from it, so the window has to hand it back when the
    // click ends.
    QCOMPARE(focusedControl(), button);
}

void TestMainWindow::endingDuringAClick_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("log");

    // The report's first read is in flight; it finishes, then nothing of the
    // report follows, and the printer is given back once.
    const QStringList stop{"read 11", "Release", "Close"};
    QTest::newRow("Close button") << "button" << stop + QStringList{"terminate"};
    QTest::newRow("window closed") << "close" << stop;
    QTest::newRow("terminate signal") << "signal" << stop;
    QTest::newRow("window deleted") << "delete" << stop;
}

void TestMainWindow::endingDuringAClick()
{
    QFETCH(QString, ending);
    Fixture form;
    CloseOnSignal closeOnSignal(*form.window);
    QVERIFY(form.showActive());
    form.takeLog();
    QVERIFY(form.clickAndHold("Command4"));

    if (ending == QLatin1String("delete")) {
        // The destructor takes no events, so the gate opens from elsewhere.
        std::thread opener([&form] {
            // Sleeps first, so that the destructor is likely to be waiting already when the gate
            // opens.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            form.printer.gate.open();
        });
        form.window.reset();
        // The thread uses the form, so it has to finish before the fixture goes away; destroying a
        // thread that was not joined would also end the program.
        opener.join();
        QTEST(form.log(), "log");
        // The checks below use the window, which no longer exists here.
        return;
    }
    // Armed before the ending starts, because the button and close() are expected to return after
    // the printer is given back. They have to keep taking events meanwhile, or this timer could
    // not open the gate.
    QTimer::singleShot(50, [&form] { form.printer.gate.open(); });
    if (ending == QLatin1String("button"))
        QTest::mouseClick(form.control<QPushButton>("Command2"), Qt::LeftButton);
    if (ending == QLatin1String("close"))
        QVERIFY(form.window->close());
    if (ending == QLatin1String("signal")) {
        std::raise(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!form.window->isVisible(), 5000);
    }
    QVERIFY(!form.window->isVisible());
    // Read without waiting: by the time the window is hidden, Release and Close must already be
    // logged.
    QTEST(form.log(), "log");
    QCOMPARE(overrideCursorShape(), Qt::ArrowCursor);
}

void TestMainWindow::realBoxIsModalInformationWithOneOk()
{
    struct Seen
    {
        bool modal = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        int buttonCount = 0;
        QString title;
        QString text;
    } seen;
    // Answers whatever box is up, so a wrong one fails the test instead of hanging it.
    QTimer::singleShot(0, [&seen] {
        // Runs inside the box's own event loop, because show() blocks until the box is answered.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            // Everything is copied before the click, which closes the box.
            seen = {box == QApplication::activeModalWidget(),
                    box->icon(),
                    box->standardButtons(),
                    int(box->buttons().size()),
                    box->windowTitle(),
                    box->text()};
            box->buttons().first()->click();
        }
    });

    MessageInformationBox box;
    box.show(QStringLiteral("Printer Error"),
             QStringLiteral("Read failed on Printer1. Error =  111"));
    // modal starts out false, so this fails both when no box came up and when the box was not
    // modal.
    QVERIFY2(seen.modal, "no modal message box was shown");
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.buttonCount, 1);
    QCOMPARE(seen.title, QStringLiteral("Printer Error"));
    QCOMPARE(seen.text, QStringLiteral("Read failed on Printer1. Error =  111"));
}

// Supplies a main() that creates the QApplication on the main thread, the one onWindowThread()
// compares with.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
