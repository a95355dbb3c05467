// Power-on, interrupts, the main loop, input and screen changes.

#include "bios_calls.h"
#include "game.h"

u32 g_frame;
volatile u32 g_ticks;
volatile u32 g_vblank_irqs;
u16 g_keys_held;
u16 g_keys_pressed;
int g_attract = 1;  // the game starts by playing itself until a key is pressed
u32 g_score;
__attribute__((section(".ewram_bss"))) u32 g_coin_history[COIN_HISTORY_MAX];
u32 g_coin_count;
void (*g_irq_handlers[14])(void);

// [SECTION] Interrupts

static void on_vblank(void) {
    ++g_vblank_irqs;
    sound_vblank();
}

static void on_timer2(void) { ++g_ticks; }

static void interrupts_init(void) {
    g_irq_handlers[0] = on_vblank;
    g_irq_handlers[5] = on_timer2;
    IRQ_HANDLER_POINTER = irq_dispatch;
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
    REG_TMCNT_L(2) = 65536 - 1024;  // 16,384 Hz / 1,024 = 16 ticks a second
    REG_TMCNT_H(2) = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALE_1024;
    REG_IE = IRQ_VBLANK | IRQ_TIMER2;
    REG_IME = 1;
}

// [SECTION] Input

#define IDLE_FRAMES_BEFORE_DEMO 600

static u32 s_idle_frames;
static u32 s_demo_keys;

// The demo player: holds a direction for a while, fires often, raises the shield now and then.
static u16 demo_keys(void) {
    static const u16 kDirections[8] = {
        KEY_LEFT, KEY_LEFT | KEY_UP, KEY_UP, KEY_RIGHT | KEY_UP,
        KEY_RIGHT, KEY_RIGHT | KEY_DOWN, KEY_DOWN, KEY_LEFT | KEY_DOWN,
    };
    if (g_frame % 32 == 0) {
        s_demo_keys = kDirections[rng_next() % 8];
    }
    u16 keys = (u16)s_demo_keys;
    if (g_frame % 12 < 2) {
        keys |= KEY_A;
    }
    if (g_frame % 400 == 200) {
        keys |= KEY_B;
    }
    return keys;
}

static void input_poll(void) {
    u16 pad = (u16)(~REG_KEYINPUT & KEY_ALL);
    if (pad) {
        s_idle_frames = 0;
        g_attract = 0;
    } else if (++s_idle_frames >= IDLE_FRAMES_BEFORE_DEMO) {
        g_attract = 1;
    }
    u16 held = g_attract ? demo_keys() : pad;
    g_keys_pressed = held & ~g_keys_held;
    g_keys_held = held;
}

// [SECTION] Screen changes and colour effects

#define FADE_STEP 2  // brightness levels per frame: a fade takes 8 frames

static const Scene* s_scene;
static const Scene* s_next_scene;
static s32 s_fade_level = 16;  // 0 = normal picture, 16 = black
static s32 s_fade_direction = -1;
static u16 s_bldcnt;
static u16 s_bldalpha;

void scene_request(const Scene* next) {
    if (s_next_scene == 0 && s_fade_direction >= 0) {
        s_next_scene = next;
        s_fade_direction = 1;
    }
}

void blend_set(u16 bldcnt, u16 bldalpha) {
    s_bldcnt = bldcnt;
    s_bldalpha = bldalpha;
}

static void fade_step(void) {
    s_fade_level += s_fade_direction * FADE_STEP;
    if (s_fade_level >= 16) {
        s_fade_level = 16;
        if (s_next_scene) {
            s_scene = s_next_scene;
            s_next_scene = 0;
            blend_set(0, 0);
            s_scene->enter();
            s_fade_direction = -1;
        }
    } else if (s_fade_level <= 0) {
        s_fade_level = 0;
        s_fade_direction = 0;
    }
}

// During a fade every layer is darkened; otherwise the screen's own effect applies.
static void colour_effects_apply(void) {
    if (s_fade_level > 0) {
        REG_BLDCNT = BLD_TOP(0x3F) | BLD_DARKEN;
        REG_BLDY = (u16)s_fade_level;
    } else {
        REG_BLDCNT = s_bldcnt;
        REG_BLDALPHA = s_bldalpha;
    }
}

// [SECTION] Main loop

int main(void) {
    REG_WAITCNT = 0x4317;  // faster cartridge ROM timing with the prefetch buffer on

    save_load();
    ++g_save.power_ons;
    save_store();

    sound_init();
    interrupts_init();

    s_scene = &kSceneTitle;
    s_scene->enter();
    colour_effects_apply();

    for (;;) {
        bios_vblank_intr_wait();
        oam_commit();
        colour_effects_apply();
        ++g_frame;
        input_poll();
        fade_step();
        s_scene->update();
        sound_frame();
    }
}
