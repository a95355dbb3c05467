// A bytecode state machine run through a switch that gcc compiles to a jump table, as games run
// their scripts and AI.
#include "busy.h"

enum Op {
    OP_PUSH_ACC,   // push acc
    OP_PUSH_I,     // push i
    OP_PUSH_K,     // push the next byte
    OP_MUL,        // a * b
    OP_ADD,        // a + b
    OP_XOR,        // a ^ b
    OP_SHR,        // a >> b
    OP_ROL,        // a rotated left by b & 31
    OP_POP_ACC,    // acc = pop
    OP_DEC_I,      // i = i - 1
    OP_JUMP_IF_I,  // when i != 0, jump to the next byte
    OP_END,
};

// acc = rol(acc * 31 + i, i) ^ (acc >> 7), for i = rounds down to 1.
// In ROM, as a game reads most of its data there: the benchmark keeps paying for ROM reads.
static const u8 kProgram[] = {
    OP_PUSH_ACC, OP_PUSH_K, 31, OP_MUL, OP_PUSH_I, OP_ADD,  // 0: acc * 31 + i
    OP_PUSH_I, OP_ROL,                                     // 6: rotated by i
    OP_PUSH_ACC, OP_PUSH_K, 7, OP_SHR, OP_XOR,             // 8: ^ acc >> 7
    OP_POP_ACC, OP_DEC_I, OP_JUMP_IF_I, 0, OP_END,         // 13
};

static u32 rotate_left(u32 value, u32 by) {
    by &= 31;
    return by == 0 ? value : (value << by) | (value >> (32 - by));
}

u32 machine_run(u32 seed, u32 rounds) {
    u32 stack[8];
    u32 depth = 0, acc = seed, i = rounds, pc = 0;
    if (rounds == 0) return acc;
    for (;;) {
        const u8 op = kProgram[pc++];
        switch (op) {
            case OP_PUSH_ACC: stack[depth++] = acc; break;
            case OP_PUSH_I: stack[depth++] = i; break;
            case OP_PUSH_K: stack[depth++] = kProgram[pc++]; break;
            case OP_MUL: --depth; stack[depth - 1] *= stack[depth]; break;
            case OP_ADD: --depth; stack[depth - 1] += stack[depth]; break;
            case OP_XOR: --depth; stack[depth - 1] ^= stack[depth]; break;
            case OP_SHR: --depth; stack[depth - 1] >>= stack[depth]; break;
            case OP_ROL: --depth; stack[depth - 1] = rotate_left(stack[depth - 1], stack[depth]); break;
            case OP_POP_ACC: acc = stack[--depth]; break;
            case OP_DEC_I: --i; break;
            case OP_JUMP_IF_I:
                if (i != 0) pc = kProgram[pc];
                else ++pc;
                break;
            default: return acc;
        }
    }
}

u32 machine_expected(u32 seed, u32 rounds) {
    u32 acc = seed;
    for (u32 i = rounds; i > 0; --i) acc = rotate_left(acc * 31 + i, i) ^ (acc >> 7);
    return acc;
}
