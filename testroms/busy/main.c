// The busy benchmark program. Every frame it mixes four sound voices (ARM code in IWRAM), moves a
// few hundred objects and resolves their collisions, sorts them by depth into the sprite table,
// unpacks a compressed block and runs a bytecode script, without halting; then it waits for the
// next frame to begin (the VCOUNT interrupt at line 0), so a frame's work starts as the frame does.
//
// It checks itself: 0x03000000 holds the result word (kwy_result.h: 0 while the first frame runs,
// KWY_RESULT_PASS while every check has passed, else the number of the first failing check),
// 0x03000008 a checksum of everything the frames produced, 0x0300000C the frames done and 0x03000010
// the most lines a frame's work took, over every frame after the first (which starts wherever
// start-up ends and checks the mixer besides): a frame is 228 lines, so 228 or more means the work
// ran into the next frame.
#include "busy.h"
#include "kwy_result.h"

#define CHECKSUM (*(volatile u32*)0x03000008)
#define FRAMES_DONE (*(volatile u32*)0x0300000C)
#define MOST_WORK_LINES (*(volatile u32*)0x03000010)
#define VCOUNT REG16(0x04000006)
#define BIOS_INTR_CHECK (*(volatile u16*)0x03007FF8)
#define IRQ_VCOUNT (1 << 2)

#define PACKED_SIZE 1280
#define SCRIPT_ROUNDS 48

enum Check {
    CHECK_MIXER = 1,   // the ARM mixer equals the C mix (first frame)
    CHECK_ARENA,       // every object inside the arena
    CHECK_SORTED,      // the depth order is sorted
    CHECK_UNPACKED,    // the unpacked block equals the original
    CHECK_SCRIPT,      // the script's value equals the direct computation
};

__attribute__((long_call)) void irq_handler(void);
void bios_wait_for_line_zero(void);

static s8 g_waves[MIX_VOICES][256];
static Voice g_voices[MIX_VOICES];
static s8 g_mixed[MIX_SAMPLES] __attribute__((aligned(4)));
static s8 g_mixed_reference[MIX_SAMPLES] __attribute__((aligned(4)));
static s32 g_depth_keys[OBJECT_COUNT];
static u16 g_depth_order[OBJECT_COUNT] __attribute__((aligned(4)));
static u16 g_sort_scratch[OBJECT_COUNT] __attribute__((aligned(4)));
// The original is needed only at start-up; the block unpacked every frame and its buffer stay in
// IWRAM, where a game keeps what it works on each frame.
__attribute__((section(".ewram_bss"))) static u8 g_original[PACKED_SIZE] __attribute__((aligned(4)));
static u8 g_packed[PACKED_SIZE + PACKED_SIZE / 8 + 8];
static u8 g_unpacked[PACKED_SIZE] __attribute__((aligned(4)));
static u32 g_original_hash;
static u32 g_result;

