// The touch commands of the TCP debug protocol (host/touch_commands.h).
#include "host/touch_commands.h"

#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "host/json.h"
#include "host/touch_hub.h"

namespace corvex {
namespace {

// A point in view or drawable pixels; the `drawable` flag passed beside it tells which.
struct Position {
    float x = 0.0f;
    float y = 0.0f;
};

// A missing member or one that is not a number reads as 0, so a command without "x" and "y" acts
// at (0, 0).
float number_member(const json::Value& object, const char* key) {
    const json::Value* v = object.get(key);
    return v != nullptr && v->kind == json::Value::Number ? static_cast<float>(v->number) : 0.0f;
}

Position position_of(const json::Value& object) { return {number_member(object, "x"), number_member(object, "y")}; }

// A frame count of a script command: below 1 counts as 1 (0 would fire the up with the down, and a
// negative count read as unsigned would leave the pointer down for good); above the 32-bit range it
// saturates.
uint32_t frame_count(const json::Value& root, const char* key, int64_t fallback) {
    const int64_t v = root.integer(key, fallback);
    if (v < 1) return 1;
    if (v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Multiplies in 64 bits and saturates, so a long drag with a huge step ends at the largest frame
// number instead of wrapping round to an early one.
uint32_t frame_product(uint64_t k, uint64_t step) {
    const uint64_t f = k * step;
    return f > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(f);
}

std::string queued_reply(size_t steps) {
    // Large enough for the longest reply: 27 characters of fixed text, at most 20 digits for a
    // 64-bit count, and the terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{\"ok\":true,\"queued_steps\":%zu}", steps);
    return buffer;
}

// Matches whole names with exact letter case; an unknown name leaves `*phase` as it was.
bool parse_phase(const std::string& name, TouchPhase* phase) {
    static const std::pair<const char*, TouchPhase> kPhases[] = {
        {"down", TouchPhase::Down}, {"move", TouchPhase::Move}, {"up", TouchPhase::Up}, {"cancel", TouchPhase::Cancel}};
    for (const auto& [text, value] : kPhases) {
        if (name == text) {
            *phase = value;
            return true;
        }
    }
    return false;
}

// A cheap text test that spares unrelated lines the JSON parse. It can also match a string outside
// "cmd", so touch_tcp_command checks the parsed command again. The lengths 7 and 11 are those of
// the two quoted patterns.
bool is_touch_command_line(const std::string& line) {
    if (line.size() < 7) return false;
    if (line.find("\"touch_") != std::string::npos) return true;
    return line.size() >= 11 && line.find("\"key_synth\"") != std::string::npos;
}

// Applies one pointer event at once, outside any frame.
void submit_now(TouchPhase phase, int32_t pointer, Position at, bool drawable) {
    TouchHub& hub = TouchHub::instance();
    TouchEvent e;
    e.t_ms = touch_clock_ms();
    e.pointer = pointer;
    e.phase = phase;
    e.source = TouchSource::Tcp;
    if (drawable) {
        e.dx = at.x;
        e.dy = at.y;
        // The hub event carries both coordinate pairs, so the pair that was not given is computed
        // here from the current presentation.
        e.in_view = hub.drawable_to_view(at.x, at.y, &e.vx, &e.vy);
    } else {
        e.vx = at.x;
        e.vy = at.y;
        hub.view_to_drawable(at.x, at.y, &e.dx, &e.dy);
        const TouchPresentation p = hub.presentation();
        // The right and bottom edges are outside: in a view 240 wide, x = 239.5 is in view and x =
        // 240 is not.
        e.in_view = at.x >= 0.0f && at.y >= 0.0f && at.x < static_cast<float>(p.view_w) &&
                    at.y < static_cast<float>(p.view_h);
    }
    hub.submit(e);
}

TouchScriptStep step_at(uint32_t frame, TouchPhase phase, int32_t pointer, Position at, bool drawable) {
    TouchScriptStep s;
    s.frame = frame;
    s.phase = phase;
    s.pointer = pointer;
    s.x = at.x;
    s.y = at.y;
    s.drawable = drawable;
    return s;
}

std::string queue(std::vector<TouchScriptStep> steps) {
    // The count must be taken before the move, which gives the steps away.
    const size_t n = steps.size();
    TouchHub::instance().queue_script(std::move(steps));
    return queued_reply(n);
}

// Puts the fingers on pointers 100, 101 and so on, 12 pixels apart, all down at frame 0 and all up
// at frame 4. Two fingers at x = 50 touch 50 and 62 and queue four steps. The request's own
// "pointer" plays no part.
std::string multi_finger_tap(int fingers, Position at, bool drawable) {
    std::vector<TouchScriptStep> steps;
    for (int j = 0; j < fingers; ++j) {
        steps.push_back(step_at(0, TouchPhase::Down, 100 + j, {at.x + 12.0f * static_cast<float>(j), at.y}, drawable));
    }
    for (int j = 0; j < fingers; ++j) {
        steps.push_back(step_at(4, TouchPhase::Up, 100 + j, {at.x + 12.0f * static_cast<float>(j), at.y}, drawable));
    }
    return queue(std::move(steps));
}

std::string drag(const json::Value& root, int32_t pointer, bool drawable) {
    const json::Value* points = root.get("points");
    if (points == nullptr || points->kind != json::Value::Array || points->array.size() < 2) {
        return json::error_reply("touch_drag needs points:[[x,y],...] (>=2)");
    }
    const uint32_t step = frame_count(root, "frames_per_point", 2);
    const uint32_t hold = frame_count(root, "hold_end_frames", 1);
    std::vector<TouchScriptStep> steps;
    // Keeps the latest point, so that the closing up happens where the drag ended.
    Position last;
    for (size_t k = 0; k < points->array.size(); ++k) {
        const json::Value& p = points->array[k];
        if (p.kind != json::Value::Array || p.array.size() < 2 || p.array[0].kind != json::Value::Number ||
            p.array[1].kind != json::Value::Number) {
            // Returning here leaves the hub alone: a script queued earlier survives, because queue
            // is reached only once the whole list has been read.
            return json::error_reply("touch_drag point must be [x,y]");
        }
        last = {static_cast<float>(p.array[0].number), static_cast<float>(p.array[1].number)};
        // Point k fires at frame k times the step; the first presses the pointer and the later
        // ones move it.
        steps.push_back(step_at(frame_product(k, step), k == 0 ? TouchPhase::Down : TouchPhase::Move, pointer, last,
                                drawable));
    }
    // The up follows the last move by the hold. Three points with the defaults fire at frames 0, 2
    // and 4, and the up at 4 + 1 = 5. The sum is made in 64 bits and then brought back into range
    // by frame_product with a factor of 1.
    const uint64_t end = static_cast<uint64_t>(frame_product(points->array.size() - 1, step)) + hold;
    steps.push_back(step_at(frame_product(end, 1), TouchPhase::Up, pointer, last, drawable));
    return queue(std::move(steps));
}

std::string script(const json::Value& root, bool drawable) {
    const json::Value* list = root.get("steps");
    // An empty array is accepted: it replaces the queued script with nothing and reports 0 steps.
    if (list == nullptr || list->kind != json::Value::Array) {
        return json::error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
    }
    std::vector<TouchScriptStep> steps;
    for (const json::Value& element : list->array) {
        TouchPhase phase = TouchPhase::Down;
        if (element.kind != json::Value::Object || !parse_phase(element.str("phase", ""), &phase)) {
            return json::error_reply("touch_script step needs phase down|move|up|cancel");
        }
        // Omitted "f", "pointer", "x" and "y" read as 0. The steps may be listed in any order,
        // since the hub sorts them by frame; those with the same frame keep their listed order.
        steps.push_back(step_at(static_cast<uint32_t>(element.integer("f", 0)), phase,
                                static_cast<int32_t>(element.integer("pointer", 0)), position_of(element), drawable));
    }
    return queue(std::move(steps));
}

}  // namespace

bool touch_tcp_command(const std::string& line, std::string& reply) {
    if (!is_touch_command_line(line)) return false;
    json::Value root;
    if (!json::parse(line, root) || root.kind != json::Value::Object) return false;
    const std::string cmd = root.str("cmd", "");
    // The bare name "touch_" passes this test too and ends in the unknown-command reply.
    const bool touch_name = cmd.size() > 5 && cmd.compare(0, 6, "touch_") == 0;
    if (!touch_name && cmd != "key_synth") return false;

    TouchHub& hub = TouchHub::instance();
    const bool drawable = root.str("space", "") == "drawable";
    const int32_t pointer = static_cast<int32_t>(root.integer("pointer", 0));
    const Position at = position_of(root);

    // These four skip the script queue and reach the hub before the reply is made, so a queued
    // script keeps its steps and its timing.
    static const std::pair<const char*, TouchPhase> kImmediate[] = {{"touch_down", TouchPhase::Down},
                                                                     {"touch_move", TouchPhase::Move},
                                                                     {"touch_up", TouchPhase::Up},
                                                                     {"touch_cancel", TouchPhase::Cancel}};
    for (const auto& [name, phase] : kImmediate) {
        if (cmd == name) {
            submit_now(phase, pointer, at, drawable);
            reply = "{\"ok\":true}";
            return true;
        }
    }

    if (cmd == "touch_status") {
        reply = hub.status_json();
    } else if (cmd == "touch_events") {
        reply = hub.events_json(static_cast<uint64_t>(root.integer("since", 0)),
                                static_cast<uint64_t>(root.integer("limit", 512)));
    } else if (cmd == "touch_gestures") {
        reply = hub.gestures_json(static_cast<uint64_t>(root.integer("since", 0)),
                                  static_cast<uint64_t>(root.integer("limit", 512)));
    } else if (cmd == "key_synth") {
        reply = hub.key_synth_json(static_cast<uint64_t>(root.integer("since_frame", 0)),
                                   static_cast<uint64_t>(root.integer("limit", 1024)));
    } else if (cmd == "touch_back") {
        // The gesture is handed to the hub ready-made, with no pointer events behind it, so it
        // shows up among the gestures but not among the events.
        Gesture back;
        back.kind = GestureKind::Back;
        back.t_ms = touch_clock_ms();
        back.fingers = 1;
        back.source = TouchSource::Tcp;
        hub.submit_gesture(back);
        reply = "{\"ok\":true}";
    } else if (cmd == "touch_tap" || cmd == "touch_long_press") {
        // The two commands differ only in this default; with the same "hold_frames" they queue the
        // same script, and the recognizer decides from the press time what it was.
        const uint32_t hold = frame_count(root, "hold_frames", cmd == "touch_tap" ? 4 : 40);
        reply = queue({step_at(0, TouchPhase::Down, pointer, at, drawable),
                       step_at(hold, TouchPhase::Up, pointer, at, drawable)});
    } else if (cmd == "touch_two_finger_tap") {
        reply = multi_finger_tap(2, at, drawable);
    } else if (cmd == "touch_three_finger_tap") {
        reply = multi_finger_tap(3, at, drawable);
    } else if (cmd == "touch_drag") {
        reply = drag(root, pointer, drawable);
    } else if (cmd == "touch_script") {
        reply = script(root, drawable);
    } else {
        // An unknown "touch_" name is still answered here and returns true, so the rest of the
        // server does not see the line.
        reply = json::error_reply("unknown touch command");
    }
    return true;
}

}  // namespace corvex
