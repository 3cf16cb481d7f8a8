#include "worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// Standard threads and a standard mutex: their hand-overs are what
// ThreadSanitizer can follow, where Qt's own (futexes in an uninstrumented
// library) look like races. Qt adopts each thread when a job makes a QObject.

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

    std::vector<std::thread> threads;
    const int threadCount = std::clamp(workers, 1, count);
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(work);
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
    for (std::thread &thread : threads)
        thread.join();
}
