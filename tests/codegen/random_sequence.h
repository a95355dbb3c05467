#pragma once
// Random but valid instruction sequences for the differential test: random encodings, kept when the
// decoder gives a record whose meaning the translated text and the interpreter define alike.

#include <cstdint>
#include <random>
#include <vector>

#include "armv4t/instr.h"

namespace armv4t::diff {

// Whether translated code and the interpreter are meant to agree on `in`. Rejected: undefined
// encodings, SWP/multiplies/MRS naming R15 and R15 as a write-back base (unpredictable on ARMv4), and
// MSR forms that could switch the instruction set in the middle of a sequence.
bool usable_in_sequence(const Instr& in);

// `count` encodings (ARM words, or Thumb halfwords in the low 16 bits) that decode at consecutive
// addresses from `start` into usable records. The same seed gives the same sequence.
std::vector<uint32_t> random_sequence(std::mt19937_64& rng, bool thumb, uint32_t start, unsigned count);

}  // namespace armv4t::diff
