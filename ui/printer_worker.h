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

// Lives on the printer thread; its functions are called only there.
class PrinterWorker : public QObject
{
    Q_OBJECT

public:
    explicit PrinterWorker(PrinterControl &printer);

    // Any thread: the operation under way issues no further printer call.
    void requestStop() { m_clicks.requestStop(); }

    // The box is called on this thread, once for each failed Open or Claim.
    void startPrinter(InformationBox &box);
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
    StoppablePrinter m_clicks; // what the start-up and the clicks call
    bool m_stopped = false;
};

// The window's end of the printer thread: starts the thread with the worker
// on it and posts the window's requests to it. Its destructor gives the
// printer back unless that was done already, and joins the thread.
class PrinterThread
{
public:
    explicit PrinterThread(PrinterControl &printer);
    ~PrinterThread();
    PrinterThread(const PrinterThread &) = delete;
    PrinterThread &operator=(const PrinterThread &) = delete;

    // For connecting to its signals, which arrive on the window's thread.
    const PrinterWorker &worker() const { return *m_worker; }

    // The start-up's boxes are shown by `box` on this (the window's) thread,
    // the printer thread waiting for each to close: the next call comes
    // only after the box, as without a thread. This thread must take events
    // until printerStarted().
    void startPrinter(InformationBox &box);
    void viewCounters(const QString &combo1Text, const QString &combo2Text);
    void resetCounters();
    void printCounterReport();
    // The click under way stops after the call in flight; then the printer is
    // given back and printerStopped() follows.
    void stopPrinter();

private:
    template<typename Work> void post(Work work);

    QObject m_windowThread; // where the start-up's boxes are shown
    std::unique_ptr<InformationBox> m_startUpBox;
    std::unique_ptr<PrinterWorker> m_worker;
    QThread m_thread;
};
