/*
 * Checks the ARM and Thumb interpreter one instruction at a time, along with the banked register
 * file and exception entry and return. Fixture tests set registers, flags and memory by hand, pass
 * a raw encoding to arm() or thumb(), then compare the step code, registers, status bits, memory
 * and cycle count. The encoding is not fetched from memory, but it is decoded as if it stood at
 * R15, so R15 decides every PC-relative value and moves on from step to step unless a test resets
 * it. The remaining tests build their own CPUState and call the functions directly.
 */
#include "armv4t/interpreter.h"

#include <gtest/gtest.h>

#include "armv4t/arm_decoder.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "tests/armv4t/flat_bus.h"

namespace armv4t {
namespace {

using testing::FlatBus;

// Data goes here. R15 starts at kRom, so stores in the tests do not overlap the addresses the code
// pretends to run from.
constexpr uint32_t kIwram = 0x03000000;
constexpr uint32_t kRom = 0x08000000;

class InterpreterTest : public ::testing::Test {
  protected:
    // System mode is the starting point because it is privileged yet has no SPSR of its own, and
    // it shares register bank 0 with User mode.
    InterpreterTest() {
        bus.add_region(kIwram, 0x8000);
        bus.add_region(kRom, 0x10000);
        set_mode(kModeSystem);
        s.R[15] = kRom;
    }

    // Changes the mode bits only and swaps no banked registers. A test that calls this and then
    // writes R[13] or R[14] is therefore setting the new mode's live registers, while the bank
    // slots keep whatever the test puts there.
    void set_mode(uint8_t mode) { s.cpsr.set_mode(mode); }

    void set_flags(bool n, bool z, bool c, bool v) {
        s.cpsr.set_n(n);
        s.cpsr.set_z(z);
        s.cpsr.set_c(c);
        s.cpsr.set_v(v);
    }

    // Decodes the word at R15 in the current state and steps it.
    uint8_t arm(uint32_t word) {
        last = ArmDecoder::decode(word, s.R[15]);
        return Interpreter::step(s, bus, last, &cycles);
    }

    // Uses the Thumb decoder whatever state the CPU is in. Tests that depend on Thumb state must
    // set both the T bit and `s.thumb` themselves, since the two are stored separately.
    uint8_t thumb(uint16_t half) {
        last = ThumbDecoder::decode(half, s.R[15]);
        return Interpreter::step(s, bus, last, &cycles);
    }

    void poke32(uint32_t address, uint32_t value) { bus.write32(address, value); }

    FlatBus bus;
    CPUState s;
    // Kept after the step so that tests can print the record or check its decoded fields.
    Instr last;
    // Overwritten by each step rather than added to, so a check sees the cost of the latest
    // instruction alone.
    uint32_t cycles = 0;
};

// ---------------------------------------------------------------------------------------------
// Conditions, undefined and unimplemented records

TEST_F(InterpreterTest, failed_condition_costs_one_and_advances_even_when_undefined) {
    // The condition is judged before the operation, so an undefined encoding whose condition fails
    // is an ordinary one-cycle skip and must not report kStepUndefined.
    set_flags(false, false, false, false);
    EXPECT_EQ(arm(0x0e000000), kStepNext);  // UNDeq, Z clear
    EXPECT_EQ(cycles, 1u);
    EXPECT_EQ(s.R[15], kRom + 4);
    EXPECT_EQ(arm(0xf0810002), kStepNext);  // condition 15 never passes
    EXPECT_EQ(s.R[15], kRom + 8);
}

TEST_F(InterpreterTest, undefined_and_unimplemented_records_change_nothing) {
    // R15 has to stay on the offending instruction, so that the caller can still tell where it
    // was.
    const CPUState before = s;
    EXPECT_EQ(arm(0xe7f000f0), kStepUndefined);
    EXPECT_EQ(cycles, 1u);
    EXPECT_EQ(s.R[15], before.R[15]);
    EXPECT_EQ(thumb(0xe800), kStepUndefined);

    // Built by hand instead of decoded, so that step() meets operations it does not carry out. The
    // address and condition are filled in because an always-passing condition is needed to get as
    // far as the operation.
    Instr blx;
    blx.addr = kRom;
    blx.cond = Cond::Al;
    blx.op = IrOp::Blx;
    blx.rm = 0;
    s.R[0] = 0x1234;
    // An Und record reports unimplemented here, unlike the decoded encodings above, which report
    // undefined. The last value is cast from a plain number to try an op given only by its value.
    for (IrOp op : {IrOp::Blx, IrOp::Und, static_cast<IrOp>(44)}) {
        blx.op = op;
        // Cleared so that the expected 1 must come from this step and not from the previous pass.
        cycles = 0;
        EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), kStepUnimplemented);
        EXPECT_EQ(cycles, 1u);
    }
    // R14 is compared too, since a BLX that was partly carried out would have written its link
    // address there.
    EXPECT_EQ(s.R[15], kRom);
    EXPECT_EQ(s.R[14], before.R[14]);
    EXPECT_EQ(s.cpsr.bits, before.cpsr.bits);
}

TEST_F(InterpreterTest, swi_reports_and_leaves_state) {
    // The step only reports the SWI. Neither the mode nor R15 changes; entering the exception is a
    // separate call, enter_swi, tested near the end.
    EXPECT_EQ(arm(0xef060000), kStepSwi);
    EXPECT_EQ(cycles, 3u);
    EXPECT_EQ(s.R[15], kRom);
    // The whole 24-bit comment field is kept, here 0x060000, not just its top byte.
    EXPECT_EQ(last.imm, 0x60000u);
}

TEST(Interpreter, condition_table) {
    CPSR cpsr;
    // With Z alone set, Eq, Ls and Le pass on Z, while Gt fails because it needs Z clear even
    // though N equals V.
    cpsr.set_z(true);
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Eq, cpsr));
    EXPECT_FALSE(Interpreter::cond_passes(Cond::Ne, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Ls, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Le, cpsr));
    EXPECT_FALSE(Interpreter::cond_passes(Cond::Gt, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Al, cpsr));
    EXPECT_FALSE(Interpreter::cond_passes(Cond::Nv, cpsr));
    // A value beyond the 4-bit condition field must fail like Nv, not fall through to a pass.
    EXPECT_FALSE(Interpreter::cond_passes(static_cast<Cond>(16), cpsr));
    // Now C and N are set with Z and V clear. Hi needs C set and Z clear, and Lt needs N to differ
    // from V.
    cpsr.set_z(false);
    cpsr.set_c(true);
    cpsr.set_n(true);
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Hi, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Lt, cpsr));
    EXPECT_FALSE(Interpreter::cond_passes(Cond::Ge, cpsr));
    // Setting V makes it equal to N again, which turns the signed comparison round: Ge and Gt now
    // pass.
    cpsr.set_v(true);
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Ge, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Gt, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Vs, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Mi, cpsr));
    EXPECT_TRUE(Interpreter::cond_passes(Cond::Cs, cpsr));
}

// ---------------------------------------------------------------------------------------------
// Barrel shifter: MOVS r0, r1 <shift> with the amount in r2

struct ShiftCase {
    const char* name;
    // Full encoding, which chooses the shift type and whether the amount is an immediate or comes
    // from r2.
    uint32_t word;
    uint32_t rm;
    // Loaded into r2 in every case, but it has an effect only for encodings that shift by
    // register.
    uint32_t amount;
    // C before the step. It shows up in the outcome when the shift amount is zero, when an
    // immediate is not rotated, and in RRX, where it becomes bit 31.
    bool carry_in;
    uint32_t result;
    bool carry_out;
};

