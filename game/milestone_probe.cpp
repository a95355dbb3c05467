/*
 * Counts entries into two guest handlers by way of the runtime's function-entry hook. Configuring
 * reads the switch and registers a frame callback, that callback arms the hook, the hook updates
 * one shared record, and the report prints it after the session.
 */
#include "game/milestone_probe.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu_state.h"
#include "runtime/session/run_options.h"

namespace {

// The console's key register has ten bits that read 1 while a key is up, so all ten set means
// nothing is held.
constexpr uint16_t kNoKeyPressed = 0x3FF;

struct MilestoneProbe {
    bool enabled = false;
    bool hook_installed = false;
    bool intro_seen = false;
    bool title_seen = false;
    uint64_t intro_hits = 0;
    uint64_t title_hits = 0;
};

MilestoneProbe g_probe;

void milestone_entry(uint32_t entry) {
    if (entry == kwy::kIntroHandler) {
        ++g_probe.intro_hits;
        g_probe.intro_seen = true;
    } else if (entry == kwy::kTitleHandler) {
        ++g_probe.title_hits;
        g_probe.title_seen = true;
    }
}

uint16_t milestone_input_frame(const corvex::TouchFrameInfo*) {
    kwy_arm_milestone_entry_hook();
    return kNoKeyPressed;
}

const char* yes_no(bool seen) {
    return seen ? "YES" : "NO";
}

}  // namespace

void kwy_configure_milestone_probe(corvex::RunOptions& options) {
    const char* value = std::getenv("KWY_MILESTONE_TRACE");
    g_probe.enabled = value != nullptr && value[0] != '\0' && value[0] != '0';
    if (g_probe.enabled) options.on_input_frame = milestone_input_frame;
}

void kwy_arm_milestone_entry_hook() {
    // Called on every input frame and also listed in kGameRamCode; the flag makes repeated calls
    // harmless.
    if (!g_probe.enabled || g_probe.hook_installed) return;
    g_runtime_fn_entry_hook = milestone_entry;
    g_probe.hook_installed = true;
}

void kwy_report_milestone_probe() {
    if (!g_probe.enabled) return;
    // The casts match %llu on platforms where uint64_t is another type.
    std::printf("kwy_milestones intro_handler=%s intro_hits=%llu title_handler=%s title_hits=%llu\n",
                yes_no(g_probe.intro_seen), static_cast<unsigned long long>(g_probe.intro_hits),
                yes_no(g_probe.title_seen), static_cast<unsigned long long>(g_probe.title_hits));
}
