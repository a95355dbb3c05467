// Tiles, text, sprites and the small maths tables the screens share.
//
// All graphics are built at run time from tables in this file: a 3x5 pixel font expanded to
// 8x8 tiles through the BIOS BitUnPack call, and sprites drawn as character art.

#include "bios_calls.h"
#include "game.h"

// [SECTION] Maths

// sin(k * 90 / 64 degrees) in 1.12 fixed point, for k = 0..64.
static const s16 kQuarterSine[65] = {
    0, 101, 201, 301, 401, 501, 601, 700, 799, 897, 995, 1092, 1189,
    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

s32 sin_q12(u32 angle) {
    angle &= 0xFF;
    u32 step = angle & 0x3F;
    s32 value = kQuarterSine[(angle & 0x40) ? 64 - step : step];
    return (angle & 0x80) ? -value : value;
}

s32 cos_q12(u32 angle) { return sin_q12(angle + 64); }

static u32 s_rng = 0x4B575931;  // "KWY1"

u32 rng_next(void) {
    u32 x = s_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s_rng = x;
    return x;
}

// [SECTION] Clearing

static const u32 kZero = 0;

void video_clear_all(void) {
    REG_DISPCNT = 0x0080;  // forced blank while we rewrite everything
    bios_cpu_fast_set(&kZero, (void*)0x06000000, CPU_SET_FILL | (0x18000 / 4));
    bios_cpu_fast_set(&kZero, (void*)0x05000000, CPU_SET_FILL | (0x400 / 4));
    oam_hide_all();
    oam_commit();
    for (int bg = 0; bg < 4; ++bg) {
        REG_BGHOFS(bg) = 0;
        REG_BGVOFS(bg) = 0;
    }
    // Bitmap modes draw through BG2's affine parameters too: leave them at identity.
    REG_BG2PA = 0x0100;
    REG_BG2PB = 0;
    REG_BG2PC = 0;
    REG_BG2PD = 0x0100;
    REG_BG2X = 0;
    REG_BG2Y = 0;
}

// [SECTION] Font

// One glyph per printable character from ' ' to 'Z': five rows of three pixels, top row in the
// high bits. Characters not drawn here stay blank.
#define GLYPH(a, b, c, d, e) (((a) << 12) | ((b) << 9) | ((c) << 6) | ((d) << 3) | (e))
static const u16 kFont[59] = {
    GLYPH(0, 0, 0, 0, 0),           // ' '
    GLYPH(2, 2, 2, 0, 2),           // '!'
    0, 0, 0, 0, 0, 0, 0, 0, 0,      // '"' .. '*'
    GLYPH(0, 2, 7, 2, 0),           // '+'
    GLYPH(0, 0, 0, 2, 4),           // ','
    GLYPH(0, 0, 7, 0, 0),           // '-'
    GLYPH(0, 0, 0, 0, 2),           // '.'
    GLYPH(1, 1, 2, 4, 4),           // '/'
    GLYPH(7, 5, 5, 5, 7),           // '0'
    GLYPH(2, 6, 2, 2, 7),           // '1'
    GLYPH(7, 1, 7, 4, 7),           // '2'
    GLYPH(7, 1, 3, 1, 7),           // '3'
    GLYPH(5, 5, 7, 1, 1),           // '4'
    GLYPH(7, 4, 7, 1, 7),           // '5'
    GLYPH(7, 4, 7, 5, 7),           // '6'
    GLYPH(7, 1, 1, 2, 2),           // '7'
    GLYPH(7, 5, 7, 5, 7),           // '8'
    GLYPH(7, 5, 7, 1, 7),           // '9'
    GLYPH(0, 2, 0, 2, 0),           // ':'
    0, 0, 0, 0,                     // ';' .. '>'
    GLYPH(7, 1, 3, 0, 2),           // '?'
    0,                              // '@'
    GLYPH(2, 5, 7, 5, 5),           // 'A'
    GLYPH(6, 5, 6, 5, 6),           // 'B'
    GLYPH(3, 4, 4, 4, 3),           // 'C'
    GLYPH(6, 5, 5, 5, 6),           // 'D'
    GLYPH(7, 4, 6, 4, 7),           // 'E'
    GLYPH(7, 4, 6, 4, 4),           // 'F'
    GLYPH(3, 4, 5, 5, 3),           // 'G'
    GLYPH(5, 5, 7, 5, 5),           // 'H'
    GLYPH(7, 2, 2, 2, 7),           // 'I'
    GLYPH(1, 1, 1, 5, 2),           // 'J'
    GLYPH(5, 5, 6, 5, 5),           // 'K'
    GLYPH(4, 4, 4, 4, 7),           // 'L'
    GLYPH(5, 7, 7, 5, 5),           // 'M'
    GLYPH(6, 5, 5, 5, 5),           // 'N'
    GLYPH(2, 5, 5, 5, 2),           // 'O'
    GLYPH(6, 5, 6, 4, 4),           // 'P'
    GLYPH(2, 5, 5, 6, 3),           // 'Q'
    GLYPH(6, 5, 6, 5, 5),           // 'R'
    GLYPH(3, 4, 2, 1, 6),           // 'S'
    GLYPH(7, 2, 2, 2, 2),           // 'T'
    GLYPH(5, 5, 5, 5, 7),           // 'U'
    GLYPH(5, 5, 5, 5, 2),           // 'V'
    GLYPH(5, 5, 7, 7, 5),           // 'W'
    GLYPH(5, 5, 2, 5, 5),           // 'X'
    GLYPH(5, 5, 2, 2, 2),           // 'Y'
    GLYPH(7, 1, 2, 4, 7),           // 'Z'
};

// 1 bit per pixel, 8 bytes per tile, bit 0 = leftmost pixel (the order BitUnPack reads).
__attribute__((section(".ewram_bss"))) static u8 s_font_bits[59 * 8];

// Expands the font into tiles 0-58 of `charblock`; set pixels use colour 1 of palette_bank.
void font_load(u32 charblock, u32 palette_bank) {
    for (u32 ch = 0; ch < 59; ++ch) {
        u8* tile = &s_font_bits[ch * 8];
        for (u32 row = 0; row < 8; ++row) {
            tile[row] = 0;
        }
        for (u32 row = 0; row < 5; ++row) {
            u32 bits = (kFont[ch] >> (3 * (4 - row))) & 7;
            u8 line = 0;
            for (u32 col = 0; col < 3; ++col) {
                if (bits & (4 >> col)) {
                    line |= 3 << (1 + 2 * col);  // each font pixel is two screen pixels wide
                }
            }
            tile[1 + row] = line;
        }
    }
    static const BitUnPackInfo kFontUnpack = {sizeof s_font_bits, 1, 4, 0};
    bios_bit_unpack(s_font_bits, (void*)CHARBLOCK(charblock), &kFontUnpack);
    PALETTE_BG[palette_bank * 16 + 1] = rgb15(31, 31, 31);
    PALETTE_BG[palette_bank * 16 + 2] = rgb15(31, 28, 8);
}

void text_clear(u32 screenblock) {
    bios_cpu_fast_set(&kZero, (void*)SCREENBLOCK(screenblock), CPU_SET_FILL | (0x800 / 4));
}

void text_print(u32 screenblock, u32 x, u32 y, const char* text) {
    volatile u16* map = (volatile u16*)SCREENBLOCK(screenblock) + y * 32 + x;
    for (; *text && x < 32; ++text, ++x) {
        u32 ch = (u8)*text;
        *map++ = (ch >= ' ' && ch <= 'Z') ? (u16)(ch - ' ') : 0;
    }
}

// Decimal, right-aligned in `digits` places with leading zeros; one Div call per digit.
void text_number(u32 screenblock, u32 x, u32 y, u32 value, u32 digits) {
    char text[11];
    text[digits] = 0;
    for (u32 i = digits; i > 0; --i) {
        s32 remainder;
        value = (u32)bios_div((s32)value, 10, &remainder);
        text[i - 1] = (char)('0' + remainder);
    }
    text_print(screenblock, x, y, text);
}

// [SECTION] Sprites

// Character art: '.' transparent, '1'-'9' palette colours.
static const char* const kPlayerArt[16] = {
    ".......11.......", "......1221......", "......1221......", ".....123321.....",
    ".....123321.....", "....12333321....", "....12344321....", "...1233443321...",
    "..123334433321..", ".12333333333321.", "1233311111133321", "123311....113321",
    "12311......11321", ".11...5555...11.", "......5885......", ".......55.......",
};
static const char* const kCoinArt[8] = {
    "..4444..", ".455554.", "45544554", "45455454",
    "45455454", "45544554", ".455554.", "..4444..",
};
static const char* const kRockArt[8] = {
    "..6666..", ".667766.", "66777766", "67776776",
    "67777776", "66776766", ".666766.", "..6666..",
};
static const char* const kShotArt[8] = {
    "...11...", "..1551..", "..1551..", "...55...",
    "...55...", "...88...", "...88...", "........",
};
static const char* const kStarArt[16] = {
    ".......44.......", ".......44.......", "......4554......", "......4554......",
    ".....455554.....", "44444455554444..", ".44555555555544.", "..445555555544..",
    "...4455555544...", "....45555554....", "...4555445554...", "...455444554....",
    "..45544..44554..", "..4544....4454..", ".444........444.", ".44..........44.",
};

// Draws `art` (size x size) into consecutive 4bpp tiles starting at `tile` (1D order).
static void art_to_tiles(const char* const* art, u32 size, u32 tile) {
    volatile u16* base = VRAM_OBJ_TILES + tile * 16;
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; x += 4) {
            u32 t = (y / 8) * (size / 8) + x / 8;
            u16 packed = 0;
            for (u32 i = 0; i < 4; ++i) {
                char c = art[y][x + i];
                packed |= (u16)((c == '.' ? 0 : c - '0') << (4 * i));
            }
            base[t * 16 + (y % 8) * 2 + (x % 8) / 4] = packed;
        }
    }
}

