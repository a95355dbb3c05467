// ARM-state checks written as inline assembly, each against the architecture's result computed in C:
// data processing in every operand form with and without S, multiplies, single transfers, every
// condition code and SWIs of our BIOS.

#include "probe.h"

// [SECTION] Data processing

enum Op { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };
// Each value pairs one operand text in EACH_FORM with one case in operand(), so a new form needs
// both.
enum Form { F_IMM, F_REG, F_LSL, F_LSR, F_ASR, F_ROR, F_RRX };

static const uint32_t kA = 0x9ABCDEF0;
// Bits 31, 4, 1 and 0 are set, so the shifted forms give differing carries: lsl #3 and ror by 36
// shift out a 0 while the preset C is 1, and the lsr, asr and rrx forms shift out a 1.
static const uint32_t kB = 0x80000013;
// Flags before every instruction: C and V set, N and Z clear.
#define PRESET "msr cpsr_f, #0x30000000\n\t"

// Packs the flags in CPSR order, N in bit 3 down to V in bit 0, so the result compares directly
// with a CPSR value shifted right by 28. c and v must be 0 or 1, as they are not masked here.
static uint32_t nzcv(uint32_t r, uint32_t c, uint32_t v) {
    return ((r >> 31) << 3) | ((uint32_t)(r == 0) << 2) | (c << 1) | v;
}

// Second operand and shifter carry of each form, with C = 1 before.
static uint32_t operand(enum Form form, uint32_t* carry) {
    switch (form) {
        case F_IMM:
            *carry = 1;
            // This is 0xFF rotated right by 4, which fits ARM's immediate encoding of an 8-bit
            // value with an even rotation.
            return 0xF000000F;  // rotated: C = bit 31
        case F_REG:
            *carry = 1;
            return kB;  // LSL #0: C kept
        case F_LSL:
            *carry = (kB >> 29) & 1;
            // The last bit shifted out is bit 29, which is 0, and the value becomes 0x00000098.
            return kB << 3;  // lsl #3
        case F_LSR:
            *carry = (kB >> 4) & 1;
            return kB >> 5;  // lsr #5
        case F_ASR:
            *carry = kB >> 31;
            // A register-specified asr of 32 or more fills the word with the sign bit and also
            // puts it in C, so kB gives 0xFFFFFFFF with C set.
            return (kB >> 31) ? 0xFFFFFFFF : 0;  // asr by 40
        case F_ROR:
            *carry = (kB >> 3) & 1;
            // A register rotate of 36 acts on the value like a rotate of 4: 0x38000001, with bit
            // 3, a 0, as the carry.
            return (kB >> 4) | (kB << 28);  // ror by 36
        default:
            *carry = kB & 1;
            return (1u << 31) | (kB >> 1);  // rrx with C = 1
    }
}

// Adds in 64 bits so that bit 32 is the carry out. Subtractions come through here as a + ~b + 1,
// which makes C mean "no borrow", as on ARM. V is set when both inputs differ in sign from the
// result. For kA - kB the sum is 0x11ABCDEDD: the result is 0x1ABCDEDD with C set and V clear.
static uint32_t add_with_carry(uint32_t a, uint32_t b, uint32_t cin, uint32_t* flags) {
    const uint64_t wide = (uint64_t)a + b + cin;
    const uint32_t r = (uint32_t)wide;
    *flags = nzcv(r, (uint32_t)(wide >> 32), ((a ^ r) & (b ^ r)) >> 31);
    return r;
}

// Kept at file scope because the blocks expanded from the macros all report through check_dp();
// arm_data_processing() resets it.
static Checks g_dp;

