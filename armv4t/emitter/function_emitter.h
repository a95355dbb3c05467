#pragma once
// Function emitter: turns one discovered guest function into the C text of the body of its
// translated function (no arguments, no result; the caller writes the header and the braces). A
// pre-scan decides what one instruction cannot show the code generator: loop labels, idle loops,
// BL instructions that are really jumps, and BX instructions that are returns. The emitter then
// writes the resume switch, the mod entry check, the entry hook, labels, a listing comment above
// each instruction's text and the fall-through tail.
//
// Function key: guest address * 2, plus 1 for Thumb. The name map and the key sets use it.
// Stateless; calls may run on several threads at once.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/finder/function_finder.h"
#include "armv4t/image/executable_image.h"

namespace corvex {

// The body text of `function`. Its bytes come from the registry's private image when the function
// has an image index, else from the registry's public image holding its source address (its start
// when the source is 0), else from the default image (`bytes`, `size`, `base`).
// `names`: C names of translated functions, used for direct calls and tail calls; names that are
// not C identifiers are ignored (the branch dispatches instead). `alu_imm_sites` is handed to the
// code generator; `mod_entry_keys` selects functions that begin with the mod entry check;
// `bl_jump_targets` names call targets whose BLs are always jumps. Each set may be null.
// Never fails on guest data: when bytes run out before the end, the body stops at the first missing
// instruction, whose address the tail dispatches (so the miss is reported at run time), and the
// resume switch only lists points whose label was written.
// `block_accounting` selects per-block time accounting (armv4t::CodegenCtx) and a fall-through into a
// named neighbour by name in every image: the statically translated units use it; run-time compiled
// code keeps the per-instruction form.
// `switch_cases` maps the address of an instruction that jumps through a switch table to the case
// addresses (in the function's state): a data-processing write of R15 there calls the named cases
// directly and dispatches any other value. May be null.
std::string emit_function_body_str(
    const Function& function, const uint8_t* bytes, uint64_t size, uint32_t base,
    const std::unordered_map<uint64_t, std::string>& names, const std::unordered_set<uint32_t>* alu_imm_sites,
    const std::unordered_set<uint64_t>* mod_entry_keys, const std::unordered_set<uint64_t>* bl_jump_targets,
    const ExecutableImageRegistry* registry, bool block_accounting = false,
    const std::unordered_map<uint32_t, std::vector<uint32_t>>* switch_cases = nullptr);

// True when the code at `address` (cartridge 0x08000000-0x0DFFFFFF or BIOS 0x0000-0x3FFF, read
// from `bytes` at `base`) overwrites R14 before it can read it on every path: a BL to it is then a
// jump, not a call. Follows branches; gives up (false) after 256 decoded instructions.
bool link_register_dead_at(const uint8_t* bytes, uint64_t size, uint32_t base, uint32_t address, bool thumb);

}  // namespace corvex
