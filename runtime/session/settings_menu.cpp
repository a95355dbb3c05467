// The session's settings menu: its item list and creation record, and the callbacks behind its keys.
//
// [SECTION] Item list
// [SECTION] Callbacks
// [SECTION] Building the menu

#include "runtime/session/settings_menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/host_window.h"
#include "host/runtime_ui_standard.h"
#include "runtime/session/session.h"

namespace corvex {

namespace {

// Turns the session's options and window state into a list of keyed menu items and answers the
// menu's callbacks for those keys. create_settings_menu fills a RuntimeUiContext, builds the items
// from it and registers the callbacks with that context as their user pointer. Value reads and
// changes ask handled_here whether a key belongs here; otherwise they go to the options'
// callbacks. A change either reaches the window at once or stays in the context, as with the view
// mode, the slot, the assist switches and the save, load and rewind requests. Context, window and
// options must therefore outlive the menu.
constexpr uint64_t kFeaturesWithAssistSection = 0x1C23;     // fullscreen, scale, filter, audio, volume, resume
// Differs from the mask above only by 0x6000. With the assist section those two bits stay clear,
// because built_in_items adds its own save and load entries and the standard ones would double
// them.
constexpr uint64_t kFeaturesWithoutAssistSection = 0x7C23;  // ... and the standard save and load entries
constexpr uint64_t kFeatureIntegerScale = 0x10;
constexpr uint64_t kFeatureViewMode = 0x4;
constexpr int kFullDisplayMaxWindowScale = 6;

// In these label tables the position is the item's value, so reordering the labels changes what a
// selection means in runtime_ui_get and runtime_ui_set.
const char* const kAspectChoices[] = {"Native 3:2", "Stretch"};
// Position 0 is the off switch and the others are the CRT preset plus one: "Strong" at position 3
// is preset 2.
const char* const kCrtChoices[] = {"Off", "Lite", "Soft", "Strong", "Custom"};
const char* const kColorChoices[] = {"Off", "GBA-like (approx.)"};
const char* const kPresentationChoices[] = {"Native", "Monitor Refresh"};

constexpr int32_t kToggle = RECOMP_RUNTIME_UI_ITEM_TOGGLE;
constexpr int32_t kRange = RECOMP_RUNTIME_UI_ITEM_RANGE;
constexpr int32_t kChoice = RECOMP_RUNTIME_UI_ITEM_CHOICE;
constexpr int32_t kAction = RECOMP_RUNTIME_UI_ITEM_ACTION;

// [SECTION] Item list

RecompRuntimeUiItem item(const char* key, const char* section, const char* label, int32_t type, int32_t min,
                         int32_t max, int32_t step, const char* help) {
    // Zero-initialised, so an item that is not a choice keeps a null label table and a choice
    // count of 0. The text pointers are stored as given and the strings must outlive the item.
    RecompRuntimeUiItem i{};
    i.key = key;
    i.section = section;
    i.label = label;
    i.help = help;
    i.type = type;
    i.min = min;
    i.max = max;
    i.step = step;
    return i;
}

template <size_t N>
RecompRuntimeUiItem choice(const char* key, const char* section, const char* label, const char* const (&labels)[N],
                           const char* help) {
    // The value range follows from the table length: five CRT labels give 0 to 4 in steps of 1.
    // Adding a label widens the range without another edit here, but the setter must then accept
    // the new value.
    RecompRuntimeUiItem i = item(key, section, label, kChoice, 0, static_cast<int32_t>(N) - 1, 1, help);
    i.choices = labels;
    i.choice_count = N;
    return i;
}

// Reads full_display_settings, assist_section and slot_count from the context, so these must be
// set before the call. The order of the pushes is the order of the returned list.
std::vector<RecompRuntimeUiItem> built_in_items(const RuntimeUiContext& c, const RunOptions& o) {
    const bool full = c.full_display_settings;
    const bool assist = c.assist_section;
    const char* const kAssist = "Assist Tools";
    std::vector<RecompRuntimeUiItem> items;
    if (o.gyro_menu_item) {
        items.push_back(item("input.gyro_sensitivity", "Motion", "Gyro sensitivity", kRange, 25, 400, 25,
                             "Adjust phone or controller motion steering."));
    }
    if (assist) {
        items.push_back(item("assist.enabled", kAssist, "Assist Tools", kToggle, 0, 1, 1,
                             "Enable save states, fast-forward, and rewind."));
    }
    // Present with or without the assist section; only the section it is listed under changes. The
    // upper bound is the same slot_count that runtime_ui_set clamps to.
    items.push_back(item("system.state_slot", assist ? kAssist : "System", "State slot", kRange, 1, c.slot_count, 1,
                         "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts)."));
    if (assist) {
        items.push_back(item("system.save_state", kAssist, "Save state", kAction, 0, 0, 0,
                             "Save the current position to this slot."));
        items.push_back(item("system.load_state", kAssist, "Load state", kAction, 0, 0, 0,
                             "Restore the selected state slot."));
        items.push_back(item("assist.fast_forward", kAssist, "Fast-forward", kToggle, 0, 1, 1,
                             "Run without the normal frame limiter until switched off."));
        items.push_back(item("assist.fast_forward_speed", kAssist, "Fast-forward speed", kRange, 2, 10, 1,
                             "Target emulation multiplier while Fast-forward is active."));
        // With no rewind time configured the entry is left out altogether rather than shown
        // disabled.
        if (o.rewind_seconds != 0) {
            items.push_back(item("assist.rewind", kAssist, "Rewind 1 second", kAction, 0, 0, 0,
                                 "Return to an earlier point kept in temporary memory."));
        }
    }
    items.push_back(item("display.fps_readout", full ? "Performance" : "Display", "Show FPS", kToggle, 0, 1, 1,
                         full ? "EMU (guest) and PRESENT (host) rates in the window title."
                              : "Presents-per-second in the window title bar."));
    // Without the full display settings the list ends here. With neither gyro nor assist items it
    // then holds just the state slot and the FPS switch. The keys pushed below, apart from the
    // reset action, are the ones is_full_display_key recognises, and handled_here accepts those
    // only under the same flag.
    if (!full) return items;
    items.push_back(choice("display.aspect", "Display", "Aspect ratio", kAspectChoices,
                           "Native keeps the GBA's 3:2 (letter/pillarbox). Stretch fills the window and distorts "
                           "the image."));
    items.push_back(item("display.reset_defaults", "Display", "Restore display defaults", kAction, 0, 0, 0,
                         "Reset every display and graphics option on this page to its default."));
    items.push_back(choice("graphics.crt", "Graphics", "CRT", kCrtChoices,
                           "Scanline presets over the final image (needs a window at least 2x): Lite, Soft, Strong. "
                           "Custom keeps the strength set below. Presentation only."));
    // Kept as a separate value from the CRT preset; runtime_ui_enabled makes it editable only
    // while the CRT effect is on.
    items.push_back(item("graphics.scanline_strength", "Graphics", "Scanline strength", kRange, 0, 100, 5,
                         "0-100%; 0 is off. Capped so the image always stays readable. Changing it switches the "
                         "CRT preset to Custom."));
    items.push_back(choice("graphics.color_profile", "Graphics", "Color correction", kColorChoices,
                           "GBA-like is an approximation from published panel measurements, not an exact LCD "
                           "emulation."));
    items.push_back(item("performance.vsync", "Performance", "VSync", kToggle, 0, 1, 1,
                         "Synchronise buffer swaps to the monitor. Does not change game speed; on high-refresh "
                         "monitors it can cost frame budget."));
    items.push_back(item("performance.overlay", "Performance", "Performance overlay", kToggle, 0, 1, 1,
                         "EMU/PRESENT rates, frame time, audio underruns and strict-static counters (F10)."));
    items.push_back(choice("performance.presentation", "Performance", "Presentation Refresh", kPresentationChoices,
                           "Native shows one image per game frame. Monitor Refresh re-presents the current frame at "
                           "your monitor's rate between game frames. The game itself always runs at 59.73 Hz: "
                           "repeated frames are not new gameplay frames and nothing is interpolated."));
    return items;
}

// Collects the view modes the session can offer. The native bit is set unconditionally, so a
// result of 1 means there is nothing to choose from, which is how settings_menu_features tests it.
int32_t view_mode_bits(const RunOptions& o) {
    int32_t bits = 1;  // native
    // 240 is the native GBA width, so a limit of exactly 240 leaves no wider view to offer, even
    // when the option is switched on.
    if (o.offer_fixed_wide_view && o.max_view_width > 240) bits |= RECOMP_RUNTIME_UI_VIEW_FIXED;
    // The adaptive view needs the offer, the opt-in and a resize limit above 240 together; its
    // limit is separate from the fixed view's.
    if (o.offer_adaptive_view && o.resize_view_opt_in && o.max_resize_view_width > 240) {
        bits |= RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
    }
    return bits;
}

// [SECTION] Callbacks

RuntimeUiContext* context_of(void* user) {
    return static_cast<RuntimeUiContext*>(user);
}

bool is(const RecompRuntimeUiItem* item, const char* key) {
    return std::strcmp(item->key, key) == 0;
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Keys that handled_here claims only with the full display settings. Without them the same keys
// fall through to the options' callbacks, so a program can supply its own items under these names.
bool is_full_display_key(const char* key) {
    static const char* const kKeys[] = {"graphics.integer_scale",   "display.aspect",     "performance.vsync",
                                        "performance.overlay",      "performance.presentation", "graphics.crt",
                                        "graphics.scanline_strength", "graphics.color_profile"};
    for (const char* k : kKeys) {
        if (std::strcmp(key, k) == 0) return true;
    }
    return false;
}

// A key this bridge answers itself; the others go to the options' callbacks.
bool handled_here(const RuntimeUiContext& c, const char* key) {
    // Each key in this table needs a branch in both runtime_ui_get and runtime_ui_set. Without one
    // the getter would return 1 and leave the output unwritten, and the setter would report
    // success and change nothing.
    static const char* const kKeys[] = {
        "display.fullscreen", "display.window_scale", "display.view_mode",   "graphics.linear_filter",
        "audio.enabled",      "audio.volume",         "system.state_slot",   "display.fps_readout",
        "assist.enabled",     "assist.fast_forward",  "assist.fast_forward_speed"};
    for (const char* k : kKeys) {
        if (std::strcmp(key, k) == 0) return true;
    }
    // Claimed only when there is a value to edit, which is what lets the getter and setter
    // dereference the pointer without testing it again.
    if (std::strcmp(key, "input.gyro_sensitivity") == 0) return c.gyro_sensitivity != nullptr;
    return c.full_display_settings && is_full_display_key(key);
}

// Returns 1 with the value stored in *out, or 0 when an argument is missing or the options have no
// getter for a key that is not handled here. The branches compare keys one after another, so at
// most one of them writes.
int runtime_ui_get(void* user, const RecompRuntimeUiItem* item, int* out) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || c->host_window == nullptr || item == nullptr || item->key == nullptr || out == nullptr) return 0;
    // Dereferenced without a test because create_settings_menu sets the options pointer together
    // with the window pointer checked above.
    const RunOptions& o = *c->options;
    if (!handled_here(*c, item->key)) return o.menu_get != nullptr && o.menu_get(item->key, out);
    HostWindow& w = *c->host_window;
    // The default-constructed settings are only a placeholder: the branches that read d belong to
    // full-display keys, which handled_here rejects when the flag is off.
    const DisplaySettings d = c->full_display_settings ? w.display_settings() : DisplaySettings{};
    // In the scale branch below, the inner max keeps the bounds in order, since std::clamp is
    // undefined when the upper bound is below the lower one. With bounds 1 to 6, a window at scale
    // 8 is shown as 6; the window itself is not resized.
    if (is(item, "display.fullscreen")) *out = w.fullscreen();
    // The window hotkeys reach scales the item does not offer; it shows the nearest it does.
    else if (is(item, "display.window_scale")) *out = std::clamp(w.window_scale(), item->min, std::max(item->min, item->max));
    else if (is(item, "display.view_mode")) *out = c->view_mode;
    else if (is(item, "graphics.linear_filter")) *out = w.linear_filter();
    else if (is(item, "audio.enabled")) *out = w.audio_enabled();
    else if (is(item, "audio.volume")) *out = w.volume();
    else if (is(item, "system.state_slot")) *out = c->state_slot;
    else if (is(item, "display.fps_readout")) *out = w.fps_readout();
    else if (is(item, "graphics.integer_scale")) *out = d.scale_mode == ScaleMode::Integer;
    else if (is(item, "display.aspect")) *out = static_cast<int>(d.aspect);
    else if (is(item, "performance.vsync")) *out = w.vsync();
    else if (is(item, "performance.overlay")) *out = w.perf_overlay();
    else if (is(item, "performance.presentation")) *out = static_cast<int>(w.presentation_mode());
    else if (is(item, "graphics.crt")) *out = d.crt_enabled ? static_cast<int>(d.crt_preset) + 1 : 0;
    else if (is(item, "graphics.scanline_strength")) *out = d.scanline_strength;
    else if (is(item, "graphics.color_profile")) *out = static_cast<int>(d.color_profile);
    else if (is(item, "assist.enabled")) *out = c->assist_enabled;
    else if (is(item, "assist.fast_forward")) *out = c->fast_forward;
    else if (is(item, "assist.fast_forward_speed")) *out = c->fast_forward_speed;
    else if (is(item, "input.gyro_sensitivity")) *out = static_cast<int>(std::lround(*c->gyro_sensitivity * 100.0f));
    return 1;
}

// The counterpart of runtime_ui_get, with the same guards and routing. Values arrive as plain
// integers and are translated into the window's enums, or clamped where they are kept in the
// context.
int runtime_ui_set(void* user, const RecompRuntimeUiItem* item, int value) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || c->host_window == nullptr || item == nullptr || item->key == nullptr) return 0;
    const RunOptions& o = *c->options;
    if (!handled_here(*c, item->key)) return o.menu_set != nullptr && o.menu_set(item->key, value);
    HostWindow& w = *c->host_window;
    // Toggles and two-way choices share this test, so any nonzero value selects the second option,
    // for example Stretch for the aspect.
    const bool on = value != 0;
    // The window scale below is passed on as a difference: choosing 4 while the window is at 3
    // asks for +1, and choosing the current scale asks for 0.
    if (is(item, "display.fullscreen")) w.set_fullscreen(value);
    else if (is(item, "display.window_scale")) w.adjust_scale(value - w.window_scale());
    else if (is(item, "display.view_mode")) {
        // Only recorded here; no window call is made. The flag is raised even when the chosen mode
        // equals the current one.
        c->view_mode = value;
        c->view_mode_changed = true;
    } else if (is(item, "graphics.linear_filter")) w.set_linear_filter(on);
    else if (is(item, "audio.enabled")) w.set_audio_enabled(on);
    else if (is(item, "audio.volume")) w.set_volume(value);
    else if (is(item, "system.state_slot")) c->state_slot = std::min(std::max(value, 1), c->slot_count);
    else if (is(item, "display.fps_readout")) w.set_fps_readout(on);
    else if (is(item, "graphics.integer_scale")) w.set_scale_mode(on ? ScaleMode::Integer : ScaleMode::Fit);
    else if (is(item, "display.aspect")) w.set_aspect_mode(on ? AspectMode::Stretch : AspectMode::Native);
    else if (is(item, "performance.vsync")) w.set_vsync(on);
    else if (is(item, "performance.overlay")) w.set_perf_overlay(on);
    else if (is(item, "performance.presentation")) {
        w.set_presentation_mode(on ? PresentationMode::MonitorRefresh : PresentationMode::Native);
    } else if (is(item, "graphics.crt")) {
        // Choosing Off flips the switch and leaves the preset alone.
        w.set_crt_enabled(on);
        // Undoes the getter's plus one: menu value 1 becomes preset 0 and 4 becomes 3, and larger
        // values are held at 3. The test for a positive value keeps Off from turning into preset
        // -1.
        if (value > 0) w.set_crt_preset(static_cast<CrtPreset>(std::min(value - 1, 3)));
    } else if (is(item, "graphics.scanline_strength")) w.set_scanline_strength(value);
    else if (is(item, "graphics.color_profile")) w.set_color_profile(on ? ColorProfile::GbaLike : ColorProfile::Off);
    else if (is(item, "assist.enabled")) {
        c->assist_enabled = on;
        // Fast-forward has to stop together with the tools, because its own toggle is disabled
        // once they are off and the user could no longer switch it off there. Speed and slot are
        // kept for the next time.
        if (!on) c->fast_forward = false;
    } else if (is(item, "assist.fast_forward")) c->fast_forward = on;
    else if (is(item, "assist.fast_forward_speed")) c->fast_forward_speed = std::clamp(value, 2, 10);
    else if (is(item, "input.gyro_sensitivity")) {
        *c->gyro_sensitivity = std::clamp(static_cast<float>(value) / 100.0f, 0.25f, 4.0f);
    }
    return 1;
}

