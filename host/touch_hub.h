#pragma once
// The one process-wide touch service. Every pointer event (the window's fingers and mouse, a debug
// tool's touch commands, a queued touch script) enters here, is numbered, kept in a ring and run
// through the gesture recognizer. Once per guest frame the session drains the hub and hands what
// arrived to the game's per-frame input callback. The window publishes its drawing geometry
// (`TouchPresentation`), from which the hub converts drawable pixels to guest view pixels and derives
// the recognizer's millimetre scale. Gestures the host acts on itself (three-finger tap; long press
// and back unless the game claims them) are set aside for the window's pump.
//
// Threads: the window's pump and the session's frame step (main thread, or the core thread under the
// TCP debugger) and the debug server's thread. Every public operation takes the one hub mutex for its
// whole duration and never calls out while holding it; the two `_locked` operations expect the caller
// to hold it. `touch_clock_ms` and `instance` need no lock.
//
// The reports (`status_json` ... `diagnostics_json`) are in host/touch_reports.cpp, the tool commands
// that use the rest in host/touch_commands.h.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/gesture_recognizer.h"

namespace corvex {

// Milliseconds of the steady clock since the first call (wraps after 2^32 ms): the time base of live
// events, of `advance` and of the drain. Any thread.
uint32_t touch_clock_ms();

// The window's drawing geometry.
struct TouchPresentation {
    int32_t drawable_w = 960, drawable_h = 640;
    int32_t layout_x = 0, layout_y = 0, layout_w = 960, layout_h = 640;  // the picture, drawable pixels
    int32_t scale = 4;
    int32_t view_w = 240, view_h = 160;  // guest view pixels, margins included
    uint32_t margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    float px_per_mm = 6.0f;
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

// One step of a touch script, `frame` frames after the script's start.
struct TouchScriptStep {
    uint32_t frame = 0;
    TouchPhase phase = TouchPhase::Down;
    int32_t pointer = 0;
    float x = 0.0f, y = 0.0f;
    bool drawable = false;  // drawable pixels; otherwise view pixels
};

// One frame of key synthesis; all masks active-low over ten keys.
struct KeySynthSample {
    uint64_t frame = 0;
    uint16_t host = 0x3FF;
    uint16_t synth = 0x3FF;     // what the game's input callback asked for
    uint16_t composed = 0x3FF;  // host AND synth, masked to 0x3FF: what the guest sees
};

struct TouchDrainResult {
    std::vector<TouchEvent> events;
    std::vector<Gesture> gestures;
    std::vector<TouchPointSnapshot> points;
    uint32_t clock_ms = 0;  // the time used for this frame (the script clock while a script runs)
};

// What the game's per-frame input callback receives; the arrays belong to the caller's drain result
// and are valid only during the call.
struct TouchFrameInfo {
    uint64_t frame = 0;  // the picture unit's count of completed frames
    uint32_t clock_ms = 0;
    uint16_t host_keys = 0x3FF;
    int32_t view_w = 240, view_h = 160;
    uint32_t margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int32_t drawable_w = 0, drawable_h = 0;
    int32_t layout_x = 0, layout_y = 0, layout_w = 0, layout_h = 0;
    int32_t scale = 0;
    float px_per_mm = 0.0f;
    float view_px_per_mm = 0.0f;  // view_w * px_per_mm / layout_w, or px_per_mm * 0.25 without a layout
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
    bool pad_visible = false;
    const TouchEvent* events = nullptr;
    uint64_t event_count = 0;
    const Gesture* gestures = nullptr;
    uint64_t gesture_count = 0;
    const TouchPointSnapshot* points = nullptr;
    uint64_t point_count = 0;
};

class TouchHub {
  public:
    static constexpr size_t kEventRing = 8192;
    static constexpr size_t kGestureRing = 4096;
    static constexpr size_t kSynthRing = 16384;
    static constexpr size_t kHostActionCap = 64;
    // Claims bits the hub consults; the other bits are stored and reported only.
    static constexpr uint32_t kClaimLongPress = 1u << 1;
    static constexpr uint32_t kClaimBack = 1u << 5;
    // One guest frame in milliseconds (280,896 / 16,777,216 s): the script clock's step.
    static constexpr double kFrameMs = 16.7427;

