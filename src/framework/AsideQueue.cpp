/*
 * Jobs pass from post to one worker thread through a deque under mLock; stop raises a flag that
 * run obeys only once the deque is empty.
 */
#include "framework/AsideQueue.h"

#include <utility>

AsideQueue::~AsideQueue() {
    stop();
}

void AsideQueue::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRunning && pthread_create(&mThread, nullptr, threadStart, this) == 0) mRunning = true;
        if (mRunning) {
            mJobs.push_back(std::move(job));
            mPosted.notify_one();
            return;
        }
    }
    // Reached only when pthread_create failed; mLock is released by now, so the job may itself
    // post.
    job();
}

void AsideQueue::stop() {
    pthread_t thread;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRunning) return;
        mStopping = true;
        mPosted.notify_one();
        thread = mThread;
    }
    // Joined without mLock, which run needs to drain the queue and return.
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
    mStopping = false;
}

void *AsideQueue::threadStart(void *self) {
    static_cast<AsideQueue *>(self)->run();
    return nullptr;
}

void AsideQueue::run() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        mPosted.wait(lock, [this] { return mStopping || !mJobs.empty(); });
        if (mJobs.empty()) return;  // stopping, and everything posted has run
        Job job = std::move(mJobs.front());
        mJobs.pop_front();
        // Unlocked so that others, or the job itself, can post while it runs.
        lock.unlock();
        job();
        lock.lock();
    }
}
