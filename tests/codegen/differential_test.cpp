// Differential test: random ARM and Thumb sequences, translated to C at build time and compiled with
// -O2, run against the stub runtime from the same state as the interpreter. Registers, flags, banks,
// the ordered memory writes and the cycle count must agree after every sequence.
//
// The sequences and their translation come from the build-time seed (kDiffSeed); a failure prints
// that seed, the sequence index, its state seed, its listing, both register files side by side and
// its translated C, which is everything needed to replay it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "armv4t/arm_decoder.h"
#include "armv4t/cpu_state.h"
#include "armv4t/interpreter.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "tests/armv4t/sequence_generator.h"
#include "tests/codegen/call_programs.h"
#include "tests/codegen/diff_function_text.h"
#include "tests/codegen/diff_sequences.h"
#include "tests/codegen/stub_runtime.h"

namespace armv4t {
namespace {

// Instructions a sequence may start before it is stopped: loops end, and the stub's call-return
// stack stays far from full.
constexpr uint64_t kBudget = 400;

// CPSR bits the interpreter keeps (N, Z, C, V, I, F, T, mode); the others do not survive its register
// file, so they are not compared.
constexpr uint32_t kPsrMask = 0xF00000FFu;

constexpr uint8_t kModes[] = {kModeUser, kModeFiq, kModeIrq, kModeSupervisor,
                              kModeAbort, kModeUndefined, kModeSystem};

struct Range {
    uint32_t start = 0;
    uint32_t end = 0;
    bool thumb = false;
};

// The code of the run in progress; execution stops when R15 leaves it.
std::vector<Range> g_ranges;

bool inside_code(uint32_t pc, bool thumb) {
    for (const Range& r : g_ranges) {
        if (thumb == r.thumb && pc >= r.start && pc < r.end && (pc & (thumb ? 1u : 3u)) == 0) {
            return true;
        }
    }
    return false;
}

// The translated functions of one run: one sequence, or the functions of one call program.
using Unit = std::vector<const DiffSequence*>;

uint32_t end_of(const DiffSequence& s) {
    return s.start + (s.thumb ? 2u : 4u) * s.count;
}

std::vector<uint32_t> words_of(const DiffSequence& s) {
    return std::vector<uint32_t>(kDiffWords + s.first_word, kDiffWords + s.first_word + s.count);
}

uint32_t random_register(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0: return static_cast<uint32_t>(rng() % 32);
        case 1: return 0x02000000u + static_cast<uint32_t>(rng() % 0x40000);
        case 2: return 0x03000000u + static_cast<uint32_t>(rng() % 0x8000);
        default: return static_cast<uint32_t>(rng());
    }
}

uint32_t random_psr(std::mt19937_64& rng, bool thumb) {
    uint32_t psr = static_cast<uint32_t>(rng()) & 0xF00000C0u;  // flags, I, F
    psr |= kModes[rng() % std::size(kModes)];
    return thumb ? psr | 0x20u : psr;
}

// The initial state of a DIFF_WILD sequence.
ArmCpuState wild_state(const DiffSequence& s) {
    std::mt19937_64 rng(s.state_seed);
    ArmCpuState st{};
    for (uint32_t& r : st.R) r = random_register(rng);
    for (int b = 0; b < 6; ++b) {
        st.sp_bank[b] = random_register(rng);
        st.lr_bank[b] = random_register(rng);
        // A TEQP-style compare restores CPSR from SPSR and translated code goes on in the instruction
        // set it was written for, so the saved T bit matches the sequence's.
        st.spsr_bank[b] = random_psr(rng, s.thumb != 0);
    }
    for (int i = 0; i < 5; ++i) {
        st.r8_r12_usr[i] = random_register(rng);
        st.r8_r12_fiq[i] = random_register(rng);
    }
    st.cpsr = random_psr(rng, s.thumb != 0);
    st.R[15] = s.start;
    return st;
}

ArmCpuState from_interpreter(const CPUState& s) {
    ArmCpuState a{};
    std::copy(std::begin(s.R), std::end(s.R), a.R);
    a.cpsr = s.cpsr.word();
    std::copy(std::begin(s.sp_bank), std::end(s.sp_bank), a.sp_bank);
    std::copy(std::begin(s.lr_bank), std::end(s.lr_bank), a.lr_bank);
    std::copy(std::begin(s.spsr_bank), std::end(s.spsr_bank), a.spsr_bank);
    std::copy(std::begin(s.r8_r12_usr), std::end(s.r8_r12_usr), a.r8_r12_usr);
    std::copy(std::begin(s.r8_r12_fiq), std::end(s.r8_r12_fiq), a.r8_r12_fiq);
    return a;
}

CPUState to_interpreter(const ArmCpuState& a) {
    CPUState s;
    std::copy(std::begin(a.R), std::end(a.R), s.R);
    s.cpsr.set_word(a.cpsr);
    s.thumb = s.cpsr.t() ? 1 : 0;
    std::copy(std::begin(a.sp_bank), std::end(a.sp_bank), s.sp_bank);
    std::copy(std::begin(a.lr_bank), std::end(a.lr_bank), s.lr_bank);
    std::copy(std::begin(a.spsr_bank), std::end(a.spsr_bank), s.spsr_bank);
    std::copy(std::begin(a.r8_r12_usr), std::end(a.r8_r12_usr), s.r8_r12_usr);
    std::copy(std::begin(a.r8_r12_fiq), std::end(a.r8_r12_fiq), s.r8_r12_fiq);
    return s;
}

// The register file as a list of named words, for comparison and for printing side by side. A word
// is `live` unless it is the saved copy of a register the current mode holds in R8-R14: such a copy
// is stale by definition, and the two sides may leave different stale values there.
struct NamedWord {
    std::string name;
    uint32_t value;
    bool live;
};

std::vector<NamedWord> words(const uint32_t* r, uint32_t cpsr, const uint32_t* sp, const uint32_t* lr,
                             const uint32_t* spsr, const uint32_t* usr, const uint32_t* fiq) {
    const uint8_t mode = cpsr & 0x1Fu;
    const int current_bank = bank_index(mode);
    const bool in_fiq = mode == kModeFiq;
    std::vector<NamedWord> out;
    for (int i = 0; i < 16; ++i) out.push_back({"R" + std::to_string(i), r[i], true});
    out.push_back({"cpsr", cpsr & kPsrMask, true});
    for (int b = 0; b < 6; ++b) {
        out.push_back({"sp_bank[" + std::to_string(b) + "]", sp[b], b != current_bank});
        out.push_back({"lr_bank[" + std::to_string(b) + "]", lr[b], b != current_bank});
        out.push_back({"spsr_bank[" + std::to_string(b) + "]", spsr[b] & kPsrMask, true});
    }
    for (int i = 0; i < 5; ++i) {
        out.push_back({"r8_r12_usr[" + std::to_string(i) + "]", usr[i], in_fiq});
        out.push_back({"r8_r12_fiq[" + std::to_string(i) + "]", fiq[i], !in_fiq});
    }
    return out;
}

bool same_registers(const std::vector<NamedWord>& a, const std::vector<NamedWord>& b) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].live && a[k].value != b[k].value) return false;
    }
    return true;
}

