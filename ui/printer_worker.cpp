#include "printer_worker.h"

#include "information_box.h"
#include "printer_start.h"

#include <condition_variable>
#include <mutex>
#include <utility>

// Qt's event queue runs a call posted to another thread after everything the
// poster did before, but it orders them with Qt's own locks, which
// ThreadSanitizer cannot see in a Qt built without it. Taking one lock of ours
// on both sides of every hand-over shows it the same order, so that it checks
// everything else in earnest. Nobody holds the lock while waiting.

namespace {

std::mutex g_handOverLock;

// On the receiving side, before the first look at anything handed over.
void takeOver()
{
    const std::lock_guard lock(g_handOverLock);
}

template<typename Work> void handOver(QObject &receiver, Work work)
{
    const std::lock_guard lock(g_handOverLock);
    QMetaObject::invokeMethod(
        &receiver,
        [work = std::move(work)]() mutable {
            takeOver();
            work();
        },
        Qt::QueuedConnection);
}

// Shows a box on the thread of `owner` and waits until it is closed, so that
// the calling thread goes on only after the user has seen it.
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
        std::mutex mutex;
        std::condition_variable closed;
        bool done = false;
        handOver(m_owner, [&] {
            m_box.show(title, text);
            const std::lock_guard lock(mutex);
            done = true;
            closed.notify_one();
        });
        std::unique_lock lock(mutex);
        closed.wait(lock, [&done] { return done; });
    }

private:
    QObject &m_owner;
    InformationBox &m_box;
};

} // namespace

PrinterWorker::PrinterWorker(PrinterControl &printer, InformationBox &startUpBox)
    : m_printer(printer), m_startUpBox(startUpBox), m_clicks(printer)
{}

void PrinterWorker::startPrinter()
{
    StartPrinter(m_clicks, m_startUpBox);
    const std::lock_guard handingOver(g_handOverLock);
    emit printerStarted();
}

void PrinterWorker::viewCounters(const QString &combo1Text, const QString &combo2Text)
{
    const ViewResult shown = ::viewCounters(m_clicks, combo1Text, combo2Text);
    const std::lock_guard handingOver(g_handOverLock);
    emit countersViewed(shown);
}

void PrinterWorker::resetCounters()
{
    const std::optional<QString> errorMessage = ::resetCounters(m_clicks);
    const std::lock_guard handingOver(g_handOverLock);
    emit clickFinished(errorMessage);
}

void PrinterWorker::printCounterReport()
{
    const std::optional<QString> errorMessage = ::printCounterReport(m_clicks);
    const std::lock_guard handingOver(g_handOverLock);
    emit clickFinished(errorMessage);
}

// Past the stop requested for the clicks, so it reaches the printer itself.
void PrinterWorker::stopPrinter()
{
    if (!m_stopped) {
        m_stopped = true;
        StopPrinter(m_printer);
    }
    const std::lock_guard handingOver(g_handOverLock);
    emit printerStopped();
}

PrinterThread::PrinterThread(PrinterControl &printer, InformationBox &box)
    : m_startUpBox(std::make_unique<BoxOnThreadOf>(*this, box)),
      m_worker(std::make_unique<PrinterWorker>(printer, *m_startUpBox))
{
    passOnResults();
    m_thread.setObjectName(QStringLiteral("printer"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

PrinterThread::~PrinterThread()
{
    m_worker->requestStop();
    // Posted after every earlier request, so the thread ends once they are done.
    post([worker = m_worker.get()] {
        worker->stopPrinter();
        QThread::currentThread()->quit();
    });
    m_thread.wait();
    takeOver(); // what the thread left behind is deleted here
}

// Made before the thread starts, and received here on the window's thread.
void PrinterThread::passOnResults()
{
    const PrinterWorker *worker = m_worker.get();
    connect(worker, &PrinterWorker::printerStarted, this, [this] {
        takeOver();
        emit printerStarted();
    });
    connect(worker, &PrinterWorker::countersViewed, this, [this](const ViewResult &shown) {
        takeOver();
        emit countersViewed(shown);
    });
    connect(worker, &PrinterWorker::clickFinished, this,
            [this](const std::optional<QString> &errorMessage) {
                takeOver();
                emit clickFinished(errorMessage);
            });
    connect(worker, &PrinterWorker::printerStopped, this, [this] {
        takeOver();
        emit printerStopped();
    });
}

template<typename Work> void PrinterThread::post(Work work)
{
    handOver(*m_worker, std::move(work));
}

void PrinterThread::startPrinter()
{
    post([worker = m_worker.get()] { worker->startPrinter(); });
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