// Register amounts use only the low byte of r2, so 0x100 acts as 0 and keeps both value and carry.
// Carry is the last bit shifted out: lsl by 32 gives 0 with old bit 0 as carry, and by 33 the
// carry is 0 as well. An immediate lsr or asr of 0 stands for 32, and an immediate ror of 0 is
// RRX. For ror by 36 the rotation is 36 mod 32 = 4, so 0xF becomes 0xF0000000 and old bit 3, a
// one, is the carry.
const ShiftCase kShiftCases[] = {
    {"lsl #0 keeps carry", 0xe1b00001, 0x80000001, 0, true, 0x80000001, true},
    {"lsl #1", 0xe1b00081, 0x80000001, 0, false, 0x00000002, true},
    {"lsl by register 0 keeps carry", 0xe1b00211, 0x12345678, 0, true, 0x12345678, true},
    {"lsl by register 0 keeps clear carry", 0xe1b00211, 0x12345678, 0x100, false, 0x12345678, false},
    {"lsl by 32", 0xe1b00211, 0x00000001, 32, false, 0, true},
    {"lsl by 33", 0xe1b00211, 0xFFFFFFFF, 33, true, 0, false},
    {"lsr #0 means 32", 0xe1b00021, 0x80000000, 0, false, 0, true},
    {"lsr by register 0", 0xe1b00231, 0x80000000, 0, true, 0x80000000, true},
    {"lsr by 4", 0xe1b00231, 0x000000F8, 4, false, 0x0000000F, true},
    {"lsr by 32", 0xe1b00231, 0x7FFFFFFF, 32, true, 0, false},
    {"lsr by 33", 0xe1b00231, 0xFFFFFFFF, 33, true, 0, false},
    {"asr #0 means 32", 0xe1b00041, 0x80000000, 0, false, 0xFFFFFFFF, true},
    {"asr by 40", 0xe1b00251, 0x80000000, 40, false, 0xFFFFFFFF, true},
    {"asr by 40 positive", 0xe1b00251, 0x40000000, 40, true, 0, false},
    {"asr by 1", 0xe1b00251, 0x80000003, 1, false, 0xC0000001, true},
    {"ror by register 0", 0xe1b00271, 0x00000001, 0, false, 0x00000001, false},
    {"ror by 32", 0xe1b00271, 0x80000001, 32, false, 0x80000001, true},
    {"ror by 36", 0xe1b00271, 0x0000000F, 36, false, 0xF0000000, true},
    {"ror #4", 0xe1b00261, 0x00000018, 0, true, 0x80000001, true},
    {"rrx with carry", 0xe1b00061, 0x00000003, 0, true, 0x80000001, true},
    {"rrx without carry", 0xe1b00061, 0x00000002, 0, false, 0x00000001, false},
    {"immediate rotated sets carry", 0xe3b004ff, 0, 0, false, 0xFF000000, true},
    {"immediate unrotated keeps carry", 0xe3b00001, 0, 0, true, 1, true},
};

TEST_F(InterpreterTest, barrel_shifter_edge_cases) {
    for (const ShiftCase& c : kShiftCases) {
        s.R[15] = kRom;
        s.R[1] = c.rm;
        s.R[2] = c.amount;
        // V starts set so that the check at the end of the loop would notice a logical operation
        // clearing it.
        set_flags(false, false, c.carry_in, true);
        // The expected values below mean nothing if the step did not complete, so a wrong step
        // code ends the test here.
        ASSERT_EQ(arm(c.word), kStepNext) << c.name;
        EXPECT_EQ(s.R[0], c.result) << c.name << " " << format_ir(last);
        EXPECT_EQ(s.cpsr.c(), c.carry_out) << c.name;
        EXPECT_EQ(s.cpsr.z(), c.result == 0) << c.name;
        EXPECT_EQ(s.cpsr.n(), (c.result >> 31) != 0) << c.name;
        EXPECT_TRUE(s.cpsr.v()) << c.name;  // logical operations leave V
    }
}

TEST_F(InterpreterTest, arithmetic_flags) {
    struct Case {
        uint32_t word;  // op r0, r1, r2
        uint32_t a, b;
        // Matters only to adc, sbc and rsc, which take the carry as an input.
        bool c_in;
        uint32_t result;
        // Expected flags after the step.
        bool n, z, c, v;
    };
    // After a subtraction C means "no borrow": 5 - 7 leaves it clear, 0x80000000 - 1 leaves it
    // set. The carry forms subtract one more when C is clear, so sbcs 5 - 5 gives 0xFFFFFFFF with
    // C clear and 0 with C set. The reversed forms compute r2 - r1, hence rscs with 5 and 7 gives
    // 7 - 5 - 1 = 1.
    const Case cases[] = {
        {0xe0910002, 0xFFFFFFFF, 1, false, 0, false, true, true, false},           // adds
        {0xe0910002, 0x7FFFFFFF, 1, false, 0x80000000, true, false, false, true},  // adds overflow
        {0xe0510002, 5, 7, false, 0xFFFFFFFE, true, false, false, false},          // subs borrow
        {0xe0510002, 0x80000000, 1, false, 0x7FFFFFFF, false, false, true, true},  // subs overflow
        {0xe0710002, 7, 5, false, 0xFFFFFFFE, true, false, false, false},          // rsbs
        {0xe0b10002, 1, 1, true, 3, false, false, false, false},                   // adcs
        {0xe0d10002, 5, 5, false, 0xFFFFFFFF, true, false, false, false},          // sbcs
        {0xe0d10002, 5, 5, true, 0, false, true, true, false},                     // sbcs
        {0xe0f10002, 5, 7, false, 1, false, false, true, false},                   // rscs
    };
    for (const Case& c : cases) {
        s.R[15] = kRom;
        s.R[1] = c.a;
        s.R[2] = c.b;
        set_flags(false, false, c.c_in, false);
        arm(c.word);
        // Placed after the step because the text is made from `last`, which arm() has just filled
        // in.
        SCOPED_TRACE(format_ir(last));
        EXPECT_EQ(s.R[0], c.result);
        EXPECT_EQ(s.cpsr.n(), c.n);
        EXPECT_EQ(s.cpsr.z(), c.z);
        EXPECT_EQ(s.cpsr.c(), c.c);
        EXPECT_EQ(s.cpsr.v(), c.v);
    }
    s.R[15] = kRom;
    s.R[1] = 3;
    s.R[2] = 3;
    set_flags(false, false, false, false);
    EXPECT_EQ(arm(0xe1510002), kStepNext);  // cmp r1, r2
    EXPECT_TRUE(s.cpsr.z());
    EXPECT_TRUE(s.cpsr.c());
    // The last table row, rscs, left 1 in r0, and a compare writes no register.
    EXPECT_EQ(s.R[0], 1u);  // untouched
}

// ---------------------------------------------------------------------------------------------
// R15 as an operand

TEST_F(InterpreterTest, pc_operand_values_in_arm_state) {
    // R15 is not reset in this test, so each instruction stands 4 bytes after the one before, and
    // its expected value is its own address plus the offset.
    arm(0xe28f0000);  // add r0, pc, #0
    EXPECT_EQ(s.R[0], kRom + 8);
    // Zero operands leave the PC value alone in the result, so the offset can be read straight
    // from r0.
    s.R[1] = 0;
    s.R[2] = 0;
    // A shift by register takes one more cycle, and by then PC has moved on: it reads as address +
    // 12 instead of + 8.
    arm(0xe08f0211);  // add r0, pc, r1, lsl r2 at kRom + 4
    EXPECT_EQ(s.R[0], kRom + 4 + 12);
    EXPECT_EQ(cycles, 2u);
    // The same + 12 applies when PC is the shifted operand and not the first one.
    arm(0xe1a0021f);  // mov r0, pc, lsl r2 at kRom + 8
    EXPECT_EQ(s.R[0], kRom + 8 + 12);
    arm(0xe1a0000f);  // mov r0, pc at kRom + 12
    EXPECT_EQ(s.R[0], kRom + 12 + 8);
    s.R[0] = kIwram;
    // A stored PC is also address + 12, although this instruction has no register shift.
    arm(0xe580f000);  // str pc, [r0] at kRom + 16
    EXPECT_EQ(bus.read32(kIwram), kRom + 16 + 12);
}