// Compares one result (ignored for the test operations) and NZCV with the architecture's.
static void check_dp(enum Op op, int s, enum Form form, uint32_t r, uint32_t f) {
    uint32_t sc = 0;
    const uint32_t b = operand(form, &sc);
    // 0x3 is C and V set, the state PRESET leaves behind.
    uint32_t want = 0, flags = 0x3;
    switch (op) {
        case AND:
        case TST:
            want = kA & b;
            // Logical operations take C from the shifter and leave V alone, so V is still the
            // preset 1. The other logical cases follow the same rule.
            flags = nzcv(want, sc, 1);
            break;
        case EOR:
        case TEQ:
            want = kA ^ b;
            flags = nzcv(want, sc, 1);
            break;
        case ORR:
            want = kA | b;
            flags = nzcv(want, sc, 1);
            break;
        case BIC:
            want = kA & ~b;
            flags = nzcv(want, sc, 1);
            break;
        case MOV:
            want = b;
            flags = nzcv(want, sc, 1);
            break;
        case MVN:
            want = ~b;
            flags = nzcv(want, sc, 1);
            break;
        case SUB:
        case CMP:
            want = add_with_carry(kA, ~b, 1, &flags);
            break;
        case RSB:
            want = add_with_carry(b, ~kA, 1, &flags);
            break;
        case ADD:
        case CMN:
            want = add_with_carry(kA, b, 0, &flags);
            break;
        case ADC:
            // The carry in is 1 because PRESET sets C. For the same reason SBC and RSC below
            // expect the same values as SUB and RSB.
            want = add_with_carry(kA, b, 1, &flags);
            break;
        case SBC:
            want = add_with_carry(kA, ~b, 1, &flags);
            break;
        case RSC:
            want = add_with_carry(b, ~kA, 1, &flags);
            break;
    }
    const int test = op == TST || op == TEQ || op == CMP || op == CMN;
    // Without S the instruction must leave the preset flags untouched, whatever the switch
    // computed. The four test operations have no such form and always update the flags.
    if (!s && !test) flags = 0x3;
    expect(&g_dp, (test || r == want) && (f >> 28) == flags);
}

// The preset, the instruction and the mrs share one asm statement so that the compiler cannot
// place flag-changing code between them. The outputs are early-clobber because the text zeroes r
// before it reads the inputs; a shared register would destroy an operand. s and t hold the
// register shift amounts 40 and 36.
#define RUN(text)                                                           \
    __asm__ volatile(PRESET text "\n\tmrs %[f], cpsr"                       \
                     : [r] "=&r"(r), [f] "=&r"(f)                           \
                     : [a] "r"(kA), [b] "r"(kB), [s] "r"(40u), [t] "r"(36u) \
                     : "cc")

// Calls X once per operand form, passing the assembler text, the matching Form value and then the
// caller's mnemonic and Op.
#define EACH_FORM(X, ...)                   \
    X("#0xF000000F", F_IMM, __VA_ARGS__)    \
    X("%[b]", F_REG, __VA_ARGS__)           \
    X("%[b], lsl #3", F_LSL, __VA_ARGS__)   \
    X("%[b], lsr #5", F_LSR, __VA_ARGS__)   \
    X("%[b], asr %[s]", F_ASR, __VA_ARGS__) \
    X("%[b], ror %[t]", F_ROR, __VA_ARGS__) \
    X("%[b], rrx", F_RRX, __VA_ARGS__)

// For instructions with a destination and a first operand. Runs the plain form, then the one with
// "s" joined to the mnemonic; mov without S clears r between the runs and keeps the preset flags.
#define THREE(otext, form, name, op)                         \
    {                                                        \
        uint32_t r = 0, f = 0;                               \
        RUN("mov %[r], #0\n\t" name " %[r], %[a], " otext);  \
        check_dp(op, 0, form, r, f);                         \
        RUN("mov %[r], #0\n\t" name "s %[r], %[a], " otext); \
        check_dp(op, 1, form, r, f);                         \
    }
// As THREE, but for mov and mvn, which take no first operand.
#define MOVE(otext, form, name, op)                    \
    {                                                  \
        uint32_t r = 0, f = 0;                         \
        RUN("mov %[r], #0\n\t" name " %[r], " otext);  \
        check_dp(op, 0, form, r, f);                   \
        RUN("mov %[r], #0\n\t" name "s %[r], " otext); \
        check_dp(op, 1, form, r, f);                   \
    }
// One run is enough, since these instructions set the flags without a suffix. Nothing writes r
// after the mov, and check_dp() ignores it.
#define TEST(otext, form, name, op)                   \
    {                                                 \
        uint32_t r = 0, f = 0;                        \
        RUN("mov %[r], #0\n\t" name " %[a], " otext); \
        check_dp(op, 1, form, r, f);                  \
    }

