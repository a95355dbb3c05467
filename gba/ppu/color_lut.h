#pragma once
// Colour correction: a 32,768-entry table that maps each 15-bit console colour to the RGB888 value
// that reproduces, on the user's monitor, the look of one kind of console screen (or a classic
// correction curve). Built once per settings change; applied to every presented frame. A built table
// may be read from any thread.

#include <cstdint>
#include <memory>
#include <string_view>

namespace corvex::runtime {

enum class ScreenKind : uint32_t {
    raw = 0,       // no correction
    unlit = 1,     // reflective screen without light
    frontlit = 2,  // reflective screen with a front light
    backlit = 3,   // backlit screen
    classic = 4,   // a fixed correction curve, independent of the other settings
};

// Stores the kind named exactly "raw", "unlit", "frontlit", "backlit" or "classic" (case-sensitive, no
// surrounding blanks) and returns true; any other text returns false and leaves `kind` unchanged.
bool screen_kind_from_name(std::string_view name, ScreenKind& kind);

struct ColorSettings {
    ScreenKind kind = ScreenKind::raw;
    // Unlit and frontlit only: 0 to 1 selects the panel gamma 2.2 to 3.8; negative selects the kind's
    // default; above 1 counts as 1.
    double gamma_adjust = -1.0;
    // The monitor's colour space: 1 Display-P3, anything else sRGB.
    uint32_t gamut = 0;
};

class ColorLut {
public:
    static constexpr uint32_t kEntries = 32768;

    // Builds the whole table (the raw kind allocates nothing and sets `identity`). Allocation failure
    // propagates as std::bad_alloc.
    explicit ColorLut(const ColorSettings& settings);

    // Entry i = R + 32 G + 1024 B (components 0-31) holds red, green, blue at bytes 3i..3i+2; null for
    // the raw kind.
    std::unique_ptr<uint8_t[]> table;
    bool identity = false;

    // Converts width x height pixels of red, green, blue from `src` to `dst`; they may be the same
    // buffer. With a table each pixel becomes the entry (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10;
    // without one the pixels are copied. A width or height of zero or less does nothing.
    void map_rgb888(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) const;
};

}  // namespace corvex::runtime