TEST_F(InterpreterTest, pc_operand_values_in_thumb_state) {
    s.cpsr.set_t(true);
    s.thumb = 1;
    s.R[15] = kRom + 2;
    // The PC base is rounded down to a word first: 0x08000002 + 4 = 0x08000006 becomes 0x08000004,
    // and adding 4 gives 0x08000008.
    thumb(0xa001);  // add r0, pc, #4
    EXPECT_EQ(s.R[0], 0x08000008u);
    s.R[15] = kRom + 2;
    s.R[0] = 0;
    thumb(0x4478);  // add r0, pc (hi-register form, not rounded)
    EXPECT_EQ(s.R[0], 0x08000006u);
    s.R[15] = kRom + 2;
    // The literal sits where the rounded base leads: (kRom + 2 + 4) & ~3 is kRom + 4, plus 4 is
    // kRom + 8. An unrounded base would point 2 bytes further.
    poke32(kRom + 8, 0xCAFEF00D);
    thumb(0x4801);  // ldr r0, [pc, #4]: base (addr + 4) & ~3
    EXPECT_EQ(s.R[0], 0xCAFEF00Du);
    // Only decoded to serve as an instruction at kRom + 2; it is never stepped. A plain read of PC
    // gives address + 4 and a block store gives address + 6 here.
    Instr probe = ThumbDecoder::decode(0xb500, kRom + 2);
    EXPECT_EQ(Interpreter::read_reg(s, 15, probe), 0x08000006u);
    EXPECT_EQ(stm_pc_store_value(s, probe), 0x08000008u);
    // The CPU is still in Thumb state, so the ARM offset of 12 follows from the decoded record and
    // not from the state.
    EXPECT_EQ(stm_pc_store_value(s, ArmDecoder::decode(0xe92d4000, kRom)), 0x0800000Cu);
}

// ---------------------------------------------------------------------------------------------
// Cycle costs on a bus without timing

TEST_F(InterpreterTest, cycle_costs_with_untimed_bus) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t cycles;
    };
    s.R[1] = kIwram;
    s.R[0] = kIwram + 0x100;
    s.R[2] = 5;
    s.R[14] = kRom;
    // This word feeds the single loads, so that the first load from here yields a code address.
    poke32(kIwram, kRom);
    // For the block load with pc, r1 to r3 take the words at offsets 0, 4 and 8, and pc takes the
    // one at 12.
    poke32(kIwram + 0x100 + 12, kRom);
    // An access costs 1 on this bus. A load adds 2 and a loaded pc adds 2 more: ldr 1 + 2 = 3, ldr
    // pc 1 + 2 + 2 = 5, three words 3 + 2 = 5, three words and pc 4 + 2 + 2 = 8. A store adds 1,
    // so three words cost 3 + 1 = 4.
    const Case cases[] = {
        {"add", 0xe0810002, 1},        {"add register shift", 0xe0810312, 2},
        {"ldr", 0xe5910000, 3},        {"str", 0xe5810000, 2},
        {"mov pc, lr", 0xe1a0f00e, 3}, {"ldr pc", 0xe591f000, 5},
        {"b", 0xeafffffe, 3},          {"bl", 0xebfffffe, 3},
        {"ldm three", 0xe890000e, 5},  {"ldm three and pc", 0xe890800e, 8},
        {"stm three", 0xe880000e, 4},  {"swp", 0xe1020091, 3},
        {"mul small", 0xe0000291, 2},  {"swi", 0xef000000, 3},
    };
    // The registers are set again on each pass because the rows change them: ldr replaces r0, the
    // block loads replace r1 to r3, and bl replaces r14.
    for (const Case& c : cases) {
        s.R[15] = kRom;
        s.R[1] = kIwram;
        s.R[0] = kIwram + 0x100;
        s.R[2] = 5;
        s.R[14] = kRom;
        arm(c.word);
        EXPECT_EQ(cycles, c.cycles) << c.name;
    }
    // Bit 0 of the target selects Thumb, which leaves the CPU in the right state for the two
    // halves below.
    s.R[15] = kRom;
    s.R[0] = kRom | 1;
    arm(0xe12fff10);  // bx r0
    EXPECT_EQ(cycles, 3u);
    // The first half only prepares r14 and costs 1; the second half does the branching and costs
    // 3.
    thumb(0xf000);  // bl.hi
    EXPECT_EQ(cycles, 1u);
    thumb(0xf800);  // bl.lo
    EXPECT_EQ(cycles, 3u);
}

// A bus that records every access_cycles question and charges by size and sequence.
class CountingBus : public FlatBus {
  public:
    struct Query {
        uint32_t address;
        uint8_t size;
        bool sequential;
        bool operator==(const Query&) const = default;
    };
    // The two prices differ so that a wrong sequential flag changes the cycle total as well as the
    // recorded list.
    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const override {
        queries.push_back({address, size, sequential});
        return sequential ? 2 : 5;
    }
    // Mutable because access_cycles is const in the interface yet has to record its calls.
    mutable std::vector<Query> queries;
};

TEST(Interpreter, asks_the_bus_for_access_costs) {
    CountingBus bus;
    bus.add_region(kIwram, 0x1000);
    CPUState s;
    s.cpsr.set_mode(kModeSystem);
    // Odd on purpose, to tell the computed address from the aligned one in the recorded question.
    s.R[1] = kIwram + 1;
    uint32_t cycles = 0;

    Instr ldrh = ArmDecoder::decode(0xe1d100b0, 0);  // ldrh r0, [r1]
    // The record was decoded for address 0, so R15 is put back there before each costed step. No
    // region is needed at that address because step() receives the decoded record.
    s.R[15] = 0;
    Interpreter::step(s, bus, ldrh, &cycles);
    ASSERT_EQ(bus.queries.size(), 1u);
    EXPECT_EQ(bus.queries[0], (CountingBus::Query{kIwram + 1, 2, false}));  // address as computed
    // One non-sequential access at 5, plus the 2 that a load adds.
    EXPECT_EQ(cycles, 5u + 2u);

    bus.queries.clear();
    // Misaligned base: unlike the single load above, a block transfer asks about word-aligned
    // addresses, starting at kIwram.
    s.R[0] = kIwram + 2;
    Instr stm = ArmDecoder::decode(0xe880000e, 0);  // stmia r0, {r1, r2, r3}
    s.R[15] = 0;
    Interpreter::step(s, bus, stm, &cycles);
    const std::vector<CountingBus::Query> expected = {
        {kIwram, 4, false}, {kIwram + 4, 4, true}, {kIwram + 8, 4, true}};
    EXPECT_EQ(bus.queries, expected);
    // The first word is non-sequential at 5, the next two are sequential at 2 each, and a store
    // adds 1, which makes 10.
    EXPECT_EQ(cycles, 5u + 2u + 2u + 1u);

    bus.queries.clear();
    // A swap has a fixed cost of 3 and does not consult the bus, so this bus's higher prices do
    // not show.
    Instr swp = ArmDecoder::decode(0xe1020091, 0);
    s.R[2] = kIwram;
    s.R[15] = 0;
    Interpreter::step(s, bus, swp, &cycles);
    EXPECT_TRUE(bus.queries.empty());
    EXPECT_EQ(cycles, 3u);

    Interpreter::step(s, bus, ldrh, nullptr);  // no cost wanted: no questions asked
    EXPECT_TRUE(bus.queries.empty());
}

// ---------------------------------------------------------------------------------------------
// Single loads and stores

TEST_F(InterpreterTest, misaligned_and_signed_loads) {
    // Bytes in memory from kIwram up are BB, AA, 99, 88. At offset 1 a word load reads the aligned
    // word and rotates it right by 8, giving 0xBB8899AA. A halfword load does the same with 0xAABB
    // in 32 bits, giving 0xBB0000AA.
    poke32(kIwram, 0x8899AABB);
    s.R[1] = kIwram + 1;
    arm(0xe5910000);  // ldr r0, [r1]
    EXPECT_EQ(s.R[0], 0xBB8899AAu);
    arm(0xe1d100b0);  // ldrh r0, [r1]
    EXPECT_EQ(s.R[0], 0xBB0000AAu);
    arm(0xe1d100f0);  // ldrsh r0, [r1]: the byte, sign-extended
    EXPECT_EQ(s.R[0], 0xFFFFFFAAu);
    arm(0xe1d100d0);  // ldrsb r0, [r1]
    EXPECT_EQ(s.R[0], 0xFFFFFFAAu);
    arm(0xe5d10000);  // ldrb r0, [r1]
    EXPECT_EQ(s.R[0], 0xAAu);
    // At an even address the halfword is 0x8899: sign-extended by ldrsh, zero-extended by ldrh,
    // with no rotation.
    s.R[1] = kIwram + 2;
    arm(0xe1d100f0);  // ldrsh r0, [r1] even
    EXPECT_EQ(s.R[0], 0xFFFF8899u);
    arm(0xe1d100b0);
    EXPECT_EQ(s.R[0], 0x8899u);
}

