#pragma once

// Odomira's one window. It takes the printer at load and gives it back at
// unload or on "Close"; in between each click hands the window's texts to an
// operation in counters/ and puts what comes back into the controls, with a
// "Printer Error" box when the click's printer calls failed. The handlers
// only wire: what a click does is decided in printer/ and counters/.

#include <QMainWindow>

#include <functional>
#include <optional>

class InformationBox;
class PrinterControl;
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
    // window can first be shown.
    Form2(PrinterControl &printer, InformationBox &box, Terminate terminate,
          QWidget *parent = nullptr);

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
    void showPrinterError(const std::optional<QString> &message);

    PrinterControl &m_printer;
    InformationBox &m_box;
    Terminate m_terminate;
    bool m_printerGivenBack = false;
    bool m_shownBefore = false;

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
