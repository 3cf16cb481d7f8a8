#pragma once

// The printer's own thread. Every printer call of the program runs on it, so
// the window's thread never waits for a printer: the window posts a request
// and returns, the worker runs the printer/ and counters/ functions unchanged
// and sends what they return back by signal, as values. The worker uses the
// printer for the program's whole life, from the start-up to the stop.

#include "counter_operations.h"
#include "stoppable_printer.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <optional>

class InformationBox;
class PrinterControl;

// Lives on the printer thread; its functions are called only there, and its
// signals are sent from there.
class PrinterWorker : public QObject
{
    Q_OBJECT

public:
    // startUpBox is called on the printer thread, once for each failed Open
    // or Claim, and returns once the user has closed the box.
    PrinterWorker(PrinterControl &printer, InformationBox &startUpBox);

    // Any thread: the operation under way issues no further printer call.
    void requestStop() { m_clicks.requestStop(); }

    void startPrinter();
    void viewCounters(const QString &combo1Text, const QString &combo2Text);
    void resetCounters();
    void printCounterReport();
    // Gives the printer back; only the first call does.
    void stopPrinter();

signals:
    void printerStarted();
    void countersViewed(const ViewResult &shown);
    // After a reset or a report; set when a "Printer Error" box is due.
    void clickFinished(const std::optional<QString> &errorMessage);
    void printerStopped();

private:
    PrinterControl &m_printer;
    InformationBox &m_startUpBox;
    StoppablePrinter m_clicks; // what the start-up and the clicks call
    bool m_stopped = false;
};

// The window's end of the printer thread, living on the window's thread:
// starts the thread with the worker on it, posts the window's requests to it
// and passes the worker's results on as signals of its own. Its destructor
// gives the printer back unless that was done already, and joins the thread.
class PrinterThread : public QObject
{
    Q_OBJECT

public:
    // The start-up's boxes are shown by `box` on this thread, the printer
    // thread waiting for each to close, so the next call still comes only
    // after the box. This thread must take events until printerStarted().
    PrinterThread(PrinterControl &printer, InformationBox &box);
    ~PrinterThread() override;

    void startPrinter();
    void viewCounters(const QString &combo1Text, const QString &combo2Text);
    void resetCounters();
    void printCounterReport();
    // The click under way stops after its call in flight; then the printer
    // is given back and printerStopped() follows.
    void stopPrinter();

signals:
    void printerStarted();
    void countersViewed(const ViewResult &shown);
    void clickFinished(const std::optional<QString> &errorMessage);
    void printerStopped();

private:
    template<typename Work> void post(Work work);
    void passOnResults();

    std::unique_ptr<InformationBox> m_startUpBox;
    std::unique_ptr<PrinterWorker> m_worker;
    QThread m_thread;
};