TEST_F(InterpreterTest, stores_align_and_truncate) {
    s.R[0] = 0x11223344;
    // The word store drops the low two address bits and writes at kIwram. The value is not
    // rotated, unlike in a misaligned load.
    s.R[1] = kIwram + 3;
    arm(0xe5810000);  // str r0, [r1]
    EXPECT_EQ(bus.read32(kIwram), 0x11223344u);
    // The upper half of the word read back is still zero, which shows that just two bytes were
    // written.
    arm(0xe1c100b1);  // strh r0, [r1, #1] -> kIwram + 4
    EXPECT_EQ(bus.read32(kIwram + 4), 0x3344u);
    // Pre-indexed with write-back: r1 goes from kIwram + 3 to kIwram + 2, and only the low byte
    // 0x44 lands there.
    arm(0xe5610001);  // strb r0, [r1, #-1]!
    EXPECT_EQ(bus.read8(kIwram + 2), 0x44u);
    EXPECT_EQ(s.R[1], kIwram + 2);
}

TEST_F(InterpreterTest, register_offsets_with_shifts) {
    // A different value at each target, so that r0 tells which address was used.
    poke32(kIwram + 8, 1);
    poke32(kIwram, 2);
    poke32(kIwram + 0x10, 3);
    s.R[1] = kIwram;
    s.R[2] = 2;
    arm(0xe7910102);  // ldr r0, [r1, r2, lsl #2]
    EXPECT_EQ(s.R[0], 1u);
    s.R[1] = kIwram + 4;
    // asr #32 fills the offset with the sign bit, making it -1. Subtracting that gives kIwram + 5,
    // which reads the word at kIwram + 4 rotated right by 8.
    s.R[2] = 0x80000000;
    arm(0xe7110042);  // ldr r0, [r1, -r2, asr #32]: offset all ones, minus -1 is +1... word-aligned
    EXPECT_EQ(s.R[0], std::rotr(bus.read32(kIwram + 4), 8));
    s.R[1] = kIwram;
    // RRX shifts 0x21 right by one to 0x10 and puts C in bit 31. C must therefore be clear, or the
    // address would fall far outside the region.
    s.R[2] = 0x21;
    set_flags(false, false, false, false);
    arm(0xe7910062);  // ldr r0, [r1, r2, rrx]: offset 0x10
    EXPECT_EQ(s.R[0], 3u);
}

TEST_F(InterpreterTest, pc_as_offset_register_reads_address_plus_8) {
    poke32(kIwram + 0x100, 0x11111111);
    // The base is worked out backwards so that base plus PC lands on kIwram + 0x100. The
    // subtraction wraps in 32 bits and the interpreter's addition wraps back.
    s.R[1] = kIwram + 0x100 - (kRom + 8);
    arm(0xe791000f);  // ldr r0, [r1, pc]
    EXPECT_EQ(s.R[0], 0x11111111u);
    // Here the offset is subtracted, so the PC value is added to the base beforehand.
    s.R[1] = kIwram + 0x100 + (kRom + 4 + 8);
    s.R[2] = 0x22222222;
    arm(0xe701200f);  // str r2, [r1, -pc] at kRom + 4
    EXPECT_EQ(bus.read32(kIwram + 0x100), 0x22222222u);
    // The shift applies to PC after its + 8, so the whole sum is doubled before it is taken off.
    s.R[1] = kIwram + 0x100 - ((kRom + 8 + 8) << 1);
    arm(0xe791008f);  // ldr r0, [r1, pc, lsl #1] at kRom + 8
    EXPECT_EQ(s.R[0], 0x22222222u);
}

TEST_F(InterpreterTest, writeback_with_base_equal_to_destination) {
    poke32(kIwram, 0xABCD);
    // Both the loaded value and the write-back go to r0. The load has to win, so kIwram + 4 must
    // not appear.
    s.R[0] = kIwram;
    arm(0xe4900004);  // ldr r0, [r0], #4
    EXPECT_EQ(s.R[0], 0xABCDu);
    // The store uses the base as it was before write-back, so memory gets kIwram while r0 ends at
    // kIwram + 4.
    s.R[0] = kIwram;
    arm(0xe5a00004);  // str r0, [r0, #4]!
    EXPECT_EQ(s.R[0], kIwram + 4);
    EXPECT_EQ(bus.read32(kIwram + 4), kIwram);
}

TEST_F(InterpreterTest, load_into_pc_aligns_by_state) {
    // Bits 0 to 2 are all set, so the result shows exactly which low bits were cleared. Bit 0
    // being set must not switch the CPU to Thumb either.
    poke32(kIwram, 0x08000107);
    s.R[1] = kIwram;
    EXPECT_EQ(arm(0xe591f000), kStepBranch);  // ldr pc, [r1]: bits 0-1 cleared in ARM state
    EXPECT_EQ(s.R[15], 0x08000104u);
    EXPECT_EQ(s.cpsr.t(), false);
    s.R[15] = kRom;
    s.R[0] = kIwram;
    // Fourth word of the block, the one that pc receives after r1 to r3.
    poke32(kIwram + 12, 0x08000107);
    EXPECT_EQ(arm(0xe890800e), kStepBranch);  // ldmia r0, {r1-r3, pc}
    EXPECT_EQ(s.R[15], 0x08000104u);

    s.cpsr.set_t(true);
    s.thumb = 1;
    s.R[15] = kRom;
    // The stack points at the word still in kIwram, 0x08000107, so the same value is now aligned
    // under Thumb rules.
    s.R[13] = kIwram;
    EXPECT_EQ(thumb(0xbd00), kStepBranch);  // pop {pc}: only bit 0 cleared
    EXPECT_EQ(s.R[15], 0x08000106u);
    EXPECT_EQ(s.R[13], kIwram + 4);
    EXPECT_TRUE(s.cpsr.t());
}

// ---------------------------------------------------------------------------------------------
// Block transfers

TEST_F(InterpreterTest, stm_with_base_in_list) {
    s.R[0] = kIwram;
    s.R[1] = 0x1111;
    arm(0xe8a00003);  // stmia r0!, {r0, r1}: lowest register stores the old base
    EXPECT_EQ(bus.read32(kIwram), kIwram);
    EXPECT_EQ(bus.read32(kIwram + 4), 0x1111u);
    EXPECT_EQ(s.R[0], kIwram + 8);
    s.R[0] = 0x2222;
    s.R[1] = kIwram + 0x20;
    arm(0xe8a10003);  // stmia r1!, {r0, r1}: not lowest, stores the new base
    // With r0 stored first, r1 is the second register and the updated base is stored: kIwram +
    // 0x20 + 2 * 4 = kIwram + 0x28.
    EXPECT_EQ(bus.read32(kIwram + 0x20), 0x2222u);
    EXPECT_EQ(bus.read32(kIwram + 0x24), kIwram + 0x28);
    EXPECT_EQ(s.R[1], kIwram + 0x28);
}

TEST_F(InterpreterTest, ldm_with_base_in_list_keeps_loaded_value) {
    poke32(kIwram, 0xAAAA);
    poke32(kIwram + 4, 0xBBBB);
    // Write-back would leave kIwram + 8 in r0; the value loaded into r0 must replace it.
    s.R[0] = kIwram;
    arm(0xe8b00003);  // ldmia r0!, {r0, r1}
    EXPECT_EQ(s.R[0], 0xAAAAu);
    EXPECT_EQ(s.R[1], 0xBBBBu);
}

