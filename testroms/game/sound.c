// Music and effects.
//
// Music is two voices (melody and bass) mixed in software into direct sound A: timer 0 sets the
// sample rate and DMA 1 feeds FIFO A from a buffer of two halves. While one half plays, the main
// loop mixes the other (mix_voices, ARM code in IWRAM); the VBlank interrupt restarts the DMA at
// the start of the buffer every second frame. Effects use tone channel 2.

#include "bios_calls.h"
#include "game.h"

// 16,777,216 / 924 = 18,157 Hz: exactly 304 samples per 280,896-cycle frame.
#define SAMPLE_TIMER_RELOAD (65536 - 924)
#define SAMPLES_PER_FRAME 304
#define PHASE_STEP_PER_HZ 236548u  // 2^32 / 18,157: a full 256-sample wave per cycle

static s8 s_mix[2 * SAMPLES_PER_FRAME] __attribute__((aligned(4)));
static u32 s_playing_half;
static int s_paused;

// The instruments: short looping waves built at start-up.
__attribute__((section(".ewram_bss"))) static s8 s_wave_organ[256];
__attribute__((section(".ewram_bss"))) static s8 s_wave_bass[256];
static Voice s_melody = {s_wave_organ, 0, 0, 0};
static Voice s_bass = {s_wave_bass, 0, 0, 0};

// Note frequencies in Hz; 0 is a rest.
enum { REST = 0, C4 = 262, D4 = 294, E4 = 330, F4 = 349, G4 = 392, A4 = 440, B4 = 494, C5 = 523,
       D5 = 587, E5 = 659, C3 = 131, F3 = 175, G3 = 196, A3 = 220 };

static const u16 kMelody[32] = {
    E4, G4, C5, G4, E4, G4, C5, E5, D5, B4, G4, B4, D5, B4, G4, REST,
    F4, A4, C5, A4, F4, A4, C5, D5, E5, C5, G4, E4, D4, E4, C4, REST,
};
static const u16 kBass[8] = {C3, C3, G3, G3, F3, F3, G3, A3};

#define FRAMES_PER_STEP 8
static u32 s_step;
static u32 s_step_frames;

static void build_instruments(void) {
    for (u32 i = 0; i < 256; ++i) {
        // organ: fundamental plus two quieter harmonics
        s32 organ = sin_q12(i) * 6 + sin_q12(2 * i) * 3 + sin_q12(3 * i);
        s_wave_organ[i] = (s8)(organ / 420);
        // bass: a sawtooth with the top rounded off
        s32 saw = (s32)i - 128;
        s_wave_bass[i] = (s8)(saw > 96 ? 96 : saw);
    }
}

void sound_init(void) {
    build_instruments();
    REG_SOUNDCNT_X = 0x0080;  // master enable first: the other registers need it
    REG_SOUNDBIAS = (u16)(0x4000 | (REG_SOUNDBIAS & 0x03FF));  // 65,536 Hz, 8-bit output
    REG_SOUNDCNT_L = 0x2277;  // tone volume 7 both sides, channel 2 on both sides
    REG_SOUNDCNT_H = 0x0B06;  // tone 100 %, A 100 % both sides, A on timer 0, reset FIFO A

    REG_TMCNT_H(0) = 0;
    REG_TMCNT_L(0) = SAMPLE_TIMER_RELOAD;
    REG_TMCNT_H(0) = TIMER_ENABLE;
    s_playing_half = 1;  // the first VBlank starts the DMA at half 0
}

void sound_vblank(void) {
    s_playing_half ^= 1;
    if (s_playing_half == 0) {
        REG_DMA1CNT = 0;
        REG_DMA1SAD = (u32)s_mix;
        REG_DMA1DAD = REG_FIFO_A;
        REG_DMA1CNT = DMA_ENABLE | DMA_START_SPECIAL | DMA_REPEAT | DMA_32BIT | DMA_DEST_FIXED;
    }
}

static void next_step(void) {
    u32 note = kMelody[s_step % 32];
    u32 bass = kBass[(s_step / 4) % 8];
    s_melody.step = note * PHASE_STEP_PER_HZ;
    s_melody.volume = note ? 20 : 0;
    s_bass.step = bass * PHASE_STEP_PER_HZ;
    s_bass.volume = 12;
    ++s_step;
}

void sound_frame(void) {
    if (s_step_frames == 0) {
        next_step();
        s_step_frames = FRAMES_PER_STEP;
    }
    --s_step_frames;
    if (s_melody.volume > 4 && (s_step_frames & 1)) {
        --s_melody.volume;  // a little decay on every note
    }
    s8* half = &s_mix[(s_playing_half ^ 1) * SAMPLES_PER_FRAME];
    if (s_paused) {
        fast_fill32(half, 0, SAMPLES_PER_FRAME);
        return;
    }
    mix_voices(half, SAMPLES_PER_FRAME, &s_melody, &s_bass);
}

void sound_pause(int paused) { s_paused = paused; }

void sfx_tone(u32 hz) {
    s32 unused;
    u32 rate = (u32)bios_div(131072, (s32)hz, &unused);
    REG_SOUND2CNT_L = (12 << 12) | (1 << 8) | (2 << 6);  // volume 12, fading, 50 % duty
    REG_SOUND2CNT_H = (u16)(0x8000 | (2048 - rate));     // restart at the new pitch
}