// Decides whether an item can be used, from the most specific rule to the most general: window
// state first, then the assist switch, then the options' callback. Where nothing objects,
// including a missing context or key, the item counts as enabled.
int runtime_ui_enabled(void* user, const RecompRuntimeUiItem* item) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || item == nullptr || item->key == nullptr) return 1;
    const char* key = item->key;
    HostWindow* w = c->host_window;
    // A fullscreen window has no scale to choose, so the item is usable only in windowed mode.
    if (is(item, "display.window_scale")) return w == nullptr || w->fullscreen() == 0;
    if (c->full_display_settings && w != nullptr) {
        // Integer scaling is offered only with the native aspect; under Stretch the item is
        // disabled but its stored value is not touched.
        if (is(item, "graphics.integer_scale")) return w->display_settings().aspect == AspectMode::Native;
        if (is(item, "graphics.scanline_strength")) return w->display_settings().crt_enabled;
    }
    // Puts the assist items, the slot and the save and load actions under the master switch. The
    // switch itself is exempt, otherwise it could not be turned back on. Without the assist
    // section this block is skipped and the slot is left to the options' callback.
    if (c->assist_section &&
        ((starts_with(key, "assist.") && !is(item, "assist.enabled")) || is(item, "system.state_slot") ||
         is(item, "system.save_state") || is(item, "system.load_state"))) {
        return c->assist_enabled;
    }
    const RunOptions* o = c->options;
    if (o != nullptr && o->menu_enabled != nullptr) return o->menu_enabled(key);
    return 1;
}

