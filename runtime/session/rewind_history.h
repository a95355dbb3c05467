#pragma once
// Rewind's memory: whole save-state containers of the machine taken every few frames, oldest first,
// and the arithmetic around them (how many to keep, when the next one is due, which one a rewind
// restores). The host-service step captures and restores them; nothing here touches the machine.

#include <cstdint>
#include <deque>
#include <vector>

namespace corvex {

struct RewindPoint {
    uint64_t frame = 0;          // the picture unit's frame counter at capture
    std::vector<uint8_t> bytes;  // a whole "GBAS" container
};

class RewindHistory {
  public:
    // How far back a rewind step goes, in frames.
    static constexpr uint64_t kStepFrames = 60;

    // `interval_frames` 0 counts as 1. Keeps enough points to cover `seconds` at 60 frames a second
    // plus the newest: ((interval - 1) + seconds x 60) / interval + 1, or none when `seconds` is 0
    // (rewind off). Empties the history; the first capture is due at `start_frame`.
    void configure(uint32_t seconds, uint32_t interval_frames, uint64_t start_frame);

    uint64_t capacity() const { return capacity_; }
    uint64_t interval() const { return interval_; }
    const std::deque<RewindPoint>& points() const { return points_; }

    // A capture is due at `frame`: rewind is on and the frame reached the next capture frame.
    bool capture_due(uint64_t frame) const { return capacity_ != 0 && frame >= next_capture_frame_; }
    // The next capture becomes due one interval after `frame` (whether this one succeeded or not).
    void captured_at(uint64_t frame) { next_capture_frame_ = frame + interval_; }
    // Appends at the back and drops the oldest points beyond the capacity.
    void add(RewindPoint point);

    // The newest point whose frame is at most `frame` - kStepFrames (0 when `frame` is smaller), or
    // null when none is that old.
    const RewindPoint* step_target(uint64_t frame) const;
    // After `point` (one of ours) was restored at its frame: every newer point goes, and the next
    // capture is due one interval later.
    void restored(const RewindPoint* point);

    // After any other state load at `frame`: everything goes, and a capture is due at once.
    void reset(uint64_t frame);

  private:
    std::deque<RewindPoint> points_;
    uint64_t capacity_ = 0;
    uint64_t interval_ = 1;
    uint64_t next_capture_frame_ = 0;
};

}  // namespace corvex