// Runs 12 operations with and without S and 4 test operations once, each in 7 forms: (12 * 2 + 4)
// * 7 = 196 checks.
uint32_t arm_data_processing(void) {
    g_dp = (Checks){0, 0};
    EACH_FORM(THREE, "and", AND)
    EACH_FORM(THREE, "eor", EOR)
    EACH_FORM(THREE, "sub", SUB)
    EACH_FORM(THREE, "rsb", RSB)
    EACH_FORM(THREE, "add", ADD)
    EACH_FORM(THREE, "adc", ADC)
    EACH_FORM(THREE, "sbc", SBC)
    EACH_FORM(THREE, "rsc", RSC)
    EACH_FORM(TEST, "tst", TST)
    EACH_FORM(TEST, "teq", TEQ)
    EACH_FORM(TEST, "cmp", CMP)
    EACH_FORM(TEST, "cmn", CMN)
    EACH_FORM(THREE, "orr", ORR)
    EACH_FORM(MOVE, "mov", MOV)
    EACH_FORM(THREE, "bic", BIC)
    EACH_FORM(MOVE, "mvn", MVN)
    return g_dp.first_failure;
}

// [SECTION] Multiplies

uint32_t arm_multiply(void) {
    Checks c = {0, 0};
    // As a signed number a is -9, so signed and unsigned long products differ in the high word:
    // 0xFFFFFFFF for smull, 0x12344 for umull.
    const uint32_t a = 0xFFFFFFF7, b = 0x12345, acc = 0x1000;
    uint32_t r, f, lo, hi;
    // Early-clobber keeps r apart from the operands, because older ARM cores do not allow the
    // destination of mul to be the same register as its first operand.
    __asm__ volatile(PRESET "mul %[r], %[a], %[b]" : [r] "=&r"(r) : [a] "r"(a), [b] "r"(b) : "cc");
    expect(&c, r == a * b);
    __asm__ volatile(PRESET "mlas %[r], %[a], %[b], %[c]\n\tmrs %[f], cpsr"
                     : [r] "=&r"(r), [f] "=&r"(f)
                     : [a] "r"(a), [b] "r"(b), [c] "r"(acc)
                     : "cc");
    // -9 * 74565 + 4096 is -666989, hence N. C is left out of the comparison because older cores
    // leave it meaningless after a multiply.
    expect(&c, r == a * b + acc && (f >> 30) == 2);  // N set, Z clear
    __asm__ volatile("umull %[lo], %[hi], %[a], %[b]"
                     : [lo] "=&r"(lo), [hi] "=&r"(hi)
                     : [a] "r"(a), [b] "r"(b));
    expect(&c, ((uint64_t)hi << 32 | lo) == (uint64_t)a * b);
    // Seeds the 64-bit accumulator with 2^32 + 5, so both halves must take part in the sum.
    lo = 5, hi = 1;
    __asm__ volatile("umlal %[lo], %[hi], %[a], %[b]"
                     : [lo] "+&r"(lo), [hi] "+&r"(hi)
                     : [a] "r"(a), [b] "r"(b));
    expect(&c, ((uint64_t)hi << 32 | lo) == (uint64_t)a * b + ((1ull << 32) | 5));
    __asm__ volatile("smull %[lo], %[hi], %[a], %[b]"
                     : [lo] "=&r"(lo), [hi] "=&r"(hi)
                     : [a] "r"(a), [b] "r"(b));
    expect(&c, (int64_t)((uint64_t)hi << 32 | lo) == (int64_t)(int32_t)a * (int32_t)b);
    // Adding -1 makes the low words carry into the high word. The total is -671086, and N must
    // come from bit 63.
    lo = 0xFFFFFFFF, hi = 0xFFFFFFFF;  // -1
    __asm__ volatile(PRESET "smlals %[lo], %[hi], %[a], %[b]\n\tmrs %[f], cpsr"
                     : [lo] "+&r"(lo), [hi] "+&r"(hi), [f] "=&r"(f)
                     : [a] "r"(a), [b] "r"(b)
                     : "cc");
    expect(&c, (int64_t)((uint64_t)hi << 32 | lo) == (int64_t)(int32_t)a * (int32_t)b - 1 && (f >> 31) == 1);
    return c.first_failure;
}

// [SECTION] Single transfers

static volatile uint32_t g_cells[8] __attribute__((aligned(4)));

