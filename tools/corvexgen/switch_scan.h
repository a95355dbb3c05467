#pragma once
// Finds the two switch forms gcc writes for ARMv4T that the finder does not size by itself, so that
// their cases are translated without a configuration entry that would go stale whenever the code
// moves:
//   Thumb:  cmp rI, #N ; bhi/bls ... ; lsls rI, rI, #2 ; ldr rT, [rB, rI] ; mov pc, rT
//           where rB was last loaded from a literal pool (possibly through register moves);
//   ARM:    cmp rI, #N ; ldrls pc, [pc, rI, lsl #2] ; b default ; .word case0 ... caseN
// A candidate is kept only when its table and every entry lie in the image and each entry is an
// instruction address of the site's state within 1 MiB of the site. Each result names its site (the
// mov pc or ldrls pc).
#include <cstdint>
#include <vector>

#include "tools/corvexgen/config.h"

namespace corvex::gen {

std::vector<JumpTableConfig> scan_switch_tables(const uint8_t* bytes, uint64_t size, uint32_t base);

}  // namespace corvex::gen
