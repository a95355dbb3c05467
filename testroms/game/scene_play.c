// The play field: fly the ship, catch coins, shoot or shield against rocks, for 30 seconds.
//
// Layers: BG0 the score line (outside window 0 only this layer shows), BG1 stars scrolling
// down, BG2 translucent clouds (alpha-blended over the stars and sprites below them) drifting
// sideways. Sprites: the ship, its shots, falling objects, and a spinning affine star.

#include "bios_calls.h"
#include "game.h"
#include "starfield.h"

#define ROUND_TICKS (30 * 16)
#define MAX_SHOTS 4
#define MAX_OBJECTS 16
#define SLOT_PLAYER 0
#define SLOT_SHOTS 1
#define SLOT_OBJECTS 8
#define SLOT_STAR 30
#define STAR_AFFINE_GROUP 0
#define HUD_LINES 16

// [SECTION] State

typedef enum ObjectKind {
    COIN_FALL,     // straight down
    COIN_SINE,     // sways left and right
    COIN_ZIGZAG,   // bounces between two columns
    COIN_SPIRAL,   // circles while it falls
    ROCK_FALL,     // straight down, fast
    ROCK_DRIFT,    // slides diagonally
    ROCK_HOMING,   // steers toward the ship
    ROCK_BOUNCE,   // falls and bounces off the bottom once
    OBJECT_KINDS
} ObjectKind;

typedef struct Object {
    u8 active;
    u8 kind;
    u8 bounced;
    u8 age;
    s32 x, y;    // 24.8 fixed point, top-left corner of the 8x8 sprite
    s32 vx, vy;  // 24.8 per frame
    s32 home_x;  // 24.8, the column a swaying object returns to
} Object;

typedef struct Shot {
    u8 active;
    s32 x, y;
} Shot;

static Object s_objects[MAX_OBJECTS];
static Shot s_shots[MAX_SHOTS];
static s32 s_player_x, s_player_y;  // whole pixels
static int s_shield;
static int s_paused;
static u32 s_round_ticks;  // timer ticks played this round (pauses do not count)
static u32 s_last_ticks;
static u32 s_frames;

static int is_coin(u32 kind) { return kind <= COIN_SPIRAL; }

// [SECTION] Object behaviour

// Points a rock's velocity (1.5 pixels a frame) at the ship's centre.
static void rock_aim(Object* o) {
    s32 dx = ((s_player_x + 4) << 8) - o->x;
    s32 dy = ((s_player_y + 4) << 8) - o->y;
    s32 distance = (s32)bios_sqrt((u32)((dx >> 4) * (dx >> 4) + (dy >> 4) * (dy >> 4))) << 4;
    if (distance == 0) {
        return;
    }
    s32 unused;
    o->vx = bios_div(dx * 384, distance, &unused);
    o->vy = bios_div(dy * 384, distance, &unused);
}

// One frame of movement for each kind. The kinds are consecutive, so this switch compiles to a
// jump table.
static void object_move(Object* o) {
    ++o->age;
    switch (o->kind) {
    case COIN_FALL:
        o->y += o->vy;
        break;
    case COIN_SINE:
        o->y += o->vy;
        o->x = o->home_x + sin_q12(o->age * 4) * 6;
        break;
    case COIN_ZIGZAG:
        o->y += o->vy;
        o->x += o->vx;
        if (o->x < o->home_x - (24 << 8) || o->x > o->home_x + (24 << 8)) {
            o->vx = -o->vx;
        }
        break;
    case COIN_SPIRAL:
        o->y += o->vy;
        o->x = o->home_x + cos_q12(o->age * 6) * 4;
        o->y += sin_q12(o->age * 6) / 16;
        break;
    case ROCK_FALL:
        o->y += o->vy * 2;
        break;
    case ROCK_DRIFT:
        o->y += o->vy;
        o->x += o->vx;
        break;
    case ROCK_HOMING:
        if (o->age % 16 == 1) {
            rock_aim(o);
        }
        o->x += o->vx;
        o->y += o->vy;
        break;
    case ROCK_BOUNCE:
        o->y += o->vy;
        if (!o->bounced && o->y > (150 << 8)) {
            o->bounced = 1;
            o->vy = -o->vy;
        } else if (o->bounced) {
            o->vy += 8;  // gravity brings it back down
        }
        break;
    }
    if (o->y > (160 << 8) || o->y < -(16 << 8) || o->x < -(8 << 8) || o->x > (240 << 8)) {
        o->active = 0;
    }
}

