#pragma once
// Pointer events (fingers, the mouse, tool-injected touches) turned into gestures: tap, long press,
// drag begin/move/end, swipe, two- and three-finger tap and cancel. A plain state machine with no
// clock, thread or lock: its owner (the touch hub, host/touch_hub.h) feeds it every event, calls
// `advance` once per frame to time long presses, and numbers and stores what it emits.
//
// Distances are drawable pixels (the window's back-buffer pixels), converted from millimetres with
// `GestureConfig::px_per_mm`; times are unsigned 32-bit milliseconds compared modulo 2^32. The back
// gesture never comes from here; it is injected through the hub.
//
// What one finger gives: still and released, a tap (with no time limit); still and held for
// `long_press_ms` with `advance` called, a long press and nothing on release; moved beyond the slop,
// drag begin, drag moves, drag end, then a swipe when the release is far, fast and clearly along one
// axis. A second finger cancels a running drag or long press and switches the group to multi-touch,
// where only the multi-finger tap remains: every finger down within 200 ms of the first, none moving
// beyond the slop, the last one up within 450 ms of the first down.

#include <cstdint>
#include <vector>

namespace corvex {

enum class TouchPhase : uint8_t { Down = 0, Move = 1, Up = 2, Cancel = 3 };

enum class GestureKind : uint8_t {
    Tap = 0,
    LongPress = 1,
    DragBegin = 2,
    DragMove = 3,
    DragEnd = 4,
    Swipe = 5,
    TwoFingerTap = 6,
    ThreeFingerTap = 7,
    Back = 8,
    Cancel = 9,
};

enum class TouchSource : uint8_t { Finger = 0, Mouse = 1, Tcp = 2 };

enum class SwipeDirection : uint8_t { None = 0, Left = 1, Right = 2, Up = 3, Down = 4 };

// "down", "move", "up", "cancel"; "unknown" for any other value.
const char* touch_phase_name(TouchPhase phase);
// "tap", "long_press", "drag_begin", "drag_move", "drag_end", "swipe", "two_finger_tap",
// "three_finger_tap", "back", "cancel"; "unknown" otherwise.
const char* gesture_kind_name(GestureKind kind);
// "finger", "mouse", "tcp"; "unknown" otherwise.
const char* touch_source_name(TouchSource source);
// "none", "left", "right", "up", "down"; "unknown" otherwise.
const char* swipe_direction_name(SwipeDirection direction);

// One pointer event. The hub fills `seq` (from 1) and `frame` (the frame that handed it to the game).
struct TouchEvent {
    uint64_t seq = 0;
    uint32_t t_ms = 0;
    uint64_t frame = 0;
    int32_t pointer = 0;
    TouchPhase phase = TouchPhase::Down;
    TouchSource source = TouchSource::Finger;
    float dx = 0.0f, dy = 0.0f;  // drawable pixels
    float vx = 0.0f, vy = 0.0f;  // guest view pixels
    bool in_view = false;
};

// One recognised gesture; positions in view pixels and, prefixed `drawable_`, in drawable pixels.
struct Gesture {
    uint64_t seq = 0;
    GestureKind kind = GestureKind::Tap;
    int32_t pointer = 0;
    uint32_t t_ms = 0;
    uint64_t frame = 0;
    float x = 0.0f, y = 0.0f;
    float start_x = 0.0f, start_y = 0.0f;
    float drawable_x = 0.0f, drawable_y = 0.0f;
    float drawable_start_x = 0.0f, drawable_start_y = 0.0f;
    float velocity_x = 0.0f, velocity_y = 0.0f;  // view pixels per second; drag end and swipe only
    uint32_t duration_ms = 0;  // since the pointer's down (the first finger's for multi-finger taps)
    SwipeDirection swipe = SwipeDirection::None;
    uint8_t fingers = 1;
    bool start_in_view = false;
    TouchSource source = TouchSource::Finger;
};

struct GestureConfig {
    float px_per_mm = 6.0f;          // never below 0.5 (the hub derives it)
    float view_per_drawable = 0.25f;  // view pixels per drawable pixel (the hub derives it)
    float slop_mm = 2.5f;             // radius within which a pointer counts as still
    uint32_t tap_ms = 350;            // reported only; a tap has no time limit
    uint32_t long_press_ms = 450;
    float swipe_min_mm = 8.0f;
    float swipe_min_mm_per_s = 120.0f;
    uint32_t multi_start_ms = 200;  // every further finger lands within this of the first
    uint32_t multi_tap_ms = 450;    // first down to last up
};

// The public view of one pointer that is down.
struct TouchPointSnapshot {
    int32_t pointer = 0;
    float x = 0.0f, y = 0.0f;    // view pixels
    float dx = 0.0f, dy = 0.0f;  // drawable pixels
    float start_x = 0.0f, start_y = 0.0f;
    uint32_t down_ms = 0;
    bool moved = false;
    bool long_pressed = false;
};

class GestureRecognizer {
  public:
    static constexpr int kSlots = 10;
    static constexpr int kHistory = 6;

    struct Pointer {
        bool active = false;
        int32_t id = 0;
        TouchSource source = TouchSource::Finger;
        float start_dx = 0.0f, start_dy = 0.0f;
        float start_x = 0.0f, start_y = 0.0f;
        float dx = 0.0f, dy = 0.0f;
        float x = 0.0f, y = 0.0f;
        bool start_in_view = false;
        uint32_t down_ms = 0;
        uint32_t last_ms = 0;
        bool moved = false;
        bool dragging = false;
        bool long_pressed = false;
        float hist_dx[kHistory] = {};
        float hist_dy[kHistory] = {};
        uint32_t hist_t[kHistory] = {};
        int32_t hist_count = 0;
        int32_t hist_index = 0;
    };

    GestureConfig config;

    // Applies one event, appending zero to three gestures.
    void on_event(const TouchEvent& event, std::vector<Gesture>& out);
    // Times long presses at `now_ms`. Nothing while the group is multi-touch.
    void advance(uint32_t now_ms, std::vector<Gesture>& out);
    // Ends every pointer and the group; running drags and long presses get a cancel at `now_ms`.
    void cancel_all(uint32_t now_ms, std::vector<Gesture>& out);
    // One snapshot per active slot, in slot order (`out` is cleared first).
    void snapshot(std::vector<TouchPointSnapshot>& out) const;
    unsigned active_count() const;
    bool multi_touch() const { return multi_touch_; }
    const Pointer& slot(int index) const { return slots_[index]; }

  private:
    Pointer* find(int32_t id);
    Pointer* allocate(int32_t id);
    Gesture make(const Pointer& p, GestureKind kind, uint32_t t_ms) const;
    void on_down(const TouchEvent& event, std::vector<Gesture>& out);
    void on_move_or_up(const TouchEvent& event, std::vector<Gesture>& out);
    void on_cancel(const TouchEvent& event, std::vector<Gesture>& out);
    // The release velocity in drawable pixels per second, from the oldest ring sample within 100 ms.
    void release_velocity(const Pointer& p, uint32_t t_ms, float* vx, float* vy) const;
    void release(Pointer& p, uint32_t t_ms, std::vector<Gesture>& out);
    void end_group();

    Pointer slots_[kSlots];
    bool group_active_ = false;
    uint32_t group_start_ms_ = 0;
    int32_t max_fingers_ = 0;
    bool multi_spoiled_ = false;
    bool multi_touch_ = false;
};

}  // namespace corvex