// The steps form a chain: p and the cells carry over from one transfer to the next, so reordering
// or removing a step changes what later ones expect. The "memory" clobbers keep the C accesses to
// the cells in order with the assembly.
uint32_t arm_single_transfers(void) {
    Checks c = {0, 0};
    volatile uint32_t* cells = g_cells;
    for (int i = 0; i < 8; ++i) cells[i] = 0x11111111u * (uint32_t)i;
    uint32_t p = (uint32_t)cells, v = 0xCAFEF00D, i = 2;

    __asm__ volatile("str %[v], [%[p], #4]!" : [p] "+r"(p) : [v] "r"(v) : "memory");  // pre, write-back
    expect(&c, p == (uint32_t)&cells[1] && cells[1] == 0xCAFEF00D);
    __asm__ volatile("ldr %[v], [%[p]], #8" : [v] "=&r"(v), [p] "+r"(p) : : "memory");  // post
    expect(&c, v == 0xCAFEF00D && p == (uint32_t)&cells[3]);
    __asm__ volatile("ldr %[v], [%[p], %[i], lsl #2]" : [v] "=&r"(v) : [p] "r"(p), [i] "r"(i) : "memory");
    // p is still at cells[3], and 2 << 2 adds 8 bytes, which reaches cells[5].
    expect(&c, v == 0x55555555);
    // The index register holds 2 << 3 = 16; shifted right by 1 it is 8, so p steps back from
    // cells[3] to cells[1] before the load.
    __asm__ volatile("ldr %[v], [%[p], -%[i], lsr #1]!"
                     : [v] "=&r"(v), [p] "+r"(p)
                     : [i] "r"(i << 3)
                     : "memory");
    expect(&c, v == 0xCAFEF00D && p == (uint32_t)&cells[1]);
    p = (uint32_t)&cells[2];
    __asm__ volatile("ldr %[v], [%[p], #1]" : [v] "=&r"(v) : [p] "r"(p) : "memory");  // rotated
    expect(&c, v == 0x22222222);
    // Four different bytes make the rotation visible: a word load at offset 1 reads the aligned
    // word and rotates it right by 8 bits, giving 0x11443322.
    cells[2] = 0x44332211;
    __asm__ volatile("ldr %[v], [%[p], #1]" : [v] "=&r"(v) : [p] "r"(p) : "memory");
    expect(&c, v == 0x11443322);
    __asm__ volatile("strb %[v], [%[p], #3]" : : [p] "r"(p), [v] "r"(0xABu) : "memory");
    // Memory is little-endian, so byte offset 3 is the top byte of the word.
    expect(&c, cells[2] == 0xAB332211);
    __asm__ volatile("ldrb %[v], [%[p]], #2" : [v] "=&r"(v), [p] "+r"(p) : : "memory");
    expect(&c, v == 0x11 && p == (uint32_t)&cells[2] + 2);
    __asm__ volatile("strh %[v], [%[p]]" : : [p] "r"(p), [v] "r"(0x8765u) : "memory");
    // The ldrb before left p at offset 2, so the halfword lands in the upper half.
    expect(&c, cells[2] == 0x87652211);
    __asm__ volatile("ldrsh %[v], [%[p]]" : [v] "=&r"(v) : [p] "r"(p) : "memory");
    expect(&c, v == 0xFFFF8765);
    __asm__ volatile("ldrh %[v], [%[p], #-2]!" : [v] "=&r"(v), [p] "+r"(p) : : "memory");
    expect(&c, v == 0x2211 && p == (uint32_t)&cells[2]);
    __asm__ volatile("ldrsb %[v], [%[p], #3]" : [v] "=&r"(v) : [p] "r"(p) : "memory");
    expect(&c, v == 0xFFFFFF87);
    __asm__ volatile("ldrsb %[v], [%[p], %[i]]" : [v] "=&r"(v) : [p] "r"(p), [i] "r"(1u) : "memory");
    // Byte 1 is 0x22, whose sign bit is clear, so sign extension leaves it unchanged, unlike the
    // 0x87 just before.
    expect(&c, v == 0x22);
    __asm__ volatile("strh %[v], [%[p]], %[i]" : [p] "+r"(p) : [v] "r"(0x1234u), [i] "r"(4u) : "memory");
    // The store uses the old p, and only then is the index of 4 added, moving p to cells[3].
    expect(&c, (cells[2] & 0xFFFF) == 0x1234 && p == (uint32_t)&cells[3]);
    return c.first_failure;
}

