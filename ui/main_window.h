#pragma once

// Odomira's one window. It takes the printer at load and gives it back at
// unload or on "Close"; in between each click hands the window's texts to an
// operation in counters/ and puts what comes back into the controls, with a
// "Printer Error" box when the click's printer calls failed. The handlers
// only wire: what a click does is decided in printer/ and counters/, and it
// runs on the printer thread (printer_worker.h), so the window never waits
// for a printer. While a click runs, the buttons that start one are disabled
// and the cursor is busy; Help and Close still work.

#include <QEventLoop>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class InformationBox;
class PrinterControl;
class PrinterThread;
struct ViewResult;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class Form2 : public QMainWindow
{
    Q_OBJECT

public:
    // Ends the program at once, without an unload.
    using Terminate = std::function<void()>;

    // Runs Form_Load, so the printer start-up and its boxes come before the
    // window can first be shown. From here on the printer is called only on
    // the printer thread; it must outlive the window.
    Form2(PrinterControl &printer, InformationBox &box, Terminate terminate,
          QWidget *parent = nullptr);
    // Gives the printer back if that has not been done, and joins the thread.
    ~Form2() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void Form_Unload();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Help_Click();

    void createControls();
    void createMenu();
    void sizeClientArea();
    void stopPrinterOnce();
    bool beginClick();
    bool endClick();
    void showViewed(const ViewResult &shown);
    void showClickResult(const std::optional<QString> &errorMessage);
    void showPrinterError(const std::optional<QString> &message);
    template<typename Done, typename Post>
    void waitForPrinterThread(Done done, Post post, QEventLoop::ProcessEventsFlags flags);

    std::unique_ptr<PrinterThread> m_printerThread;
    InformationBox &m_box;
    Terminate m_terminate;
    bool m_printerGivenBack = false;
    bool m_shownBefore = false;
    bool m_printerStarted = false;
    bool m_clickRunning = false;
    // The button that had the focus when disabling it moved the focus on; null
    // when the focus stayed. The focus comes back to it after the click.
    QPointer<QWidget> m_focusBeforeClick;
    QPointer<QWidget> m_focusDuringClick;

    // Named as the controls are known throughout the program.
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *Combo1 = nullptr;
    QComboBox *Combo2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLineEdit *Text2 = nullptr;
};
