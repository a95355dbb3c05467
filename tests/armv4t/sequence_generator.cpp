/*
 * Builds a sequence in passes: items are drawn from one seeded Rng, laid out to get addresses,
 * patched where they branch, then turned into bytes and decoded instructions. A branch item stores
 * only how many items it skips, because its target address is unknown until every item has its
 * size. The sandbox bytes and start registers come from the same Rng after the items, so the order
 * of draws is part of what a seed means. The runner then steps the result on a fresh flat bus up
 * to the end address, and the two text functions turn a sequence or a mismatch into something
 * readable.
 */
#include "tests/armv4t/sequence_generator.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "armv4t/arm_decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "tests/armv4t/image_runner.h"

namespace armv4t::testing {

namespace {

// Offset of the sandbox pointer inside the sandbox; masked bases stay within 0x100 above it and
// offsets within 0x200 either way.
constexpr uint32_t kSandboxPointer = 0x800;
// Start value of R13, as an offset into the sandbox. No memory access uses it as a base: ARM items
// never pick R13, and Thumb stack accesses first copy R7 into SP. It only shows up as a source
// operand.
constexpr uint32_t kStackPointer = 0xC00;

// One generated item: its instructions, and for a forward branch the number of items it skips.
struct Item {
    std::vector<uint32_t> encodings;  // ARM words, or Thumb halfwords
    // With skip 1, item 4 branches to item 6 and jumps over item 5. The skip is at least 1 for a
    // branch, so control can only move forward.
    int branch_skip = 0;              // > 0: the last encoding (pair) branches to item + 1 + skip
    // Tells resolve_branches which encoding to write over the zero placeholder that the generator
    // pushed.
    enum class Branch : uint8_t { None, ArmB, ArmBl, ThumbCond, ThumbB, ThumbBl } branch = Branch::None;
    // Condition field of the branch, read for ArmB, ArmBl and ThumbCond only; 14 means always.
    uint32_t cond = 14;
};

// The one source of randomness for a sequence. The C++ standard fixes the output of mt19937_64 but
// not that of the std distributions, so plain shifts and modulo keep the drawn values the same
// across standard libraries.
class Rng {
  public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    // Takes the top n bits of a draw. n must be 1 to 32: 0 would shift by the full 64 bits, which
    // is undefined, and more than 32 would be cut off by the cast.
    uint32_t bits(unsigned n) { return static_cast<uint32_t>(engine_() >> (64 - n)); }
    // Result is in 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    // chance(0) is never true and chance(100) always is. One draw is used up either way.
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint32_t word() { return static_cast<uint32_t>(engine_()); }
    // N is deduced from the array, so a register table can grow or shrink without a change at its
    // callers.
    template <typename T, size_t N>
    T pick(const T (&options)[N]) {
        return options[below(N)];
    }

