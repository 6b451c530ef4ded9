// Hands work from painter threads to the thread that owns an image: all painting on bitmaps
// happens there, while that thread waits in a draw or a stop (or asks for pending work).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvix {

class TGIFPaintQueue {
public:
    // Painter side: has fn run by the owner thread and waits for it. Answers false, without
    // running fn, once *cancelled is true (read under the queue's lock) before the owner took
    // it. An exception of fn is raised again here.
    bool Call(const std::function<void()>& fn, const bool& cancelled);

    // Owner side: runs the closures that arrive until done() holds. done() is evaluated under
    // the queue's lock; closures of cancelled callers are dropped, not run.
    void WaitUntil(const std::function<bool()>& done);
    // Owner side: runs what is pending now, without waiting.
    void ProcessPending();

    // Waits on the painter side until pred() holds or the time has passed; false on timeout.
    template <class Rep, class Period, class Pred>
    bool WaitFor(const std::chrono::duration<Rep, Period>& time, Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, time, pred);
    }
    template <class Pred>
    void Wait(Pred pred) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, pred);
    }
    // Reads shared state under the queue's lock.
    template <class F>
    auto Read(F&& read) {
        std::lock_guard lock(mutex_);
        return read();
    }
    // Changes shared state under the queue's lock and wakes every waiter.
    template <class F>
    void Update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // True while the calling thread is running one of the queue's closures.
    bool InsideClosure() const { return runner_ == std::this_thread::get_id(); }

private:
    struct Request {
        const std::function<void()>* Fn = nullptr;
        const bool* Cancelled = nullptr;
        bool Taken = false;
        bool Done = false;
        bool Ran = false;
        std::exception_ptr Error;
    };
    // Runs the first pending request; the lock is released meanwhile.
    void RunFront(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request*> pending_;
    std::atomic<std::thread::id> runner_{};
};

} // namespace quorvix
