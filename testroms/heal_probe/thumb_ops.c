// Thumb-state checks, one or more per instruction format, written as inline assembly and compared
// with the architecture's results.

#include "probe.h"

// 1 when the preceding flag-setting instruction left the condition `cond` true.
// GCC writes Thumb code in the divided syntax; these templates use the unified one.
#define UNIFIED ".syntax unified\n\t"
#define DIVIDED "\n\t.syntax divided"

// Turns one condition into a 0 or 1 that C can test: the branch is decided first, since the movs
// that writes the result overwrites N and Z. One instruction's flags can therefore be sampled just
// once per template. The numeric labels 1 and 2 are local, so repeated expansions do not clash.
#define FLAG(cond, out) "b" cond " 1f\n\tmovs " out ", #0\n\tb 2f\n1:\tmovs " out ", #1\n2:"

// Scratch memory for the load and store formats. It is volatile so that C rereads what the
// assembly stored, and word-aligned because str, ldmia and stmia address it in whole words.
static volatile uint32_t g_words[8] __attribute__((aligned(4)));

// Each expect() takes the next check number, so adding or moving a check renumbers the later ones.
// Several checks also start from the r left by the one before. The "l" constraint keeps operands
// in r0-r7, the registers that most Thumb formats can encode.
uint32_t thumb_formats(void) {
    Checks c = {0, 0};
    uint32_t r, f;
    const uint32_t a = 0x80000011, b = 5;

    // 1 shifts by an immediate
    __asm__(UNIFIED "lsls %0, %1, #4" DIVIDED : "=l"(r) : "l"(a) : "cc");
    // 0x80000011 shifted left by 4 loses its top bit, which leaves 0x110.
    expect(&c, r == 0x110);
    __asm__(UNIFIED "lsrs %0, %1, #31" DIVIDED : "=l"(r) : "l"(a) : "cc");
    expect(&c, r == 1);
    __asm__(UNIFIED "asrs %0, %2, #4\n\t" FLAG("mi", "%1") : "=&l"(r), "=&l"(f) : "l"(a) : "cc");
    // The sign bit fills the four vacated places, giving 0xF8000001, and that negative result sets
    // N, which "mi" reads.
    expect(&c, r == 0xF8000001 && f == 1);
    // 2 add and subtract, register and 3-bit immediate
    __asm__(UNIFIED "adds %0, %2, %3\n\t" FLAG("vs", "%1") : "=&l"(r), "=&l"(f) : "l"(a), "l"(a) : "cc");
    // Doubling 0x80000011 gives 0x100000022, cut to 0x22. Two negative operands with a positive
    // result set V.
    expect(&c, r == 0x22 && f == 1);
    __asm__(UNIFIED "subs %0, %2, #6\n\t" FLAG("cc", "%1") : "=&l"(r), "=&l"(f) : "l"(b) : "cc");
    // 5 - 6 borrows, and ARM shows a borrow as C clear, so "cc" holds.
    expect(&c, r == 0xFFFFFFFF && f == 1);
    // 3 move, compare, add, subtract with an 8-bit immediate
    __asm__(UNIFIED "movs %0, #200\n\tadds %0, #100\n\tsubs %0, #50" DIVIDED : "=&l"(r) : : "cc");
    expect(&c, r == 250);
    __asm__(UNIFIED "cmp %1, #5\n\t" FLAG("eq", "%0") : "=&l"(f) : "l"(b) : "cc");
    expect(&c, f == 1);
    // 4 ALU operations
    r = 0xF0F0;
    // From here r runs through a chain: 0xF0F0 becomes 0xF000, 0xFF00, 0xFF000000 and finally
    // 0xFF, so these steps must keep their order.
    __asm__(UNIFIED "ands %0, %1" DIVIDED : "+l"(r) : "l"(0xFF00u) : "cc");
    expect(&c, r == 0xF000);
    __asm__(UNIFIED "eors %0, %1" DIVIDED : "+l"(r) : "l"(0x0F00u) : "cc");
    expect(&c, r == 0xFF00);
    __asm__(UNIFIED "lsls %0, %1" DIVIDED : "+l"(r) : "l"(16u) : "cc");
    expect(&c, r == 0xFF000000);
    __asm__(UNIFIED "lsrs %0, %1" DIVIDED : "+l"(r) : "l"(24u) : "cc");
    expect(&c, r == 0xFF);
    r = 0x80000000;
    // A register shift amount may exceed 31; an arithmetic shift by 40 then leaves 32 copies of
    // the sign bit.
    __asm__(UNIFIED "asrs %0, %1" DIVIDED : "+l"(r) : "l"(40u) : "cc");
    expect(&c, r == 0xFFFFFFFF);
    r = 1;
    // 1 - 0 does not borrow, so C is 1 and adcs yields 1 + 2 + 1 = 4.
    __asm__(UNIFIED "cmp %0, #0\n\tadcs %0, %1" DIVIDED : "+l"(r) : "l"(2u) : "cc");  // C set by cmp
    expect(&c, r == 4);
    // r is still 4, and 4 - 5 borrows, so C is 0 and sbcs takes one more away: 4 - 1 - 1 = 2.
    __asm__(UNIFIED "cmp %0, #5\n\tsbcs %0, %1" DIVIDED : "+l"(r) : "l"(1u) : "cc");  // borrow: C clear
    expect(&c, r == 2);
    r = 0x12345678;
    __asm__(UNIFIED "rors %0, %1" DIVIDED : "+l"(r) : "l"(8u) : "cc");
    expect(&c, r == 0x78123456);
    __asm__(UNIFIED "tst %1, %2\n\t" FLAG("eq", "%0") : "=&l"(f) : "l"(0xF0u), "l"(0x0Fu) : "cc");
    expect(&c, f == 1);
    __asm__(UNIFIED "negs %0, %1" DIVIDED : "=l"(r) : "l"(b) : "cc");
    expect(&c, r == (uint32_t)-5);
    // r holds -5 from the negs above. The signed condition "lt" holds, whereas an unsigned
    // comparison would rank 0xFFFFFFFB above 5.
    __asm__(UNIFIED "cmp %1, %2\n\t" FLAG("lt", "%0") : "=&l"(f) : "l"(r), "l"(b) : "cc");
    expect(&c, f == 1);
    // cmn sets the flags of a sum, and -5 + 5 is 0, so Z is set.
    __asm__(UNIFIED "cmn %1, %2\n\t" FLAG("eq", "%0") : "=&l"(f) : "l"(r), "l"(b) : "cc");
    expect(&c, f == 1);
    r = 0x0F;
    __asm__(UNIFIED "orrs %0, %1" DIVIDED : "+l"(r) : "l"(0xF0u) : "cc");
    expect(&c, r == 0xFF);
    // 0xFF * 0x101 = 0xFFFF, from which the bics below clears 0xF00F to leave 0x0FF0.
    __asm__(UNIFIED "muls %0, %1" DIVIDED : "+l"(r) : "l"(0x101u) : "cc");
    expect(&c, r == 0xFFFF);
    __asm__(UNIFIED "bics %0, %1" DIVIDED : "+l"(r) : "l"(0xF00Fu) : "cc");
    expect(&c, r == 0x0FF0);
    __asm__(UNIFIED "mvns %0, %1" DIVIDED : "=l"(r) : "l"(0x0FF0u) : "cc");
    expect(&c, r == 0xFFFFF00F);
    // 5 high registers and BX
    __asm__(UNIFIED "mov r8, %1\n\tadd r8, %2\n\tmov r9, r8\n\tcmp r9, %1\n\tmov %0, r9" DIVIDED
            : "=&l"(r)
            : "l"(a), "l"(b)
            : "r8", "r9", "cc");
    expect(&c, r == a + b);
    // 6 PC-relative load
    __asm__(UNIFIED "ldr %0, 1f\n\tb 2f\n\t.align 2\n1:\t.word 0x13572468\n2:" DIVIDED : "=l"(r));
    // The branch steps over the literal so that it is not executed as code, and .align 2 puts it
    // on the 4-byte boundary that a PC-relative load needs.
    expect(&c, r == 0x13572468);
    // 7 and 8 register offsets, with sign extension
    volatile uint32_t* w = g_words;
    __asm__ volatile(UNIFIED "str %1, [%0, %2]" DIVIDED : : "l"(w), "l"(0xA0B0C0D0u), "l"(4u) : "memory");
    expect(&c, w[1] == 0xA0B0C0D0);
    // Memory is little-endian, so byte offset 7 is the top byte of w[1], 0xA0, while the strb to
    // offset 4 below replaces its lowest byte.
    __asm__ volatile(UNIFIED "ldrb %0, [%1, %2]" DIVIDED : "=l"(r) : "l"(w), "l"(7u) : "memory");
    expect(&c, r == 0xA0);
    __asm__ volatile(UNIFIED "strb %1, [%0, %2]" DIVIDED : : "l"(w), "l"(0x99u), "l"(4u) : "memory");
    expect(&c, w[1] == 0xA0B0C099);
    __asm__ volatile(UNIFIED "ldrsb %0, [%1, %2]" DIVIDED : "=l"(r) : "l"(w), "l"(4u) : "memory");
    expect(&c, r == 0xFFFFFF99);
    // Offset 6 is the upper half of w[1], so the word becomes 0x8001C099, which the last load of
    // this group confirms.
    __asm__ volatile(UNIFIED "strh %1, [%0, %2]" DIVIDED : : "l"(w), "l"(0x8001u), "l"(6u) : "memory");
    __asm__ volatile(UNIFIED "ldrsh %0, [%1, %2]" DIVIDED : "=l"(r) : "l"(w), "l"(6u) : "memory");
    expect(&c, r == 0xFFFF8001);
    __asm__ volatile(UNIFIED "ldrh %0, [%1, %2]" DIVIDED : "=l"(r) : "l"(w), "l"(6u) : "memory");
    expect(&c, r == 0x8001);
    __asm__ volatile(UNIFIED "ldr %0, [%1, %2]" DIVIDED : "=l"(r) : "l"(w), "l"(4u) : "memory");
    expect(&c, r == 0x8001C099);
    // 9 and 10 immediate offsets
    __asm__ volatile(UNIFIED "str %1, [%0, #8]\n\tstrb %1, [%0, #12]\n\tstrh %1, [%0, #16]" DIVIDED
                     :
                     : "l"(w), "l"(0x12345678u)
                     : "memory");
    __asm__ volatile(UNIFIED "ldr %0, [%1, #8]" DIVIDED : "=l"(r) : "l"(w) : "memory");
    expect(&c, r == 0x12345678);
    __asm__ volatile(UNIFIED "ldrb %0, [%1, #12]" DIVIDED : "=l"(r) : "l"(w) : "memory");
    expect(&c, r == 0x78);
    __asm__ volatile(UNIFIED "ldrh %0, [%1, #16]" DIVIDED : "=l"(r) : "l"(w) : "memory");
    expect(&c, r == 0x5678);
    // 11 SP-relative, 12 load address, 13 SP adjust
    __asm__ volatile(UNIFIED "sub sp, #8\n\tstr %1, [sp, #4]\n\tldr %0, [sp, #4]\n\tadd sp, #8" DIVIDED
                     : "=&l"(r)
                     : "l"(0x5A5A5A5Au)
                     : "memory");
    // The template gives back the 8 bytes it takes, because the compiler assumes SP is unchanged
    // afterwards.
    expect(&c, r == 0x5A5A5A5A);
    // Subtracting a copy of SP leaves just the offset 16, wherever the stack happens to be.
    __asm__ volatile(UNIFIED "mov %1, sp\n\tadd %0, sp, #16\n\tsubs %0, %0, %1" DIVIDED : "=&l"(r), "=&l"(f));
    expect(&c, r == 16);
    __asm__ volatile(UNIFIED
                     "adr %0, 1f\n\tldr %0, [%0]\n\tb 2f\n\t.align 2\n1:\t.word 0x600D600D\n2:" DIVIDED
                     : "=&l"(r));
    expect(&c, r == 0x600D600D);
    // 14 push and pop, 15 multiple transfers
    __asm__ volatile(UNIFIED "movs r4, %1\n\tpush {r4}\n\tmovs r4, #0\n\tpop {r4}\n\tmovs %0, r4" DIVIDED
                     : "=&l"(r)
                     : "l"(77u)
                     : "r4", "memory");
    // r4 is cleared between push and pop, so 77 can come back only from the stack.
    expect(&c, r == 77);
    uint32_t p = (uint32_t)&w[4];
    __asm__ volatile(UNIFIED "movs r4, #4\n\tmovs r5, #5\n\tstmia %0!, {r4, r5}" DIVIDED
                     : "+l"(p)
                     :
                     : "r4", "r5", "memory");
    // Writeback moves p past the two stored words, 8 bytes, to w[6]. The ldmia below needs p set
    // back to w[4] first.
    expect(&c, p == (uint32_t)&w[6] && w[4] == 4 && w[5] == 5);
    p = (uint32_t)&w[4];
    __asm__ volatile(UNIFIED "ldmia %0!, {r4, r5}\n\tadds %1, r4, r5" DIVIDED
                     : "+l"(p), "=&l"(r)
                     :
                     : "r4", "r5", "memory");
    expect(&c, r == 9 && p == (uint32_t)&w[6]);
    // 16 conditional and 18 unconditional branches
    __asm__(UNIFIED
            "movs %0, #0\n\tcmp %1, #5\n\tbne 1f\n\tadds %0, #1\n\tcmp %1, #5\n1:\tbeq 2f\n\tadds %0, "
            "#2\n2:\tb 3f\n\tadds %0, #4\n3:" DIVIDED
            : "=&l"(r)
            : "l"(b)
            : "cc");
    // The bne falls through, 1 is added, and the second cmp restores the Z flag that adds cleared.
    // Then beq skips the 2 and b skips the 4. A bne wrongly taken would give 0, a missed beq 3 and
    // a missed b 5.
    expect(&c, r == 1);
    return c.first_failure;
}

