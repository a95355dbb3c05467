// Title screen: the name, the high score and a field of stars drifting past.

#include "game.h"
#include "starfield.h"

#define TITLE_DEMO_FRAMES 180  // in attract mode the demo starts after this long

static u32 s_frames;

static void title_enter(void) {
    video_clear_all();
    font_load(0, 0);
    sprites_load();
    starfield_build(1, 29);
    PALETTE_BG[0] = rgb15(2, 2, 8);

    text_clear(FONT_SCREENBLOCK);
    text_print(FONT_SCREENBLOCK, 9, 5, "KWY STAND-IN");
    text_print(FONT_SCREENBLOCK, 6, 8, "A SMALL GAME OF OUR OWN");
    text_print(FONT_SCREENBLOCK, 9, 15, "HI");
    text_number(FONT_SCREENBLOCK, 12, 15, g_save.high_score, 6);
    text_print(FONT_SCREENBLOCK, 6, 17, "POWER ON");
    text_number(FONT_SCREENBLOCK, 15, 17, g_save.power_ons, 4);

    REG_BGCNT(0) = BGCNT_PRIO(0) | BGCNT_CHAR(0) | BGCNT_SCREEN(FONT_SCREENBLOCK);
    REG_BGCNT(1) = BGCNT_PRIO(3) | BGCNT_CHAR(1) | BGCNT_SCREEN(29);
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_BG(0) | DISPCNT_BG(1);
    s_frames = 0;
}

static void title_update(void) {
    ++s_frames;
    REG_BGVOFS(1) = (u16)(0 - s_frames / 2);
    REG_BGHOFS(1) = (u16)(s_frames / 8);
    // blink the prompt twice a second
    text_print(FONT_SCREENBLOCK, 10, 12, (s_frames & 32) ? "           " : "PRESS START");

    if ((g_keys_pressed & KEY_START) || (g_attract && s_frames >= TITLE_DEMO_FRAMES)) {
        scene_request(&kScenePlay);
    }
}

const Scene kSceneTitle = {title_enter, title_update};
