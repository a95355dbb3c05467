#pragma once
// The C text of one differential-test sequence as a translated function: resumable at every
// instruction (so the stub can dispatch into its middle), a label before every instruction, the
// listing comment and the generator's fragment per instruction, and the fall-through tail.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/instr.h"

namespace armv4t::diff {

// The encodings in little-endian code bytes: ARM words, or Thumb halfwords.
std::vector<uint32_t> encodings_of(const std::vector<uint8_t>& code, bool thumb);

// Decodes the encodings at consecutive addresses from `start`.
std::vector<Instr> decode_sequence(const std::vector<uint32_t>& words, bool thumb, uint32_t start);

// "void NAME(void) { ... }" for the decoded sequence. `names` (C names of the functions it may call
// directly) and `idle_backedges` are handed to the code generator; either may be null.
std::string function_text(const std::string& name, const std::vector<Instr>& instrs, bool thumb,
                          uint32_t start,
                          const std::unordered_map<uint64_t, std::string>* names = nullptr,
                          const std::unordered_set<uint32_t>* idle_backedges = nullptr);

}  // namespace armv4t::diff
