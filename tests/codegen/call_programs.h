#pragma once
// Small hand-assembled programs of several functions that call, return and loop: translated with a
// name map, so calls between them are direct native calls under the call-return protocol, and run
// next to the interpreter by the differential test. Each program starts at its first function in
// that function's instruction set, in System mode with R13 = 0x03007F00, and ends when it branches
// to its halt address, which no function covers.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace armv4t::diff {

struct ProgramFunction {
    std::string name;  // C name of its translated function
    uint32_t start;
    bool thumb;
    std::vector<uint32_t> words;  // ARM words, or Thumb halfwords
};

struct CallProgram {
    std::string name;
    std::vector<ProgramFunction> functions;  // the first is the entry
    std::vector<uint32_t> idle_backedges;    // branch addresses translated with the idle call
    uint32_t halt;
    unsigned expected_idle_calls;  // taken idle back-edges over the whole run
};

const std::vector<CallProgram>& call_programs();

// The code generator's name map of a program: every function, keyed by address * 2 + Thumb.
std::unordered_map<uint64_t, std::string> name_map(const CallProgram& program);

// The C name of the program's function at `start` in the given instruction set ("" if none).
std::string function_name_at(const CallProgram& program, uint32_t start, bool thumb);

}  // namespace armv4t::diff
