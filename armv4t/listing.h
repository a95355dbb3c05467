#pragma once
// The one-line listing of a decoded instruction. The function emitter writes it verbatim above every
// translated instruction, so its exact spelling is part of the generated source. All functions are
// stateless and thread-safe.

#include <string>

#include "armv4t/instr.h"

namespace armv4t {

// Listing name of an operation ("and", "bl.hi", "UND", ...); "?" for a value that names none.
const char* ir_op_name(IrOp op);

// Condition suffix: "eq" .. "le", "" for Al, "nv" for Nv, "??" for any value above 15.
const char* cond_text(Cond cond);

// The listing line, no line end:
//   "%08x %s %s%s%s " (address, "A"/"T", name, condition, "s" when set_flags) followed by the
//   operands, or by "raw=0x%08x" for undefined records and operations listed without operands
//   (swp, swpb, long multiplies, UND). Hexadecimal is lower-case.
// Example: 08000124 A mov r0,r1,lsl #2
std::string format_ir(const Instr& in);

}  // namespace armv4t
