#include "close_on_signal.h"
#include "counter_catalogue.h"
#include "information_box.h"
#include "main_window.h"
#include "message_information_box.h"
#include "printer_control.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <csignal>

using CodeResults = QMap<int, int>;

namespace {

const QString kPrompt = QStringLiteral("Please select counter from list");
const QColor kPaleGreen(192, 255, 192);
const QStringList kStartUpCalls{"Open printer1", "Claim 5000", "DeviceEnabled true"};

// Writes each call into one log shared with the box and the terminate action,
// so the order of calls, boxes and the program's end shows. Reads answer with
// the code's number, so the value box tells which counter was read.
class LoggingPrinter : public PrinterControl
{
public:
    explicit LoggingPrinter(QStringList &log) : m_log(log) {}
    int32_t openResult = OPOS_SUCCESS;
    CodeResults readResults;
    CodeResults resetResults;
    int32_t printResult = OPOS_SUCCESS;

    int32_t Open(const QString &name) override { return record("Open " + name, openResult); }
    int32_t Claim(int32_t timeout) override { return record("Claim " + QString::number(timeout)); }
    int32_t SetDeviceEnabled(bool on) override
    {
        return record(on ? "DeviceEnabled true" : "DeviceEnabled false");
    }
    int32_t DirectIO(int32_t command, int32_t &data, QString &text) override
    {
        if (command == DIO_READ_COUNTER) {
            text = QString::number(data);
            return record(QStringLiteral("read %1").arg(data), readResults.value(data));
        }
        return record(QStringLiteral("DirectIO %1 %2").arg(command).arg(data),
                      resetResults.value(data));
    }
    int32_t PrintNormal(int32_t station, const QString &) override
    {
        return record(QStringLiteral("print %1").arg(station), printResult);
    }
    bool CapRecPapercut() override { return record("CapRecPapercut", true); }
    int32_t RecLinesToPaperCut() override { return record("RecLinesToPaperCut", 5); }
    int32_t Release() override { return record("Release"); }
    int32_t Close() override { return record("Close"); }

private:
    QStringList &m_log;

    int32_t record(const QString &call, int32_t result = OPOS_SUCCESS)
    {
        m_log << call;
        return result;
    }
};

// Notes each box with what the window looked like at that moment.
class RecordingBox : public InformationBox
{
public:
    explicit RecordingBox(QStringList &log) : m_log(log) {}
    bool windowVisibleAtFirstBox = false;
    int itemsAtFirstBox = -1;

    void show(const QString &title, const QString &text) override
    {
        if (m_log.filter(QLatin1String("box ")).isEmpty())
            noteWindowState();
        m_log << "box " + title + '|' + text;
    }

private:
    QStringList &m_log;