  private:
    std::mt19937_64 engine_;
};

// [SECTION] ARM items

constexpr uint32_t kArmSandbox = 11;
// Registers an ARM item may overwrite. R11 is left out because later items rely on the sandbox
// pointer, R15 because writing it would jump, and R13 stays at its start value. R14 is allowed: no
// generated instruction returns through it.
constexpr uint32_t kArmWritable[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14};

// 70% of instructions are unconditional; the rest draw 0 to 13 (EQ to LE). Condition 15 is never
// produced.
uint32_t arm_cond(Rng& rng) {
    return rng.chance(70) ? 14 : rng.below(14);
}

// Sources may include R15 and the sandbox pointer, since reading them does no harm. The second
// test runs only when the first fails, so R11 comes up in 4.75% of draws, not 5%.
uint32_t arm_reg_source(Rng& rng) {
    if (rng.chance(5)) return 15;
    if (rng.chance(5)) return kArmSandbox;
    return rng.pick(kArmWritable);
}

// op2 must carry its own immediate flag (bit 25), as this only places the other fields. Example:
// arm_dp(14, 0x4, false, 3, 3, 11) gives 0xE083300B, add r3, r3, r11.
uint32_t arm_dp(uint32_t cond, uint32_t op, bool s, uint32_t rn, uint32_t rd, uint32_t op2) {
    return cond << 28 | op << 21 | (s ? 1u : 0) << 20 | rn << 16 | rd << 12 | op2;
}

uint32_t arm_op2(Rng& rng) {
    switch (rng.below(3)) {
        case 0:
            // Immediate form: the 8-bit value is rotated right by twice the 4-bit field, so field
            // 4 with 0xFF yields 0xFF000000.
            return 1u << 25 | rng.below(16) << 8 | rng.bits(8);
        case 1:
            // Register shifted by a constant. Amount 0 is kept on purpose in the range: for LSR
            // and ASR it encodes 32, and for ROR it encodes RRX.
            return rng.below(32) << 7 | rng.below(4) << 5 | arm_reg_source(rng);
        default:
            // Register shifted by a register, marked by bit 4. The shift register comes from the
            // writable table, so it is never R15.
            return rng.pick(kArmWritable) << 8 | rng.below(4) << 5 | 1u << 4 | arm_reg_source(rng);
    }
}

// rB = sandbox pointer + (rX & 0xFF).
void arm_sandbox_base(Rng& rng, Item& item, uint32_t rb) {
    // Both setup instructions are unconditional even if the access after them is not; a skipped
    // setup would leave rb with an arbitrary address. They have S clear, so flags from earlier
    // items survive up to the access. The result lies at sandbox offset 0x800 to 0x8FF.
    item.encodings.push_back(arm_dp(14, 0x0, false, rng.pick(kArmWritable), rb, 1u << 25 | 0xFF));  // and
    item.encodings.push_back(arm_dp(14, 0x4, false, rb, rb, kArmSandbox));                          // add
}

uint32_t arm_other_writable(Rng& rng, uint32_t not_this) {
    uint32_t r;
    // Redraws until the register differs, which ends because the table holds more than one entry.
    do {
        r = rng.pick(kArmWritable);
    } while (r == not_this);
    return r;
}

Item arm_data_processing(Rng& rng) {
    Item item;
    const uint32_t op = rng.below(16);
    // Opcodes 8 to 11 are TST, TEQ, CMP and CMN. They write no register, so Rd is 0, and S must be
    // set: with S clear the same bits encode status register moves.
    const bool compare = op >= 8 && op <= 11;
    const uint32_t rd = compare ? 0 : rng.pick(kArmWritable);
    item.encodings.push_back(
        arm_dp(arm_cond(rng), op, compare || rng.chance(50), arm_reg_source(rng), rd, arm_op2(rng)));
    return item;
}

Item arm_multiply(Rng& rng) {
    Item item;
    const uint32_t cond = arm_cond(rng);
    const uint32_t s = rng.below(2);
    if (rng.chance(50)) {
        const uint32_t rd = rng.pick(kArmWritable);
        // ARMv4 does not allow Rd and Rm of a multiply to be the same register.
        const uint32_t rm = arm_other_writable(rng, rd);
        item.encodings.push_back(cond << 28 | rng.below(2) << 21 | s << 20 | rd << 16 |
                                 rng.pick(kArmWritable) << 12 | rng.pick(kArmWritable) << 8 | 0x90 | rm);
    } else {
        const uint32_t hi = rng.pick(kArmWritable);
        const uint32_t lo = arm_other_writable(rng, hi);
        uint32_t rm;
        // A long multiply needs high, low and Rm all different, so Rm is redrawn until it matches
        // neither half of the result.
        do {
            rm = rng.pick(kArmWritable);
        } while (rm == hi || rm == lo);
        // The two bits at 21 pick accumulate and signed: 0 is UMULL, 1 UMLAL, 2 SMULL and 3 SMLAL.
        item.encodings.push_back(cond << 28 | 1u << 23 | rng.below(4) << 21 | s << 20 | hi << 16 | lo << 12 |
                                 rng.pick(kArmWritable) << 8 | 0x90 | rm);
    }
    return item;
}

Item arm_single_transfer(Rng& rng) {
    Item item;
    const uint32_t rb = rng.pick(kArmWritable);
    arm_sandbox_base(rng, item, rb);
    const bool load = rng.chance(50);
    // A store may name R15 as its data, but a load may not, as that would jump to whatever the
    // sandbox holds.
    const uint32_t rd = load ? rng.pick(kArmWritable) : (rng.chance(5) ? 15 : rng.pick(kArmWritable));
    const uint32_t p = rng.below(2);
    const uint32_t u = rng.below(2);
    // Post-indexed forms (p = 0) write the base back anyway; setting W there would select a
    // different instruction, the user-mode transfer.
    const uint32_t w = p ? rng.below(2) : 0;
    const uint32_t l = load ? 1 : 0;
    const uint32_t cond = arm_cond(rng);
    const bool reg_offset = rng.chance(40);
    uint32_t ro = 0;
    if (reg_offset) {
        // The offset register must differ from rb, or masking it would wipe out the base just
        // prepared. After the mask it holds 0 to 0x3F.
        ro = arm_other_writable(rng, rb);
        item.encodings.push_back(arm_dp(14, 0x0, false, rng.pick(kArmWritable), ro, 1u << 25 | 0x3F));  // and
    }
    if (rng.chance(60)) {
        // Word or byte: LSL 0-2, LSR or ASR by any amount keep a masked offset small.
        uint32_t offset = rng.below(0x100);
        if (reg_offset) {
            // ROR is left out because it could move low bits to the top and make the offset huge.
            // The largest LSL result is 0x3F << 2 = 0xFC, and a LSR or ASR amount of 0 means 32,
            // which gives 0 here.
            const uint32_t kind = rng.below(3);
            const uint32_t amount = kind == 0 ? rng.below(3) : rng.below(32);
            offset = 1u << 25 | amount << 7 | kind << 5 | ro;
        }
        item.encodings.push_back(cond << 28 | 1u << 26 | p << 24 | u << 23 | rng.below(2) << 22 | w << 21 |
                                 l << 20 | rb << 16 | rd << 12 | offset);
    } else {
        // Loads draw 1 to 3 (LDRH, LDRSB, LDRSH). For stores only 1, STRH, exists in ARMv4T.
        const uint32_t sh = load ? 1 + rng.below(3) : 1;
        const uint32_t imm = rng.bits(8);
        const uint32_t low = reg_offset ? ro : (imm & 0xF);
        // This format splits its 8-bit offset around the fixed bits: 0xA7 goes in as high nibble
        // 0xA and low nibble 0x7. With a register offset the high nibble must be 0.
        const uint32_t high = reg_offset ? 0 : (imm >> 4);
        // Bit 22 set means an immediate offset here, the opposite sense of bit 25 in the word and
        // byte format above.
        item.encodings.push_back(cond << 28 | p << 24 | u << 23 | (reg_offset ? 0u : 1u) << 22 | w << 21 |
                                 l << 20 | rb << 16 | rd << 12 | high << 8 | 0x90 | sh << 5 | low);
    }
    return item;
}

Item arm_block_transfer(Rng& rng) {
    Item item;
    const uint32_t rb = rng.pick(kArmWritable);
    arm_sandbox_base(rng, item, rb);
    const bool load = rng.chance(50);
    uint32_t list = 0;
    // An empty register list is not a valid transfer, so the whole table is rolled again until at
    // least one register is in.
    while (list == 0) {
        for (uint32_t r : kArmWritable) {
            if (rng.chance(30)) list |= 1u << r;
        }
    }
    // R15 may be stored but never loaded, since loading it would branch.
    if (!load && rng.chance(10)) list |= 1u << 15;
    // The two bits at 23 cover all four addressing modes. At most 14 registers move, 56 bytes on
    // either side of a base near the middle of the sandbox. Bit 22 stays 0, so the user-bank and
    // exception-return forms are not produced.
    item.encodings.push_back(arm_cond(rng) << 28 | 4u << 25 | rng.below(4) << 23 | rng.below(2) << 21 |
                             (load ? 1u : 0) << 20 | rb << 16 | list);
    return item;
}

Item arm_swap(Rng& rng) {
    Item item;
    const uint32_t rb = rng.pick(kArmWritable);
    arm_sandbox_base(rng, item, rb);
    // Bit 22 chooses SWPB over SWP. If the condition fails, the setup above has still run, so rb
    // changes while memory does not.
    item.encodings.push_back(arm_cond(rng) << 28 | 0x01000090 | rng.below(2) << 22 | rb << 16 |
                             rng.pick(kArmWritable) << 12 | rng.pick(kArmWritable));
    return item;
}

Item arm_status(Rng& rng) {
    Item item;
    const uint32_t cond = arm_cond(rng);
    if (rng.chance(50)) {
        item.encodings.push_back(cond << 28 | 0x010F0000 | rng.pick(kArmWritable) << 12);  // mrs rd, cpsr
    } else if (rng.chance(50)) {
        // The field mask selects only the flag byte, so neither the mode nor the T bit can change.
        // The immediate form below uses the same mask.
        item.encodings.push_back(cond << 28 | 0x0128F000 | rng.pick(kArmWritable));  // msr cpsr_f, rm
    } else {
        item.encodings.push_back(cond << 28 | 0x0328F000 | rng.below(16) << 8 |
                                 rng.bits(8));  // msr cpsr_f, #imm
    }
    return item;
}

Item arm_branch(Rng& rng) {
    Item item;
    item.branch = rng.chance(25) ? Item::Branch::ArmBl : Item::Branch::ArmB;
    item.cond = arm_cond(rng);
    item.branch_skip = 1 + static_cast<int>(rng.below(3));
    // The zero holds the branch's place so that layout counts its four bytes; resolve_branches
    // fills it in.
    item.encodings.push_back(0);
    return item;
}

Item arm_item(Rng& rng) {
    // Shares per hundred: 40 data processing, 10 multiply, 20 single transfer, 10 block transfer,
    // 5 swap, 7 status and 8 branch.
    const uint32_t roll = rng.below(100);
    if (roll < 40) return arm_data_processing(rng);
    if (roll < 50) return arm_multiply(rng);
    if (roll < 70) return arm_single_transfer(rng);
    if (roll < 80) return arm_block_transfer(rng);
    if (roll < 85) return arm_swap(rng);
    if (roll < 92) return arm_status(rng);
    return arm_branch(rng);
}

// [SECTION] Thumb items

constexpr uint32_t kThumbSandbox = 7;
// R7 is missing because it is the Thumb sandbox pointer; any generator that writes a low register
// must pick from this table.
constexpr uint32_t kThumbLow[] = {0, 1, 2, 3, 4, 5, 6};
// Destinations for the high-register forms, without R7, R13 and R15.
constexpr uint32_t kThumbHiWritable[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14};

uint32_t thumb_low_source(Rng& rng) {
    // Sources may be any low register, R7 included.
    return rng.below(8);
}

uint32_t thumb_other_low(Rng& rng, uint32_t not_this) {
    uint32_t r;
    do {
        r = rng.pick(kThumbLow);
    } while (r == not_this);
    return r;
}

// rB = sandbox pointer + (rX & 0xFF): movs rB, #0xFF; ands rB, rX; adds rB, rB, r7.
void thumb_sandbox_base(Rng& rng, Item& item, uint32_t rb) {
    // Thumb has no AND with an immediate, so the mask is loaded into rb first and then ANDed. If
    // the source is rb itself, the result is simply 0xFF, still in range. Unlike the ARM setup,
    // these three instructions change the flags.
    item.encodings.push_back(0x2000 | rb << 8 | 0xFF);
    item.encodings.push_back(0x4000 | thumb_low_source(rng) << 3 | rb);
    item.encodings.push_back(0x1800 | kThumbSandbox << 6 | rb << 3 | rb);
}

void thumb_reset_sp(Item& item) {
    // High-register MOV with the destination split as 8 + 5 = 13, giving 0x46BD. This form leaves
    // the flags alone. Starting each stack item from R7 keeps SP from drifting out of the sandbox
    // over many items.
    item.encodings.push_back(0x4600 | 1u << 7 | kThumbSandbox << 3 | 5);
}  // mov sp, r7

Item thumb_alu(Rng& rng) {
    Item item;
    const uint32_t rd = rng.pick(kThumbLow);
    switch (rng.below(5)) {
        case 0:
            // Only 0 to 2 (LSL, LSR, ASR) are drawn; 3 in this field belongs to the add/subtract
            // format of the next case.
            item.encodings.push_back(rng.below(3) << 11 | rng.below(32) << 6 | thumb_low_source(rng) << 3 |
                                     rd);
            break;
        case 1:
            item.encodings.push_back(0x1800 | rng.below(4) << 9 | rng.below(8) << 6 |
                                     thumb_low_source(rng) << 3 | rd);
            break;
        case 2:
            item.encodings.push_back(0x2000 | rng.below(4) << 11 | rd << 8 | rng.bits(8));
            break;
        case 3:
            item.encodings.push_back(0x4000 | rng.below(16) << 6 | thumb_low_source(rng) << 3 | rd);
            break;
        default: {
            // Hi-register ADD, CMP or MOV; never into R7, R13 or R15.
            const uint32_t op = rng.below(3);
            // CMP writes nothing, so its first operand may also be R7 or R13.
            const uint32_t d = op == 1 ? rng.below(15) : rng.pick(kThumbHiWritable);
            const uint32_t m = rng.below(16);
            // The top bit of each register number is stored apart from its low three. For add r12,
            // r3: d >> 3 is 1, d & 7 is 4, and the halfword is 0x449C.
            item.encodings.push_back(0x4400 | op << 8 | (d >> 3) << 7 | (m >> 3) << 6 | (m & 7) << 3 |
                                     (d & 7));
            break;
        }
    }
    return item;
}

Item thumb_transfer(Rng& rng) {
    Item item;
    const uint32_t rb = rng.pick(kThumbLow);
    const uint32_t rd = rng.pick(kThumbLow);
    switch (rng.below(6)) {
        case 0: {  // register offset, word/byte or signed/halfword
            thumb_sandbox_base(rng, item, rb);
            // Must not be rb, because the next two instructions overwrite ro with a value of at
            // most 0x3F.
            const uint32_t ro = thumb_other_low(rng, rb);
            item.encodings.push_back(0x2000 | ro << 8 | 0x3F);
            item.encodings.push_back(0x4000 | thumb_low_source(rng) << 3 | ro);
            // 0x5000 with the two bits at 10 gives STR, STRB, LDR, LDRB; 0x5200 gives STRH, LDRSB,
            // LDRH, LDRSH.
            const uint32_t base = rng.chance(50) ? 0x5000 : 0x5200;
            item.encodings.push_back(base | rng.below(4) << 10 | ro << 6 | rb << 3 | rd);
            break;
        }
        case 1:  // immediate offset
            thumb_sandbox_base(rng, item, rb);
            // The 5-bit offset counts words or bytes, so it reaches at most 31 * 4 = 124 bytes
            // past the base.
            item.encodings.push_back(0x6000 | rng.below(4) << 11 | rng.below(32) << 6 | rb << 3 | rd);
            break;
        case 2:  // halfword immediate
            thumb_sandbox_base(rng, item, rb);
            item.encodings.push_back(0x8000 | rng.below(2) << 11 | rng.below(32) << 6 | rb << 3 | rd);
            break;
        case 3:  // SP-relative
            thumb_reset_sp(item);
            // Seven of the eight offset bits are used: at most 127 * 4 = 508 bytes above R7, well
            // inside the sandbox.
            item.encodings.push_back(0x9000 | rng.below(2) << 11 | rd << 8 | rng.bits(7));
            break;
        case 4:  // PC-relative load (reads the code area) or load address
            if (rng.chance(50)) {
                // Six bits limit the reach to 63 * 4 = 252 bytes past the aligned PC, which may
                // lie beyond the last instruction. The load address form below touches no memory,
                // so it can use all eight bits.
                item.encodings.push_back(0x4800 | rd << 8 | rng.bits(6));
            } else {
                item.encodings.push_back(0xA000 | rng.below(2) << 11 | rd << 8 | rng.bits(8));
            }
            break;
        default: {                                      // PUSH/POP (never PC), adjust SP, LDMIA/STMIA
            // Values 1 to 0x7F: never empty, and bit 7 is never set.
            const uint32_t list = 1 + rng.below(0x7F);  // never R7, the sandbox pointer
            const uint32_t kind = rng.below(3);
            if (kind == 0) {
                thumb_reset_sp(item);
                const bool pop = rng.chance(50);
                // Bit 8 adds LR to a PUSH but PC to a POP, so it is drawn only for PUSH.
                item.encodings.push_back(0xB400 | (pop ? 1u : 0) << 11 | (pop ? 0u : rng.below(2)) << 8 |
                                         list);
            } else if (kind == 1) {
                thumb_reset_sp(item);
                item.encodings.push_back(0xB000 | rng.below(2) << 7 | rng.bits(7));
            } else {
                thumb_sandbox_base(rng, item, rb);
                item.encodings.push_back(0xC000 | rng.below(2) << 11 | rb << 8 | list);
            }
            break;
        }
    }
    return item;
}

Item thumb_branch(Rng& rng) {
    Item item;
    item.branch_skip = 1 + static_cast<int>(rng.below(3));
    const uint32_t roll = rng.below(3);
    if (roll == 0) {
        item.branch = Item::Branch::ThumbCond;
        // Conditions stop at 13 because 14 is undefined in this Thumb format and 15 is SWI.
        item.cond = rng.below(14);
        item.encodings.push_back(0);
    } else if (roll == 1) {
        item.branch = Item::Branch::ThumbB;
        item.encodings.push_back(0);
    } else {
        item.branch = Item::Branch::ThumbBl;
        // Thumb BL is a pair of halfwords, so two placeholders are needed for the layout to
        // reserve four bytes.
        item.encodings.push_back(0);
        item.encodings.push_back(0);
    }
    return item;
}

Item thumb_item(Rng& rng) {
    // Shares per hundred: 50 ALU, 40 transfers, 10 branches.
    const uint32_t roll = rng.below(100);
    if (roll < 50) return thumb_alu(rng);
    if (roll < 90) return thumb_transfer(rng);
    return thumb_branch(rng);
}

// [SECTION] Layout

void resolve_branches(std::vector<Item>& items, const std::vector<uint32_t>& item_addr, uint32_t end) {
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.branch == Item::Branch::None) continue;
        const size_t target_index = i + 1 + static_cast<size_t>(item.branch_skip);
        // A skip past the last item is clamped to the end address. With 6 items, item 4 with skip
        // 2 would need index 7, so it branches to the end.
        const uint32_t target = target_index < items.size() ? item_addr[target_index] : end;
        const uint32_t at = item_addr[i];
        switch (item.branch) {
            case Item::Branch::ArmB:
            case Item::Branch::ArmBl: {
                const uint32_t link = item.branch == Item::Branch::ArmBl ? 1u : 0u;
                // The offset counts words from the branch address + 8. A target 12 bytes ahead
                // gives (12 - 8) >> 2 = 1. A branch that is the last item targets at + 4; the
                // unsigned difference wraps, and the mask leaves 0xFFFFFF, which is -1.
                item.encodings[0] =
                    item.cond << 28 | 0x0A000000 | link << 24 | (((target - at - 8) >> 2) & 0xFFFFFF);
                break;
            }
            case Item::Branch::ThumbCond:
                // The offset counts halfwords from the branch address + 4 in a signed 8-bit field.
                // At most three items of up to six halfwords are skipped, so the field holds at
                // most 17.
                item.encodings[0] = 0xD000 | item.cond << 8 | (((target - at - 4) >> 1) & 0xFF);
                break;
            case Item::Branch::ThumbB:
                item.encodings[0] = 0xE000 | (((target - at - 4) >> 1) & 0x7FF);
                break;
            case Item::Branch::ThumbBl: {
                // The base is the first halfword + 4. The first half carries offset bits 12 and
                // up, the second bits 1 to 11: an offset of 0x12 gives 0xF000 and 0xF809.
                const uint32_t offset = target - (at + 4);
                item.encodings[0] = 0xF000 | ((offset >> 12) & 0x7FF);
                item.encodings[1] = 0xF800 | ((offset >> 1) & 0x7FF);
                break;
            }
            case Item::Branch::None:
                break;
        }
    }
}

}  // namespace

