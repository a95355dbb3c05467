/*
 * Passes one request at a time from a waiting thread to the thread that serves it. A single mutex
 * guards the pending pointer, the stop flag and the request's result fields, and one condition
 * variable signals both completion and shutdown. The request is borrowed, not copied, so its
 * submitter stays blocked while it is queued.
 */
#include "runtime/session/observe_handoff.h"

#include <algorithm>

namespace corvex {

namespace {

bool refuse(std::string* error, const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
}

}  // namespace

bool ObserveHandoff::submit(ObserveRequest& request, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return refuse(error, "shutting down");
    if (pending_ != nullptr) return refuse(error, "another request pending");
    request.done = false;
    request.ok = false;
    pending_ = &request;
    changed_.wait(lock, [&] { return request.done || stopping_; });
    // Tests completion and not the stop flag, so a request served just before shutdown still
    // returns its own result.
    if (!request.done) {
        // The request dies with the caller's frame, so the pointer must be dropped before
        // returning.
        pending_ = nullptr;
        return refuse(error, "shutting down");
    }
    if (!request.ok && error != nullptr) *error = request.error;
    return request.ok;
}

bool ObserveHandoff::serve_pending(std::initializer_list<ObserveKind> kinds,
                                   const std::function<void(ObserveRequest&)>& serve) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ == nullptr || pending_->done) return false;
    // A request of another kind stays queued for a later call that accepts it.
    if (std::find(kinds.begin(), kinds.end(), pending_->kind) == kinds.end()) return false;
    // The mutex is held here and is not recursive, so the callback must not call back into this
    // object.
    serve(*pending_);
    pending_->done = true;
    pending_ = nullptr;
    changed_.notify_all();
    return true;
}

bool ObserveHandoff::has_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_ != nullptr;
}

void ObserveHandoff::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

}  // namespace corvex
