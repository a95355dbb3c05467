#pragma once
// The code generator: turns one decoded instruction into the C text that performs it on the guest
// register file `g_cpu` through the execution core's interface (runtime/translated_code_api.h).
// Every translated function is a sequence of these fragments; the function emitter builds the
// context, asks for each instruction's fragment and adds the function-level text around them
// (resume switch, entry hook, "L_%08X:" labels, listing comments, fall-through tail).
//
// The generator has no state: every call reads its arguments and returns text, so calls with separate
// contexts may run on several threads at once. Generation never fails; an instruction it cannot
// lower becomes text that calls `runtime_unimplemented_op` and returns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/instr.h"

namespace armv4t {

// What the generator needs to know about the function around an instruction. The caller fills it and
// owns every container it points at; the generator only reads them.
struct CodegenCtx {
    // C names of translated functions that may be called directly, keyed by guest address * 2 + 1 for
    // Thumb (the mode of the function being emitted). Null: no direct calls, everything dispatches.
    const std::unordered_map<uint64_t, std::string>* names = nullptr;
    uint32_t func_start = 0;  // guest address of the function's first instruction
    uint32_t func_end = 0;    // guest address one past its last instruction
    bool thumb = false;       // the function is Thumb code
    // Set by the caller before each instruction: treat this BX as a possible return even when its
    // register is not R14.
    bool bx_is_return = false;
    // Addresses of branch instructions whose backward branch closes an idle loop (may be null).
    const std::unordered_set<uint32_t>* idle_backedges = nullptr;
    // Addresses of instructions whose immediate operand 2 is fetched at run time through
    // `runtime_thumb_alu_immediate` (may be null).
    const std::unordered_set<uint32_t>* alu_imm_sites = nullptr;
    // ARM BL address, or address of the second half of a Thumb BL, mapped to a target: such a BL
    // sets R14 and becomes a plain jump to that target (may be null).
    const std::unordered_map<uint32_t, uint32_t>* bl_redirects = nullptr;
    // Set by the caller before each instruction: the named cases of the switch table this
    // instruction jumps through (null when it is no known switch site). A data-processing write of
    // R15 calls the case it reaches by name and dispatches any other value.
    struct SwitchCase {
        uint32_t target;
        std::string name;
    };
    const std::vector<SwitchCase>* switch_cases = nullptr;

    // Per-block time accounting (statically translated units; see "Per-block time accounting" in
    // runtime/translated_code_api.h). When on, the function declares `int _fast` and `uint32_t _blk`,
    // and the caller sets the two fields below before each instruction from the BlockSteps.
    bool block_accounting = false;
    // The test in front of the instruction: Entry (it opens a block: settle the cycles summed so far
    // and test the fast form) or Check (a later part of a long block: the fast form goes on only while
    // the budget covers it), each for `block_test_worst` cycles ahead.
    enum class BlockTest : uint8_t { None, Entry, Check };
    BlockTest block_test = BlockTest::None;
    uint32_t block_test_worst = 0;
    // Set by the caller: in the fast form no later instruction reads the flags this data-processing
    // instruction sets before others set them all again, so the fast form leaves them uncomputed.
    bool flags_unread = false;
};

// How an instruction takes part in per-block time accounting.
enum class BlockRole : uint8_t {
    Plain,   // registers and flags only: its tick may be summed with its neighbours'
    Access,  // also reads or writes memory: summed as long as its accesses stay in place (an access
             // through the bridge, which looks at the clock, leaves the fast form first)
    Leaves,  // may leave the function, write R15 or the mode, or call into the core: ends a block
};

// Condition flags as masks of BlockStep.
inline constexpr uint8_t kFlagN = 8, kFlagZ = 4, kFlagC = 2, kFlagV = 1, kFlagsAll = 15;

struct BlockStep {
    BlockRole role = BlockRole::Leaves;
    uint32_t worst_cycles = 0;  // Plain and Access: the most it ticks in the fast form, run or not
    uint8_t flags_read = kFlagsAll;  // flags its result or its condition may depend on
    uint8_t flags_written = 0;       // flags it may set
    uint8_t flags_replaced = 0;      // flags it always sets (none when conditional)
};

// Result of ArmCodegen::emit_block.
struct EmittedBlock {
    std::string code;                 // the fragments, concatenated in order
    bool has_unimplemented = false;   // some fragment is the unimplemented-operation form
    std::size_t instr_count = 0;      // number of records given
};

class ArmCodegen {
public:
    // The fragment of one instruction: the frame (R15 set to the address, yield test, fingerprint
    // hook, cycle variable, condition block, R15 set to the next address, tick) around the body of
    // its operation. Every line is indented and ends with a newline.
    // `unimplemented`, when given, is set false on entry and true only when the fragment is the
    // unimplemented-operation form (an operation without a template; undefined records do not set
    // it).
    static std::string emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented);

    // The role of `in` in per-block time accounting and its worst-case cycles.
    static BlockStep block_step(const Instr& in);

    // emit_instr over `instrs` in order with one context.
    static EmittedBlock emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx);
};

}  // namespace armv4t