Sequence generate_sequence(uint64_t seed, bool thumb, size_t count) {
    Rng rng(seed);
    Sequence seq;
    seq.seed = seed;
    seq.thumb = thumb;

    std::vector<Item> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        items.push_back(thumb ? thumb_item(rng) : arm_item(rng));
    }
    const uint32_t width = thumb ? 2 : 4;
    std::vector<uint32_t> item_addr;
    uint32_t addr = seq.code_base;
    // Placeholders already have their final size, so addresses can be fixed before any branch is
    // encoded. After the loop addr is the first byte past the code.
    for (const Item& item : items) {
        item_addr.push_back(addr);
        addr += width * static_cast<uint32_t>(item.encodings.size());
    }
    resolve_branches(items, item_addr, addr);

    addr = seq.code_base;
    for (const Item& item : items) {
        for (uint32_t encoding : item.encodings) {
            // Bytes go out lowest first: 0xE083300B becomes 0B 30 83 E0.
            for (uint32_t b = 0; b < width; ++b)
                seq.code.push_back(static_cast<uint8_t>(encoding >> (8 * b)));
            // Decoding must follow resolve_branches, or branches would be decoded from their zero
            // placeholders. A Thumb BL adds two entries, one for each halfword.
            seq.instrs.push_back(thumb ? ThumbDecoder::decode(static_cast<uint16_t>(encoding), addr)
                                       : ArmDecoder::decode(encoding, addr));
            addr += width;
        }
    }

    seq.data.resize(seq.data_size);
    for (uint8_t& byte : seq.data) byte = static_cast<uint8_t>(rng.bits(8));

    CPUState& s = seq.initial;
    // One register in five starts between 0 and 63, which makes shift amounts around 32 likely;
    // the rest are full random words.
    for (uint32_t& r : s.R) r = rng.chance(20) ? rng.below(64) : rng.word();
    // Random N, Z, C and V flags over System mode. The T bit and the separate thumb field are set
    // together and must agree.
    s.cpsr.set_word((rng.bits(4) << 28) | kModeSystem | (thumb ? 0x20u : 0));
    s.thumb = thumb ? 1 : 0;
    // These fixed registers overwrite the random values, so they have to be set after the loop.
    s.R[thumb ? kThumbSandbox : kArmSandbox] = seq.data_base + kSandboxPointer;
    s.R[13] = seq.data_base + kStackPointer;
    s.R[15] = seq.code_base;
    return seq;
}