u32 random_next(u32* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

u32 fnv1a(u32 hash, const void* data, u32 bytes) {
    const u32* p = data;
    for (u32 i = 0; i < bytes / 4; ++i) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

void mix_voices_reference(s8* out, u32 count, Voice* voices) {
    for (u32 n = 0; n < count; ++n) {
        s32 sum = 0;
        for (u32 v = 0; v < MIX_VOICES; ++v) {
            Voice* voice = &voices[v];
            sum += voice->wave[(voice->position >> 8) & 255] * voice->volume;
            voice->position += voice->step;
        }
        sum >>= 6;
        out[n] = (s8)(sum > 127 ? 127 : sum < -128 ? -128 : sum);
    }
}

static void sound_init(void) {
    u32 seed = 0x5EED;
    for (u32 i = 0; i < 256; ++i) {
        g_waves[0][i] = (s8)(i < 128 ? 96 : -96);                  // square
        g_waves[1][i] = (s8)((s32)i - 128);                        // saw
        g_waves[2][i] = (s8)(i < 128 ? (s32)i * 2 - 128 : 383 - (s32)i * 2);  // triangle
        g_waves[3][i] = (s8)(random_next(&seed) & 0xFF);          // noise
    }
    static const u32 steps[MIX_VOICES] = {0x1C0, 0x2A3, 0x0F1, 0x3FF};
    static const s32 volumes[MIX_VOICES] = {40, 28, 50, 12};
    for (u32 v = 0; v < MIX_VOICES; ++v) {
        g_voices[v].wave = g_waves[v];
        g_voices[v].position = 0;
        g_voices[v].step = steps[v];
        g_voices[v].volume = volumes[v];
    }
}

// A tile map's worth of runs and repeated rows, so the block compresses the way graphics do.
static void block_init(void) {
    u32 seed = 0xB10C;
    for (u32 at = 0; at < PACKED_SIZE;) {
        const u32 kind = random_next(&seed) % 4;
        const u32 length = 4 + random_next(&seed) % 28;
        for (u32 i = 0; i < length && at < PACKED_SIZE; ++i, ++at) {
            if (kind == 0) g_original[at] = (u8)random_next(&seed);
            else if (kind == 1 || at < 64) g_original[at] = (u8)(length * 7);
            else g_original[at] = g_original[at - 32 * kind];
        }
    }
    g_original_hash = fnv1a(2166136261u, g_original, PACKED_SIZE);
    lz_compress(g_original, PACKED_SIZE, g_packed);
}

static void display_init(void) {
    for (u32 i = 0; i < 16; ++i) OBJ_PALETTE[i] = (u16)(i * 0x0842 + 0x1000);
    for (u32 tile = 0; tile < 4; ++tile) {
        for (u32 i = 0; i < 16; ++i) OBJ_TILES[tile * 16 + i] = (u16)(0x1111 * ((tile + i) % 15 + 1));
    }
    REG16(0x04000000) = (1 << 6) | (1 << 12);  // mode 0, sprites with 1D tile mapping
}

static void interrupts_init(void) {
    *(volatile u32*)0x03007FFC = (u32)irq_handler;
    REG16(0x04000004) = 1 << 5;  // VCOUNT interrupt at line 0
    REG16(0x04000200) = 1 << 2;  // IE: VCOUNT
    REG16(0x04000208) = 1;       // IME
}

static void fail(u32 check, u32 seen) {
    if (g_result != KWY_RESULT_PASS && g_result != 0) return;  // keep the first failure
    g_result = check;
    kwy_report(check, seen);
}

// The console has 128 sprites: the first 128 objects in depth order become them.
static void write_sprites(void) {
    for (u32 n = 0; n < 128; ++n) {
        const Object* o = &g_objects[g_depth_order[n]];
        volatile u16* entry = &OAM[n * 4];
        entry[0] = (u16)((o->y >> 8) & 0xFF);
        entry[1] = (u16)((o->x >> 8) & 0x1FF);
        entry[2] = o->tile;
    }
}

static u32 frame(u32 number, u32 checksum) {
    if (number == 0) {
        Voice reference[MIX_VOICES];
        for (u32 v = 0; v < MIX_VOICES; ++v) reference[v] = g_voices[v];
        mix_voices_reference(g_mixed_reference, MIX_SAMPLES, reference);
        mix_voices(g_mixed, MIX_SAMPLES, g_voices);
        for (u32 n = 0; n < MIX_SAMPLES; ++n) {
            if (g_mixed[n] != g_mixed_reference[n]) fail(CHECK_MIXER, n);
        }
        if (g_voices[3].position != reference[3].position) fail(CHECK_MIXER, g_voices[3].position);
    } else {
        mix_voices(g_mixed, MIX_SAMPLES, g_voices);
    }
    g_voices[number & 3].step += (number & 4) ? 3 : -3;  // a slow vibrato

    const u32 pairs = objects_step();
    if (!objects_in_arena()) fail(CHECK_ARENA, number);
    for (u32 i = 0; i < OBJECT_COUNT; ++i) {
        g_depth_keys[i] = g_objects[i].y;
        g_depth_order[i] = (u16)i;
    }
    sort_by_key(g_depth_order, g_sort_scratch, g_depth_keys, OBJECT_COUNT);
    if (!is_sorted_by_key(g_depth_order, g_depth_keys, OBJECT_COUNT)) fail(CHECK_SORTED, number);
    write_sprites();

    lz_decompress(g_packed, g_unpacked, PACKED_SIZE);
    const u32 unpacked_hash = fnv1a(2166136261u, g_unpacked, PACKED_SIZE);
    if (unpacked_hash != g_original_hash) fail(CHECK_UNPACKED, unpacked_hash);

    const u32 script = machine_run(number * 0x9E3779B9u, SCRIPT_ROUNDS);
    if (script != machine_expected(number * 0x9E3779B9u, SCRIPT_ROUNDS)) fail(CHECK_SCRIPT, script);

    checksum = fnv1a(checksum, g_mixed, MIX_SAMPLES);
    checksum = fnv1a(checksum, g_objects, sizeof g_objects);
    checksum = fnv1a(checksum, g_depth_order, sizeof g_depth_order);
    return fnv1a(checksum, (const u32[]){pairs, script}, 8);
}

// Lines since the frame began (at line 0): VCOUNT, or 228 more once the next frame's line-0
// interrupt has been reported. VCOUNT is read first, so a frame that ends just then counts as late.
static u32 work_lines(void) {
    const u32 line = VCOUNT;
    return (BIOS_INTR_CHECK & IRQ_VCOUNT) ? line + 228 : line;
}

int main(void) {
    REG16(0x04000204) = 0x4317;  // WAITCNT as games set it: ROM 3/1 wait states, prefetch on
    kwy_report(0, 0);
    sound_init();
    objects_init(0x0B1EC75);
    block_init();
    display_init();
    interrupts_init();
    u32 checksum = 2166136261u;
    for (u32 number = 0;; ++number) {
        checksum = frame(number, checksum);
        const u32 lines = work_lines();
        if (number > 0 && lines > MOST_WORK_LINES) MOST_WORK_LINES = lines;
        CHECKSUM = checksum;
        FRAMES_DONE = number + 1;
        if (g_result == 0) {
            g_result = KWY_RESULT_PASS;
            kwy_report(KWY_RESULT_PASS, 0);
        }
        bios_wait_for_line_zero();
    }
}
