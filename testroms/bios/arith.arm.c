// Arithmetic calls: Div, DivArm, Sqrt, ArcTan, ArcTan2, and GetBiosChecksum.

#include "swi.h"

uint32_t bios_udiv(uint32_t n, uint32_t d, uint32_t* rem) {
    uint32_t q = 0;
    uint32_t r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    *rem = r;
    return q;
}

int32_t bios_sdiv(int32_t n, int32_t d, int32_t* rem) {
    uint32_t un = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    uint32_t ud = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    uint32_t ur;
    uint32_t uq = bios_udiv(un, ud, &ur);
    *rem = (int32_t)(n < 0 ? 0u - ur : ur);
    return (int32_t)((n < 0) != (d < 0) ? 0u - uq : uq);
}

// Signed division: R0 quotient, R1 remainder (both truncated toward zero), R3 |quotient|.
// Division by zero gives +1 or -1 by the numerator's sign, R1 the numerator and R3 = 1.
static void divide(SwiFrame* f, int32_t n, int32_t d) {
    if (d == -1 && n == (int32_t)0x80000000) {
        f->r[0] = 0x80000000u;
        f->r[1] = 0;
        f->r[3] = 0x80000000u;
        return;
    }
    if (d == 0) {
        f->r[0] = n < 0 ? 0xFFFFFFFFu : 1u;
        f->r[1] = (uint32_t)n;
        f->r[3] = 1;
        return;
    }
    int32_t rem;
    int32_t q = bios_sdiv(n, d, &rem);
    f->r[0] = (uint32_t)q;
    f->r[1] = (uint32_t)rem;
    f->r[3] = q < 0 ? 0u - (uint32_t)q : (uint32_t)q;
}

void swi_div(SwiFrame* f) { divide(f, (int32_t)f->r[0], (int32_t)f->r[1]); }

void swi_div_arm(SwiFrame* f) { divide(f, (int32_t)f->r[1], (int32_t)f->r[0]); }

// Sqrt: R0 = floor(sqrt(R0)), unsigned.
void swi_sqrt(SwiFrame* f) {
    uint32_t x = f->r[0];
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > x) {
        bit >>= 2;
    }
    while (bit) {
        if (x >= root + bit) {
            x -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    f->r[0] = root;
}

// The BIOS arctangent polynomial on a 1.14 fixed-point tangent; returns the 16-bit angle
// (0x4000 = 90 degrees) and leaves its two working values for R1 and R3.
static const int32_t kArcTanTerms[6] = {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};

static int32_t arctan(int32_t i, int32_t* a_out, int32_t* b_out) {
    int32_t a = -(mul32(i, i) >> 14);
    int32_t b = (mul32(0xA9, a) >> 14) + 0x390;
    for (int k = 0; k < 6; ++k) {
        b = (mul32(b, a) >> 14) + kArcTanTerms[k];
    }
    *a_out = a;
    *b_out = b;
    return (int16_t)((uint32_t)mul32(i, b) >> 16);
}

// ArcTan: R0 tangent (1.14) -> R0 angle sign-extended, R1 and R3 the polynomial's values.
void swi_arctan(SwiFrame* f) {
    int32_t a, b;
    f->r[0] = (uint32_t)arctan((int32_t)f->r[0], &a, &b);
    f->r[1] = (uint32_t)a;
    f->r[3] = (uint32_t)b;
}

// atan of (num << 14) / den, the quotient truncated toward zero.
static int32_t arctan_of_ratio(int32_t num, int32_t den, int32_t* a) {
    int32_t rem, b;
    return arctan(bios_sdiv((int32_t)((uint32_t)num << 14), den, &rem), a, &b);
}

// ArcTan2: R0 x, R1 y -> R0 the full-circle angle 0..0xFFFF, R3 = 0x170.
void swi_arctan2(SwiFrame* f) {
    int32_t x = (int32_t)f->r[0];
    int32_t y = (int32_t)f->r[1];
    int32_t a = y;
    int32_t angle;
    if (y == 0) {
        angle = x >= 0 ? 0 : 0x8000;
    } else if (x == 0) {
        angle = y > 0 ? 0x4000 : 0xC000;
    } else if (y > 0) {
        if (x > 0) {
            angle = y <= x ? arctan_of_ratio(y, x, &a) : 0x4000 - arctan_of_ratio(x, y, &a);
        } else {
            angle = y > -x ? 0x4000 - arctan_of_ratio(x, y, &a) : 0x8000 + arctan_of_ratio(y, x, &a);
        }
    } else if (x < 0) {
        angle = y <= x ? 0xC000 - arctan_of_ratio(x, y, &a) : 0x8000 + arctan_of_ratio(y, x, &a);
    } else {
        angle = x >= -y ? arctan_of_ratio(y, x, &a) : 0xC000 - arctan_of_ratio(x, y, &a);
    }
    f->r[0] = (uint32_t)angle & 0xFFFF;
    f->r[1] = (uint32_t)a;
    f->r[3] = 0x170;
}

// GetBiosChecksum: games compare against the console BIOS's value, so report that one.
void swi_get_bios_checksum(SwiFrame* f) {
    f->r[0] = 0xBAAE187Fu;
    f->r[1] = 1;
    f->r[3] = 0x4000;
}
