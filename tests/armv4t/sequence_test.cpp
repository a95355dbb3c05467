// The random sequence generator: sequences are valid, stay in their sandbox, and run the same way
// twice from the same state.

#include <gtest/gtest.h>

#include <set>

#include "armv4t/listing.h"
#include "tests/armv4t/sequence_generator.h"

namespace armv4t::testing {
namespace {

// A fixed first seed makes every run check the same sequences, so a failure can be repeated from
// the seed that describe prints.
constexpr uint64_t kFirstSeed = 20261217;
constexpr int kSeeds = 300;

// An ASSERT in a helper like this returns from the helper, so the first bad seed ends the loop and
// only its listing is printed.
void check_sequences(bool thumb) {
    for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
        const Sequence seq = generate_sequence(seed, thumb, 48);
        for (const Instr& in : seq.instrs) {
            // Checked before running, so a bad encoding is reported as such and not as a strange
            // stop code later.
            ASSERT_FALSE(in.undefined) << describe(seq);
        }
        const SequenceRun first = run_sequence_in_interpreter(seq);
        ASSERT_EQ(first.stop_code, 0) << describe(seq);
        EXPECT_EQ(first.state.R[15], seq.end_address());
        // Fails if a status write has touched more than the flags.
        EXPECT_EQ(first.state.cpsr.mode(), kModeSystem);
        for (const MemWrite& w : first.writes) {
            // Both ends of each write are checked, so a word that starts inside the sandbox but
            // runs past its end also fails. Loads leave no entry in the log and are not covered
            // here.
            ASSERT_GE(w.address, seq.data_base) << describe(seq);
            ASSERT_LE(w.address + w.size, seq.data_base + seq.data_size) << describe(seq);
        }
        // Each run builds its own bus and copies the initial state, so nothing from the first run
        // can reach the second.
        const SequenceRun second = run_sequence_in_interpreter(seq);
        ASSERT_EQ(compare_states(first.state, second.state), "") << describe(seq);
        ASSERT_EQ(first.writes, second.writes) << describe(seq);
        ASSERT_EQ(first.cycles, second.cycles) << describe(seq);
    }
}

TEST(SequenceGenerator, arm_sequences_are_valid_and_deterministic) {
    check_sequences(false);
}

TEST(SequenceGenerator, thumb_sequences_are_valid_and_deterministic) {
    check_sequences(true);
}

// The generator reaches every operation it is meant to produce in each state.
void expect_operations(bool thumb, std::initializer_list<IrOp> wanted) {
    std::set<IrOp> seen;
    // Gathers operations over 100 seeds, since a single sequence of 48 items need not contain the
    // rarer ones. Nothing is executed here.
    for (uint64_t seed = kFirstSeed; seed < kFirstSeed + 100; ++seed) {
        for (const Instr& in : generate_sequence(seed, thumb, 48).instrs) seen.insert(in.op);
    }
    for (IrOp op : wanted) {
        // EXPECT rather than ASSERT, so one run lists all missing operations. An operation that
        // appears without being in the list is not reported.
        EXPECT_TRUE(seen.count(op)) << (thumb ? "Thumb " : "ARM ") << ir_op_name(op);
    }
}

TEST(SequenceGenerator, covers_every_generated_class) {
    expect_operations(
        false,
        {IrOp::And,   IrOp::Eor,   IrOp::Sub,   IrOp::Rsb,   IrOp::Add,  IrOp::Adc,  IrOp::Sbc,  IrOp::Rsc,
         IrOp::Tst,   IrOp::Teq,   IrOp::Cmp,   IrOp::Cmn,   IrOp::Orr,  IrOp::Mov,  IrOp::Bic,  IrOp::Mvn,
         IrOp::B,     IrOp::Bl,    IrOp::Ldr,   IrOp::Str,   IrOp::Ldrb, IrOp::Strb, IrOp::Ldrh, IrOp::Strh,
         IrOp::Ldrsb, IrOp::Ldrsh, IrOp::Ldm,   IrOp::Stm,   IrOp::Swp,  IrOp::Swpb, IrOp::Mul,  IrOp::Mla,
         IrOp::Umull, IrOp::Umlal, IrOp::Smull, IrOp::Smlal, IrOp::Mrs,  IrOp::Msr});
    // The Thumb list has no Rsc, Teq, swap, long multiply or status operation, and its BL shows up
    // as the two halves BlHi and BlLo.
    expect_operations(true,
                      {IrOp::And,  IrOp::Eor,  IrOp::Sub,  IrOp::Rsb,   IrOp::Add,   IrOp::Adc, IrOp::Sbc,
                       IrOp::Tst,  IrOp::Cmp,  IrOp::Cmn,  IrOp::Orr,   IrOp::Mov,   IrOp::Bic, IrOp::Mvn,
                       IrOp::Mul,  IrOp::B,    IrOp::BlHi, IrOp::BlLo,  IrOp::Ldr,   IrOp::Str, IrOp::Ldrb,
                       IrOp::Strb, IrOp::Ldrh, IrOp::Strh, IrOp::Ldrsb, IrOp::Ldrsh, IrOp::Ldm, IrOp::Stm});
}

TEST(SequenceGenerator, same_seed_same_sequence) {
    const Sequence a = generate_sequence(7, false, 32);
    const Sequence b = generate_sequence(7, false, 32);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.data, b.data);
    // The listing contains the start registers and flags, so this also covers the state that code
    // and data do not.
    EXPECT_EQ(describe(a), describe(b));
    // Guards against a generator that ignores its seed and would pass the checks above.
    EXPECT_NE(generate_sequence(8, false, 32).code, a.code);
}

TEST(SequenceGenerator, compare_states_marks_differences) {
    CPUState a;
    CPUState b;
    EXPECT_EQ(compare_states(a, b), "");
    b.R[3] = 1;
    const std::string text = compare_states(a, b);
    // The expected text depends on the column layout: the name is padded to 12 characters and
    // followed by one space. A change to the row format has to be made here too.
    EXPECT_NE(text.find("r3           00000000  00000001  <--"), std::string::npos) << text;
}

}  // namespace
}  // namespace armv4t::testing
