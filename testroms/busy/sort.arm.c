// A stable merge sort of index lists, as a game sorts its sprites by depth every frame.
#include "busy.h"

// Merges runs of 1, 2, 4 and so on, swapping the two buffers after each pass, so `scratch` needs
// `count` entries too. On equal keys the left run goes first, which keeps the sort stable.
IWRAM_CODE void sort_by_key(u16* order, u16* scratch, const s32* keys, u32 count) {
    u16* from = order;
    u16* to = scratch;
    for (u32 width = 1; width < count; width *= 2) {
        for (u32 left = 0; left < count; left += 2 * width) {
            // Clamped for a short tail: 160 entries at width 64 leave 128..159 with an empty right
            // run.
            const u32 middle = left + width < count ? left + width : count;
            const u32 right = left + 2 * width < count ? left + 2 * width : count;
            u32 a = left, b = middle, out = left;
            while (a < middle && b < right) to[out++] = keys[from[b]] < keys[from[a]] ? from[b++] : from[a++];
            while (a < middle) to[out++] = from[a++];
            while (b < right) to[out++] = from[b++];
        }
        u16* swap = from;
        from = to;
        to = swap;
    }
    // True after an odd number of passes.
    if (from != order) {
        for (u32 i = 0; i < count; ++i) order[i] = from[i];
    }
}

int is_sorted_by_key(const u16* order, const s32* keys, u32 count) {
    for (u32 i = 1; i < count; ++i) {
        if (keys[order[i - 1]] > keys[order[i]]) return 0;
    }
    return 1;
}
