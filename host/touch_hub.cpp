// The touch hub (host/touch_hub.h); its reports are in host/touch_reports.cpp.
#include "host/touch_hub.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/steady_clock.h"

namespace corvex {

// Milliseconds since the first call, which fixes the zero point. The 32-bit result wraps after
// about 49.7 days.
uint32_t touch_clock_ms() {
    static const int64_t t0 = platform::steady_now_ns();
    return static_cast<uint32_t>(static_cast<uint64_t>(platform::steady_now_ns() - t0) / 1000000u);
}

TouchHub& TouchHub::instance() {
    static TouchHub hub;
    return hub;
}

// The rings get their full size here because later writes index them directly. The recognizer also
// gets usable scale factors before any presentation is known.
TouchHub::TouchHub()
    : event_ring_(kEventRing), gesture_ring_(kGestureRing), synth_ring_(kSynthRing) {
    update_config_locked();
}

// Derives the recognizer's scales from the presentation; callers other than the constructor hold
// the mutex. A layout 960 wide showing a view of 240 gives 0.25 view pixels per drawable pixel,
// the same as the fallback for an empty layout. The floor of 0.5 keeps the density above zero.
void TouchHub::update_config_locked() {
    GestureConfig& c = recognizer_.config;
    c.px_per_mm = presentation_.px_per_mm > 0.5f ? presentation_.px_per_mm : 0.5f;
    c.view_per_drawable = presentation_.layout_w > 0
                              ? static_cast<float>(presentation_.view_w) / static_cast<float>(presentation_.layout_w)
                              : 0.25f;
}

void TouchHub::submit(TouchEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    submit_locked(event);
}

// Needs the mutex held. Records the event in the ring for reports and in the pending list for the
// next drain, then lets the recognizer turn it into gestures.
void TouchHub::submit_locked(TouchEvent event) {
    event.seq = next_event_seq_++;
    // Sequence numbers start at 1, so event 1 goes to slot 0. The drain finds the event again with
    // the same formula.
    event_ring_[(event.seq - 1) % kEventRing] = event;
    ++events_total_;
    pending_events_.push_back(event);
    // Without drains the list would grow without end; the oldest event gives way.
    if (pending_events_.size() > kEventRing) pending_events_.pop_front();
    std::vector<Gesture> gestures;
    recognizer_.on_event(event, gestures);
    push_gestures_locked(gestures);
}

// Needs the mutex held. Numbers the gestures, stores them like events and copies some of them for
// the host.
void TouchHub::push_gestures_locked(std::vector<Gesture>& gestures) {
    for (Gesture& g : gestures) {
        g.seq = next_gesture_seq_++;
        gesture_ring_[(g.seq - 1) % kGestureRing] = g;
        ++gestures_total_;
        pending_gestures_.push_back(g);
        // A three-finger tap goes to the host whatever the claims say, a long press or back only
        // while its claim bit is clear. Claimed or not, the gesture also stays pending for the
        // next drain.
        const bool for_host = g.kind == GestureKind::ThreeFingerTap ||
                              (g.kind == GestureKind::LongPress && (claims_ & kClaimLongPress) == 0) ||
                              (g.kind == GestureKind::Back && (claims_ & kClaimBack) == 0);
        if (for_host) host_actions_.push_back(g);
    }
    while (pending_gestures_.size() > kGestureRing) pending_gestures_.pop_front();
    while (host_actions_.size() > kHostActionCap) host_actions_.pop_front();
}

void TouchHub::submit_gesture(Gesture gesture) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gesture> one{gesture};
    push_gestures_locked(one);
}

void TouchHub::advance(uint32_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A running script has its own clock, and feeding the recognizer real time in between would
    // upset the script's press durations. With several fingers down time is not advanced either,
    // as in drain.
    if (script_running_ || recognizer_.multi_touch()) return;
    std::vector<Gesture> gestures;
    recognizer_.advance(now_ms, gestures);
    push_gestures_locked(gestures);
}

// Ends the pointers in the recognizer and passes on whatever gestures result. Steps still waiting
// in script_ are kept and fire in later drains.
void TouchHub::cancel_all(uint32_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gesture> gestures;
    recognizer_.cancel_all(now_ms, gestures);
    push_gestures_locked(gestures);
}

// Uses the _locked conversions because the mutex is already held and std::mutex cannot be locked
// twice by the same thread.
TouchEvent TouchHub::script_event_locked(const TouchScriptStep& step, uint32_t clock_ms) const {
    TouchEvent e;
    e.t_ms = clock_ms;
    e.pointer = step.pointer;
    e.phase = step.phase;
    e.source = TouchSource::Tcp;
    if (step.drawable) {
        e.dx = step.x;
        e.dy = step.y;
        e.in_view = drawable_to_view_locked(step.x, step.y, &e.vx, &e.vy);
    } else {
        e.vx = step.x;
        e.vy = step.y;
        view_to_drawable_locked(step.x, step.y, &e.dx, &e.dy);
        e.in_view = step.x >= 0.0f && step.y >= 0.0f && step.x < static_cast<float>(presentation_.view_w) &&
                    step.y < static_cast<float>(presentation_.view_h);
    }
    return e;
}

