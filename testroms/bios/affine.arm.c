// Affine parameter calls: BgAffineSet and ObjAffineSet.
//
// Angles are 16-bit (0x10000 = a full turn) of which only the high byte counts, so one quarter
// wave of 65 single-precision sines covers every angle. Arithmetic is single precision and every
// result is truncated toward zero after scaling by 256 (8.8 fixed point).

#include "swi.h"

// sin(k * pi / 128) for k = 0..64, rounded to single precision.
static const float kQuarterSine[65] = {
    0.0f, 0.024541229f, 0.0490676761f, 0.0735645667f, 0.0980171412f,
    0.122410677f, 0.146730468f, 0.170961887f, 0.195090324f, 0.219101235f,
    0.242980182f, 0.266712755f, 0.290284663f, 0.313681751f, 0.336889863f,
    0.359895051f, 0.382683426f, 0.405241311f, 0.427555084f, 0.449611336f,
    0.471396744f, 0.492898196f, 0.514102757f, 0.534997642f, 0.555570245f,
    0.575808167f, 0.59569931f, 0.615231574f, 0.634393275f, 0.653172851f,
    0.671558976f, 0.689540565f, 0.707106769f, 0.724247098f, 0.740951121f,
    0.757208824f, 0.773010433f, 0.78834641f, 0.803207517f, 0.817584813f,
    0.831469595f, 0.84485358f, 0.857728601f, 0.870086968f, 0.881921291f,
    0.893224299f, 0.903989315f, 0.914209783f, 0.923879504f, 0.932992816f,
    0.941544056f, 0.949528158f, 0.956940353f, 0.963776052f, 0.970031261f,
    0.975702107f, 0.980785251f, 0.985277653f, 0.989176512f, 0.992479563f,
    0.99518472f, 0.997290432f, 0.99879545f, 0.999698818f, 1.0f,
};

static float sine(uint32_t step) {
    step &= 0xFF;
    float s = kQuarterSine[(step & 0x40) ? 64 - (step & 0x3F) : (step & 0x3F)];
    return (step & 0x80) ? -s : s;
}

static float cosine(uint32_t step) { return sine(step + 64); }

static int32_t fixed_8_8(float v) { return (int32_t)(v * 256.0f); }

// BgAffineSet: R0 source of R2 elements {s32 origin x, s32 origin y (both 24.8), s16 screen
// centre x, s16 centre y, s16 scale x, s16 scale y (8.8), u16 angle, pad}, R1 destination of
// {s16 pa, pb, pc, pd, s32 reference x, s32 reference y}.
void swi_bg_affine_set(SwiFrame* f) {
    uint32_t src = f->r[0];
    uint32_t dst = f->r[1];
    for (int32_t n = (int32_t)f->r[2]; n > 0; --n, src += 20, dst += 16) {
        float ox = (float)(int32_t)rd32(src) / 256.0f;
        float oy = (float)(int32_t)rd32(src + 4) / 256.0f;
        float cx = (float)(int16_t)rd16(src + 8);
        float cy = (float)(int16_t)rd16(src + 10);
        float sx = (float)(int16_t)rd16(src + 12) / 256.0f;
        float sy = (float)(int16_t)rd16(src + 14) / 256.0f;
        uint32_t step = rd16(src + 16) >> 8;
        float pa = sx * cosine(step);
        float pb = -sx * sine(step);
        float pc = sy * sine(step);
        float pd = sy * cosine(step);
        wr16(dst + 0, (uint16_t)fixed_8_8(pa));
        wr16(dst + 2, (uint16_t)fixed_8_8(pb));
        wr16(dst + 4, (uint16_t)fixed_8_8(pc));
        wr16(dst + 6, (uint16_t)fixed_8_8(pd));
        wr32(dst + 8, (uint32_t)fixed_8_8(ox - (cx * pa + cy * pb)));
        wr32(dst + 12, (uint32_t)fixed_8_8(oy - (cx * pc + cy * pd)));
    }
}

// ObjAffineSet: R0 source of R2 elements {s16 scale x, s16 scale y (8.8), u16 angle, pad}, R1
// destination; pa, pb, pc, pd go R3 bytes apart (2 for a packed group, 8 to fill OAM directly).
void swi_obj_affine_set(SwiFrame* f) {
    uint32_t src = f->r[0];
    uint32_t dst = f->r[1];
    uint32_t stride = f->r[3];
    for (int32_t n = (int32_t)f->r[2]; n > 0; --n, src += 8, dst += 4 * stride) {
        float sx = (float)(int16_t)rd16(src) / 256.0f;
        float sy = (float)(int16_t)rd16(src + 2) / 256.0f;
        uint32_t step = rd16(src + 4) >> 8;
        wr16(dst, (uint16_t)fixed_8_8(sx * cosine(step)));
        wr16(dst + stride, (uint16_t)fixed_8_8(-sx * sine(step)));
        wr16(dst + 2 * stride, (uint16_t)fixed_8_8(sy * sine(step)));
        wr16(dst + 3 * stride, (uint16_t)fixed_8_8(sy * cosine(step)));
    }
}