TEST_F(InterpreterTest, block_addressing_modes) {
    // Words 0x10 to 0x13 at ascending addresses, so a loaded value names its slot.
    for (uint32_t i = 0; i < 4; ++i) poke32(kIwram + 0x100 + 4 * i, 0x10 + i);
    s.R[0] = kIwram + 0x108;
    // Decrement modes still put the lowest register at the lowest address: the block starts at
    // 0x108 - 8 = 0x100, so r1 gets 0x10 and r2 gets 0x11.
    arm(0xe9300006);  // ldmdb r0!, {r1, r2}
    EXPECT_EQ(s.R[1], 0x10u);
    EXPECT_EQ(s.R[2], 0x11u);
    EXPECT_EQ(s.R[0], kIwram + 0x100);
    // Increment-before skips the word at the base and reads the one at 0x104.
    arm(0xe9900002);  // ldmib r0, {r1}
    EXPECT_EQ(s.R[1], 0x11u);
    s.R[1] = 0x77;
    // With one register, decrement-after touches the base address itself.
    arm(0xe8000002);  // stmda r0, {r1}
    EXPECT_EQ(bus.read32(kIwram + 0x100), 0x77u);
    s.R[0] = kIwram + 0x200;
    s.R[1] = 1;
    s.R[2] = 2;
    arm(0xe9200006);  // stmdb r0!, {r1, r2}
    EXPECT_EQ(bus.read32(kIwram + 0x1F8), 1u);
    EXPECT_EQ(bus.read32(kIwram + 0x1FC), 2u);
    EXPECT_EQ(s.R[0], kIwram + 0x1F8);
}

TEST_F(InterpreterTest, empty_register_list_transfers_pc_and_moves_base_by_64) {
    poke32(kIwram + 0x100, 0x08000200);
    // An empty list moves a single word, R15, but the base changes as if all 16 registers had been
    // transferred: 16 * 4 = 64. Without write-back the base stays.
    s.R[0] = kIwram + 0x100;
    EXPECT_EQ(arm(0xe8900000), kStepBranch);  // ldmia r0, {}
    EXPECT_EQ(s.R[15], 0x08000200u);
    EXPECT_EQ(s.R[0], kIwram + 0x100);
    // One access, 2 for a load and 2 for loading pc.
    EXPECT_EQ(cycles, 1u + 2u + 2u);
    EXPECT_EQ(arm(0xe8b00000), kStepBranch);  // ldmia r0!, {}
    EXPECT_EQ(s.R[0], kIwram + 0x140);

    // Decrement-after starts at base - 64 + 4, which is base - 0x3C. From kIwram + 0x140 that is
    // kIwram + 0x104.
    poke32(kIwram + 0x140 - 0x3C, 0x08000300);
    EXPECT_EQ(arm(0xe8300000), kStepBranch);  // ldmda r0!, {}: reads base - 0x3C
    EXPECT_EQ(s.R[15], 0x08000300u);
    EXPECT_EQ(s.R[0], kIwram + 0x100);

    s.R[15] = kRom;
    EXPECT_EQ(arm(0xe9a00000), kStepNext);  // stmib r0!, {}: stores R15 + 12 at base + 4
    EXPECT_EQ(bus.read32(kIwram + 0x104), kRom + 12);
    EXPECT_EQ(s.R[0], kIwram + 0x140);
    // This instruction stands at kRom + 4, after the stmib, so the stored value is 4 higher than
    // before.
    arm(0xe9200000);  // stmdb r0!, {}: at base - 64
    EXPECT_EQ(bus.read32(kIwram + 0x100), kRom + 4 + 12);
    EXPECT_EQ(s.R[0], kIwram + 0x100);

    s.cpsr.set_t(true);
    s.thumb = 1;
    s.R[15] = kRom + 2;
    s.R[0] = kIwram + 0x400;
    EXPECT_EQ(thumb(0xc000), kStepNext);  // stmia r0!, {} in Thumb
    // For kRom + 2 this comes to kRom + 8: the PC value kRom + 6 loses bit 1, and 4 is added.
    EXPECT_EQ(bus.read32(kIwram + 0x400), ((kRom + 2 + 4) & ~2u) + 4);
    EXPECT_EQ(s.R[0], kIwram + 0x440);
}

TEST_F(InterpreterTest, user_bank_transfers) {
    set_mode(kModeIrq);
    // The live registers belong to IRQ mode and slot 0 to User mode. All four values differ, so a
    // transfer with the wrong bank would be seen.
    s.R[13] = 0x13131313;
    s.R[14] = 0x14141414;
    s.sp_bank[0] = 0xAAAA0013;
    s.lr_bank[0] = 0xAAAA0014;
    s.R[0] = kIwram;
    arm(0xe8c06000);  // stmia r0, {sp, lr}^
    EXPECT_EQ(bus.read32(kIwram), 0xAAAA0013u);
    EXPECT_EQ(bus.read32(kIwram + 4), 0xAAAA0014u);
    poke32(kIwram, 0xBBBB0013);
    poke32(kIwram + 4, 0xBBBB0014);
    // With no pc in the list, ^ selects the User registers and does not restore the status word,
    // so the IRQ registers must come through unchanged.
    arm(0xe8d06000);  // ldmia r0, {sp, lr}^
    EXPECT_EQ(s.sp_bank[0], 0xBBBB0013u);
    EXPECT_EQ(s.lr_bank[0], 0xBBBB0014u);
    EXPECT_EQ(s.R[13], 0x13131313u);
    EXPECT_EQ(s.R[14], 0x14141414u);
}

TEST_F(InterpreterTest, ldm_with_pc_and_user_bank_returns_from_exception) {
    // IRQ mode interrupted Thumb code in System mode.
    set_mode(kModeIrq);
    // N set, T set and mode bits 0x1F: the status to be restored is Thumb in System mode.
    s.spsr_bank[2] = 0x8000003F;
    s.R[13] = kIwram + 0x100;
    s.sp_bank[0] = 0x03007F00;
    s.lr_bank[0] = 0x0800AAAA;
    poke32(kIwram + 0x100, 0x5555);
    poke32(kIwram + 0x104, 0x08000123);
    // With pc in the list, ^ means an exception return: r0 and sp belong to the IRQ-mode transfer,
    // and afterwards the status word comes back from the SPSR.
    EXPECT_EQ(arm(0xe8fd8001), kStepExceptionReturn);  // ldmia sp!, {r0, pc}^
    EXPECT_EQ(cycles, 2u + 2u + 2u);
    EXPECT_EQ(s.R[0], 0x5555u);
    // Alignment follows the restored state: Thumb clears only bit 0, so 0x123 becomes 0x122, where
    // ARM state would give 0x120.
    EXPECT_EQ(s.R[15], 0x08000122u);
    EXPECT_EQ(s.cpsr.mode(), kModeSystem);
    EXPECT_TRUE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 1);
    EXPECT_TRUE(s.cpsr.n());
    // The write-back went to the IRQ stack pointer, not the one of the mode returned to.
    EXPECT_EQ(s.sp_bank[2], kIwram + 0x108);
    // Live sp and lr now come from slot 0, the bank of the mode returned to.
    EXPECT_EQ(s.R[13], 0x03007F00u);
    EXPECT_EQ(s.R[14], 0x0800AAAAu);
}

// ---------------------------------------------------------------------------------------------
// Swaps and multiplies

TEST_F(InterpreterTest, swap_word_and_byte) {
    poke32(kIwram, 0x11223344);
    s.R[1] = 0xAABBCCDD;
    // Misaligned: the word is loaded rotated right by 8, as for ldr, but the store goes to the
    // aligned address without rotation.
    s.R[2] = kIwram + 1;
    arm(0xe1020091);  // swp r0, r1, [r2]
    EXPECT_EQ(s.R[0], 0x44112233u);
    EXPECT_EQ(bus.read32(kIwram), 0xAABBCCDDu);
    // Byte 1 of 0xAABBCCDD is 0xCC. It is replaced by the low byte of r1, 0xDD, and its neighbours
    // stay.
    arm(0xe1420091);  // swpb r0, r1, [r2]
    EXPECT_EQ(s.R[0], 0xCCu);
    EXPECT_EQ(bus.read32(kIwram), 0xAABBDDDDu);
    // The base register is also the value to store, so memory ends up holding its own address.
    s.R[2] = kIwram;
    s.R[0] = 0x99;
    arm(0xe1020092);  // swp r0, r2, [r2]: source read before destination written
    EXPECT_EQ(s.R[0], 0xAABBDDDDu);
    EXPECT_EQ(bus.read32(kIwram), kIwram);
}