// One call per frame hands over everything since the last one. The order matters: due script steps
// come first, then the recognizer's clock, then the frame stamps, so that events and gestures made
// during this call are stamped and returned with it.
TouchDrainResult TouchHub::drain(uint64_t frame, uint32_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t clock = now_ms;
    if (!script_.empty()) {
        // A state load or rewind can put the frame counter below the script's start; the script then
        // restarts its count here instead of firing every step at once.
        if (script_clock_started_ && frame < script_start_frame_) {
            // Starting again from the script's last clock keeps its time from running backwards
            // along with the frame counter.
            script_start_frame_ = frame;
            script_base_ms_ = script_clock_ms_;
        }
        if (!script_clock_started_) {
            script_clock_started_ = true;
            script_start_frame_ = frame;
            // A script that replaces one still running continues from that one's clock, so the
            // recognizer sees no jump back to real time.
            script_base_ms_ = script_running_ ? script_clock_ms_ : now_ms;
            script_running_ = true;
        }
        // Cannot wrap below zero: the restart above has already handled a smaller frame. On the
        // starting drain it is 0, so steps for frame 0 fire at once.
        const uint64_t elapsed = frame - script_start_frame_;
        // Computed from the total elapsed frames instead of adding a rounded step each time, so
        // rounding errors do not pile up.
        clock = script_base_ms_ + static_cast<uint32_t>(std::llround(static_cast<double>(elapsed) * kFrameMs));
        script_clock_ms_ = clock;
        // When frames were skipped, all steps that have become due fire in this call with the same
        // time.
        while (!script_.empty() && script_.front().frame <= elapsed) {
            // A copy, because the pop below destroys the front element.
            const TouchScriptStep step = script_.front();
            script_.pop_front();
            submit_locked(script_event_locked(step, clock));
        }
    } else if (script_running_) {
        // After the last step the script clock goes on by 17 ms per drain, so a press that is
        // still held can grow into a long press. Real time returns once no pointer is active; a
        // script that leaves a pointer down therefore keeps its clock until that pointer ends.
        clock = script_clock_ms_ + 17;
        script_clock_ms_ = clock;
        if (recognizer_.active_count() == 0) script_running_ = false;
    }

    if (!recognizer_.multi_touch()) {
        std::vector<Gesture> gestures;
        recognizer_.advance(clock, gestures);
        push_gestures_locked(gestures);
    }

    for (TouchEvent& e : pending_events_) {
        e.frame = frame;
        TouchEvent& kept = event_ring_[(e.seq - 1) % kEventRing];
        // The slot may have been reused by a newer event since, and the sequence number tells;
        // without the check that event would get the wrong frame.
        if (kept.seq == e.seq) kept.frame = frame;
    }
    for (Gesture& g : pending_gestures_) {
        g.frame = frame;
        Gesture& kept = gesture_ring_[(g.seq - 1) % kGestureRing];
        if (kept.seq == g.seq) kept.frame = frame;
    }

    TouchDrainResult result;
    result.events.assign(std::make_move_iterator(pending_events_.begin()),
                         std::make_move_iterator(pending_events_.end()));
    result.gestures.assign(std::make_move_iterator(pending_gestures_.begin()),
                           std::make_move_iterator(pending_gestures_.end()));
    // Moving the elements out does not empty the lists, so they are cleared, or the next drain
    // would return them again.
    pending_events_.clear();
    pending_gestures_.clear();
    // Taken after the recognizer has advanced, so the points agree with the gestures returned
    // beside them.
    recognizer_.snapshot(result.points);
    result.clock_ms = clock;
    return result;
}

void TouchHub::queue_script(std::vector<TouchScriptStep> steps) {
    // The drain looks only at the front step, so the list must be in frame order. The stable sort
    // keeps steps of one frame as given: a down listed before an up stays before it. The steps
    // belong to the caller, so no lock is needed yet.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.frame < b.frame; });
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(steps.begin(), steps.end());
    // The next drain sets the start frame. script_running_ is left alone, so that the drain can
    // tell whether to continue an earlier script's clock.
    script_clock_started_ = false;
}

bool TouchHub::script_active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays true after the last step for as long as the script's clock is still in use.
    return !script_.empty() || script_running_;
}

void TouchHub::record_key_synth(const KeySynthSample& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The total counts every sample since the last reset and doubles as the write position, so old
    // samples are overwritten once the ring is full.
    synth_ring_[synth_total_ % kSynthRing] = sample;
    ++synth_total_;
}

