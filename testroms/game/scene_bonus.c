// Bonus stage (mode 1): the ship hovers over a floor on affine background 2 that turns and
// zooms with the d-pad (or by itself in the demo). Each A press rings a bell and banks a coin.

#include "bios_calls.h"
#include "game.h"

#define BONUS_TICKS (8 * 16)
#define FLOOR_CHARBLOCK 2
#define FLOOR_SCREENBLOCK 24

// The 32x32 floor map, run-length packed for the BIOS RLUncompVram call: a brick border around
// a checkerboard of 4x4 squares.
#define RUN(count, tile) (0x80 | ((count) - 3)), (tile)
// A clear top bit means literal bytes, stored as count minus 1. Runs store count minus 3, so
// RUN(4, 0) is 0x81, 0x00 and anything shorter than three needs a literal.
#define LITERAL1(tile) 0x00, (tile)
#define LITERAL2(a, b) 0x01, (a), (b)
#define BORDER_ROW RUN(32, 2)
// Each row must unpack to exactly 32 bytes, here 1 + 7 * 4 + 2 + 1, or all later rows shift
// sideways.
#define ROW_A LITERAL1(2), RUN(4, 0), RUN(4, 1), RUN(4, 0), RUN(4, 1), RUN(4, 0), RUN(4, 1), \
              RUN(4, 0), LITERAL2(1, 1), LITERAL1(2)
#define ROW_B LITERAL1(2), RUN(4, 1), RUN(4, 0), RUN(4, 1), RUN(4, 0), RUN(4, 1), RUN(4, 0), \
              RUN(4, 1), LITERAL2(0, 0), LITERAL1(2)
#define FOUR_A ROW_A, ROW_A, ROW_A, ROW_A
#define FOUR_B ROW_B, ROW_B, ROW_B, ROW_B

__attribute__((aligned(4))) static const u8 kFloorMap[] = {
    0x30, 0x00, 0x04, 0x00,  // run-length data, 1,024 bytes unpacked
    BORDER_ROW,
    FOUR_A, FOUR_B, FOUR_A, FOUR_B, FOUR_A, FOUR_B, FOUR_A,
    ROW_B, ROW_B,
    BORDER_ROW,
};

static u32 s_angle;  // 8.8: high byte is the 256-step angle
static s32 s_zoom;   // 8.8: 256 = 1x
static u32 s_ticks;
static u32 s_last_ticks;
static u32 s_frames;

// Floor tiles, 8 bits per pixel: 0 dark square, 1 light square, 2 brick.
static void floor_tiles_build(void) {
    volatile u16* tiles = (volatile u16*)CHARBLOCK(FLOOR_CHARBLOCK);
    for (u32 t = 0; t < 3; ++t) {
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; x += 2) {
                u8 px[2];
                for (u32 i = 0; i < 2; ++i) {
                    u32 xi = x + i;
                    if (t == 2) {
                        // The upright joint sits at x = 0 in the top four lines and at x = 4 in
                        // the bottom four, which staggers the bricks.
                        int mortar = (y % 4 == 0) || ((xi + (y / 4) * 4) % 8 == 0);
                        px[i] = mortar ? 53 : 52;
                    } else {
                        int edge = xi == 0 || y == 0;
                        px[i] = (u8)(48 + 2 * t + (edge ? 1 : 0));
                    }
                }
                // Pixels are stored in pairs because VRAM cannot take a single byte. A tile is 64
                // bytes, hence 32 halfwords per tile and 4 per line.
                tiles[t * 32 + y * 4 + x / 2] = (u16)(px[0] | (px[1] << 8));
            }
        }
    }
    PALETTE_BG[48] = rgb15(4, 6, 14);
    PALETTE_BG[49] = rgb15(8, 10, 20);
    PALETTE_BG[50] = rgb15(14, 18, 28);
    PALETTE_BG[51] = rgb15(20, 24, 31);
    PALETTE_BG[52] = rgb15(22, 8, 6);
    PALETTE_BG[53] = rgb15(12, 10, 10);
}

