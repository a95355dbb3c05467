// Battery-backed SRAM: the high score and a power-on counter survive a restart.
//
// SRAM sits on an 8-bit bus, so it is only ever read and written a byte at a time.
// Layout: "KWYS", high score (u32), power-on count (u32), then a check byte that makes the sum
// of the twelve bytes before it plus itself 0xA5.

#include "game.h"

// Tag that tells cartridge loaders this game saves to SRAM (they search the image for it).
__attribute__((used, aligned(4))) const char kSaveTypeTag[12] = "SRAM_V113";

SaveData g_save;

static const char kMagic[4] = {'K', 'W', 'Y', 'S'};

static u32 sram_read32(u32 offset) {
    return SRAM[offset] | SRAM[offset + 1] << 8 | SRAM[offset + 2] << 16 | (u32)SRAM[offset + 3] << 24;
}

static void sram_write32(u32 offset, u32 value) {
    for (u32 i = 0; i < 4; ++i) {
        SRAM[offset + i] = (u8)(value >> (8 * i));
    }
}

static u8 sram_sum(void) {
    u8 sum = 0;
    for (u32 i = 0; i < 12; ++i) {
        sum += SRAM[i];
    }
    return sum;
}

void save_load(void) {
    int valid = (u8)(sram_sum() + SRAM[12]) == 0xA5;
    for (u32 i = 0; i < 4; ++i) {
        valid = valid && SRAM[i] == (u8)kMagic[i];
    }
    g_save.high_score = valid ? sram_read32(4) : 0;
    g_save.power_ons = valid ? sram_read32(8) : 0;
}

void save_store(void) {
    for (u32 i = 0; i < 4; ++i) {
        SRAM[i] = (u8)kMagic[i];
    }
    sram_write32(4, g_save.high_score);
    sram_write32(8, g_save.power_ons);
    SRAM[12] = (u8)(0xA5 - sram_sum());
}
