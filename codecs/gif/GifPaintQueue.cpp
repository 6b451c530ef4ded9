/*
 * Painter threads queue closures on a deque, and the owner thread runs them while it waits or
 * drains the queue. Call queues a request held on its own stack and blocks on the shared condition
 * variable until the request is done, or its caller is cancelled before the owner took it.
 * RunFront runs the front request with the lock released.
 */
#include "GifPaintQueue.h"

#include <algorithm>

namespace quorvix {

bool TGIFPaintQueue::Call(const std::function<void()>& fn, const bool& cancelled) {
    Request request;
    request.Fn = &fn;
    request.Cancelled = &cancelled;
    std::unique_lock lock(mutex_);
    if (cancelled) return false;
    pending_.push_back(&request);
    changed_.notify_all();
    // A cancelled request that was already taken must still wait for Done, because the owner holds
    // a pointer to this stack object.
    changed_.wait(lock, [&] { return request.Done || (cancelled && !request.Taken); });
    if (!request.Done) {
        // Not taken means it is still queued, so it must leave the deque before this frame
        // returns.
        pending_.erase(std::find(pending_.begin(), pending_.end(), &request));
        return false;
    }
    if (request.Error) std::rethrow_exception(request.Error);
    return request.Ran;
}

void TGIFPaintQueue::RunFront(std::unique_lock<std::mutex>& lock) {
    Request* request = pending_.front();
    pending_.pop_front();
    request->Taken = true;
    if (!*request->Cancelled) {
        lock.unlock();
        // Exchanging and restoring runner_ keeps InsideClosure true inside fn, also for nested
        // runs.
        const std::thread::id previous = runner_.exchange(std::this_thread::get_id());
        try {
            (*request->Fn)();
        } catch (...) {
            request->Error = std::current_exception();
        }
        runner_ = previous;
        lock.lock();
        request->Ran = true;
    }
    request->Done = true;
    changed_.notify_all();
}

void TGIFPaintQueue::WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done()) return;
        // Waits only when the queue is empty; each finished request notifies, so done() is checked
        // again after every closure.
        if (pending_.empty())
            changed_.wait(lock);
        else
            RunFront(lock);
    }
}

void TGIFPaintQueue::ProcessPending() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) RunFront(lock);
}

} // namespace quorvix
