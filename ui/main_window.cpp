#include "main_window.h"

#include "counter_catalogue.h"
#include "counter_operations.h"
#include "information_box.h"
#include "printer_start.h"
#include "printer_worker.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

// Outside any namespace, as Qt's resource initialisation requires.
static void loadProgramIcons()
{
    Q_INIT_RESOURCE(odomira);
}

namespace {

const QColor kWindowColour(192, 255, 192);
constexpr QSize kClientSize(441, 296);
const QString kPrompt = QStringLiteral("Please select counter from list");

// Places in twips from the client area's top-left corner.
struct Twips
{
    int left;
    int top;
    int width;
    int height;
};

constexpr int kTwipsPerPixel = 15;

QRect inPixels(Twips place)
{
    return {place.left / kTwipsPerPixel, place.top / kTwipsPerPixel, place.width / kTwipsPerPixel,
            place.height / kTwipsPerPixel};
}

// Where a family is not installed, Qt's font matching picks the nearest one.
QFont fontA()
{
    return QFont(QStringLiteral("ITC Officina Sans Book"), 12, QFont::Bold);
}

QFont fontB()
{
    return QFont(QStringLiteral("MS Sans Serif"), 18, QFont::Bold);
}

// The new control belongs to the client area, which deletes it.
template<typename Control> Control *placeControl(QWidget *client, const char *name, Twips place)
{
    auto *control = new Control(client);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(inPixels(place));
    return control;
}

QPushButton *button(QWidget *client, const char *name, const QString &caption, Twips place)
{
    auto *control = placeControl<QPushButton>(client, name, place);
    control->setText(caption);
    control->setFont(fontA());
    return control;
}

// Labels paint no background of their own, so they stand on the window's colour.
QLabel *label(QWidget *client, const char *name, const QString &caption, Twips place)
{
    auto *control = placeControl<QLabel>(client, name, place);
    control->setText(caption);
    control->setFont(fontA());
    return control;
}

// Typed text stays text: it is never added as an item. The labels are matched
// case-sensitively, so completion offers a label only to text typed in its case.
QComboBox *counterList(QWidget *client, const char *name, Twips place)
{
    auto *control = placeControl<QComboBox>(client, name, place);
    control->setEditable(true);
    control->setInsertPolicy(QComboBox::NoInsert);
    if (QCompleter *completer = control->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive);
    return control;
}

QLineEdit *valueBox(QWidget *client, const char *name, Twips place)
{
    auto *control = placeControl<QLineEdit>(client, name, place);
    control->setFont(fontB());
    return control;
}

constexpr int kNarrowest = 50; // per cent; beyond this, cut-off text reads better

// How far, in per cent, the control's caption must narrow to fit, its margins
// staying as they are: text width shrinks in proportion to the font's stretch.
int fittingScale(const QWidget *control)
{
    const int hint = control->sizeHint().width();
    if (hint <= control->width())
        return 100;
    const int textWidth =
        control->fontMetrics().horizontalAdvance(control->property("text").toString());
    const int room = control->width() - (hint - textWidth);
    return textWidth > 0 && room > 0 ? 100 * room / textWidth : 0;
}

void setStretch(const QList<QWidget *> &controls, int stretch)
{
    for (QWidget *control : controls) {
        QFont font = control->font();
        font.setStretch(stretch);
        control->setFont(font);
    }
}

// The places were made for a narrow face. A stand-in from Qt's font matching
// is often wider and would cut the captions off at both ends, so all captions
// are narrowed alike (same family, size and weight) until every one fits.
// Each width tried loads a font, so each try is an estimate from the widest
// caption; glyph widths round, so a second try is sometimes needed.
void narrowCaptionsToFit(const QList<QWidget *> &controls)
{
    int stretch = 100;
    while (stretch > kNarrowest) {
        int scale = 100;
        for (const QWidget *control : controls)
            scale = std::min(scale, fittingScale(control));
        if (scale == 100)
            return;
        stretch = std::max(kNarrowest, std::min(stretch - 1, stretch * scale / 100));
        setStretch(controls, stretch);
    }
}

void fillWithCounterLabels(QComboBox *list)
{
    for (const CounterInfo &info : CounterCatalogue)
        list->addItem(info.listLabel);
}

void showPrompt(QComboBox *list)
{
    list->setCurrentIndex(-1);
    list->setEditText(kPrompt);
}

} // namespace

