/*
 * Keeps save states in a queue from oldest to newest: adding trims the front to the capacity,
 * restoring trims the back to the chosen point.
 */
#include "runtime/session/rewind_history.h"

#include <utility>

namespace corvex {

void RewindHistory::configure(uint32_t seconds, uint32_t interval_frames, uint64_t start_frame) {
    interval_ = interval_frames == 0 ? 1 : interval_frames;
    // Adding interval - 1 rounds the division up: 10 seconds at interval 7 gives (6 + 600) / 7 + 1
    // = 87 points.
    capacity_ = seconds == 0 ? 0 : ((interval_ - 1) + uint64_t{seconds} * 60) / interval_ + 1;
    reset(start_frame);
}

void RewindHistory::add(RewindPoint point) {
    points_.push_back(std::move(point));
    while (points_.size() > capacity_) points_.pop_front();
}

const RewindPoint* RewindHistory::step_target(uint64_t frame) const {
    const uint64_t target = frame < kStepFrames ? 0 : frame - kStepFrames;
    // Searching from the newest end makes the first match the closest one: at frame 100 it must be
    // at most 40.
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
        if (it->frame <= target) return &*it;
    }
    return nullptr;
}

void RewindHistory::restored(const RewindPoint* point) {
    while (!points_.empty() && &points_.back() != point) points_.pop_back();
    if (!points_.empty()) captured_at(points_.back().frame);
}

void RewindHistory::reset(uint64_t frame) {
    points_.clear();
    next_capture_frame_ = frame;
}

}  // namespace corvex