TEST_F(InterpreterTest, multiplies_results_flags_and_cycles) {
    struct Case {
        const char* name;
        uint32_t word;  // rd/lo r0, hi r1, rm r1|r2, rs r2|r3, rn r3
        uint32_t r0, r1, r2, r3;
        uint32_t out0, out1;
        uint32_t cycles;
    };
    // Cost is 1 plus one cycle for each significant byte of the multiplier, plus 1 for
    // accumulating and 1 for a long result. For mla, 0x100 takes two bytes: 1 + 2 + 1 = 4. Leading
    // ones count as insignificant except in the unsigned long forms, so 0xFFFFFFFF costs one byte
    // in smull (3 in total) but four in umull (6 in total).
    const Case cases[] = {
        {"mul small", 0xe0000291, 0, 3, 5, 0, 15, 3, 2},
        {"mul negative multiplier", 0xe0000291, 0, 3, 0xFFFFFFFF, 0, 0xFFFFFFFD, 3, 2},
        {"mul large", 0xe0000291, 0, 3, 0x12345678, 0, 0x369D0368, 3, 5},
        {"mla", 0xe0203291, 0, 3, 0x100, 7, 0x307, 3, 4},
        {"umull", 0xe0810392, 0, 0, 0xFFFFFFFF, 2, 0xFFFFFFFE, 1, 3},
        {"umull large unsigned", 0xe0810392, 0, 0, 2, 0xFFFFFFFF, 0xFFFFFFFE, 1, 6},
        {"umlal", 0xe0a10392, 1, 1, 0x10000, 0x10000, 1, 2, 6},
        {"smull", 0xe0c10392, 0, 0, 0xFFFFFFFF, 2, 0xFFFFFFFE, 0xFFFFFFFF, 3},
        {"smull negative multiplier", 0xe0c10392, 0, 0, 2, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 3},
        {"smlal", 0xe0e10392, 4, 0, 0xFFFFFFFF, 2, 2, 0, 4},
    };
    for (const Case& c : cases) {
        s.R[15] = kRom;
        s.R[0] = c.r0;
        s.R[1] = c.r1;
        s.R[2] = c.r2;
        s.R[3] = c.r3;
        arm(c.word);
        EXPECT_EQ(s.R[0], c.out0) << c.name;
        EXPECT_EQ(s.R[1], c.out1) << c.name;
        EXPECT_EQ(cycles, c.cycles) << c.name;
    }
    s.R[1] = 0;
    s.R[2] = 5;
    // C and V start set and must survive, since this interpreter changes only N and Z on a
    // multiply. N starts set to show that it gets cleared.
    set_flags(true, false, true, true);
    arm(0xe0100291);  // muls r0, r1, r2
    EXPECT_TRUE(s.cpsr.z());
    EXPECT_FALSE(s.cpsr.n());
    EXPECT_TRUE(s.cpsr.c());
    EXPECT_TRUE(s.cpsr.v());
    // The low word is 0 and the high word 1, so a Z flag taken from the low word alone would come
    // out wrong.
    s.R[2] = 0x80000000;
    s.R[3] = 2;
    arm(0xe0910392);  // umulls r0, r1, r2, r3: 64-bit result 1 << 32
    EXPECT_EQ(s.R[0], 0u);
    EXPECT_EQ(s.R[1], 1u);
    EXPECT_FALSE(s.cpsr.z());
    EXPECT_FALSE(s.cpsr.n());
}

TEST_F(InterpreterTest, thumb_mul_cycles_follow_rd) {
    s.cpsr.set_t(true);
    s.thumb = 1;
    // This operand has four significant bytes and r3 only one, so the total of 5 shows that the
    // cost follows Rd. Counting r3 would give 2.
    s.R[2] = 0x12345678;  // Rd, the multiplicand in the record
    s.R[3] = 2;
    thumb(0x435a);  // muls r2, r3
    EXPECT_EQ(s.R[2], 0x2468ACF0u);
    EXPECT_EQ(cycles, 1u + 4u);
}

// ---------------------------------------------------------------------------------------------
// Status transfers

TEST_F(InterpreterTest, msr_control_field_switches_mode_and_banks) {
    s.R[13] = 0x03007F00;
    s.R[14] = 0x0800BEEF;
    // Distinct values in the IRQ slots show that the switch loads them, after saving the live
    // System registers to slot 0.
    s.sp_bank[2] = 0x03007FA0;
    s.lr_bank[2] = 0x12121212;
    // Mode bits 0x12 select IRQ, with the I, F and T bits clear.
    s.R[0] = 0x12;
    arm(0xe121f000);  // msr cpsr_c, r0
    EXPECT_EQ(s.cpsr.mode(), kModeIrq);
    EXPECT_EQ(s.R[13], 0x03007FA0u);
    EXPECT_EQ(s.R[14], 0x12121212u);
    EXPECT_EQ(s.sp_bank[0], 0x03007F00u);
    EXPECT_EQ(s.lr_bank[0], 0x0800BEEFu);
    EXPECT_EQ(s.cpsr.word(), 0x12u);
}

TEST_F(InterpreterTest, msr_in_user_mode_changes_only_flags) {
    set_mode(kModeUser);
    // Every flag and control bit is set, but User mode may alter the flags alone: the mode stays
    // 0x10 and T stays clear.
    s.R[0] = 0xF00000FF;
    arm(0xe12ff000);  // msr cpsr_fsxc, r0
    EXPECT_EQ(s.cpsr.word(), 0xF0000010u);
    EXPECT_FALSE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 0);
}

TEST_F(InterpreterTest, msr_to_spsr) {
    s.R[0] = 0xF00000D3;
    arm(0xe16ff000);  // msr spsr_fsxc, r0 in System mode: no SPSR, ignored
    // System mode maps to slot 0, which must not be written as if it were an SPSR.
    EXPECT_EQ(s.spsr_bank[0], 0u);
    set_mode(kModeSupervisor);
    s.spsr_bank[3] = 0x1F;
    // Only the flags field is selected, so 0x1F in the low byte is kept and the top byte becomes
    // 0xF0.
    arm(0xe168f000);  // msr spsr_f, r0
    EXPECT_EQ(s.spsr_bank[3], 0xF000001Fu);
    arm(0xe14f0000);  // mrs r0, spsr
    EXPECT_EQ(s.R[0], 0xF000001Fu);
    arm(0xe10f0000);  // mrs r0, cpsr
    EXPECT_EQ(s.R[0], 0x13u);
}

TEST_F(InterpreterTest, modes_that_name_no_mode_have_no_spsr_of_their_own) {
    // Such a mode value shares bank 0 with User and System: MSR to its SPSR is ignored, MRS reads the
    // bank-0 slot, and an S-form write of R15 returns from the exception through that slot.
    for (uint8_t mode : {uint8_t{0x00}, uint8_t{0x14}, uint8_t{0x1A}}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int{mode});
        set_mode(mode);
        s.R[15] = kRom;
        // Z and C set with System mode: easy to tell from the value the ignored MSR tries to
        // write.
        s.spsr_bank[0] = 0x6000001F;
        s.R[0] = 0xF00000D3;
        EXPECT_EQ(arm(0xe16ff000), kStepNext);  // msr spsr_fsxc, r0
        EXPECT_EQ(s.spsr_bank[0], 0x6000001Fu);
        arm(0xe14f1000);  // mrs r1, spsr
        EXPECT_EQ(s.R[1], 0x6000001Fu);
        // Set on each pass for the return below. R14 needs no bank change there, as both the
        // unknown mode and System use slot 0.
        s.R[14] = kRom + 0x40;
        EXPECT_EQ(arm(0xe1b0f00e), kStepExceptionReturn);  // movs pc, lr
        EXPECT_EQ(s.cpsr.word(), 0x6000001Fu);
        EXPECT_EQ(s.R[15], kRom + 0x40);
    }
}

