/*
 * Computes the keys from the mode and frame offset alone, keeping no state, so the same offset
 * gives the same keys in every run.
 */
#include "runtime/session/demo_input.h"

#include <cstring>

namespace corvex {

namespace {

constexpr uint16_t kKeyA = 1u << 0;
constexpr uint16_t kKeyRight = 1u << 4;
constexpr uint16_t kKeyLeft = 1u << 5;
constexpr uint16_t kKeyUp = 1u << 6;
constexpr uint16_t kKeyDown = 1u << 7;
constexpr uint16_t kNoKeys = 0x3FF;

uint16_t walk_keys(uint64_t frame) {
    static constexpr uint16_t kDirections[] = {kKeyRight, kKeyDown, kKeyLeft, kKeyUp};
    uint16_t pressed = kDirections[(frame / 64) % 4];
    if (frame % 32 < 4) pressed |= kKeyA;
    // Keys are active-low, so pressed bits are cleared from the all-released mask. Frame 64 falls
    // in the second direction with A: pressed is 0x81 and the result 0x37E.
    return static_cast<uint16_t>(kNoKeys & ~pressed);
}

}  // namespace

bool parse_demo_input_mode(const char* name, DemoInputMode* mode) {
    if (name == nullptr || name[0] == '\0') {
        *mode = DemoInputMode::Off;
        return true;
    }
    if (std::strcmp(name, "walk") == 0) {
        *mode = DemoInputMode::Walk;
        return true;
    }
    return false;
}

uint16_t demo_input_keys(DemoInputMode mode, uint64_t frame_offset) {
    return mode == DemoInputMode::Walk ? walk_keys(frame_offset) : kNoKeys;
}

}  // namespace corvex