// Runs the action items. Save, load and rewind are not carried out here: the request is noted in
// the context and the menu is closed so the session can continue and pick it up. Returns 0 only
// for missing arguments or when the options' callback is absent or declines.
int runtime_ui_action(void* user, const RecompRuntimeUiItem* item) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || item == nullptr || item->key == nullptr) return 0;
    if (is(item, "system.resume")) {
        recomp_runtime_ui_close(c->ui);
    } else if (is(item, "system.save_state")) {
        // Copies the slot number at the moment of the press, so a later slot change does not
        // redirect a pending save. Slots start at 1, which keeps 0 free to mean no request.
        c->save_request = c->state_slot;
        recomp_runtime_ui_close(c->ui);
    } else if (is(item, "system.load_state")) {
        c->load_request = c->state_slot;
        recomp_runtime_ui_close(c->ui);
    } else if (is(item, "assist.rewind")) {
        c->rewind_request = true;
        recomp_runtime_ui_close(c->ui);
    } else if (is(item, "display.reset_defaults") && c->full_display_settings && c->host_window != nullptr) {
        // Applies a default-constructed DisplaySettings and saves it straight away, without
        // waiting for the menu's own save callback. The menu stays open. Without the full display
        // settings the key goes to the options' callback instead.
        c->host_window->set_display_settings(DisplaySettings{});
        c->host_window->save_display_settings();
    } else {
        const RunOptions* o = c->options;
        return o != nullptr && o->menu_action != nullptr && o->menu_action(item->key);
    }
    return 1;
}