TEST_F(InterpreterTest, msr_can_switch_to_thumb_and_fiq) {
    // r8 to r12 have a second set for FIQ only. The two sets hold different values, so the
    // exchange is visible in both directions.
    for (int r = 8; r <= 12; ++r) s.R[r] = 0x100 + r;
    for (int i = 0; i < 5; ++i) s.r8_r12_fiq[i] = 0xF00 + i;
    s.R[0] = 0x11;
    arm(0xe121f000);  // msr cpsr_c, r0: to FIQ
    EXPECT_EQ(s.cpsr.mode(), kModeFiq);
    EXPECT_EQ(s.R[8], 0xF00u);
    EXPECT_EQ(s.R[12], 0xF04u);
    EXPECT_EQ(s.r8_r12_usr[0], 0x108u);
    // System mode (0x1F) plus the T bit (0x20).
    s.R[0] = 0x3F;
    arm(0xe121f000);  // back to System, Thumb bit set
    EXPECT_EQ(s.R[8], 0x108u);
    EXPECT_TRUE(s.cpsr.t());
    // The separate `thumb` field has to follow the T bit, because fetching chooses the decoder by
    // it.
    EXPECT_EQ(s.thumb, 1);
}

// ---------------------------------------------------------------------------------------------
// Branches and exception returns through data processing

TEST_F(InterpreterTest, bx_to_thumb_and_back) {
    // Bit 0 selects Thumb state and is then cleared from the address.
    s.R[0] = 0x08000101;
    EXPECT_EQ(arm(0xe12fff10), kStepBranch);
    EXPECT_EQ(s.R[15], 0x08000100u);
    EXPECT_TRUE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 1);
    s.R[1] = 0x08000200;
    EXPECT_EQ(thumb(0x4708), kStepBranch);  // bx r1
    EXPECT_EQ(s.R[15], 0x08000200u);
    EXPECT_FALSE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 0);
    // The CPU is already in ARM state, yet pc reads as address + 4, since the record was decoded
    // as Thumb. Bit 0 of that value is clear, so ARM state stays.
    EXPECT_EQ(thumb(0x4778), kStepBranch);  // bx pc read as addr + 4, ARM state
    EXPECT_EQ(s.R[15], 0x08000204u);
}

TEST_F(InterpreterTest, thumb_long_branch_with_link) {
    s.cpsr.set_t(true);
    s.thumb = 1;
    s.R[15] = 0x08000100;
    // The first half puts PC plus the upper offset in r14: 0x08000100 + 4 + 0.
    EXPECT_EQ(thumb(0xf000), kStepNext);  // bl.hi +0
    EXPECT_EQ(s.R[14], 0x08000104u);
    EXPECT_EQ(s.R[15], 0x08000102u);
    EXPECT_EQ(thumb(0xf802), kStepBranch);  // bl.lo +4
    EXPECT_EQ(s.R[15], 0x08000108u);
    // The second half replaces r14 with the return address 0x08000104, with bit 0 set to mark
    // Thumb.
    EXPECT_EQ(s.R[14], 0x08000105u);
    // A negative upper offset: 0x08000004 - 0x1000 = 0x07FFF004, then the second half adds 0x7FE *
    // 2 = 0xFFC.
    s.R[15] = 0x08000000;
    thumb(0xf7ff);
    thumb(0xfffe);
    EXPECT_EQ(s.R[15], 0x07FFF004u + 0xFFC);
}

TEST_F(InterpreterTest, arm_bl_links_next_instruction) {
    s.R[15] = 0x08000010;
    // The offset is -2 words, which cancels the + 8 of PC, so the instruction branches to itself.
    EXPECT_EQ(arm(0xebfffffe), kStepBranch);
    EXPECT_EQ(s.R[14], 0x08000014u);
    EXPECT_EQ(s.R[15], 0x08000010u);
}

TEST_F(InterpreterTest, movs_pc_lr_returns_from_exception_in_privileged_mode) {
    set_mode(kModeIrq);
    s.spsr_bank[2] = 0x6000001F;
    s.R[14] = 0x08000040;
    EXPECT_EQ(arm(0xe1b0f00e), kStepExceptionReturn);
    EXPECT_EQ(cycles, 3u);
    EXPECT_EQ(s.R[15], 0x08000040u);
    EXPECT_EQ(s.cpsr.word(), 0x6000001Fu);
    // The return leaves r14 of IRQ mode in its bank slot, while the live r14 now belongs to
    // System.
    EXPECT_EQ(s.lr_bank[2], 0x08000040u);
}

TEST_F(InterpreterTest, movs_pc_lr_in_user_mode_sets_flags_and_branches) {
    set_mode(kModeUser);
    // N and Z start opposite to what the move must produce, while C and V start set and must stay.
    set_flags(false, true, true, true);
    s.R[14] = 0x80000042;
    EXPECT_EQ(arm(0xe1b0f00e), kStepBranch);
    // There is no SPSR to return through in User mode, so this is a plain branch, aligned for ARM
    // from 0x42 to 0x40.
    EXPECT_EQ(s.R[15], 0x80000040u);
    EXPECT_TRUE(s.cpsr.n());
    EXPECT_FALSE(s.cpsr.z());
    EXPECT_TRUE(s.cpsr.c());
    EXPECT_TRUE(s.cpsr.v());
    EXPECT_EQ(s.cpsr.mode(), kModeUser);
}

TEST_F(InterpreterTest, compare_with_pc_destination_restores_psr_when_privileged) {
    set_mode(kModeSupervisor);
    s.spsr_bank[3] = 0x1F;
    s.R[0] = 0;
    // The compare result is dropped and the status word comes from the SPSR, but R15 just moves to
    // the next instruction.
    EXPECT_EQ(arm(0xe13ff000), kStepNext);  // teqs pc, r0 with rd 15
    EXPECT_EQ(s.cpsr.word(), 0x1Fu);
    EXPECT_EQ(s.R[15], kRom + 4);
    EXPECT_EQ(cycles, 1u);
    // In System mode only the flags change.
    s.R[0] = kRom + 4 + 8;  // equals the pc operand
    EXPECT_EQ(arm(0xe13ff000), kStepNext);
    EXPECT_TRUE(s.cpsr.z());
    EXPECT_EQ(s.cpsr.mode(), kModeSystem);
}

TEST_F(InterpreterTest, thumb_cmp_with_pc_only_sets_flags_when_privileged) {
    // The hi-register CMP PC, Rs decodes with Rd = 15, yet Thumb has no TEQP-style form.
    set_mode(kModeIrq);
    s.spsr_bank[2] = 0x1F;
    s.cpsr.set_t(true);
    s.thumb = 1;
    s.R[15] = kRom + 2;
    s.R[8] = kRom + 2 + 4;                // equals the pc operand
    EXPECT_EQ(thumb(0x45c7), kStepNext);  // cmp pc, r8
    // The test depends on the decoder giving Rd = 15, so that is confirmed before the flags are
    // judged.
    ASSERT_EQ(last.rd, 15);
    EXPECT_TRUE(s.cpsr.z());
    EXPECT_TRUE(s.cpsr.c());
    EXPECT_EQ(s.cpsr.mode(), kModeIrq);
    EXPECT_TRUE(s.cpsr.t());
    EXPECT_EQ(s.R[15], kRom + 4);
    EXPECT_EQ(cycles, 1u);
}

TEST_F(InterpreterTest, data_processing_into_pc_aligns_by_state) {
    // Both low bits are set: ARM clears the two and gives 0x100, Thumb clears only bit 0 and gives
    // 0x102. Unlike BX, bit 0 does not choose the state.
    s.R[1] = 0x08000103;
    EXPECT_EQ(arm(0xe1a0f001), kStepBranch);  // mov pc, r1
    EXPECT_EQ(s.R[15], 0x08000100u);
    s.cpsr.set_t(true);
    s.thumb = 1;
    EXPECT_EQ(thumb(0x468f), kStepBranch);  // mov pc, r1
    EXPECT_EQ(s.R[15], 0x08000102u);
    EXPECT_TRUE(s.cpsr.t());
}

// ---------------------------------------------------------------------------------------------
// Register file and exceptions