Form2::Form2(PrinterControl &printer, InformationBox &box, Terminate terminate, QWidget *parent)
    : QMainWindow(parent), m_printerThread(std::make_unique<PrinterThread>(printer, box)),
      m_box(box), m_terminate(std::move(terminate))
{
    // The printer starts on its thread while this one builds the window;
    // Form_Load waits for it, so its boxes still come before the window shows.
    connect(m_printerThread.get(), &PrinterThread::printerStarted, this,
            [this] { m_printerStarted = true; });
    m_printerThread->startPrinter();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Odomira"));
    loadProgramIcons();
    QIcon icon;
    icon.addFile(QStringLiteral(":/odomira/icon-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/odomira/icon-32.png"), QSize(32, 32));
    setWindowIcon(icon);

    createControls();
    createMenu();
    sizeClientArea();
    connect(m_printerThread.get(), &PrinterThread::countersViewed, this, &Form2::showViewed);
    connect(m_printerThread.get(), &PrinterThread::clickFinished, this, &Form2::showClickResult);
    Form_Load();
}

Form2::~Form2()
{
    m_printerThread.reset();
    if (m_clickRunning)
        QGuiApplication::restoreOverrideCursor();
}

void Form2::createControls()
{
    auto *client = new QWidget(this);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, kWindowColour);
    client->setPalette(palette);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    // Created in tab order; labels take no focus.
    Command1 =
        button(client, "Command1", QStringLiteral("Veiw Counter Data"), {2280, 3480, 2055, 615});
    Command2 = button(client, "Command2", QStringLiteral("Close"), {120, 2640, 2055, 615});
    Command3 = button(client, "Command3", QStringLiteral("Reset Counter"), {4440, 3480, 2055, 615});
    Label1 = label(client, "Label1", QStringLiteral("Resetable Values"), {240, 360, 1575, 375});
    Combo1 = counterList(client, "Combo1", {2760, 360, 3135, 315});
    Text1 = valueBox(client, "Text1", {2760, 960, 3135, 495});
    Label2 =
        label(client, "Label2", QStringLiteral("Non Resetable Values"), {240, 1800, 2295, 375});
    Combo2 = counterList(client, "Combo2", {2760, 1800, 3135, 315});
    Text2 = valueBox(client, "Text2", {2760, 2400, 3135, 495});
    Command4 =
        button(client, "Command4", QStringLiteral("Print Counter Data"), {120, 3480, 2055, 615});

    narrowCaptionsToFit({Command1, Command2, Command3, Command4, Label1, Label2});

    QWidget *const tabOrder[] = {Command1, Command2, Command3, Combo1,
                                 Text1,    Combo2,   Text2,    Command4};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    Command1->setFocus();

    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form2::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form2::Command4_Click);
}

// One item straight on the menu bar: it acts when chosen, with no menu to open.
void Form2::createMenu()
{
    QAction *help = menuBar()->addAction(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help"));
    connect(help, &QAction::triggered, this, &Form2::Help_Click);
}

// The client area gets its size below the menu bar; the frame stays sizable
// and the controls keep their places when it is resized.
void Form2::sizeClientArea()
{
    resize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height());
}

// By the first show the frame exists, so the whole window can be centred;
// where the window system adds its frame only later, the client area is.
void Form2::showEvent(QShowEvent *event)
{
    if (!m_shownBefore) {
        m_shownBefore = true;
        if (const QScreen *onScreen = screen())
            move(pos() + onScreen->availableGeometry().center() - frameGeometry().center());
    }
    QMainWindow::showEvent(event);
}