static void object_spawn(void) {
    for (u32 i = 0; i < MAX_OBJECTS; ++i) {
        Object* o = &s_objects[i];
        if (o->active) {
            continue;
        }
        o->active = 1;
        o->kind = (u8)(rng_next() % OBJECT_KINDS);
        o->bounced = 0;
        o->age = 0;
        o->home_x = o->x = (s32)(8 + rng_next() % 216) << 8;
        o->y = (HUD_LINES - 8) << 8;
        o->vx = (rng_next() & 1) ? 160 : -160;
        o->vy = 128 + (s32)(rng_next() % 192);
        return;
    }
}

// [SECTION] Scoring

static void record_coin(u32 value) {
    if (g_coin_count < COIN_HISTORY_MAX) {
        g_coin_history[g_coin_count++] = value;
    }
}

static void score_add(s32 points) {
    s32 score = (s32)g_score + points;
    g_score = score < 0 ? 0 : (u32)score;
}

static int overlaps(s32 ax, s32 ay, s32 asize, s32 bx, s32 by, s32 bsize) {
    return ax < bx + bsize && bx < ax + asize && ay < by + bsize && by < ay + asize;
}

// [SECTION] Player and shots

// Effects of the A and B buttons, called through this table by button bit.
static void action_fire(void) {
    for (u32 i = 0; i < MAX_SHOTS; ++i) {
        if (!s_shots[i].active) {
            s_shots[i].active = 1;
            s_shots[i].x = s_player_x + 4;
            s_shots[i].y = s_player_y - 6;
            sfx_tone(880);
            return;
        }
    }
}

static void action_shield(void) {
    s_shield = !s_shield;
    sfx_tone(s_shield ? 330 : 220);
}

static void (*const kButtonActions[2])(void) = {action_fire, action_shield};

static void player_update(void) {
    s32 speed = (g_keys_held & (KEY_L | KEY_R)) ? 1 : 2;
    if (g_keys_held & KEY_LEFT) s_player_x -= speed;
    if (g_keys_held & KEY_RIGHT) s_player_x += speed;
    if (g_keys_held & KEY_UP) s_player_y -= speed;
    if (g_keys_held & KEY_DOWN) s_player_y += speed;
    if (s_player_x < 0) s_player_x = 0;
    if (s_player_x > 224) s_player_x = 224;
    if (s_player_y < HUD_LINES) s_player_y = HUD_LINES;
    if (s_player_y > 144) s_player_y = 144;

    for (u32 button = 0; button < 2; ++button) {
        if (g_keys_pressed & (1u << button)) {
            kButtonActions[button]();
        }
    }
}

static void shots_update(void) {
    for (u32 i = 0; i < MAX_SHOTS; ++i) {
        Shot* shot = &s_shots[i];
        if (!shot->active) {
            continue;
        }
        shot->y -= 4;
        if (shot->y < HUD_LINES - 8) {
            shot->active = 0;
            continue;
        }
        for (u32 j = 0; j < MAX_OBJECTS; ++j) {
            Object* o = &s_objects[j];
            if (o->active && !is_coin(o->kind) &&
                overlaps(shot->x, shot->y, 8, o->x >> 8, o->y >> 8, 8)) {
                o->active = 0;
                shot->active = 0;
                score_add(25);
                sfx_tone(1320);
                break;
            }
        }
    }
}