TEST(CpuState, packed_status_word_round_trip) {
    CPSR cpsr;
    // The packed form has bits that are not part of the status word. set_word must leave them
    // alone and word() must not show them.
    cpsr.bits = 0xE080;  // unused bits set
    cpsr.set_word(0xF00000FF);
    EXPECT_EQ(cpsr.word(), 0xF00000FFu);
    EXPECT_EQ(cpsr.bits & 0xE080, 0xE080);
    EXPECT_EQ(cpsr.mode(), 0x1F);
    cpsr.set_word(0x0FFFFF00);  // bits 8-27 are dropped
    EXPECT_EQ(cpsr.word(), 0u);
    // These slot numbers are written as literals for sp_bank, lr_bank and spsr_bank throughout the
    // tests. A value that names no mode falls back to slot 0.
    EXPECT_EQ(bank_index(kModeFiq), 1);
    EXPECT_EQ(bank_index(kModeIrq), 2);
    EXPECT_EQ(bank_index(kModeSupervisor), 3);
    EXPECT_EQ(bank_index(kModeAbort), 4);
    EXPECT_EQ(bank_index(kModeUndefined), 5);
    EXPECT_EQ(bank_index(kModeUser), 0);
    EXPECT_EQ(bank_index(kModeSystem), 0);
    EXPECT_EQ(bank_index(0x14), 0);
    EXPECT_EQ(bank_index(0x00), 0);
}

TEST(CpuState, exception_return_in_user_mode_only_sets_pc) {
    CPUState s;
    s.cpsr.set_mode(kModeUser);
    // A plausible status word is planted in slot 0; the mode must stay User, which shows that it
    // was not taken.
    s.spsr_bank[0] = 0x1F;
    exception_return(s, 0x08000003);
    EXPECT_EQ(s.R[15], 0x08000003u);
    EXPECT_EQ(s.cpsr.mode(), kModeUser);
}

TEST(CpuState, exception_return_from_irq_to_thumb_system) {
    CPUState s;
    s.cpsr.set_mode(kModeIrq);
    s.spsr_bank[2] = 0x3F;
    s.R[13] = 0x03007FA0;
    s.R[14] = 0x08000104;
    s.sp_bank[0] = 0x03007F00;
    s.lr_bank[0] = 0x08001000;
    // The address goes into R15 as given, so any alignment for the new state is up to the caller.
    exception_return(s, 0x08000101);
    EXPECT_EQ(s.R[15], 0x08000101u);  // not aligned
    EXPECT_EQ(s.cpsr.mode(), kModeSystem);
    EXPECT_TRUE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 1);
    EXPECT_EQ(s.R[13], 0x03007F00u);
    EXPECT_EQ(s.R[14], 0x08001000u);
    EXPECT_EQ(s.sp_bank[2], 0x03007FA0u);
    EXPECT_EQ(s.lr_bank[2], 0x08000104u);
}

TEST(CpuState, exception_return_switches_r8_r12_between_fiq_and_user) {
    CPUState s;
    s.cpsr.set_mode(kModeFiq);
    s.spsr_bank[1] = 0x10;
    for (int r = 8; r <= 12; ++r) s.R[r] = 0xF0 + r;
    for (int i = 0; i < 5; ++i) s.r8_r12_usr[i] = 0x10 + i;
    // Restores status and banks without touching R15, which is why it is still 0 below.
    restore_cpsr_from_spsr(s);
    EXPECT_EQ(s.cpsr.mode(), kModeUser);
    EXPECT_EQ(s.r8_r12_fiq[0], 0xF8u);
    EXPECT_EQ(s.r8_r12_fiq[4], 0xFCu);
    EXPECT_EQ(s.R[8], 0x10u);
    EXPECT_EQ(s.R[12], 0x14u);
    EXPECT_EQ(s.R[15], 0u);

    // IRQ and User share r8 to r12, so the live values stay, and the User slots are expected to
    // match them.
    CPUState t;
    t.cpsr.set_mode(kModeIrq);
    t.spsr_bank[2] = 0x10;
    for (int r = 8; r <= 12; ++r) t.R[r] = 0x20 + r;
    restore_cpsr_from_spsr(t);
    EXPECT_EQ(t.R[8], 0x28u);
    EXPECT_EQ(t.r8_r12_usr[0], 0x28u);
}

TEST(CpuState, exception_return_to_same_mode_keeps_sp_and_lr) {
    CPUState s;
    s.cpsr.set_mode(kModeSupervisor);
    s.spsr_bank[3] = 0x13;
    s.R[13] = 0x1234;
    s.R[14] = 0x5678;
    // The live registers must be saved before the bank is loaded again, or the old slot contents
    // would replace them.
    exception_return(s, 0);
    EXPECT_EQ(s.R[13], 0x1234u);
    EXPECT_EQ(s.R[14], 0x5678u);
}

TEST(CpuState, exception_return_to_an_unknown_mode_uses_bank_zero) {
    CPUState s;
    s.cpsr.set_mode(kModeSupervisor);
    s.spsr_bank[3] = 0x14;  // no such mode
    s.sp_bank[0] = 0x0300AAAA;
    s.lr_bank[0] = 0x0800BBBB;
    exception_return(s, 0x08000000);
    // The mode bits are kept as they were in the SPSR, even though the registers come from slot 0.
    EXPECT_EQ(s.cpsr.mode(), 0x14);
    EXPECT_EQ(s.R[13], 0x0300AAAAu);
    EXPECT_EQ(s.R[14], 0x0800BBBBu);
}

TEST(Interpreter, enter_irq_from_user_mode) {
    CPUState s;
    s.cpsr.set_mode(kModeUser);
    s.cpsr.set_c(true);
    s.cpsr.set_f(true);
    s.R[13] = 0x03007F00;
    s.R[14] = 0x08000999;
    s.sp_bank[2] = 0x03007FA0;
    // r14 becomes the given address + 4, so a handler returns with subs pc, lr, #4.
    Interpreter::enter_irq(s, 0x08000100);
    EXPECT_EQ(s.R[14], 0x08000104u);
    EXPECT_EQ(s.R[15], 0x18u);
    EXPECT_EQ(s.R[13], 0x03007FA0u);
    EXPECT_EQ(s.cpsr.mode(), kModeIrq);
    EXPECT_TRUE(s.cpsr.i());
    EXPECT_TRUE(s.cpsr.c());
    EXPECT_TRUE(s.cpsr.f());
    EXPECT_EQ(s.sp_bank[0], 0x03007F00u);
    EXPECT_EQ(s.lr_bank[0], 0x08000999u);
    EXPECT_EQ(s.spsr_bank[2], 0x20000050u);
}

TEST(Interpreter, enter_irq_from_fiq_restores_shared_r8_r12) {
    CPUState s;
    s.cpsr.set_mode(kModeFiq);
    for (int r = 8; r <= 12; ++r) s.R[r] = 0xF0 + r;
    for (int i = 0; i < 5; ++i) s.r8_r12_usr[i] = 0x10 + i;
    // Leaving FIQ must save its r8 to r12 and bring back the shared set, since IRQ has no such
    // registers of its own.
    Interpreter::enter_irq(s, 0x08000000);
    EXPECT_EQ(s.R[8], 0x10u);
    EXPECT_EQ(s.R[12], 0x14u);
    EXPECT_EQ(s.r8_r12_fiq[0], 0xF8u);
    // Returning to FIQ brings its registers back.
    exception_return(s, 0x08000000);
    EXPECT_EQ(s.cpsr.mode(), kModeFiq);
    EXPECT_EQ(s.R[8], 0xF8u);
}

TEST(Interpreter, enter_swi_from_thumb) {
    CPUState s;
    s.cpsr.set_mode(kModeSystem);
    s.cpsr.set_t(true);
    s.thumb = 1;
    s.sp_bank[3] = 0x03007FE0;
    Interpreter::enter_swi(s, 0x08000102, true);
    // Unlike IRQ entry, the given address is stored without adding 4.
    EXPECT_EQ(s.R[14], 0x08000102u);
    EXPECT_EQ(s.R[15], 0x08u);
    EXPECT_EQ(s.R[13], 0x03007FE0u);
    EXPECT_EQ(s.cpsr.mode(), kModeSupervisor);
    EXPECT_FALSE(s.cpsr.t());
    EXPECT_EQ(s.thumb, 0);
    EXPECT_TRUE(s.cpsr.i());
    // System mode (0x1F) with T (0x20): the saved word remembers Thumb although the handler starts
    // in ARM state.
    EXPECT_EQ(s.spsr_bank[3], 0x3Fu);
}

}  // namespace
}  // namespace armv4t
