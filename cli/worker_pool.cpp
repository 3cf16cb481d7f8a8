#include "worker_pool.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The workers are QThreads, so that Qt's I/O classes a job makes (the serial
// port's notifiers) have the event dispatcher they need. Every hand-over
// between the threads still goes through a standard mutex, which
// ThreadSanitizer can follow where Qt's own (futexes in an uninstrumented
// library) look like races: a worker's last touch of what it shares is under
// the lock, before it says it has ended.
//
// A job's calls are shallow, so a worker's stack is a small one: a thousand
// workers then reserve half a gigabyte of address space, not eight. Where
// the system refuses a thread (a user's process limit), the workers that
// did start take every job, or the calling thread itself when none did.
namespace {

constexpr uint kWorkerStackBytes = 512 * 1024;

} // namespace

void runOnWorkers(int count, int workers, const std::function<void(int index)> &job,
                  const std::function<void(int done)> &progress)
{
    if (count <= 0)
        return;
    std::mutex mutex;
    std::condition_variable jobEnded;
    int next = 0;
    int done = 0;
    int ended = 0; // workers that took their last look at the queue

    const auto work = [&] {
        for (;;) {
            int index;
            {
                const std::lock_guard lock(mutex);
                if (next == count) {
                    ++ended;
                    jobEnded.notify_one();
                    return;
                }
                index = next++;
            }
            job(index);
            {
                const std::lock_guard lock(mutex);
                ++done;
                jobEnded.notify_one();
            }
        }
    };

    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < std::clamp(workers, 1, count); ++i) {
        std::unique_ptr<QThread> thread(QThread::create(work));
        thread->setStackSize(kWorkerStackBytes);
        thread->start();
        if (!thread->isRunning() && !thread->isFinished())
            break; // refused: QThread has said why on stderr
        threads.push_back(std::move(thread));
    }
    if (threads.empty())
        work(); // every job on the calling thread, progress told at the end
    const int threadCount = std::max(1, int(threads.size()));
    {
        std::unique_lock lock(mutex);
        int reported = 0;
        while (reported < count) {
            jobEnded.wait(lock, [&] { return done > reported; });
            reported = done;
            if (progress) {
                lock.unlock();
                progress(reported);
                lock.lock();
            }
        }
        jobEnded.wait(lock, [&] { return ended == threadCount; });
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
}
