#pragma once
// Which OAM entries may draw on each native line, kept between lines while OAM holds the same bytes.
// The picture unit has no word from the bus when OAM is written, so every use compares a private copy
// of OAM (1 KiB, one memcmp) and rebuilds all 160 lines when it differs: once per frame in a game that
// rewrites OAM at VBlank, never while OAM stays as it is. A plain value: copying it copies the index.

#include <cstdint>

namespace gba {

class SpriteLineIndex {
  public:
    struct Entries {
        const uint8_t* indexes;
        uint32_t count;
    };

    // The OAM entries that may draw on `line` (0-159) of `oam` (1 KiB), in drawing order: priority 3
    // to 0, each from index 127 down. An entry that covers the line is always listed; a few that do
    // not may be too (see the sprite prefilter). Rebuilds first when `oam` differs from the bytes of
    // the last call; the list lives until the next call.
    Entries entries(const uint8_t* oam, uint32_t line);

  private:
    void rebuild(const uint8_t* oam);

    bool built_ = false;
    uint8_t oam_[1024] = {};
    uint8_t lines_[160][128] = {};
    uint8_t counts_[160] = {};
};

}  // namespace gba
