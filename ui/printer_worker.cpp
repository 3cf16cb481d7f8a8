#include "printer_worker.h"

#include "information_box.h"
#include "printer_start.h"

#include <utility>

namespace {

// Shows a box on another thread and waits until it is closed, so that the
// calling thread goes on only after the user has seen it.
class BoxOnThreadOf : public InformationBox
{
public:
    BoxOnThreadOf(QObject &owner, InformationBox &box) : m_owner(owner), m_box(box) {}

    void show(const QString &title, const QString &text) override
    {
        if (QThread::currentThread() == m_owner.thread()) {
            m_box.show(title, text);
            return;
        }
        QMetaObject::invokeMethod(
            &m_owner, [this, &title, &text] { m_box.show(title, text); },
            Qt::BlockingQueuedConnection);
    }

private:
    QObject &m_owner;
    InformationBox &m_box;
};

} // namespace

PrinterWorker::PrinterWorker(PrinterControl &printer) : m_printer(printer), m_clicks(printer) {}

void PrinterWorker::startPrinter(InformationBox &box)
{
    StartPrinter(m_clicks, box);
    emit printerStarted();
}

void PrinterWorker::viewCounters(const QString &combo1Text, const QString &combo2Text)
{
    emit countersViewed(::viewCounters(m_clicks, combo1Text, combo2Text));
}

void PrinterWorker::resetCounters()
{
    emit clickFinished(::resetCounters(m_clicks));
}

void PrinterWorker::printCounterReport()
{
    emit clickFinished(::printCounterReport(m_clicks));
}

// Past the stop requested for the clicks, so it reaches the printer itself.
void PrinterWorker::stopPrinter()
{
    if (!m_stopped) {
        m_stopped = true;
        StopPrinter(m_printer);
    }
    emit printerStopped();
}

PrinterThread::PrinterThread(PrinterControl &printer)
    : m_worker(std::make_unique<PrinterWorker>(printer))
{
    m_thread.setObjectName(QStringLiteral("printer"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

PrinterThread::~PrinterThread()
{
    m_worker->requestStop();
    PrinterWorker *worker = m_worker.get();
    // Posted after every earlier request, so the thread ends once they are done.
    QMetaObject::invokeMethod(worker, [worker] {
        worker->stopPrinter();
        QThread::currentThread()->quit();
    });
    m_thread.wait();
}

template<typename Work> void PrinterThread::post(Work work)
{
    QMetaObject::invokeMethod(m_worker.get(), std::move(work), Qt::QueuedConnection);
}

void PrinterThread::startPrinter(InformationBox &box)
{
    m_startUpBox = std::make_unique<BoxOnThreadOf>(m_windowThread, box);
    post([worker = m_worker.get(), startUpBox = m_startUpBox.get()] {
        worker->startPrinter(*startUpBox);
    });
}

void PrinterThread::viewCounters(const QString &combo1Text, const QString &combo2Text)
{
    post([worker = m_worker.get(), combo1Text, combo2Text] {
        worker->viewCounters(combo1Text, combo2Text);
    });
}

void PrinterThread::resetCounters()
{
    post([worker = m_worker.get()] { worker->resetCounters(); });
}

void PrinterThread::printCounterReport()
{
    post([worker = m_worker.get()] { worker->printCounterReport(); });
}

void PrinterThread::stopPrinter()
{
    m_worker->requestStop();
    post([worker = m_worker.get()] { worker->stopPrinter(); });
}
