#pragma once
// The window's override of the cartridge light sensor: hotkeys step through nine light levels or
// hand the sensor back to the game layer's own light source. The sensor asks a plain function for the
// level, so the override is process-wide. Main thread only.

#include <array>
#include <cstdint>

namespace corvex {

// The override's levels, darkest first; index + 1 is the level shown to the user.
inline constexpr std::array<uint8_t, 9> kSolarSteps = {0, 8, 16, 24, 31, 63, 95, 127, 159};

// Clears the override and remembers the game layer's light source (may be null) behind it.
void solar_override_reset(uint8_t (*game_level)());

// The level the sensor reads in a window session: the override's while one is set, else the game
// layer's source, else 0 (dark).
uint8_t solar_override_light_level();

// The override's index into kSolarSteps, or -1 without one.
int solar_override_index();

// One pump's light hotkeys. `live` releases the override ("solar_override=off (...)"). Otherwise,
// when exactly one of `brighter` and `dimmer` was pressed: with no override brighter selects the
// darkest level and dimmer the brightest; else one level up or down, stopping at the ends
// ("solar_level=N/9 brightness=B (override; SolarLive releases)"). Lines go to standard output,
// flushed.
void solar_override_hotkeys(bool live, bool brighter, bool dimmer);

}  // namespace corvex