std::vector<NamedWord> words(const ArmCpuState& a) {
    return words(a.R, a.cpsr, a.sp_bank, a.lr_bank, a.spsr_bank, a.r8_r12_usr, a.r8_r12_fiq);
}

std::vector<NamedWord> words(const CPUState& s) {
    return words(s.R, s.cpsr.word(), s.sp_bank, s.lr_bank, s.spsr_bank, s.r8_r12_usr, s.r8_r12_fiq);
}

// Where a sequence starts: registers, and for a sandboxed sequence the sandbox and its generator
// record (for the failure report).
struct Start {
    ArmCpuState state{};
    uint32_t data_base = 0;
    std::vector<uint8_t> data;
    std::string description;
    std::string note;  // the generator did not give the encodings the build translated
};

Start start_of(const DiffSequence& s) {
    Start start;
    if (s.family == DIFF_PROGRAM) {
        start.state.cpsr = kModeSystem | (s.thumb ? 0x20u : 0u);
        start.state.R[13] = 0x03007F00;
        start.state.R[15] = s.start;
        start.description = "call program " + diff::call_programs()[s.items].name;
        return start;
    }
    if (s.family == DIFF_WILD) {
        start.state = wild_state(s);
        return start;
    }
    const testing::Sequence seq = testing::generate_sequence(s.state_seed, s.thumb != 0, s.items);
    start.state = from_interpreter(seq.initial);
    start.data_base = seq.data_base;
    start.data = seq.data;
    start.description = testing::describe(seq);
    if (diff::encodings_of(seq.code, s.thumb != 0) != words_of(s)) {
        start.note = "the sequence generator no longer gives the translated encodings";
    }
    return start;
}