void load_sequence(const Sequence& seq, FlatBus& bus) {
    // The extra 0x400 bytes cover PC-relative loads near the end of the code, which can reach
    // about 0x100 bytes past it.
    bus.add_region(seq.code_base, static_cast<uint32_t>(seq.code.size()) + 0x400);
    bus.load(seq.code_base, seq.code.data(), seq.code.size());
    bus.add_region(seq.data_base, seq.data_size);
    bus.load(seq.data_base, seq.data.data(), seq.data.size());
}

SequenceRun run_sequence_in_interpreter(const Sequence& seq) {
    FlatBus bus;
    load_sequence(seq, bus);
    // Recording starts after loading, so the log holds only what the stepped instructions write.
    bus.record_writes(true);
    SequenceRun run;
    run.state = seq.initial;
    // Control only moves forward, so no instruction runs twice; the limit stops a run that breaks
    // this instead of looping forever.
    const uint64_t limit = seq.instrs.size() + 1;
    while (run.state.R[15] != seq.end_address() && run.steps < limit) {
        uint32_t cycles = 0;
        const uint8_t code = fetch_and_step(run.state, bus, &cycles);
        ++run.steps;
        run.cycles += cycles;
        // Codes up to kStepExceptionReturn let the run go on; a higher one ends it and is reported
        // as the stop code.
        if (code > kStepExceptionReturn) {
            run.stop_code = code;
            break;
        }
    }
    // 0xFF marks a run that used up its step limit without reaching the end, so that it cannot
    // pass for a success with code 0.
    if (run.stop_code == 0 && run.state.R[15] != seq.end_address()) run.stop_code = 0xFF;
    run.writes = bus.writes();
    return run;
}

