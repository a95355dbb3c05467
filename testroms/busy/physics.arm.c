// Fixed-point physics over a few hundred objects: gravity, walls, and collisions between pairs
// found by a sweep over the objects kept in x order.
#include "busy.h"

#define OBJECT_SIZE (8 << 8)
#define GRAVITY 6

Object g_objects[OBJECT_COUNT];
static u16 g_by_x[OBJECT_COUNT];  // object indexes in x order, kept up to date by insertion sort

void objects_init(u32 seed) {
    for (u32 i = 0; i < OBJECT_COUNT; ++i) {
        Object* o = &g_objects[i];
        o->x = (s32)(random_next(&seed) % (u32)(ARENA_WIDTH - OBJECT_SIZE));
        o->y = (s32)(random_next(&seed) % (u32)(ARENA_HEIGHT - OBJECT_SIZE));
        o->vx = (s32)(random_next(&seed) % 1024) - 512;
        o->vy = (s32)(random_next(&seed) % 1024) - 512;
        o->hits = 0;
        o->tile = (u16)(i & 3);
        g_by_x[i] = (u16)i;
    }
}

static __attribute__((section(".iwram.code"))) void move(Object* o) {
    o->vy += GRAVITY;
    o->x += o->vx;
    o->y += o->vy;
    if (o->x < 0) {
        o->x = -o->x;
        o->vx = -o->vx;
    } else if (o->x > ARENA_WIDTH - OBJECT_SIZE) {
        o->x = 2 * (ARENA_WIDTH - OBJECT_SIZE) - o->x;
        o->vx = -o->vx;
    }
    if (o->y > ARENA_HEIGHT - OBJECT_SIZE) {
        o->y = 2 * (ARENA_HEIGHT - OBJECT_SIZE) - o->y;
        o->vy = -(o->vy * 15) / 16;  // the floor takes some energy
        if (o->vy > -64) o->vy = -700;  // a bounce that died out is kicked again
    } else if (o->y < 0) {
        o->y = -o->y;
        o->vy = -o->vy;
    }
}

static __attribute__((section(".iwram.code"))) void insertion_sort_by_x(void) {
    for (u32 i = 1; i < OBJECT_COUNT; ++i) {
        const u16 index = g_by_x[i];
        const s32 x = g_objects[index].x;
        u32 j = i;
        while (j > 0 && g_objects[g_by_x[j - 1]].x > x) {
            g_by_x[j] = g_by_x[j - 1];
            --j;
        }
        g_by_x[j] = index;
    }
}

static __attribute__((section(".iwram.code"))) s32 absolute(s32 v) {
    return v < 0 ? -v : v;
}

IWRAM_CODE u32 objects_step(void) {
    for (u32 i = 0; i < OBJECT_COUNT; ++i) move(&g_objects[i]);
    insertion_sort_by_x();
    u32 pairs = 0;
    for (u32 i = 0; i < OBJECT_COUNT; ++i) {
        Object* a = &g_objects[g_by_x[i]];
        for (u32 j = i + 1; j < OBJECT_COUNT; ++j) {
            Object* b = &g_objects[g_by_x[j]];
            if (b->x - a->x >= OBJECT_SIZE) break;
            if (absolute(b->y - a->y) >= OBJECT_SIZE) continue;
            // Equal masses: exchange the velocities along both axes.
            const s32 vx = a->vx, vy = a->vy;
            a->vx = b->vx;
            a->vy = b->vy;
            b->vx = vx;
            b->vy = vy;
            ++a->hits;
            ++b->hits;
            ++pairs;
        }
    }
    return pairs;
}

int objects_in_arena(void) {
    for (u32 i = 0; i < OBJECT_COUNT; ++i) {
        const Object* o = &g_objects[i];
        if (o->x < 0 || o->x > ARENA_WIDTH - OBJECT_SIZE || o->y < 0 || o->y > ARENA_HEIGHT - OBJECT_SIZE)
            return 0;
    }
    return 1;
}