static void collisions_update(void) {
    for (u32 i = 0; i < MAX_OBJECTS; ++i) {
        Object* o = &s_objects[i];
        if (!o->active || !overlaps(s_player_x + 2, s_player_y + 2, 12, o->x >> 8, o->y >> 8, 8)) {
            continue;
        }
        o->active = 0;
        if (is_coin(o->kind)) {
            u32 value = 10 + o->kind * 5;
            score_add((s32)value);
            record_coin(value);
            sfx_tone(1760);
        } else if (s_shield) {
            score_add(5);
            sfx_tone(660);
        } else {
            score_add(-50);
            sfx_tone(110);
        }
    }
}

// [SECTION] Drawing

static void sprites_draw(void) {
    oam_hide_all();
    obj_set(SLOT_PLAYER, s_player_x, s_player_y, 1, TILE_PLAYER, s_shield ? 1 : 0);
    for (u32 i = 0; i < MAX_SHOTS; ++i) {
        if (s_shots[i].active) {
            obj_set(SLOT_SHOTS + i, s_shots[i].x, s_shots[i].y, 0, TILE_SHOT, 0);
        }
    }
    for (u32 i = 0; i < MAX_OBJECTS; ++i) {
        const Object* o = &s_objects[i];
        if (o->active) {
            obj_set(SLOT_OBJECTS + i, o->x >> 8, o->y >> 8, 0,
                    is_coin(o->kind) ? TILE_COIN : TILE_ROCK, 0);
        }
    }
    // The star orbits the ship while the shield is up, otherwise it spins in a corner.
    u32 angle = s_frames * 3;
    if (s_shield) {
        s32 x = s_player_x + (cos_q12(s_frames * 2) * 20 >> 12) - 8;
        s32 y = s_player_y + (sin_q12(s_frames * 2) * 20 >> 12) - 8;
        obj_set_affine(SLOT_STAR, x, y, TILE_STAR, STAR_AFFINE_GROUP, angle,
                       256 + (sin_q12(s_frames * 8) >> 5));
    } else {
        obj_set_affine(SLOT_STAR, 200, 20, TILE_STAR, STAR_AFFINE_GROUP, angle, 256);
    }
}

static void hud_draw(void) {
    s32 unused;
    u32 left = s_round_ticks >= ROUND_TICKS ? 0 : ROUND_TICKS - s_round_ticks;
    u32 seconds_left = (u32)bios_div((s32)left, 16, &unused);
    text_number(FONT_SCREENBLOCK, 7, 0, g_score, 6);
    text_number(FONT_SCREENBLOCK, 20, 0, g_save.high_score, 6);
    text_number(FONT_SCREENBLOCK, 28, 0, seconds_left, 2);
    text_print(FONT_SCREENBLOCK, 0, 1, g_attract ? "DEMO " : "     ");
}

// [SECTION] Set-up and frame

// Clouds: tiles 4-7 of charblock 1 are soft blobs, placed in clusters on screenblock 30.
static void clouds_build(void) {
    volatile u16* tiles = (volatile u16*)CHARBLOCK(1) + 4 * 16;
    for (u32 t = 0; t < 4; ++t) {
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; x += 4) {
                u16 packed = 0;
                for (u32 i = 0; i < 4; ++i) {
                    s32 dx = (s32)(x + i) * 2 - 7 + (s32)(t & 1) * 4 - 2;
                    s32 dy = (s32)y * 2 - 7 + (s32)(t >> 1) * 4 - 2;
                    u32 d = (u32)(dx * dx + dy * dy);
                    u32 shade = d < 20 ? 3 : d < 40 ? 2 : d < 64 ? 1 : 0;
                    packed |= (u16)((shade ? shade + 3 : 0) << (4 * i));
                }
                tiles[t * 16 + y * 2 + x / 4] = packed;
            }
        }
    }
    PALETTE_BG[32 + 4] = rgb15(18, 20, 26);
    PALETTE_BG[32 + 5] = rgb15(24, 26, 30);
    PALETTE_BG[32 + 6] = rgb15(30, 30, 31);

    volatile u16* map = (volatile u16*)SCREENBLOCK(30);
    for (u32 i = 0; i < 32 * 32; ++i) {
        map[i] = 0;
    }
    for (u32 cloud = 0; cloud < 10; ++cloud) {
        u32 cx = rng_next() % 30;
        u32 cy = rng_next() % 30;
        for (u32 i = 0; i < 6; ++i) {
            u32 cell = ((cy + i / 3) % 32) * 32 + (cx + i % 3) % 32;
            map[cell] = (u16)((4 + rng_next() % 4) | (2 << 12));
        }
    }
}

