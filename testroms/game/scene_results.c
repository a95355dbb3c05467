// Results (mode 3, a 240x160 bitmap of 15-bit colours): the round's score, the coin-chain bonus
// and the high score, beside a fractal tree, while a curve slowly draws itself.

#include "bios_calls.h"
#include "game.h"

#define RESULTS_TICKS (6 * 16)
#define SCREEN ((volatile u16*)0x06000000)

static u32 s_ticks;
static u32 s_last_ticks;
static u32 s_frames;

static void plot(s32 x, s32 y, u16 colour) {
    if ((u32)x < 240 && (u32)y < 160) {
        SCREEN[y * 240 + x] = colour;
    }
}

static s32 iabs(s32 v) { return v < 0 ? -v : v; }

static void line(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour) {
    s32 dx = iabs(x1 - x0);
    s32 dy = -iabs(y1 - y0);
    s32 sx = x0 < x1 ? 1 : -1;
    s32 sy = y0 < y1 ? 1 : -1;
    s32 err = dx + dy;
    for (;;) {
        plot(x0, y0, colour);
        if (x0 == x1 && y0 == y1) {
            break;
        }
        s32 e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// A branch of `length` pixels at `angle`, then two shorter branches from its tip.
static void tree(s32 x, s32 y, u32 angle, s32 length, u32 depth) {
    s32 x1 = x + (cos_q12(angle) * length >> 12);
    s32 y1 = y - (sin_q12(angle) * length >> 12);
    u16 colour = depth > 2 ? rgb15(14 + depth, 9 + depth, 4) : rgb15(8, 28, 10);
    line(x, y, x1, y1, colour);
    if (depth > 0) {
        tree(x1, y1, angle + 20, length * 3 / 4, depth - 1);
        tree(x1, y1, angle - 16, length * 3 / 4, depth - 1);
    }
}

// The chain bonus over every slot of the coin history: each slot counts its coin's value plus
// half the bonus of the slots after it, so long unbroken runs pay most and empty slots break the
// chain. One call per slot: the recursion is always COIN_HISTORY_MAX calls deep.
__attribute__((noinline)) static u32 chain_bonus(u32 index) {
    if (index >= COIN_HISTORY_MAX) {
        return 0;
    }
    u32 rest = chain_bonus(index + 1);
    return g_coin_history[index] + rest / 2;
}

// The font at `scale` screen pixels per font pixel.
static void big_text(s32 x, s32 y, u32 scale, const char* text, u16 colour) {
    for (; *text; ++text, x += 4 * (s32)scale) {
        u32 glyph = font_glyph((u8)*text);
        for (u32 row = 0; row < 5; ++row) {
            for (u32 col = 0; col < 3; ++col) {
                if (!(glyph & (1u << (3 * (4 - row) + (2 - col))))) {
                    continue;
                }
                for (u32 py = 0; py < scale; ++py) {
                    for (u32 px = 0; px < scale; ++px) {
                        plot(x + (s32)(col * scale + px), y + (s32)(row * scale + py), colour);
                    }
                }
            }
        }
    }
}

static void big_number(s32 x, s32 y, u32 scale, u32 value, u16 colour) {
    char text[8];
    for (int i = 6; i >= 0; --i) {
        s32 remainder;
        value = (u32)bios_div((s32)value, 10, &remainder);
        text[i] = (char)('0' + remainder);
    }
    text[7] = 0;
    big_text(x, y, scale, text, colour);
}

static void results_enter(void) {
    video_clear_all();
    REG_DISPCNT = DISPCNT_MODE(3) | DISPCNT_BG(2);
    for (u32 y = 0; y < 160; ++y) {
        u32 c = rgb15(2 + y / 20, 1, 6 + y / 8);
        fast_fill32((void*)(SCREEN + y * 240), c | (c << 16), 480);
    }
    tree(64, 156, 64, 34, 8);

    u32 bonus = chain_bonus(0);
    u32 total = g_score + bonus;
    big_text(128, 14, 2, "SCORE", rgb15(31, 31, 31));
    big_number(128, 28, 2, g_score, rgb15(31, 28, 8));
    big_text(128, 50, 2, "CHAIN", rgb15(31, 31, 31));
    big_number(128, 64, 2, bonus, rgb15(31, 28, 8));
    big_text(128, 86, 2, "TOTAL", rgb15(31, 31, 31));
    big_number(128, 100, 2, total, rgb15(8, 31, 8));
    if (total > g_save.high_score) {
        g_save.high_score = total;
        save_store();
        big_text(128, 124, 2, "NEW HI!", rgb15(31, 8, 8));
    }
    s_ticks = 0;
    s_last_ticks = g_ticks;
    s_frames = 0;
}

static void results_update(void) {
    u32 now = g_ticks;
    s_ticks += now - s_last_ticks;
    s_last_ticks = now;
    // a Lissajous curve grows a few points a frame, shifting through the colours
    for (u32 i = 0; i < 4; ++i) {
        u32 t = s_frames * 4 + i;
        s32 x = 200 + (sin_q12(t * 3) * 30 >> 12);
        s32 y = 140 + (sin_q12(t * 2) * 14 >> 12);
        plot(x, y, rgb15(t % 32, 31 - t % 32, 20));
    }
    ++s_frames;
    if (s_ticks >= RESULTS_TICKS) {
        scene_request(&kSceneTitle);
    }
}

const Scene kSceneResults = {results_enter, results_update};
