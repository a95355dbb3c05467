// Shared state and services of the stand-in game "KWY STANDIN".
//
// The game is a small arcade shooter in four screens that follow each other: a title, the play
// field (mode 0), a bonus stage on a rotating floor (mode 1) and a results picture (mode 3).
// Without input it plays itself (attract mode), so it always shows motion and makes sound.
#pragma once

#include "hw.h"

// [SECTION] Frame and input (main.c)
extern u32 g_frame;             // frames since power-on
extern volatile u32 g_ticks;    // 16 Hz ticks counted by the timer 2 interrupt
extern volatile u32 g_vblank_irqs;  // VBlank interrupts taken, for the tests to compare with the core
extern u16 g_keys_held;         // keys down this frame (1 = pressed), from the pad or the demo
extern u16 g_keys_pressed;      // keys that went down this frame
extern int g_attract;           // 1 while the game plays itself

// [SECTION] Screens (main.c). Each screen is a pair of functions called through this table.
typedef struct Scene {
    void (*enter)(void);   // sets up the display; the screen is dark while it runs
    void (*update)(void);  // one frame of logic and drawing, right after VBlank
} Scene;

extern const Scene kSceneTitle;
extern const Scene kScenePlay;
extern const Scene kSceneBonus;
extern const Scene kSceneResults;

// Fades out, switches to `next`, fades back in.
void scene_request(const Scene* next);

// Normal colour effect of the current screen; the fade overrides it while it runs.
void blend_set(u16 bldcnt, u16 bldalpha);

// [SECTION] Maths (video.c)
s32 sin_q12(u32 angle);  // angle: 256 steps per turn; result -4096..4096
s32 cos_q12(u32 angle);
u32 rng_next(void);      // deterministic: the same sequence after every power-on

// [SECTION] Tiles, text and sprites (video.c)
#define FONT_SCREENBLOCK 28  // BG0 text map
void video_clear_all(void);
void font_load(u32 charblock, u32 palette_bank);
void text_clear(u32 screenblock);
void text_print(u32 screenblock, u32 x, u32 y, const char* text);
void text_number(u32 screenblock, u32 x, u32 y, u32 value, u32 digits);
void sprites_load(void);
u32 font_glyph(u32 ch);  // the 3x5 pattern of a character, top row in bits 12-14

typedef struct ObjAttr {
    u16 attr0, attr1, attr2, affine;  // "affine" is the OAM slot that holds affine parameters
} ObjAttr;

// Sprite tiles (1D mapping, 4bpp, tile numbers in OBJ VRAM)
#define TILE_PLAYER 0   // 16x16
#define TILE_COIN 4     // 8x8
#define TILE_ROCK 5     // 8x8
#define TILE_SHOT 6     // 8x8
#define TILE_STAR 8     // 16x16

extern ObjAttr g_oam[128];
void oam_hide_all(void);
void oam_commit(void);  // DMA 3 copy of the shadow table into OAM; call in VBlank
void obj_set(u32 slot, s32 x, s32 y, u32 shape_size, u32 tile, u32 palette);
void obj_set_affine(u32 slot, s32 x, s32 y, u32 tile, u32 group, u32 angle, s32 scale_q8);

// [SECTION] Sound (sound.c)
void sound_init(void);
void sound_vblank(void);  // from the VBlank interrupt: restarts the sample DMA on time
void sound_frame(void);   // once per frame in the main loop: mixes the next buffer half
void sound_pause(int paused);
void sfx_tone(u32 hz);     // a short square-wave blip on tone channel 2

// [SECTION] Save (save.c)
typedef struct SaveData {
    u32 high_score;
    u32 power_ons;
} SaveData;
extern SaveData g_save;
void save_load(void);   // reads SRAM, or starts fresh when it holds no valid record
void save_store(void);

// [SECTION] ARM routines in IWRAM (irq.s, fast.s)
typedef struct Voice {
    const s8* wave;  // 256 samples, looping
    u32 phase;       // 8.24 position in the wave
    u32 step;        // phase advance per output sample
    u32 volume;      // 0-31
} Voice;

__attribute__((long_call)) void irq_dispatch(void);
__attribute__((long_call)) void mix_voices(s8* dst, u32 count, Voice* a, Voice* b);
__attribute__((long_call)) void fast_fill32(void* dst, u32 value, u32 bytes);
extern void (*g_irq_handlers[14])(void);  // indexed by IE/IF bit

// [SECTION] Results shared between screens
extern u32 g_score;
#define COIN_HISTORY_MAX 640
extern u32 g_coin_history[COIN_HISTORY_MAX];  // value of each coin caught, oldest first; 0 = none
extern u32 g_coin_count;
