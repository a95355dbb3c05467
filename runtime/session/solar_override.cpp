/*
 * One index and one function pointer, shared by the whole process, decide what the light sensor
 * reads. Hotkeys move the index, and the next level read looks it up in the step table. Without an
 * override the read goes to the function given at the last reset.
 */
#include "runtime/session/solar_override.h"

#include <cstdio>

namespace corvex {

namespace {

// Stays between -1 and 8, so the table lookups need only the sign test.
int g_solar_index = -1;
uint8_t (*g_game_level)() = nullptr;

}  // namespace

void solar_override_reset(uint8_t (*game_level)()) {
    g_solar_index = -1;
    g_game_level = game_level;
}

uint8_t solar_override_light_level() {
    if (g_solar_index >= 0) return kSolarSteps[static_cast<size_t>(g_solar_index)];
    return g_game_level != nullptr ? g_game_level() : 0;
}

int solar_override_index() {
    return g_solar_index;
}

void solar_override_hotkeys(bool live, bool brighter, bool dimmer) {
    if (live) {
        g_solar_index = -1;
        std::printf("solar_override=off (%s)\n",
                    g_game_level != nullptr ? "game provider resumes" : "no provider, sensor dark");
        std::fflush(stdout);
        return;
    }
    // Neither key, or both at once, changes nothing and prints nothing.
    if (brighter == dimmer) return;
    const int last = static_cast<int>(kSolarSteps.size()) - 1;
    if (g_solar_index < 0) {
        g_solar_index = brighter ? 0 : last;
    } else if (brighter) {
        // At the top the index stays at 8, yet the line below still reports 9/9 and 159.
        if (g_solar_index < last) ++g_solar_index;
    } else if (g_solar_index > 0) {
        --g_solar_index;
    }
    std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", g_solar_index + 1,
                static_cast<unsigned>(kSolarSteps[static_cast<size_t>(g_solar_index)]));
    std::fflush(stdout);
}

}  // namespace corvex
