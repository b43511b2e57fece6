#pragma once
// Work that a command hands off the listener thread (file work that may take
// seconds on slow flash): one thread of its own runs the jobs one after the
// other, in the order they were posted. The thread starts with the first job
// and ends when the queue is stopped, after every job posted has run.

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class AsideQueue {
  public:
    using Job = std::function<void()>;

    AsideQueue() = default;
    ~AsideQueue();
    AsideQueue(const AsideQueue &) = delete;
    AsideQueue &operator=(const AsideQueue &) = delete;

    // Queues job behind the others. When no thread can be had for it, it
    // runs at once on the calling thread: slower for the others, never lost.
    void post(Job job);
    // Runs what is queued to its end and joins the thread; later posts start
    // it again.
    void stop();

  private:
    static void *threadStart(void *self);
    void run();

    std::mutex mLock;
    std::condition_variable mPosted;
    std::deque<Job> mJobs;   // under mLock
    bool mStopping = false;  // under mLock
    bool mRunning = false;   // under mLock: the thread exists
    pthread_t mThread{};
};