// Builds the screen-to-map matrix in 8.8, so a larger s_zoom gives smaller steps through the map:
// at angle 0, zoom 256 gives pa = 4096 * 16 / 256 = 256 (1.0), and zoom 512 gives 128, doubling
// the picture. s_zoom is the divisor and must never reach zero.
static void floor_transform(void) {
    s32 unused;
    u32 angle = s_angle >> 8;
    s32 pa = bios_div(cos_q12(angle) * 16, s_zoom, &unused);
    s32 pb = bios_div(-sin_q12(angle) * 16, s_zoom, &unused);
    s32 pc = -pb;
    s32 pd = pa;
    REG_BG2PA = (u16)pa;
    REG_BG2PB = (u16)pb;
    REG_BG2PC = (u16)pc;
    REG_BG2PD = (u16)pd;
    // keep the map centre (128, 128) under the screen centre (120, 80)
    REG_BG2X = (u32)((128 << 8) - (pa * 120 + pb * 80));
    REG_BG2Y = (u32)((128 << 8) - (pc * 120 + pd * 80));
}

static void bonus_enter(void) {
    video_clear_all();
    font_load(0, 0);
    sprites_load();
    floor_tiles_build();
    bios_rl_uncomp_vram(kFloorMap, (void*)SCREENBLOCK(FLOOR_SCREENBLOCK));

    text_clear(FONT_SCREENBLOCK);
    text_print(FONT_SCREENBLOCK, 10, 1, "BONUS STAGE");
    REG_BGCNT(0) = BGCNT_PRIO(0) | BGCNT_CHAR(0) | BGCNT_SCREEN(FONT_SCREENBLOCK);
    // Affine maps use one byte per cell and always 8-bit tiles, so BGCNT_8BPP is not needed. Size
    // 1 is 32x32 tiles, and wrapping repeats the floor past its edges.
    REG_BGCNT(2) = BGCNT_PRIO(2) | BGCNT_CHAR(FLOOR_CHARBLOCK) | BGCNT_SCREEN(FLOOR_SCREENBLOCK) |
                   BGCNT_WRAP | BGCNT_SIZE(1);
    REG_DISPCNT = DISPCNT_MODE(1) | DISPCNT_BG(0) | DISPCNT_BG(2) | DISPCNT_OBJ | DISPCNT_OBJ_1D;

    s_angle = 0;
    s_zoom = 256;
    s_ticks = 0;
    // Without this the first update would count all ticks since the previous visit and could end
    // the stage at once.
    s_last_ticks = g_ticks;
    s_frames = 0;
    floor_transform();
}

static void bonus_update(void) {
    // g_ticks is read once because the timer interrupt may raise it between two reads, and that
    // tick would be lost.
    u32 now = g_ticks;
    s_ticks += now - s_last_ticks;
    s_last_ticks = now;
    ++s_frames;

    if (g_attract) {
        s_angle += 96;
        // Swings between 128 and 384, half to one and a half times normal size.
        s_zoom = 256 + (sin_q12(s_frames) >> 5);
    } else {
        if (g_keys_held & KEY_LEFT) s_angle -= 256;
        if (g_keys_held & KEY_RIGHT) s_angle += 256;
        if ((g_keys_held & KEY_UP) && s_zoom < 1024) s_zoom += 4;
        // The lower limit keeps the divisor in floor_transform well above zero.
        if ((g_keys_held & KEY_DOWN) && s_zoom > 96) s_zoom -= 4;
    }
    if (g_keys_pressed & KEY_A) {
        // Once the history is full, the count stays at COIN_HISTORY_MAX and further coins
        // overwrite the last slot.
        g_coin_history[g_coin_count < COIN_HISTORY_MAX ? g_coin_count++ : COIN_HISTORY_MAX - 1] = 5;
        g_score += 5;
        sfx_tone(1047);
    }
    floor_transform();

    oam_hide_all();
    obj_set(0, 112, 72, 1, TILE_PLAYER, 0);
    // The star circles at a radius of 40 pixels once every 128 frames and spins on itself once
    // every 64.
    obj_set_affine(1, 104 + (cos_q12(s_frames * 2) * 40 >> 12), 64 + (sin_q12(s_frames * 2) * 40 >> 12),
                   TILE_STAR, 0, s_frames * 4, 256);
    text_number(FONT_SCREENBLOCK, 11, 18, g_score, 6);

    // This repeats each frame until the switch; scene_request ignores calls while a change is
    // pending or the fade-in is running.
    if (s_ticks >= BONUS_TICKS) {
        scene_request(&kSceneResults);
    }
}

const Scene kSceneBonus = {bonus_enter, bonus_update};