// Copies and clears under one lock, so an action is handed out once and none added meanwhile is
// lost.
std::vector<Gesture> TouchHub::take_host_actions() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gesture> out(host_actions_.begin(), host_actions_.end());
    host_actions_.clear();
    return out;
}

void TouchHub::set_presentation(const TouchPresentation& presentation) {
    std::lock_guard<std::mutex> lock(mutex_);
    presentation_ = presentation;
    // The scales depend on the presentation and must follow it under the same lock.
    update_config_locked();
}

TouchPresentation TouchHub::presentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presentation_;
}

bool TouchHub::drawable_to_view_locked(float x, float y, float* vx, float* vy) const {
    const TouchPresentation& p = presentation_;
    float ox = 0.0f, oy = 0.0f;
    bool inside = false;
    // With an empty layout or view there is nothing to divide by: the result is (0, 0) and counts
    // as outside.
    if (p.layout_w > 0 && p.layout_h > 0 && p.view_w > 0 && p.view_h > 0) {
        // With the layout at x = 40, 960 wide, and a view of 240, drawable x = 520 gives (520 -
        // 40) * 240 / 960 = 120. A point outside is converted as well, and may come out negative.
        ox = (x - static_cast<float>(p.layout_x)) * static_cast<float>(p.view_w) / static_cast<float>(p.layout_w);
        oy = (y - static_cast<float>(p.layout_y)) * static_cast<float>(p.view_h) / static_cast<float>(p.layout_h);
        inside = ox >= 0.0f && oy >= 0.0f && ox < static_cast<float>(p.view_w) && oy < static_cast<float>(p.view_h);
    }
    if (vx != nullptr) *vx = ox;
    if (vy != nullptr) *vy = oy;
    return inside;
}

// The inverse of the conversion above: view x = 120 gives 960 * 120 / 240 + 40 = 520. It does not
// report whether the point lies in the view.
void TouchHub::view_to_drawable_locked(float vx, float vy, float* x, float* y) const {
    const TouchPresentation& p = presentation_;
    float ox = 0.0f, oy = 0.0f;
    if (p.layout_w > 0 && p.layout_h > 0 && p.view_w > 0 && p.view_h > 0) {
        ox = static_cast<float>(p.layout_w) * vx / static_cast<float>(p.view_w) + static_cast<float>(p.layout_x);
        oy = static_cast<float>(p.layout_h) * vy / static_cast<float>(p.view_h) + static_cast<float>(p.layout_y);
    }
    if (x != nullptr) *x = ox;
    if (y != nullptr) *y = oy;
}

bool TouchHub::drawable_to_view(float x, float y, float* vx, float* vy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drawable_to_view_locked(x, y, vx, vy);
}

void TouchHub::view_to_drawable(float vx, float vy, float* x, float* y) const {
    std::lock_guard<std::mutex> lock(mutex_);
    view_to_drawable_locked(vx, vy, x, y);
}

// Takes effect for gestures pushed from now on; those already waiting for the host stay there.
void TouchHub::set_claims(uint32_t claims) {
    std::lock_guard<std::mutex> lock(mutex_);
    claims_ = claims;
}

uint32_t TouchHub::claims() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_;
}

void TouchHub::set_timing(uint32_t tap_ms, uint32_t long_press_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    recognizer_.config.tap_ms = tap_ms;
    recognizer_.config.long_press_ms = long_press_ms;
    update_config_locked();
}

GestureConfig TouchHub::gesture_config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recognizer_.config;
}

std::vector<TouchPointSnapshot> TouchHub::points() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchPointSnapshot> out;
    recognizer_.snapshot(out);
    return out;
}

// Brings counters, rings, queues, script state and claims back to their start. The presentation is
// not reset.
void TouchHub::reset_for_tests() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gesture> discarded;
    // Done first and into a throwaway list, so that gestures from the cancelled pointers do not
    // reach the cleared queues.
    recognizer_.cancel_all(0, discarded);
    synth_total_ = events_total_ = gestures_total_ = 0;
    next_event_seq_ = next_gesture_seq_ = 1;
    std::fill(event_ring_.begin(), event_ring_.end(), TouchEvent{});
    std::fill(gesture_ring_.begin(), gesture_ring_.end(), Gesture{});
    std::fill(synth_ring_.begin(), synth_ring_.end(), KeySynthSample{});
    pending_events_.clear();
    pending_gestures_.clear();
    host_actions_.clear();
    script_.clear();
    script_clock_started_ = false;
    script_running_ = false;
    script_start_frame_ = 0;
    script_base_ms_ = 0;
    script_clock_ms_ = 0;
    claims_ = 0;
}

}  // namespace corvex
