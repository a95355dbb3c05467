/*
 * Keeps a fixed table of native replacements for guest functions and offers a function entry to
 * the enabled ones that match it. Registration appends slots that start disabled and are never
 * removed, so table order decides who is asked first. Switching by name flips atomic flags and
 * keeps a count of enabled slots, which lets the entry check return without a scan when that count
 * is zero.
 */
#include "runtime/mod_hooks.h"

#include <atomic>
#include <cstring>

namespace {

constexpr int kMaxPlugins = 32;

struct Plugin {
    const char* name = nullptr;
    uint32_t pc = 0;
    uint32_t thumb = 0;
    std::atomic<uint32_t> enabled{0};
    GbaModFunctionEntryFn fn = nullptr;
};

Plugin g_plugins[kMaxPlugins];
int g_used = 0;
std::atomic<int> g_enabled_count{0};
std::atomic<uint64_t> g_hits{0};

}  // namespace

extern "C" {

int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryFn fn) {
    if (name == nullptr || name[0] == '\0' || fn == nullptr || thumb > 1) return 0;
    if ((thumb == 1 && (pc & 1u) != 0) || (thumb == 0 && (pc & 3u) != 0)) return 0;
    // Comes before the full-table test, so repeating a registration still answers 1 with all 32
    // slots taken, and the slot keeps its enabled flag.
    for (int i = 0; i < g_used; ++i) {
        const Plugin& p = g_plugins[i];
        if (std::strcmp(p.name, name) == 0 && p.pc == pc && p.thumb == thumb && p.fn == fn) return 1;
    }
    if (g_used == kMaxPlugins) return 0;
    Plugin& p = g_plugins[g_used++];
    p.name = name;
    p.pc = pc;
    p.thumb = thumb;
    p.enabled.store(0);
    p.fn = fn;
    return 1;
}

int gba_mod_set_function_hook_enabled(const char* name, int enabled) {
    if (name == nullptr || g_used == 0) return 0;
    int matched = 0;
    for (int i = 0; i < g_used; ++i) {
        Plugin& p = g_plugins[i];
        if (std::strcmp(p.name, name) != 0) continue;
        matched = 1;
        if (enabled != 0) {
            // The exchange yields the old flag, so enabling a plugin twice raises the count once.
            if (p.enabled.exchange(1) != 1) g_enabled_count.fetch_add(1);
        } else if (p.enabled.exchange(0) != 0) {
            g_enabled_count.fetch_sub(1);
        }
    }
    return matched;
}

int gba_mod_disable_all_function_hooks(void) {
    for (int i = 0; i < g_used; ++i) g_plugins[i].enabled.store(0);
    g_enabled_count.store(0);
    return g_used;
}

int gba_mod_function_hook_enabled(const char* name) {
    if (name == nullptr) return 0;
    for (int i = 0; i < g_used; ++i) {
        if (g_plugins[i].enabled.load() != 0 && std::strcmp(g_plugins[i].name, name) == 0) return 1;
    }
    return 0;
}

int gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* state) {
    if (state == nullptr || g_enabled_count.load() == 0) return 0;
    // With thumb set, a pc of 0x08000101 matches a plugin registered at 0x08000100.
    const uint32_t address = pc & ~1u;
    const uint32_t t = thumb != 0 ? 1u : 0u;
    for (int i = 0; i < g_used; ++i) {
        const Plugin& p = g_plugins[i];
        if (p.enabled.load() == 0 || p.pc != address || p.thumb != t) continue;
        // Copied before each call, so a plugin that changes registers and then declines leaves the
        // next candidate the caller's original state.
        const ArmCpuState saved = *state;
        if (p.fn(address, t, state) != 0) {
            g_hits.fetch_add(1);
            return 1;
        }
        *state = saved;
    }
    return 0;
}

uint64_t gba_mod_function_hook_hits(void) {
    return g_hits.load();
}

}  // extern "C"