// Takes events until the printer thread has sent `done`, which the work that
// `post` starts ends in.
template<typename Done, typename Post>
void Form2::waitForPrinterThread(Done done, Post post, QEventLoop::ProcessEventsFlags flags)
{
    QEventLoop loop;
    connect(m_printerThread.get(), done, &loop, &QEventLoop::quit);
    post();
    loop.exec(flags);
}

// Nothing is on screen until the start-up has ended, as before; only its
// boxes are, and they stay live while the printer thread works. The printer
// thread shows them on this thread and waits for them, so this must not block.
void Form2::Form_Load()
{
    if (!m_printerStarted) {
        QEventLoop loop;
        connect(m_printerThread.get(), &PrinterThread::printerStarted, &loop, &QEventLoop::quit);
        loop.exec();
    }
    fillWithCounterLabels(Combo1);
    fillWithCounterLabels(Combo2);
    Text1->clear();
    Text2->clear();
    showPrompt(Combo1);
    showPrompt(Combo2);
}

void Form2::Form_Unload()
{
    stopPrinterOnce();
}

void Form2::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void Form2::Command1_Click()
{
    if (beginClick())
        m_printerThread->viewCounters(Combo1->currentText(), Combo2->currentText());
}

void Form2::Command2_Click()
{
    stopPrinterOnce();
    m_terminate();
}

void Form2::Command3_Click()
{
    if (beginClick())
        m_printerThread->resetCounters();
}

void Form2::Command4_Click()
{
    if (beginClick())
        m_printerThread->printCounterReport();
}

void Form2::Help_Click()
{
    m_box.show(QStringLiteral("Program setup"),
               QStringLiteral("Set Printer Logical Device Name to Printer1"));
}

// One click at a time: the buttons that start one take no clicks until its
// result is in. Focus that disabling moves on comes back afterwards.
bool Form2::beginClick()
{
    if (m_clickRunning || m_printerGivenBack)
        return false;
    m_clickRunning = true;
    QWidget *focused = focusWidget();
    for (QPushButton *button : {Command1, Command3, Command4})
        button->setEnabled(false);
    m_focusBeforeClick = focused != focusWidget() ? focused : nullptr;
    m_focusDuringClick = focusWidget();
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

// False once the printer is being given back: the result is of no use then.
bool Form2::endClick()
{
    if (!m_clickRunning)
        return false;
    m_clickRunning = false;
    QGuiApplication::restoreOverrideCursor();
    for (QPushButton *button : {Command1, Command3, Command4})
        button->setEnabled(true);
    // Unless the user has moved it meanwhile.
    if (m_focusBeforeClick && focusWidget() == m_focusDuringClick)
        m_focusBeforeClick->setFocus();
    m_focusBeforeClick = nullptr;
    return !m_printerGivenBack;
}

void Form2::showViewed(const ViewResult &shown)
{
    if (!endClick())
        return;
    if (shown.text1)
        Text1->setText(*shown.text1);
    if (shown.text2)
        Text2->setText(*shown.text2);
    showPrinterError(shown.errorMessage);
}

void Form2::showClickResult(const std::optional<QString> &errorMessage)
{
    if (endClick())
        showPrinterError(errorMessage);
}

// The printer is given back once, whichever way the program ends: a close
// that follows "Close" (or a second close) must not release it again. A click
// under way ends after its call in flight, which is bounded by the printer's
// time-out; the window is hidden meanwhile and takes no input.
void Form2::stopPrinterOnce()
{
    if (m_printerGivenBack)
        return;
    m_printerGivenBack = true;
    if (m_clickRunning) {
        m_clickRunning = false;
        QGuiApplication::restoreOverrideCursor();
    }
    hide();
    waitForPrinterThread(
        &PrinterThread::printerStopped, [this] { m_printerThread->stopPrinter(); },
        QEventLoop::ExcludeUserInputEvents);
}

void Form2::showPrinterError(const std::optional<QString> &message)
{
    if (message)
        m_box.show(QString::fromLatin1(kPrinterErrorTitle), *message);
}
