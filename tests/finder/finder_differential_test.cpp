// Whole-program differential run: the finder_diff image is discovered and emitted at build time
// (finder_diff_gen), compiled with -O2, and run against the stub runtime; the interpreter runs the
// same image from the same state. Registers, flags and the ordered memory writes must agree.
#include <gtest/gtest.h>

#include <cstdio>

#include "armv4t/arm_decoder.h"
#include "armv4t/cpu_state.h"
#include "armv4t/interpreter.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "tests/codegen/stub_runtime.h"
#include "tests/finder/finder_diff_rows.h"
#include "tests/finder/finder_fixture.h"

namespace corvex {
namespace {

namespace stub = armv4t::stub;

constexpr uint32_t kEntry = 0x08000000;
constexpr uint32_t kExit = 0x08000F00;  // the caller's return address: no code, no row
constexpr uint32_t kOut = 0x02000100;   // where the program stores its results
// Both runs share this limit, so a program that never returns ends the loop and not the test
// process.
constexpr uint64_t kBudget = 200000;    // instructions a run may start

// Returns true to keep running. The mode argument is ignored because the exit address alone
// decides.
bool until_exit(uint32_t pc, bool) {
    return pc != kExit;
}

// Fields not set here are zero, so the condition flags start clear. The link register holds kExit,
// which makes the program's final return land on the address that stops both runs.
ArmCpuState initial_state(uint32_t x) {
    ArmCpuState st{};
    st.cpsr = armv4t::kModeSystem;
    st.R[0] = x;
    st.R[1] = kOut;
    st.R[13] = 0x03007F00;
    st.R[14] = kExit;
    st.R[15] = kEntry;
    return st;
}

// One type holds the result of either run, so the test can compare them field by field.
struct Outcome {
    uint32_t regs[17] = {};  // R0-R15, then the CPSR flags and mode
    std::vector<stub::MemWrite> writes;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
};

// The stub runtime and g_cpu are global, so each run resets the stub, registers all rows again and
// reloads the CPU state before starting. The stub is given the address of the local memory, which
// therefore has to stay alive until the run is over and its writes are copied out.
Outcome run_translated(const std::vector<uint8_t>& rom, uint32_t x) {
    stub::StubMemory memory;
    memory.load(kEntry, rom.data(), uint32_t(rom.size()));
    stub::reset(&memory);
    for (unsigned i = 0; i < kFinderDiffRowCount; ++i) {
        const FinderDiffRow& row = kFinderDiffRows[i];
        stub::add_function({row.address, row.thumb != 0, row.interior != 0, row.fn});
    }
    stub::set_yield_budget(kBudget);
    g_cpu = initial_state(x);
    g_runtime_insn_trace = 1;  // counts the instructions started
    stub::run(until_exit);
    g_runtime_insn_trace = 0;
    Outcome out;
    for (int r = 0; r < 16; ++r) out.regs[r] = g_cpu.R[r];
    // Keeps N, Z, C and V in bits 28 to 31 and the control byte with mode and Thumb bit. Bits 8 to
    // 27 are left out of the comparison, and the interpreter's result is masked the same way.
    out.regs[16] = g_cpu.cpsr & 0xF00000FFu;
    out.writes = memory.writes();
    out.instructions = stub::fingerprints();
    out.cycles = stub::cycles();
    return out;
}

// Starts from the same registers and CPSR as the translated run, with its own fresh memory. The
// note is written only when a step cannot be carried on; running out of budget leaves it empty and
// shows up as a final R15 other than kExit.
Outcome run_interpreted(const std::vector<uint8_t>& rom, uint32_t x, std::string* note) {
    stub::StubMemory memory;
    memory.load(kEntry, rom.data(), uint32_t(rom.size()));
    const ArmCpuState start = initial_state(x);
    armv4t::CPUState st;
    for (int r = 0; r < 16; ++r) st.R[r] = start.R[r];
    st.cpsr.set_word(start.cpsr);
    st.thumb = 0;
    Outcome out;
    while (st.R[15] != kExit && out.instructions < kBudget) {
        const uint32_t pc = st.R[15];
        // The T flag is read again for every instruction because the previous one may have
        // switched modes. Thumb fetches 16 bits and ARM 32.
        const armv4t::Instr in = st.cpsr.t() ? armv4t::ThumbDecoder::decode(memory.read16(pc), pc)
                                             : armv4t::ArmDecoder::decode(memory.read32(pc), pc);
        // Counted before the step, so an instruction that stops the run is included, in line with
        // counting instructions started.
        ++out.instructions;
        uint32_t cycles = 0;
        uint8_t code = armv4t::Interpreter::step(st, memory, in, &cycles);
        out.cycles += cycles;
        if (code == armv4t::kStepSwi || code == armv4t::kStepUndefined ||
            code == armv4t::kStepUnimplemented) {
            *note = "interpreter stopped at " + armv4t::format_ir(in);
            break;
        }
    }
    for (int r = 0; r < 16; ++r) out.regs[r] = st.R[r];
    out.regs[16] = st.cpsr.word() & 0xF00000FFu;
    out.writes = memory.writes();
    return out;
}

TEST(FinderDifferential, translated_program_matches_the_interpreter) {
    std::vector<uint8_t> rom = test::load_image(KWY_TESTROM_FINDER_DIFF);
    ASSERT_FALSE(rom.empty());
    ASSERT_GT(kFinderDiffRowCount, 0u);
    // Besides small and medium values, the inputs cover -7 (0xFFFFFFF9) and the largest signed
    // value, where signed and unsigned handling differ.
    for (uint32_t x : {0u, 1u, 7u, 27u, 97u, 1000u, 0xFFFFFFF9u, 0x7FFFFFFFu}) {
        std::string note;
        Outcome interpreted = run_interpreted(rom, x, &note);
        Outcome translated = run_translated(rom, x);
        ASSERT_TRUE(note.empty()) << note;
        ASSERT_EQ(interpreted.regs[15], kExit) << "x=" << x << ": the interpreter did not return";
        std::string report;
        char line[96];
        // The full table is built before any comparison, so a single differing register is
        // reported together with all the others. Index 16 is the masked CPSR, and "<<" marks the
        // rows that differ.
        for (int r = 0; r < 17; ++r) {
            std::snprintf(line, sizeof line, "%-5s 0x%08X  0x%08X%s\n",
                          r == 16 ? "cpsr" : ("R" + std::to_string(r)).c_str(), translated.regs[r],
                          interpreted.regs[r], translated.regs[r] != interpreted.regs[r] ? "  <<" : "");
            report += line;
        }
        for (int r = 0; r < 17; ++r) {
            EXPECT_EQ(translated.regs[r], interpreted.regs[r])
                << "x=" << x << "\nregister translated interpreted\n"
                << report;
        }
        EXPECT_EQ(translated.writes, interpreted.writes) << "x=" << x;
        EXPECT_EQ(translated.instructions, interpreted.instructions) << "x=" << x;
        EXPECT_EQ(translated.cycles, interpreted.cycles) << "x=" << x;
        // Two runs that stored nothing would also compare equal, so a minimum number of writes
        // shows that the program did its work.
        EXPECT_GE(translated.writes.size(), 11u) << "x=" << x;
    }
}

}  // namespace
}  // namespace corvex