// 17 SWI in Thumb state, 19 BL: calls of Div, Sqrt, CpuSet and LZ77UnCompWram through our BIOS.
uint32_t thumb_swis(void) {
    Checks c = {0, 0};
    // BIOS calls take arguments and return results in fixed registers, so these variables are tied
    // to them. GCC guarantees the binding just where they are operands of an asm statement.
    register uint32_t r0 __asm__("r0") = 1000;
    register uint32_t r1 __asm__("r1") = (uint32_t)-3;
    register uint32_t r2 __asm__("r2");
    register uint32_t r3 __asm__("r3");
    __asm__ volatile(UNIFIED "swi 6" DIVIDED
                     : "+r"(r0), "+r"(r1), "=r"(r3)
                     :
                     : "r2", "r12", "lr", "cc", "memory");
    // Division truncates toward zero: 1000 / -3 is -333 with remainder 1, and r3 returns the
    // absolute quotient, 333.
    expect(&c, r0 == (uint32_t)-333 && r1 == 1 && r3 == 333);
    r0 = 65536;
    __asm__ volatile(UNIFIED "swi 8" DIVIDED : "+r"(r0) : : "r1", "r2", "r3", "r12", "lr", "cc", "memory");
    expect(&c, r0 == 256);

    static const uint32_t source[4] = {0x11, 0x22, 0x33, 0x44};
    static uint32_t copy[4];
    // The low bits of r2 count units, and bit 26 makes each unit 32 bits wide.
    r0 = (uint32_t)source, r1 = (uint32_t)copy, r2 = 4 | (1u << 26);  // four words
    __asm__ volatile(UNIFIED "swi 11" DIVIDED
                     : "+r"(r0), "+r"(r1), "+r"(r2)
                     :
                     : "r3", "r12", "lr", "cc", "memory");
    expect(&c, copy[0] == 0x11 && copy[3] == 0x44);

    // "ABCD" as literals, then 8 bytes from 4 back.
    static const uint8_t packed[12]
        __attribute__((aligned(4))) = {0x10, 12, 0, 0, 0x08, 'A', 'B', 'C', 'D', 0x50, 0x03, 0};
    static uint8_t unpacked[16] __attribute__((aligned(4)));
    r0 = (uint32_t)packed, r1 = (uint32_t)unpacked;
    __asm__ volatile(UNIFIED "swi 0x11" DIVIDED
                     : "+r"(r0), "+r"(r1)
                     :
                     : "r2", "r3", "r12", "lr", "cc", "memory");
    // The 8-byte copy reaches back only 4 bytes, so it overlaps its own output and must go byte by
    // byte, repeating ABCD twice: 4 + 8 = 12 bytes.
    const char* want = "ABCDABCDABCD";
    int same = 1;
    for (int i = 0; i < 12; ++i) same = same && unpacked[i] == (uint8_t)want[i];
    expect(&c, same);
    return c.first_failure;
}