// Sprite palette 0 is the normal one; palette 1 shows the player's shield (greens).
static const u16 kObjPalette[2][9] = {
    {0, 0x7FFF, 0x7EC8, 0x5D00, 0x03FF, 0x029F, 0x4A52, 0x2529, 0x001F},
    {0, 0x7FFF, 0x3FEC, 0x1E40, 0x03FF, 0x029F, 0x4A52, 0x2529, 0x03E0},
};

void sprites_load(void) {
    art_to_tiles(kPlayerArt, 16, TILE_PLAYER);
    art_to_tiles(kCoinArt, 8, TILE_COIN);
    art_to_tiles(kRockArt, 8, TILE_ROCK);
    art_to_tiles(kShotArt, 8, TILE_SHOT);
    art_to_tiles(kStarArt, 16, TILE_STAR);
    bios_cpu_set(kObjPalette, (void*)PALETTE_OBJ, 9);
    bios_cpu_set(kObjPalette[1], (void*)(PALETTE_OBJ + 16), 9);
}

// [SECTION] OAM shadow

ObjAttr g_oam[128];

void oam_hide_all(void) {
    for (u32 i = 0; i < 128; ++i) {
        g_oam[i].attr0 = 0x0200;  // "disabled" when not affine
    }
}

void oam_commit(void) {
    REG_DMA3SAD = (u32)g_oam;
    REG_DMA3DAD = 0x07000000;
    REG_DMA3CNT = DMA_ENABLE | DMA_32BIT | (sizeof g_oam / 4);
}