// None of the built-in items carries text, so text reads go straight to the options' callback; a
// null or zero-sized buffer is refused first.
int runtime_ui_get_text(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t size) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || item == nullptr || buffer == nullptr || size == 0) return 0;
    const RunOptions* o = c->options;
    return o != nullptr && o->menu_get_text != nullptr && o->menu_get_text(item->key, buffer, size);
}

int runtime_ui_set_text(void* user, const RecompRuntimeUiItem* item, const char* text) {
    RuntimeUiContext* c = context_of(user);
    if (c == nullptr || item == nullptr) return 0;
    const RunOptions* o = c->options;
    return o != nullptr && o->menu_set_text != nullptr && o->menu_set_text(item->key, text);
}

// The menu's save callback. Without the full display settings it writes nothing.
void runtime_ui_save(void* user) {
    RuntimeUiContext* c = context_of(user);
    if (c != nullptr && c->full_display_settings && c->host_window != nullptr) c->host_window->save_display_settings();
}

}  // namespace

// [SECTION] Building the menu

uint64_t settings_menu_features(const RunOptions& o) {
    // Starts from one of the two base masks and adds optional bits. With the assist section, full
    // display settings and a wide view the result is 0x1C23 | 0x10 | 0x4 = 0x1C37.
    uint64_t features = o.assist_menu ? kFeaturesWithAssistSection : kFeaturesWithoutAssistSection;
    if (o.full_display_settings) features |= kFeatureIntegerScale;
    if (view_mode_bits(o) != 1) features |= kFeatureViewMode;
    return features;
}

