#pragma once
// Random but valid ARM or Thumb instruction sequences for differential testing: the same sequence,
// run from the same state by two executors (the interpreter, translated code), must give the same
// registers, flags and ordered memory writes.
//
// A sequence is a deterministic function of its seed. Every memory access lands in the data
// sandbox: each load, store, swap or block transfer is preceded by instructions that mask its base
// (and offset register) and add the sandbox pointer, which no generated instruction writes (R11 in
// ARM sequences, R7 in Thumb ones; R13 is reset from it before any stack access). Control flow only
// moves forward to the start of a later item, so every run ends at end_address() within
// instrs.size() steps. The processor stays in System mode; no SWI, BX, undefined encoding or
// write of R15 as data is generated.

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"
#include "tests/armv4t/flat_bus.h"

namespace armv4t::testing {

struct Sequence {
    uint64_t seed = 0;
    bool thumb = false;
    uint32_t code_base = 0x08000000;
    uint32_t data_base = 0x03000000;  // sandbox [data_base, data_base + data_size)
    uint32_t data_size = 0x1000;
    std::vector<uint8_t> code;  // little-endian encodings from code_base
    std::vector<uint8_t> data;  // initial sandbox contents
    std::vector<Instr> instrs;  // every instruction decoded, in address order
    CPUState initial;           // registers, flags, System mode, T per `thumb`, R15 = code_base

    uint32_t end_address() const { return code_base + static_cast<uint32_t>(code.size()); }
};

// `items` random instructions (each with its setup instructions, if any) from `seed`.
Sequence generate_sequence(uint64_t seed, bool thumb, size_t items);

// Adds the code (with 1 KiB of zeros after it for PC-relative loads) and the sandbox to `bus`.
void load_sequence(const Sequence& seq, FlatBus& bus);

struct SequenceRun {
    CPUState state;                // final register file
    std::vector<MemWrite> writes;  // every write, in order
    uint64_t steps = 0;
    uint64_t cycles = 0;
    uint8_t stop_code = 0;  // 0 when the run reached end_address(), else the step code
};

// Runs the sequence in the interpreter from `initial` until R15 reaches end_address().
SequenceRun run_sequence_in_interpreter(const Sequence& seq);

// The seed, the state and one listing line per instruction: everything needed to replay it.
std::string describe(const Sequence& seq);

// Two register files side by side, marking every difference; empty when they are equal.
std::string compare_states(const CPUState& a, const CPUState& b);

}  // namespace armv4t::testing