// The C text the build translated for a table row.
std::string translated_text(const DiffSequence& s, size_t index) {
    const auto instrs = diff::decode_sequence(words_of(s), s.thumb != 0, s.start);
    if (s.family != DIFF_PROGRAM) {
        return diff::function_text("sequence_" + std::to_string(index), instrs, s.thumb != 0, s.start);
    }
    const diff::CallProgram& program = diff::call_programs()[s.items];
    const auto names = diff::name_map(program);
    const std::unordered_set<uint32_t> idle(program.idle_backedges.begin(), program.idle_backedges.end());
    return diff::function_text(diff::function_name_at(program, s.start, s.thumb != 0), instrs,
                               s.thumb != 0, s.start, &names, &idle);
}

struct Outcome {
    std::vector<NamedWord> registers;
    std::vector<stub::MemWrite> writes;
    uint64_t cycles = 0;
    uint64_t started = 0;
    std::string note;   // anything the run itself found wrong
    std::string steps;  // interpreter: address and result code of every step
};

class DifferentialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One random RAM image for every sequence; each run starts from it.
        pristine_ = new stub::StubMemory();
        std::mt19937_64 rng(0x5EED0F4A11u);
        std::vector<uint8_t> ram(stub::StubMemory::kEwramSize);
        for (uint8_t& b : ram) b = static_cast<uint8_t>(rng());
        pristine_->load(0x02000000, ram.data(), stub::StubMemory::kEwramSize);
        for (uint32_t i = 0; i < stub::StubMemory::kIwramSize; ++i) ram[i] = static_cast<uint8_t>(rng());
        pristine_->load(0x03000000, ram.data(), stub::StubMemory::kIwramSize);
        translated_mem_ = new stub::StubMemory(*pristine_);
        interpreted_mem_ = new stub::StubMemory(*pristine_);
    }

    static void TearDownTestSuite() {
        delete pristine_;
        delete translated_mem_;
        delete interpreted_mem_;
    }

    static void place_code(stub::StubMemory& mem, const DiffSequence& s, bool present) {
        const uint32_t size = (s.thumb ? 2u : 4u) * s.count;
        std::vector<uint8_t> bytes(size);
        if (present) {
            const std::vector<uint32_t> code = words_of(s);
            for (uint32_t i = 0; i < s.count; ++i) {
                const uint32_t w = code[i];
                const uint32_t width = s.thumb ? 2u : 4u;
                for (uint32_t k = 0; k < width; ++k) bytes[i * width + k] = static_cast<uint8_t>(w >> (8 * k));
            }
        }
        mem.load(s.start, bytes.data(), size);
    }

    static Outcome run_translated(const Unit& unit, const ArmCpuState& initial) {
        Outcome out;
        stub::StubMemory& mem = *translated_mem_;
        stub::reset(&mem);
        for (const DiffSequence* s : unit) {
            const uint32_t step = s->thumb ? 2u : 4u;
            for (uint32_t i = 0; i < s->count; ++i) {
                stub::add_function({s->start + i * step, s->thumb != 0, i != 0, s->fn});
            }
        }
        stub::set_yield_budget(kBudget);
        g_cpu = initial;
        g_runtime_trace_enabled = 1;
        g_runtime_insn_trace = 1;
        stub::run(inside_code);
        g_runtime_trace_enabled = 0;
        g_runtime_insn_trace = 0;

        out.registers = words(g_cpu);
        out.writes = mem.writes();
        out.cycles = stub::cycles();
        out.started = stub::fingerprints();

        // The store trace events are the writes, in order.
        std::vector<stub::MemWrite> traced;
        for (const stub::TraceEvent& e : stub::trace()) {
            if (e.kind == RUNTIME_TRACE_MEM_WRITE) traced.push_back({e.a, static_cast<uint8_t>(e.c), e.b});
        }
        if (traced != out.writes) out.note += "store trace events differ from the writes; ";
        return out;
    }

    static Outcome run_interpreted(const ArmCpuState& initial) {
        Outcome out;
        stub::StubMemory& mem = *interpreted_mem_;
        CPUState st = to_interpreter(initial);
        while (out.started < kBudget && inside_code(st.R[15], st.cpsr.t())) {
            const uint32_t pc = st.R[15];
            const Instr in = st.cpsr.t() ? ThumbDecoder::decode(mem.read16(pc), pc)
                                         : ArmDecoder::decode(mem.read32(pc), pc);
            ++out.started;
            uint32_t cycles = 0;
            const uint8_t code = Interpreter::step(st, mem, in, &cycles);
            out.cycles += cycles;
            char step_text[24];
            std::snprintf(step_text, sizeof step_text, " %08X:%u", pc, code);
            out.steps += step_text;
            if (code == kStepSwi) {
                // What the core does with the interpreter's SWI: enter the vector with the return
                // address of the next instruction.
                Interpreter::enter_swi(st, pc + (in.thumb ? 2u : 4u), false);
            } else if (code == kStepUndefined || code == kStepUnimplemented) {
                out.note += "interpreter stopped at " + format_ir(in) + "; ";
                break;
            }
        }
        out.registers = words(st);
        out.writes = mem.writes();
        return out;
    }

    static void load_data(stub::StubMemory& mem, const Start& start) {
        if (!start.data.empty()) {
            mem.load(start.data_base, start.data.data(), static_cast<uint32_t>(start.data.size()));
        }
    }

    static void restore_data(stub::StubMemory& mem, const Start& start) {
        mem.restore_range(*pristine_, start.data_base, static_cast<uint32_t>(start.data.size()));
    }

    static std::string report(size_t index, const Unit& unit, const Start& start,
                              const Outcome& t, const Outcome& i) {
        const ArmCpuState& initial = start.state;
        const DiffSequence& s = *unit.front();
        char line[256];
        std::string text;
        std::snprintf(line, sizeof line,
                      "build seed 0x%016" PRIX64 ", sequence %zu (%s at 0x%08X), state seed 0x%016" PRIX64
                      "\n",
                      kDiffSeed, index, s.thumb ? "Thumb" : "ARM", s.start, s.state_seed);
        text += line;
        if (!start.note.empty()) text += start.note + "\n";
        if (!start.description.empty()) text += "generator: " + start.description + "\n";
        if (!t.note.empty()) text += "translated: " + t.note + "\n";
        if (!i.note.empty()) text += "interpreter: " + i.note + "\n";
        for (const DiffSequence* f : unit) {
            for (const Instr& in : diff::decode_sequence(words_of(*f), f->thumb != 0, f->start)) {
                text += "  " + format_ir(in) + "\n";
            }
        }
        text += "register        initial     translated  interpreter\n";
        const auto before = words(initial);
        for (size_t k = 0; k < t.registers.size(); ++k) {
            std::snprintf(line, sizeof line, "%-15s 0x%08X  0x%08X  0x%08X%s\n",
                          t.registers[k].name.c_str(), before[k].value, t.registers[k].value,
                          i.registers[k].value,
                          !t.registers[k].live                          ? "  (stale copy)"
                          : t.registers[k].value != i.registers[k].value ? "  <<"
                                                                         : "");
            text += line;
        }
        std::snprintf(line, sizeof line, "cycles %" PRIu64 " / %" PRIu64 ", instructions %" PRIu64
                      " / %" PRIu64 "\n", t.cycles, i.cycles, t.started, i.started);
        text += line;
        text += "interpreter steps (address:result):" + i.steps + "\n";
        text += "writes (translated | interpreter):\n";
        for (size_t k = 0; k < std::max(t.writes.size(), i.writes.size()); ++k) {
            auto show = [&](const std::vector<stub::MemWrite>& w) {
                if (k >= w.size()) return std::string("-");
                char b[48];
                std::snprintf(b, sizeof b, "%u@0x%08X=0x%08X", w[k].size, w[k].address, w[k].value);
                return std::string(b);
            };
            text += "  " + show(t.writes) + " | " + show(i.writes) + "\n";
        }
        for (const DiffSequence* f : unit) {
            text += translated_text(*f, index + static_cast<size_t>(f - unit.front()));
        }
        return text;
    }

    // Runs `unit` both ways from `start` and compares; adds a failure with the full report.
    static bool run_and_compare(size_t index, const Unit& unit, const Start& start) {
        g_ranges.clear();
        for (const DiffSequence* f : unit) g_ranges.push_back({f->start, end_of(*f), f->thumb != 0});
        for (stub::StubMemory* mem : {translated_mem_, interpreted_mem_}) {
            for (const DiffSequence* f : unit) place_code(*mem, *f, true);
            load_data(*mem, start);
        }
        const Outcome t = run_translated(unit, start.state);
        const Outcome i = run_interpreted(start.state);

        const bool same = start.note.empty() && t.note.empty() && i.note.empty() &&
                          t.cycles == i.cycles && t.started == i.started && t.writes == i.writes &&
                          same_registers(t.registers, i.registers);
        if (!same) {
            ADD_FAILURE() << report(index, unit, start, t, i);
        }
        for (stub::StubMemory* mem : {translated_mem_, interpreted_mem_}) {
            mem->undo_writes(*pristine_);
            restore_data(*mem, start);
            for (const DiffSequence* f : unit) place_code(*mem, *f, false);
        }
        return same;
    }

    static stub::StubMemory* pristine_;
    static stub::StubMemory* translated_mem_;
    static stub::StubMemory* interpreted_mem_;
};