// Fills the context first, because built_in_items reads it, then describes the menu and creates
// it. The address of the context, the window, the options and the gyro value are all kept for the
// callbacks, so none of them may move or end before the menu is destroyed.
RecompRuntimeUi* create_settings_menu(RuntimeUiContext& c, HostWindow& window, const RunOptions& o,
                                      float* gyro_sensitivity, int start_view_mode) {
    // Resets everything left from an earlier menu, including pending requests and the old menu
    // pointer, which is dropped and not destroyed here.
    c = RuntimeUiContext{};
    c.host_window = &window;
    c.gyro_sensitivity = gyro_sensitivity;
    c.view_mode = start_view_mode;
    // An option of 0 becomes 9, 4 stays 4 and 25 is cut to 10.
    c.slot_count = std::min(o.save_state_slots == 0 ? 9 : static_cast<int>(o.save_state_slots), 10);
    c.assist_section = o.assist_menu;
    c.assist_enabled = window.assist_tools_enabled();
    c.fast_forward_speed = window.fast_forward_multiplier();
    c.options = &o;
    c.full_display_settings = o.full_display_settings;

    std::vector<RecompRuntimeUiItem> items = built_in_items(c, o);
    // The options' own items follow the built-in ones.
    if (o.menu_items != nullptr) items.insert(items.end(), o.menu_items, o.menu_items + o.menu_item_count);

    RecompRuntimeUiStandardDesc desc{};
    desc.base.title = o.menu_title != nullptr ? o.menu_title : o.title != nullptr ? o.title : "corvex";
    desc.base.subtitle = o.menu_subtitle != nullptr ? o.menu_subtitle : "Game Boy Advance runtime settings";
    desc.base.user = &c;
    desc.base.get_value = runtime_ui_get;
    desc.base.set_value = runtime_ui_set;
    desc.base.activate = runtime_ui_action;
    desc.base.item_enabled = runtime_ui_enabled;
    desc.base.on_saved = runtime_ui_save;
    desc.base.get_text = runtime_ui_get_text;
    desc.base.commit_text = runtime_ui_set_text;
    desc.base.theme = "gba";
    desc.base.flags = o.touch_menu ? 1u : 0u;
    desc.features = settings_menu_features(o);
    // Comes from the same function that decides the view-mode feature bit, so the item and its
    // list of modes cannot disagree.
    desc.view_modes = view_mode_bits(o);
    desc.max_window_scale = o.full_display_settings ? kFullDisplayMaxWindowScale : 0;
    // Points into the local vector, so no item may be added between here and the create call:
    // growth could move the storage and leave this pointer dangling.
    desc.extra_items = items.data();
    desc.extra_count = items.size();
    // Until this assignment c.ui is null. A failed creation leaves it null, and the caller
    // receives the same null.
    c.ui = recomp_runtime_ui_create_standard(&desc);
    return c.ui;
}

void attach_settings_menu(Session& s) {
    // Uses the numbering of view_mode. A resize-driven view wins over the width test, so it starts
    // as 2 even when it is wide; otherwise a width of 360 gives 1 and 240 gives 0.
    const int start_view_mode = s.resize_driven_view ? 2 : view_width(s) > 240 ? 1 : 0;
    // The gyro pointer leads into the session's own arguments, so a menu change is visible there
    // at once, with no copying back.
    create_settings_menu(s.menu, s.window, s.options, &s.args.gyro_sensitivity, start_view_mode);
    s.window.set_runtime_ui(s.menu.ui);
}

void destroy_settings_menu(Session& s) {
    // Detached before it is destroyed, so the window never holds a pointer to a dead menu. The
    // pointer is cleared last so that the context does not keep one either.
    s.window.set_runtime_ui(nullptr);
    recomp_runtime_ui_destroy(s.menu.ui);
    s.menu.ui = nullptr;
}

}  // namespace corvex