    void noteWindowState()
    {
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
    explicit Fixture(int32_t openResult = OPOS_SUCCESS)
    {
        printer.openResult = openResult;
        window = std::make_unique<Form2>(printer, box, [this] { log << "terminate"; });
    }

    template<typename Control> Control *control(const char *name) const
    {
        auto *found = window->findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    bool showActive()
    {
        window->show();
        return QTest::qWaitForWindowActive(window.get());
    }

    QStringList takeLog() { return std::exchange(log, {}); }

    QStringList log;
    LoggingPrinter printer{log};
    RecordingBox box{log};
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

void typeInto(QComboBox *list, const QString &text)
{
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startUp();
    void startUpBoxComesBeforeWindowAndLists();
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
    void realBoxIsModalInformationWithOneOk();
};

void TestMainWindow::startUp()
{
    Fixture form;
    QCOMPARE(form.log, kStartUpCalls);

    QStringList labels;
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
    Fixture form(OPOS_E_NOEXIST);
    QCOMPARE(
        form.log.first(2),
        (QStringList{"Open printer1", "box Printer Error|Open failed on Printer1. Error =  109"}));
    QVERIFY(!form.box.windowVisibleAtFirstBox);
    QCOMPARE(form.box.itemsAtFirstBox, 0);
    QCOMPARE(form.control<QComboBox>("Combo1")->count(), 9); // the window carries on
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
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

    const auto *list = qobject_cast<QComboBox *>(control);
    QCOMPARE(list ? list->currentText() : control->property("text").toString(), caption);
    // Whatever face stands in for a missing family, a caption is not cut off.
    if (qobject_cast<QPushButton *>(control) || qobject_cast<QLabel *>(control))
        QVERIFY2(control->sizeHint().width() <= control->width(), "caption does not fit");

    if (fontFamily.isEmpty()) {
        QCOMPARE(control->font(), form.window->font());
    } else {
        QCOMPARE(control->font().family(), fontFamily);
        QCOMPARE(control->font().pointSize(), pointSize);
        QVERIFY(control->font().bold());
    }

    // No resize handling: a larger frame leaves every control where it was.
    form.window->resize(700, 500);
    QTRY_COMPARE(form.window->centralWidget()->width(), 700);
    QCOMPARE(control->geometry(), place);
}

void TestMainWindow::window()
{
    Fixture form;
    QVERIFY(form.showActive());
    Form2 &window = *form.window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Odomira"));
    QCOMPARE(window.centralWidget()->geometry().topLeft(),
             QPoint(0, window.menuBar()->geometry().bottom() + 1));
    QCOMPARE(window.centralWidget()->size(), QSize(441, 296));
    QVERIFY(window.maximumSize() != window.minimumSize());

    const QPoint screenCentre = window.screen()->availableGeometry().center();
    QCOMPARE(window.frameGeometry().center(), screenCentre);

    // The client area and the labels' empty corners show the pale green.
    const QImage client = window.centralWidget()->grab().toImage();
    QCOMPARE(client.pixelColor(3, 3), kPaleGreen);
    for (const char *name : {"Label1", "Label2"}) {
        auto *label = form.control<QLabel>(name);
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(client.pixelColor(label->geometry().bottomRight()), kPaleGreen);
    }

    const QList<QSize> iconSizes = window.windowIcon().availableSizes();
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        QVERIFY2(iconSizes.contains(size), "icon size missing");
        const QImage icon = window.windowIcon().pixmap(size).toImage();
        QCOMPARE(icon.size(), size);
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
    list->setCurrentIndex(3);
    form.control<QLineEdit>("Text2")->setText("17");
    form.takeLog();

    QMenuBar *bar = form.window->menuBar();
    QCOMPARE(bar->actions().size(), 1);
    QAction *help = bar->actions().first();
    QCOMPARE(help->text(), QStringLiteral("&Help"));
    QVERIFY(!help->menu());
    if (byKey)
        QTest::keyClick(form.window.get(), Qt::Key_H, Qt::AltModifier);
    else
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());

    QTRY_COMPARE(form.log,
                 QStringList{"box Program setup|Set Printer Logical Device Name to Printer1"});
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
    CloseOnSignal closeOnSignal(*form.window);
    QVERIFY(form.showActive());
    form.takeLog();

    if (ending.startsWith(QLatin1String("button")))
        QTest::mouseClick(form.control<QPushButton>("Command2"), Qt::LeftButton);
    if (ending.contains(QLatin1String("close")))
        QVERIFY(form.window->close());
    if (ending == QLatin1String("signal")) {
        std::raise(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!form.window->isVisible(), 2000);
    }
    QTEST(form.log, "log");
}

void TestMainWindow::view_data()
{
    QTest::addColumn<QString>("typed1"); // empty: pick row 7 of the list
    QTest::addColumn<QString>("typed2");
    QTest::addColumn<CodeResults>("results");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("text2");

    const QString hours = QStringLiteral("Period of printer operation");
    QTest::newRow("picked and typed")
        << QString() << hours << CodeResults{} << QStringList{"read 60", "read 198"} << "60"
        << "198";
    QTest::newRow("typed with a lower-case first letter")
        << "number of MICR reads"
        << "period of printer operation" << CodeResults{} << QStringList{} << QString()
        << QString();
    QTest::newRow("failed read: n/a, one box after the last read")
        << QString() << hours << CodeResults{{60, OPOS_E_TIMEOUT}, {198, OPOS_E_OFFLINE}}
        << QStringList{"read 60", "read 198",
                       "box Printer Error|Read failed on Printer1. Error =  112"}
        << "n/a"
        << "n/a";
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
    form.printer.readResults = results;
    auto *list1 = form.control<QComboBox>("Combo1");
    if (typed1.isEmpty())
        list1->setCurrentIndex(7);
    else
        typeInto(list1, typed1);
    typeInto(form.control<QComboBox>("Combo2"), typed2);
    form.takeLog();

    // A click by mouse moves the focus off the list first, as a user's does.
    QTest::mouseClick(form.control<QPushButton>("Command1"), Qt::LeftButton);
    QTEST(form.log, "log");
    QTEST(form.control<QLineEdit>("Text1")->text(), "text1");
    QTEST(form.control<QLineEdit>("Text2")->text(), "text2");
    QCOMPARE(list1->count(), 9);
}

void TestMainWindow::resetLeavesShownValues()
{
    Fixture form;
    QVERIFY(form.showActive());
    form.control<QComboBox>("Combo1")->setCurrentIndex(8);
    QTest::mouseClick(form.control<QPushButton>("Command1"), Qt::LeftButton);
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QStringLiteral("70"));
    form.printer.resetResults = {{21, OPOS_E_FAILURE}, {40, OPOS_E_TIMEOUT}};
    form.takeLog();

    QTest::mouseClick(form.control<QPushButton>("Command3"), Qt::LeftButton);
    const QStringList log = form.takeLog();
    QCOMPARE(log.size(), 10);
    QVERIFY(log.first(9).filter(QLatin1String("DirectIO 130 ")).size() == 9);
    QCOMPARE(log.last(),
             QStringLiteral("box Printer Error|Reset failed on Printer1. Error =  111"));
    QCOMPARE(form.control<QLineEdit>("Text1")->text(), QStringLiteral("70"));
}

void TestMainWindow::reportReportsOnceAfterLastCall()
{
    Fixture form;
    QVERIFY(form.showActive());
    form.printer.printResult = OPOS_EPTR_REC_EMPTY;
    form.takeLog();

    QTest::mouseClick(form.control<QPushButton>("Command4"), Qt::LeftButton);
    const QStringList log = form.takeLog();
    QCOMPARE(log.filter(QLatin1String("print 2")).size(), 21);
    QCOMPARE(log.filter(QLatin1String("box ")),
             QStringList{"box Printer Error|Print failed on Printer1. Error =  203"});
    QCOMPARE(log.last(),
             QStringLiteral("box Printer Error|Print failed on Printer1. Error =  203"));
    QCOMPARE(log.at(log.size() - 2), QStringLiteral("print 2"));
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
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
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
    QVERIFY2(seen.modal, "no modal message box was shown");
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.buttonCount, 1);
    QCOMPARE(seen.title, QStringLiteral("Printer Error"));
    QCOMPARE(seen.text, QStringLiteral("Read failed on Printer1. Error =  111"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
