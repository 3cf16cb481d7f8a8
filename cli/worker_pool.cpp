#include "worker_pool.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

// Workers are QThreads, so that the sockets made in a job have an event
// dispatcher; the hand-over of work and results goes through a standard
// mutex, which ThreadSanitizer can follow into Qt's uninstrumented code.

void runOnWorkers(int count, int workers, const std::function<void(int index)> &job,
                  const std::function<void(int done)> &progress)
{
    if (count <= 0)
        return;
    std::mutex mutex;
    std::condition_variable jobEnded;
    int next = 0;
    int done = 0;

    const auto work = [&] {
        for (;;) {
            int index;
            {
                const std::lock_guard lock(mutex);
                if (next == count)
                    return;
                index = next++;
            }
            job(index);
            {
                const std::lock_guard lock(mutex);
                ++done;
            }
            jobEnded.notify_one();
        }
    };

    std::vector<std::unique_ptr<QThread>> threads;
    const int threadCount = std::clamp(workers, 1, count);
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create(work));
        threads.back()->start();
    }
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
    }
    for (const auto &thread : threads)
        thread->wait();
}