stub::StubMemory* DifferentialTest::pristine_ = nullptr;
stub::StubMemory* DifferentialTest::translated_mem_ = nullptr;
stub::StubMemory* DifferentialTest::interpreted_mem_ = nullptr;

TEST_F(DifferentialTest, translated_sequences_agree_with_the_interpreter) {
    uint32_t tested = 0;
    int failures = 0;
    for (uint32_t index = 0; index < kDiffSequenceCount && failures < 5; ++index) {
        const DiffSequence& s = kDiffSequences[index];
        if (s.family == DIFF_PROGRAM) continue;
        ++tested;
        if (!run_and_compare(index, {&s}, start_of(s))) ++failures;
    }
    EXPECT_GT(tested, 0u);
}

TEST_F(DifferentialTest, call_programs_agree_with_the_interpreter_and_balance_the_call_stack) {
    const auto& programs = diff::call_programs();
    for (uint32_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE(programs[p].name);
        Unit unit;
        size_t first = 0;
        for (uint32_t index = 0; index < kDiffSequenceCount; ++index) {
            const DiffSequence& s = kDiffSequences[index];
            if (s.family != DIFF_PROGRAM || s.items != p) continue;
            if (unit.empty()) first = index;
            unit.push_back(&s);
        }
        ASSERT_EQ(unit.size(), programs[p].functions.size());
        run_and_compare(first, unit, start_of(*unit.front()));
        // Only the translated run leaves these behind; reading them before the next run.
        EXPECT_EQ(g_cpu.R[15], programs[p].halt);
        EXPECT_EQ(stub::call_depth(), 0u);
        EXPECT_EQ(stub::idle_backedges().size(), programs[p].expected_idle_calls);
    }
}

}  // namespace
}  // namespace armv4t
