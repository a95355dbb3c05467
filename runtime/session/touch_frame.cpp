// The session's side of touch input: the VBlank-input frame step that drains the touch hub and turns
// touches into synthesised keys through the game's `on_input_frame`, and the touch presentation of a
// session without a window.
#include <cstdlib>

#include "host/runtime_ui.h"
#include "host/touch_hub.h"
#include "runtime/guest_time.h"
#include "runtime/session/session.h"

namespace corvex {
namespace {

// Key words are active low: ten bits, where a set bit is a released key. Masks therefore combine
// by AND: host 0x3FE with synthesised 0x3F7 gives 0x3F6, both keys down, and 0x3FF changes
// nothing.
constexpr uint16_t kNoKeys = 0x3FF;

bool input_replay_pending() {
    const char* replay = std::getenv("CORVEX_INPUT_REPLAY");
    return replay != nullptr && replay[0] != '\0';
}

// The event, gesture and point pointers borrow the arrays inside `d`, so the result is valid only
// while that drain result is alive and unchanged. The frame hook keeps it in a local across the
// callback for this reason.
TouchFrameInfo frame_info(const Session& s, const TouchDrainResult& d, uint16_t host_keys) {
    const TouchPresentation p = TouchHub::instance().presentation();
    const gba::GbaPpu& ppu = *s.ppu;
    TouchFrameInfo info;
    info.frame = ppu.frame_count;
    info.clock_ms = d.clock_ms;
    info.host_keys = host_keys;
    info.view_w = p.view_w;
    info.view_h = p.view_h;
    info.margins[0] = ppu.margin_left;
    info.margins[1] = ppu.margin_right;
    info.margins[2] = ppu.margin_top;
    info.margins[3] = ppu.margin_bottom;
    info.drawable_w = p.drawable_w;
    info.drawable_h = p.drawable_h;
    info.layout_x = p.layout_x;
    info.layout_y = p.layout_y;
    info.layout_w = p.layout_w;
    info.layout_h = p.layout_h;
    info.scale = p.scale;
    info.px_per_mm = p.px_per_mm;
    // Converts the density from drawable to view pixels: a 240-wide view laid out over 960
    // drawable pixels at 16 px/mm gives 4. Without a layout width it avoids the division and
    // assumes four drawable pixels per view pixel.
    info.view_px_per_mm = p.layout_w > 0 ? static_cast<float>(p.view_w) * p.px_per_mm / static_cast<float>(p.layout_w)
                                         : p.px_per_mm * 0.25f;
    for (int i = 0; i < 4; ++i) info.insets[i] = p.insets[i];
    info.pad_visible = s.window.touch_pad_visible();
    info.events = d.events.data();
    info.event_count = d.events.size();
    info.gestures = d.gestures.data();
    info.gesture_count = d.gestures.size();
    info.points = d.points.data();
    info.point_count = d.points.size();
    return info;
}

}  // namespace

void install_touch_frame_hook(Session& s) {
    if (s.options.on_input_frame != nullptr) {
        TouchHub::instance().set_claims(s.options.touch_claims);
        publish_windowless_touch_presentation(s);
    }
    // Read once and captured by value, so a later change of the environment does not reach the
    // hook.
    const bool replay_pending = input_replay_pending();
    // The hook keeps this raw pointer, so the session must outlive every VBlank that can still
    // call it.
    Session* session = &s;
    // Installed even without an input callback (this game has none): the hub is drained every frame
    // so scripted touches fire and carry real frame numbers; the synthesised keys are then 0x3FF.
    runtime_set_vblank_input_hook([session, replay_pending] {
        Session& s = *session;
        gba::GbaIo& io = s.bus->io;
        const uint64_t frame = s.ppu->frame_count;
        // Drained before the menu and replay checks, so touches made while either blocks the
        // callback are consumed and do not reach the game afterwards.
        const TouchDrainResult drained = TouchHub::instance().drain(frame, touch_clock_ms());
        const uint16_t host = io.keys_physical;
        uint16_t synth = kNoKeys;
        const bool menu_open = s.menu.ui != nullptr && recomp_runtime_ui_is_open(s.menu.ui) != 0;
        if (s.options.on_input_frame != nullptr && !menu_open && !replay_pending) {
            const TouchFrameInfo info = frame_info(s, drained, host);
            // The mask drops whatever the callback returns above the ten key bits.
            synth = static_cast<uint16_t>(s.options.on_input_frame(&info) & kNoKeys);
        }
        io.set_synthesized_keyinput(synth);
        KeySynthSample sample;
        sample.frame = frame;
        sample.host = host;
        sample.synth = synth;
        sample.composed = static_cast<uint16_t>(host & synth & kNoKeys);
        TouchHub::instance().record_key_synth(sample);
    });
}

void publish_windowless_touch_presentation(const Session& s) {
    const int32_t w = static_cast<int32_t>(view_width(s));
    const int32_t h = static_cast<int32_t>(view_height(s));
    TouchPresentation p;
    // The layout fills the whole drawable at four pixels per view pixel: a 240x160 view gives
    // 960x640, which at 16 px/mm stands for a surface of 60x40 mm.
    p.drawable_w = 4 * w;
    p.drawable_h = 4 * h;
    p.layout_x = 0;
    p.layout_y = 0;
    p.layout_w = 4 * w;
    p.layout_h = 4 * h;
    p.scale = 4;
    p.view_w = w;
    p.view_h = h;
    p.margins[0] = s.ppu->margin_left;
    p.margins[1] = s.ppu->margin_right;
    p.margins[2] = s.ppu->margin_top;
    p.margins[3] = s.ppu->margin_bottom;
    p.px_per_mm = 16.0f;
    TouchHub::instance().set_presentation(p);
}

}  // namespace corvex
