// Star tiles and the star map: three small stars of different brightness, scattered at random.

#include "game.h"
#include "starfield.h"

void starfield_build(u32 charblock, u32 screenblock) {
    volatile u16* tiles = (volatile u16*)CHARBLOCK(charblock);
    // tile n (1-3) has a single star pixel of colour n at a different place
    static const u8 kStarPixel[3][2] = {{2, 3}, {5, 1}, {1, 6}};
    for (u32 n = 0; n < 3; ++n) {
        volatile u16* tile = tiles + (n + 1) * 16;
        for (u32 i = 0; i < 16; ++i) {
            tile[i] = 0;
        }
        u32 x = kStarPixel[n][0];
        u32 y = kStarPixel[n][1];
        tile[y * 2 + x / 4] = (u16)((n + 1) << (4 * (x % 4)));
    }
    PALETTE_BG[16 + 1] = rgb15(12, 12, 16);
    PALETTE_BG[16 + 2] = rgb15(20, 20, 24);
    PALETTE_BG[16 + 3] = rgb15(31, 31, 31);

    volatile u16* map = (volatile u16*)SCREENBLOCK(screenblock);
    for (u32 i = 0; i < 32 * 32; ++i) {
        u32 r = rng_next() % 16;
        map[i] = (u16)((r < 3 ? r + 1 : 0) | (1 << 12));
    }
}