// shape_size: 0 = 8x8, 1 = 16x16 (square shapes only).
void obj_set(u32 slot, s32 x, s32 y, u32 shape_size, u32 tile, u32 palette) {
    g_oam[slot].attr0 = (u16)(y & 0xFF);
    g_oam[slot].attr1 = (u16)((x & 0x1FF) | (shape_size << 14));
    g_oam[slot].attr2 = (u16)(tile | (palette << 12) | (1 << 10));
}

// A 16x16 sprite drawn in a double-size box, rotated by `angle` and scaled by scale_q8 / 256.
void obj_set_affine(u32 slot, s32 x, s32 y, u32 tile, u32 group, u32 angle, s32 scale_q8) {
    s32 unused;
    s32 pa = bios_div(cos_q12(angle) * 16, scale_q8, &unused);
    s32 pb = bios_div(-sin_q12(angle) * 16, scale_q8, &unused);
    g_oam[group * 4 + 0].affine = (u16)pa;
    g_oam[group * 4 + 1].affine = (u16)pb;
    g_oam[group * 4 + 2].affine = (u16)-pb;
    g_oam[group * 4 + 3].affine = (u16)pa;
    g_oam[slot].attr0 = (u16)((y & 0xFF) | (3 << 8));  // affine, double size
    g_oam[slot].attr1 = (u16)((x & 0x1FF) | (group << 9) | (1 << 14));
    g_oam[slot].attr2 = (u16)(tile | (1 << 10));
}

u32 font_glyph(u32 ch) { return (ch >= ' ' && ch <= 'Z') ? kFont[ch - ' '] : 0; }