// [SECTION] Conditions

// Every condition against every NZCV value: taken exactly when the architecture says.
uint32_t arm_conditions(void) {
    Checks c = {0, 0};
    for (uint32_t flags = 0; flags < 16; ++flags) {
        const uint32_t n = flags >> 3, z = (flags >> 2) & 1, cf = (flags >> 1) & 1, v = flags & 1;
        uint32_t taken = 0;
        // Neither mov nor orr has an S suffix, so all the conditions see the flags written by the
        // msr. Bit k of t records the condition with encoding k, from eq at 0 to al at 14.
        __asm__ volatile(
            "msr cpsr_f, %[psr]\n\t"
            "mov %[t], #0\n\t"
            "orreq %[t], %[t], #1 << 0\n\torrne %[t], %[t], #1 << 1\n\t"
            "orrcs %[t], %[t], #1 << 2\n\torrcc %[t], %[t], #1 << 3\n\t"
            "orrmi %[t], %[t], #1 << 4\n\torrpl %[t], %[t], #1 << 5\n\t"
            "orrvs %[t], %[t], #1 << 6\n\torrvc %[t], %[t], #1 << 7\n\t"
            "orrhi %[t], %[t], #1 << 8\n\torrls %[t], %[t], #1 << 9\n\t"
            "orrge %[t], %[t], #1 << 10\n\torrlt %[t], %[t], #1 << 11\n\t"
            "orrgt %[t], %[t], #1 << 12\n\torrle %[t], %[t], #1 << 13\n\t"
            "orral %[t], %[t], #1 << 14"
            : [t] "=&r"(taken)
            : [psr] "r"(flags << 28)
            : "cc");
        // Builds the same bit layout from the flag definitions. With only C set, the conditions
        // ne, cs, pl, vc, hi, ge, gt and al hold, which gives 0x55A6.
        const uint32_t want = z << 0 | (!z) << 1 | cf << 2 | (!cf) << 3 | n << 4 | (!n) << 5 | v << 6 |
                              (!v) << 7 | (cf && !z) << 8 | (!cf || z) << 9 | (n == v) << 10 |
                              (n != v) << 11 | (!z && n == v) << 12 | (z || n != v) << 13 | 1u << 14;
        expect(&c, taken == want);
        // A conditional branch takes the same decision.
        uint32_t branched = 0;
        // A taken bgt skips the second mov, so 0 means taken and 1 means not taken. The numeric
        // label may be repeated, so the compiler is free to duplicate the block.
        __asm__ volatile("msr cpsr_f, %[psr]\n\tmov %[b], #0\n\tbgt 1f\n\tmov %[b], #1\n1:"
                         : [b] "=&r"(branched)
                         : [psr] "r"(flags << 28)
                         : "cc");
        expect(&c, branched == !(!z && n == v));
    }
    return c.first_failure;
}

// [SECTION] Software interrupts

uint32_t arm_swis(void) {
    Checks c = {0, 0};
    // The variables are pinned to the registers in which the BIOS takes its arguments and returns
    // its results.
    register uint32_t r0 __asm__("r0") = (uint32_t)-100;
    register uint32_t r1 __asm__("r1") = 7;
    register uint32_t r3 __asm__("r3") = 0;
    // In ARM state the BIOS call number sits in bits 16 to 23 of the swi operand, hence 0x060000
    // for call 6. The clobber list stops the compiler from keeping live values in registers the
    // call may change.
    __asm__ volatile("swi 0x060000" : "+r"(r0), "+r"(r1), "=r"(r3) : : "r2", "r12", "lr", "cc", "memory");
    // The quotient truncates toward zero and the remainder takes the sign of the dividend: -100 =
    // 7 * -14 - 2. r3 returns the absolute quotient.
    expect(&c, r0 == (uint32_t)-14 && r1 == (uint32_t)-2 && r3 == 14);  // Div
    // Loaded after expect() because an ordinary function call may overwrite r0 to r3.
    r0 = 1000000;
    __asm__ volatile("swi 0x080000" : "+r"(r0) : : "r1", "r2", "r3", "r12", "lr", "cc", "memory");
    expect(&c, r0 == 1000);  // Sqrt
    return c.first_failure;
}