    // The hub, made on first use and kept to process exit.
    static TouchHub& instance();

    TouchHub();

    // Numbers the event (from 1), keeps it in the ring and the pending list, and runs the recognizer.
    void submit(TouchEvent event);
    void submit_locked(TouchEvent event);
    // Records a gesture made elsewhere (the back key, the back command).
    void submit_gesture(Gesture gesture);
    // Times long presses at `now_ms`; nothing while a touch script runs (the drain times them then).
    void advance(uint32_t now_ms);
    // Ends every pointer; queued script steps stay queued.
    void cancel_all(uint32_t now_ms);
    // The per-frame step: fires due script steps, times long presses, stamps what is pending with
    // `frame` and hands it out. Script steps fire by frames counted from the first drain after
    // `queue_script`, on a clock of `kFrameMs` per frame; without a script the clock is `now_ms`.
    TouchDrainResult drain(uint64_t frame, uint32_t now_ms);
    // Replaces the queued script with `steps` sorted by frame (stable).
    void queue_script(std::vector<TouchScriptStep> steps);
    bool script_active() const;
    void record_key_synth(const KeySynthSample& sample);
    // Gestures for the host since the last call (at most the newest 64).
    std::vector<Gesture> take_host_actions();

    void set_presentation(const TouchPresentation& presentation);
    TouchPresentation presentation() const;
    // Drawable pixels to view pixels; true when the point lies inside the view. With a presentation
    // that has no positive layout and view size, both outputs are 0 and the answer is false.
    bool drawable_to_view(float x, float y, float* vx, float* vy) const;
    // View pixels to drawable pixels; (0, 0) without a usable presentation.
    void view_to_drawable(float vx, float vy, float* x, float* y) const;
    void set_claims(uint32_t claims);
    uint32_t claims() const;
    void set_timing(uint32_t tap_ms, uint32_t long_press_ms);
    GestureConfig gesture_config() const;
    std::vector<TouchPointSnapshot> points() const;

    // JSON reports of the touch commands, each one object on one line without a line end.
    std::string status_json() const;
    // Events `since` + 1 onwards still in the ring, at most `limit` (0: 512).
    std::string events_json(uint64_t since, uint64_t limit) const;
    // Gestures likewise (limit 0: 512).
    std::string gestures_json(uint64_t since, uint64_t limit) const;
    // Retained samples with frame >= `since_frame`, at most `limit` (0: 1024).
    std::string key_synth_json(uint64_t since_frame, uint64_t limit) const;
    // {"status":...,"events":...,"gestures":...,"key_synth":...}, everything retained; each part
    // is taken under the lock on its own.
    std::string diagnostics_json() const;

    // Back to the starting state, keeping the presentation and the timing. For tests.
    void reset_for_tests();

  private:
    void update_config_locked();
    void push_gestures_locked(std::vector<Gesture>& gestures);
    bool drawable_to_view_locked(float x, float y, float* vx, float* vy) const;
    void view_to_drawable_locked(float vx, float vy, float* x, float* y) const;
    TouchEvent script_event_locked(const TouchScriptStep& step, uint32_t clock_ms) const;

    mutable std::mutex mutex_;
    GestureRecognizer recognizer_;
    TouchPresentation presentation_;
    uint32_t claims_ = 0;
    uint64_t next_event_seq_ = 1;
    uint64_t next_gesture_seq_ = 1;
    uint64_t events_total_ = 0;
    uint64_t gestures_total_ = 0;
    uint64_t synth_total_ = 0;
    std::vector<TouchEvent> event_ring_;
    std::vector<Gesture> gesture_ring_;
    std::vector<KeySynthSample> synth_ring_;
    std::deque<TouchEvent> pending_events_;
    std::deque<Gesture> pending_gestures_;
    std::deque<Gesture> host_actions_;
    std::deque<TouchScriptStep> script_;
    bool script_clock_started_ = false;
    uint64_t script_start_frame_ = 0;
    uint32_t script_base_ms_ = 0;
    bool script_running_ = false;
    uint32_t script_clock_ms_ = 0;
};

}  // namespace corvex
