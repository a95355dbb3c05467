// The busy benchmark program: one frame of work shaped like a commercial game's, then a wait for
// VBlank. Each part lives in its own file; main.c runs them, checks their results and keeps a
// checksum of what they produced.
#pragma once

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;

#define REG16(addr) (*(volatile u16*)(addr))
#define REG32(addr) (*(volatile u32*)(addr))
#define OAM ((volatile u16*)0x07000000)
#define OBJ_TILES ((volatile u16*)0x06010000)
#define OBJ_PALETTE ((volatile u16*)0x05000200)

// The hot loops are ARM code in IWRAM, as games keep theirs; Thumb code in ROM calls them.
#define IWRAM_CODE __attribute__((section(".iwram.code"), long_call))

// [SECTION] Sound mixer (ARM code in IWRAM, mixer.s)
#define MIX_SAMPLES 1104  // 65,536 Hz / 59.73 frames, rounded up to whole words
#define MIX_VOICES 4
typedef struct Voice {
    const s8* wave;  // 256 signed samples, looped
    u32 position;    // 24.8 fixed point within the wave
    u32 step;        // 24.8 fixed point per output sample
    s32 volume;      // 0..64
} Voice;
// Mixes the voices into `out` (signed 8-bit, clipped) and advances their positions.
__attribute__((long_call)) void mix_voices(s8* out, u32 count, Voice* voices);
// The same mix in plain C, as the check of the ARM code.
void mix_voices_reference(s8* out, u32 count, Voice* voices);

// [SECTION] Objects (physics.arm.c)
#define OBJECT_COUNT 160
#define ARENA_WIDTH (240 << 8)
#define ARENA_HEIGHT (160 << 8)
typedef struct Object {
    s32 x, y;    // 24.8 fixed point, top-left corner
    s32 vx, vy;  // 24.8 fixed point per frame
    u16 hits;
    u16 tile;
} Object;
extern Object g_objects[OBJECT_COUNT];
void objects_init(u32 seed);
// Moves every object, bounces it off the arena's walls and resolves collisions between pairs;
// returns the number of colliding pairs.
IWRAM_CODE u32 objects_step(void);
// Whether every object lies inside the arena.
int objects_in_arena(void);

// [SECTION] Sorting (sort.arm.c)
// Sorts `count` indexes by `keys[index]`, ascending and stable (merge sort through `scratch`).
IWRAM_CODE void sort_by_key(u16* order, u16* scratch, const s32* keys, u32 count);
// Whether `order` is ascending by key.
int is_sorted_by_key(const u16* order, const s32* keys, u32 count);

// [SECTION] Decompressor (lz.arm.c)
// Compresses `size` bytes into `out` (flag byte per 8 items; a set bit is a 16-bit back reference
// of 3..18 bytes at distance 1..4096, high byte first); returns the compressed size.
u32 lz_compress(const u8* in, u32 size, u8* out);
// Decompresses into `out` until `size` bytes are written.
IWRAM_CODE void lz_decompress(const u8* in, u8* out, u32 size);

// [SECTION] State machine (machine.c)
// Runs a small bytecode program through a switch over its opcodes for `rounds` iterations from
// `seed`; returns the value it leaves.
u32 machine_run(u32 seed, u32 rounds);
// What machine_run must return, computed directly.
u32 machine_expected(u32 seed, u32 rounds);

// [SECTION] Shared helpers (main.c)
u32 random_next(u32* state);
// FNV-1a over whole words (`bytes` a multiple of 4, `data` word aligned).
u32 fnv1a(u32 hash, const void* data, u32 bytes);
