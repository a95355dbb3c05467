// Self-checking cartridge: ARM and Thumb code calling each other, code and data copied to RAM by
// the start-up code, and a jump through a table of Thumb functions. Writes the outcome to the
// result block of kwy_result.h, then idles.

#include <stdint.h>

#include "kwy_result.h"

uint32_t arm_add3(uint32_t a, uint32_t b, uint32_t c);
uint32_t arm_call_thumb(uint32_t (*fn)(uint32_t), uint32_t x);
__attribute__((long_call)) uint32_t iwram_checksum(const uint32_t* p, uint32_t count);
uint64_t mul_wide(uint32_t a, uint32_t b);
int64_t mul_wide_signed(int32_t a, int32_t b);

static uint32_t g_initialised = 0x12345678;  // copied to IWRAM by the start-up code
static uint32_t g_zeroed[4];                  // zeroed by the start-up code
static const uint32_t kWords[3] = {1, 2, 3};

static uint32_t triple(uint32_t x) { return 3 * x; }
static uint32_t negate(uint32_t x) { return 0u - x; }
static uint32_t (*const kOps[2])(uint32_t) = {triple, negate};

// Expected value of iwram_checksum over kWords: rotate right by 27 then add, per word.
static uint32_t checksum_in_thumb(const uint32_t* p, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum = p[i] + ((sum >> 27) | (sum << 5));
    }
    return sum;
}

static uint32_t code_address(const void* fn) { return (uint32_t)(uintptr_t)fn; }

int main(void) {
    struct {
        uint32_t got;
        uint32_t want;
    } checks[] = {
        {arm_add3(1, 2, 0x40000000), 0x40000003},                              // 1 Thumb -> ARM
        {arm_call_thumb(triple, 5), 16},                                       // 2 ARM -> Thumb
        {iwram_checksum(kWords, 3), checksum_in_thumb(kWords, 3)},             // 3 IWRAM ARM
        {code_address(iwram_checksum) >> 24, 0x03},                            // 4 runs in IWRAM
        {g_initialised, 0x12345678},                                           // 5 .data copied
        {g_zeroed[0] | g_zeroed[1] | g_zeroed[2] | g_zeroed[3], 0},            // 6 .bss zeroed
        {(uint32_t)(mul_wide(0xFFFFFFFF, 0xFFFFFFFF) >> 32), 0xFFFFFFFE},      // 7 UMULL
        {(uint32_t)(mul_wide_signed(-3, 0x40000000) >> 32), 0xFFFFFFFF},       // 8 SMULL
        {kOps[1](kOps[0](7)), 0u - 21},                                        // 9 table calls
        {code_address(triple) & 1, 1},                                         // 10 Thumb bit
    };
    for (uint32_t i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        if (checks[i].got != checks[i].want) {
            kwy_report(i + 1, checks[i].got);
            return 0;
        }
    }
    kwy_report(KWY_RESULT_PASS, 0);
    return 0;
}