static void play_enter(void) {
    video_clear_all();
    font_load(0, 0);
    sprites_load();
    starfield_build(1, 29);
    clouds_build();
    PALETTE_BG[0] = rgb15(1, 2, 7);

    text_clear(FONT_SCREENBLOCK);
    text_print(FONT_SCREENBLOCK, 0, 0, "SCORE");
    text_print(FONT_SCREENBLOCK, 17, 0, "HI");
    REG_BGCNT(0) = BGCNT_PRIO(0) | BGCNT_CHAR(0) | BGCNT_SCREEN(FONT_SCREENBLOCK);
    REG_BGCNT(1) = BGCNT_PRIO(3) | BGCNT_CHAR(1) | BGCNT_SCREEN(29);
    REG_BGCNT(2) = BGCNT_PRIO(1) | BGCNT_CHAR(1) | BGCNT_SCREEN(30);

    // Window 0 is the play field; the score line above it shows only BG0.
    REG_WIN0H = (0 << 8) | 240;
    REG_WIN0V = (HUD_LINES << 8) | 160;
    REG_WININ = LAYER_BG0 | LAYER_BG1 | LAYER_BG2 | LAYER_OBJ | LAYER_EFFECTS;
    REG_WINOUT = LAYER_BG0 | LAYER_EFFECTS;
    blend_set(BLD_TOP(LAYER_BG2) | BLD_ALPHA | BLD_BOTTOM(LAYER_BG1 | LAYER_OBJ | LAYER_BACKDROP),
              (10 << 8) | 6);  // clouds at 6/16 over 10/16 of what lies below
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_BG(0) | DISPCNT_BG(1) | DISPCNT_BG(2) | DISPCNT_OBJ |
                  DISPCNT_OBJ_1D | DISPCNT_WIN0;

    for (u32 i = 0; i < MAX_OBJECTS; ++i) {
        s_objects[i].active = 0;
    }
    for (u32 i = 0; i < MAX_SHOTS; ++i) {
        s_shots[i].active = 0;
    }
    s_player_x = 112;
    s_player_y = 120;
    s_shield = 0;
    s_paused = 0;
    s_frames = 0;
    g_score = 0;
    s_round_ticks = 0;
    s_last_ticks = g_ticks;
}

static void play_update(void) {
    u32 now = g_ticks;
    if (!s_paused) {
        s_round_ticks += now - s_last_ticks;
    }
    s_last_ticks = now;
    if (g_keys_pressed & KEY_START) {
        s_paused = !s_paused;
        sound_pause(s_paused);
        text_print(FONT_SCREENBLOCK, 12, 9, s_paused ? "PAUSED" : "      ");
    }
    if (s_paused) {
        return;
    }
    ++s_frames;
    REG_BGVOFS(1) = (u16)(0 - s_frames);
    REG_BGHOFS(2) = (u16)(s_frames / 2);
    REG_BGVOFS(2) = (u16)(0 - s_frames / 4);

    player_update();
    if (s_frames % 20 == 0) {
        object_spawn();
    }
    for (u32 i = 0; i < MAX_OBJECTS; ++i) {
        if (s_objects[i].active) {
            object_move(&s_objects[i]);
        }
    }
    shots_update();
    collisions_update();
    sprites_draw();
    hud_draw();

    if (s_round_ticks >= ROUND_TICKS) {
        scene_request(&kSceneBonus);
    }
}

const Scene kScenePlay = {play_enter, play_update};