std::string describe(const Sequence& seq) {
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "seed %" PRIu64 " (%s, %zu instructions)\n", seq.seed,
                  seq.thumb ? "Thumb" : "ARM", seq.instrs.size());
    out += line;
    for (int r = 0; r < 16; ++r) {
        // Four registers to a line: the newline follows r3, r7, r11 and r15.
        std::snprintf(line, sizeof line, "r%-2d=%08x%s", r, seq.initial.R[r], r % 4 == 3 ? "\n" : "  ");
        out += line;
    }
    std::snprintf(line, sizeof line, "cpsr=%08x\n", seq.initial.cpsr.word());
    out += line;
    for (const Instr& in : seq.instrs) {
        out += format_ir(in);
        out += '\n';
    }
    return out;
}

std::string compare_states(const CPUState& a, const CPUState& b) {
    std::string out;
    bool differs = false;
    char line[96];
    // Writes a row whether or not the values match and remembers any mismatch. The full table is
    // therefore ready when one register differs, and is dropped at the end when none does.
    auto row = [&](const char* name, uint32_t x, uint32_t y) {
        std::snprintf(line, sizeof line, "%-12s %08x  %08x%s\n", name, x, y, x != y ? "  <--" : "");
        out += line;
        differs |= x != y;
    };
    for (int r = 0; r < 16; ++r) {
        char name[8];
        std::snprintf(name, sizeof name, "r%d", r);
        row(name, a.R[r], b.R[r]);
    }
    row("cpsr", a.cpsr.word(), b.cpsr.word());
    // The thumb field is compared apart from the T bit in cpsr, so an executor that updates only
    // one of them is caught.
    row("thumb", a.thumb, b.thumb);
    // Banked registers are compared too, although the sequences stay in System mode; a stray write
    // to another mode's bank shows up here.
    for (int i = 0; i < 6; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "sp_bank[%d]", i);
        row(name, a.sp_bank[i], b.sp_bank[i]);
        std::snprintf(name, sizeof name, "lr_bank[%d]", i);
        row(name, a.lr_bank[i], b.lr_bank[i]);
        std::snprintf(name, sizeof name, "spsr_bank[%d]", i);
        row(name, a.spsr_bank[i], b.spsr_bank[i]);
    }
    for (int i = 0; i < 5; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d_usr", 8 + i);
        row(name, a.r8_r12_usr[i], b.r8_r12_usr[i]);
        std::snprintf(name, sizeof name, "r%d_fiq", 8 + i);
        row(name, a.r8_r12_fiq[i], b.r8_r12_fiq[i]);
    }
    return differs ? out : std::string();
}

}  // namespace armv4t::testing
