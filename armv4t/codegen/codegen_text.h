#pragma once
// Internal to the code generator: the text helpers every fragment is built with and the class
// emitters that write instruction bodies. Not for use outside armv4t/codegen.
//
// Conventions of the emitted text:
// - constants (addresses, immediates, values R15 reads or receives) as "0x%08Xu" (fmt_hex32);
// - register numbers, shift amounts, sizes and counts in decimal;
// - temporaries are a role prefix plus "_%08X" of the instruction's address, so every name is
//   unique within a function (one instruction per address);
// - every body line starts with INDENT (four spaces, eight inside a condition block) and ends with
//   a newline.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/instr.h"

namespace armv4t::codegen {

// "0x%08Xu".
std::string fmt_hex32(uint32_t value);

// "_%08X" of the address: the suffix of every temporary of the instruction at that address.
std::string uniq_suffix(uint32_t addr);

// The name of a temporary: `prefix` followed by the instruction's suffix.
std::string temp_name(const char* prefix, const Instr& in);

// "_cyc" plus the suffix: the instruction's cycle variable.
std::string cyc_var_for(const Instr& in);

// How the text reads register `reg`: "g_cpu.R[n]" for R0-R14; for R15 the constant the guest reads,
// the instruction's address + 8 (ARM) or + 4 (Thumb).
std::string read_reg_expr(const Instr& in, uint8_t reg);

// "g_cpu.R[n]": the register file slot itself, R15 included (for the forms that name it as stored).
std::string cpu_reg(uint8_t reg);

// "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, ADDR, ": the start of the
// line that reports a store of `in` before it happens; the caller appends address, value and size.
std::string store_trace_start(const Instr& in);

// Address of the instruction after `in`: + 4 (ARM) or + 2 (Thumb).
uint32_t next_addr(const Instr& in);

// Neither User (0x10) nor System (0x1F) mode, as a C condition.
inline constexpr std::string_view kPrivilegedModeTest =
    "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// In per-block accounting a branch (b, bl, bx, the second half of a Thumb BL) adds the cycles its
// block summed in the fast form to its own tick instead of settling them before its body: one clock
// update where there were two, with the same outcome, since the sum is non-zero only while nothing
// needs attention and the budget covers it, and nothing in a branch's body looks at the clock before
// its tick.
bool branch_settles_in_tick(const Instr& in, const CodegenCtx& ctx);

// "runtime_tick(CYC);", or for a branch that settles in its tick "runtime_tick(CYC + _blk); _blk = 0u;".
std::string tick_statement(const Instr& in, const CodegenCtx& ctx);

// Appends INDENT, the parts in order and a newline.
void put(std::string& out, std::string_view indent, std::initializer_list<std::string_view> parts);

// The redirect target mapped to the BL at `addr`, or null when the map is absent or has no entry.
const uint32_t* link_branch_target(const std::unordered_map<uint32_t, uint32_t>* bl_redirects,
                                   uint32_t addr);

// Class emitters. Each appends the body of one instruction (every line starting with `indent`) and,
// where it returns bool, answers false without writing anything for an operation it does not own.

// Data processing, operations 1-16.
bool emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx,
                          std::string_view indent);
// mul .. smlal.
void emit_multiply(std::string& out, const Instr& in, std::string_view indent);
// mrs, msr.
void emit_psr_transfer(std::string& out, const Instr& in, std::string_view indent);
// swi: sets R15 to the next instruction, calls runtime_swi and returns.
void emit_swi(std::string& out, const Instr& in, std::string_view indent);

// ldr .. ldrsh (operations 23-30).
bool emit_memory(std::string& out, const Instr& in, std::string_view indent);
// swp, swpb.
void emit_swap(std::string& out, const Instr& in, std::string_view indent);

// ldm, stm.
bool emit_block_transfer(std::string& out, const Instr& in, std::string_view indent);

// b, bl, bx, bl.hi, bl.lo.
bool emit_branch(std::string& out, const Instr& in, const CodegenCtx& ctx, std::string_view indent);

// A jump through a switch table to the value of `target`: one case per named case address, each
// calling its function and returning; any other value falls out of the switch (to dispatch).
void emit_switch_cases(std::string& out, const std::string& target,
                       const std::vector<CodegenCtx::SwitchCase>& cases, std::string_view indent);

// A branch from the instruction `in` to the constant `target`: a native loop (goto) for a backward
// branch inside the function, a direct call of a named translated function, or dispatch. With
// `link`, the call-return protocol around it with return address `ret`.
std::string emit_direct_branch(uint32_t target, const Instr& in, bool link, uint32_t ret,
                               bool thumb, const CodegenCtx& ctx, std::string_view indent);

}  // namespace armv4t::codegen
