// Golden text of single loads and stores, swaps and block transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "tests/codegen/golden_text.h"

namespace armv4t {
namespace {

using golden::al_fragment;
using golden::decode;

// Pins the exact C++ text that the ARM and Thumb code generator emits for loads, stores, swaps and
// block transfers. A test builds a table of instruction words with their expected listing and body
// lines, then passes it to a shared checker that decodes, compares the listing, emits and compares
// the whole fragment. Small helpers assemble body lines common to many cases, and the shared
// fragment builder adds prologue, epilogue and temporary suffixes. Comparison is by whole string,
// so a reordered line or changed space fails. ARM cases sit at this address, which some expected
// strings repeat as literal text.
constexpr uint32_t kAddr = 0x08000100;

// One table row: an instruction to decode, and the text both stages must give for it. Rows use
// aggregate initialisation, so field order matters to the tables below.
struct TextCase {
    const char* name;
    // Selects the decoder and the context's state, and makes the expected next address 2 bytes on
    // instead of 4.
    bool thumb;
    uint32_t addr;
    // For a Thumb row only the low 16 bits reach the decoder.
    uint32_t word;
    const char* listing;
    // Value the fragment first assigns to `_cyc$`, before memory cycles are added: in these tables
    // 1 for stores, 2 for loads, 3 for swaps and 4 for loads of R15.
    unsigned base;
    // Only the lines between the cycle base and the final R15 update, without indent and with "$"
    // still in place.
    std::vector<std::string> body;
};

// Runs each row through decode, listing and emission. A listing mismatch ends the function, so
// later rows of that table go unchecked, while a text mismatch is recorded and the loop goes on.
void expect_all(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        // Puts the row's name into failure messages, since the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        const Instr in = decode(c.thumb, c.addr, c.word);
        // Checked before emission, so that a wrong decode is reported as such and not as a long
        // difference in generated text. It must be an ASSERT, because comparing the fragment of a
        // misdecoded instruction would tell nothing.
        ASSERT_EQ(format_ir(in), c.listing);
        CodegenCtx ctx;
        // The range covers both addresses used in the tables, 0x08000100 and 0x08000102, so the
        // instruction lies inside its function.
        ctx.func_start = 0x08000000;
        ctx.func_end = 0x08001000;
        ctx.thumb = c.thumb;
        // The expected side takes its address and instruction size from the decoded `in`, while
        // the cycle base and body come from the row.
        EXPECT_EQ(ArmCodegen::emit_instr(in, ctx, nullptr), al_fragment(in, c.base, c.body));
    }
}

// The lines every single transfer starts with, up to the effective address.
std::vector<std::string> address_lines(std::vector<std::string> offset, const std::string& ea,
                                       const std::string& post, const char* size) {
    // The base is fixed to R1. Rows with R0 or R15 as base spell these lines out themselves.
    std::vector<std::string> body = {"uint32_t _base$ = g_cpu.R[1];", "uint32_t _off$;"};
    // `offset` must end with the assignment to `_off$`. A shifted register needs two lines, first
    // copying it to `_morm$` and then shifting, while an immediate needs one.
    body.insert(body.end(), offset.begin(), offset.end());
    // Pre-indexed rows pass base plus or minus offset here, and post-indexed rows pass the bare
    // `_base$`.
    body.push_back("uint32_t _ea$ = " + ea + ";");
    // Declared even when no write-back follows, so a row without write-back must still expect it.
    // In pre-indexed rows it is the same expression as `_ea$`.
    body.push_back("uint32_t _post$ = " + post + ";");
    // `size` is the access width in bytes as text, "1", "2" or "4". The last argument is 0 because
    // a single transfer is a non-sequential access.
    body.push_back(std::string("_cyc$ += runtime_mem_cycles(_ea$, ") + size + "u, 0u);");
    return body;
}

// Takes `a` by value and appends to that copy, so temporaries and shared vectors can both be
// passed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A word load reads the aligned word and rotates it right by 8 bits per byte of misalignment. With
// word 0x44332211 and address bits 1, `_rot` is 8 and the result is 0x11443322. The zero test is
// needed because `_w << 32` is undefined in C++ for a 32-bit value.
const std::string kLdrRead =
    "{ uint32_t _w = bus_read_u32(_ea$ & ~3u); uint32_t _rot = (_ea$ & 3u) * 8u; _v$ = (_rot == 0u) ? "
    "_w : ((_w >> _rot) | (_w << (32u - _rot))); }";
// Left open on purpose: the user appends the instruction address, target address, value and byte
// count, then closes the call.
const std::string kTrace = "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, ";

// Offsets are checked mainly through the body, since the listing prints `+r2` without its shift. A
// shift amount of 0 in the encoding means 32 for lsr and asr, giving zero or a fill with the sign
// bit, and means rrx for ror. Loads with write-back carry a guard comparing base and destination
// numbers, here `1u != 0u`, and update the base before the destination register.
TEST(SingleTransferText, addressing_modes_and_offset_shifts) {
    const std::vector<TextCase> cases = {
        {"pre-indexed immediate", false, kAddr, 0xE5910004, "08000100 A ldr r0,[r1,#0x4]", 2,
         concat(address_lines({"_off$ = 0x00000004u;"}, "_base$ + _off$", "_base$ + _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "g_cpu.R[0] = _v$;"})},
        {"post-indexed writes the base back", false, kAddr, 0xE4910004,
         "08000100 A ldr r0,[r1],#0x4", 2,
         concat(address_lines({"_off$ = 0x00000004u;"}, "_base$", "_base$ + _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "if (1u != 0u) g_cpu.R[1] = _post$;",
                 "g_cpu.R[0] = _v$;"})},
        {"pre-indexed subtract with write-back", false, kAddr, 0xE5310004,
         "08000100 A ldr r0,[r1,#-0x4]!", 2,
         concat(address_lines({"_off$ = 0x00000004u;"}, "_base$ - _off$", "_base$ - _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "if (1u != 0u) g_cpu.R[1] = _ea$;",
                 "g_cpu.R[0] = _v$;"})},
        {"register offset lsl #2", false, kAddr, 0xE7910102, "08000100 A ldr r0,[r1,+r2]", 2,
         concat(address_lines({"uint32_t _morm$ = g_cpu.R[2];", "_off$ = _morm$ << 2;"},
                              "_base$ + _off$", "_base$ + _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "g_cpu.R[0] = _v$;"})},
        {"register offset lsr #32, subtracted", false, kAddr, 0xE7110022,
         "08000100 A ldr r0,[r1,-r2]", 2,
         concat(address_lines({"uint32_t _morm$ = g_cpu.R[2];", "_off$ = 0u;"}, "_base$ - _off$",
                              "_base$ - _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "g_cpu.R[0] = _v$;"})},
        {"register offset asr #32", false, kAddr, 0xE7D10042, "08000100 A ldrb r0,[r1,+r2]", 2,
         concat(address_lines({"uint32_t _morm$ = g_cpu.R[2];",
                               "_off$ = (_morm$ & 0x80000000u) ? 0xFFFFFFFFu : 0u;"},
                              "_base$ + _off$", "_base$ + _off$", "1"),
                {"uint32_t _v$;", "_v$ = bus_read_u8(_ea$);", "g_cpu.R[0] = _v$;"})},
        {"register offset rrx", false, kAddr, 0xE7910062, "08000100 A ldr r0,[r1,+r2]", 2,
         concat(address_lines({"uint32_t _morm$ = g_cpu.R[2];",
                               "_off$ = (_morm$ >> 1) | (cpsr_c() << 31);"},
                              "_base$ + _off$", "_base$ + _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "g_cpu.R[0] = _v$;"})},
        {"register offset ror #8", false, kAddr, 0xE7910462, "08000100 A ldr r0,[r1,+r2]", 2,
         concat(address_lines({"uint32_t _morm$ = g_cpu.R[2];",
                               "_off$ = (_morm$ >> 8) | (_morm$ << 24);"},
                              "_base$ + _off$", "_base$ + _off$", "4"),
                {"uint32_t _v$;", kLdrRead, "g_cpu.R[0] = _v$;"})},
    };
    expect_all(cases);
}

// Whether the address is odd depends on R1 at run time, so the text holds both outcomes even
// though the offsets are constants. An odd ldrh rotates the aligned halfword: 0xBBAA becomes
// 0xAA0000BB. An odd ldrsh instead sign-extends the single byte at that address, yet its cycles
// are still charged for a width of 2.
TEST(SingleTransferText, halfword_and_signed_loads) {
    const std::vector<TextCase> cases = {
        {"ldrh rotates an odd halfword", false, kAddr, 0xE1D100B2, "08000100 A ldrh r0,[r1,#0x2]", 2,
         concat(address_lines({"_off$ = 0x00000002u;"}, "_base$ + _off$", "_base$ + _off$", "2"),
                {"uint32_t _v$;",
                 "{ uint32_t _h = bus_read_u16(_ea$ & ~1u); if (_ea$ & 1u) _v$ = ((_h >> 8) | "
                 "(_h << 24)); else _v$ = _h; }",
                 "g_cpu.R[0] = _v$;"})},
        {"ldrsb", false, kAddr, 0xE1D100D1, "08000100 A ldrsb r0,[r1,#0x1]", 2,
         concat(address_lines({"_off$ = 0x00000001u;"}, "_base$ + _off$", "_base$ + _off$", "1"),
                {"uint32_t _v$;", "_v$ = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea$);",
                 "g_cpu.R[0] = _v$;"})},
        {"ldrsh reads the byte at an odd address", false, kAddr, 0xE1D100F2,
         "08000100 A ldrsh r0,[r1,#0x2]", 2,
         concat(address_lines({"_off$ = 0x00000002u;"}, "_base$ + _off$", "_base$ + _off$", "2"),
                {"uint32_t _v$;", "if (_ea$ & 1u) _v$ = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea$);",
                 "else _v$ = (uint32_t)(int32_t)(int16_t)bus_read_u16(_ea$);", "g_cpu.R[0] = _v$;"})},
    };
    expect_all(cases);
}

// The order is cycles, trace, bus write, then write-back. Trace and bus write get the same aligned
// address and narrowed value. Because write-back comes last, `str r0,[r0,#4]!` stores the old R0.
// A stored R15 is a constant fixed at generation time: 0x08000100 + 12 = 0x0800010C. Unlike loads,
// stores write the base without a register guard, as no loaded value competes for it.
TEST(SingleTransferText, stores_trace_then_write) {
    const std::vector<TextCase> cases = {
        {"strh post-indexed", false, kAddr, 0xE0C100B2, "08000100 A strh r0,[r1],#0x2", 1,
         concat(address_lines({"_off$ = 0x00000002u;"}, "_base$", "_base$ + _off$", "2"),
                {kTrace + "0x08000100u, _ea$ & ~1u, (uint32_t)(g_cpu.R[0] & 0xFFFFu), 2u);",
                 "bus_write_u16(_ea$ & ~1u, (uint16_t)(g_cpu.R[0] & 0xFFFFu));",
                 "g_cpu.R[1] = _post$;"})},
        {"strb pre-indexed with write-back", false, kAddr, 0xE5E10001,
         "08000100 A strb r0,[r1,#0x1]!", 1,
         concat(address_lines({"_off$ = 0x00000001u;"}, "_base$ + _off$", "_base$ + _off$", "1"),
                {kTrace + "0x08000100u, _ea$, (uint32_t)(g_cpu.R[0] & 0xFFu), 1u);",
                 "bus_write_u8(_ea$, (uint8_t)(g_cpu.R[0] & 0xFFu));", "g_cpu.R[1] = _ea$;"})},
        {"str of the base register stores the old value", false, kAddr, 0xE5A00004,
         "08000100 A str r0,[r0,#0x4]!", 1,
         {"uint32_t _base$ = g_cpu.R[0];", "uint32_t _off$;", "_off$ = 0x00000004u;",
          "uint32_t _ea$ = _base$ + _off$;", "uint32_t _post$ = _base$ + _off$;",
          "_cyc$ += runtime_mem_cycles(_ea$, 4u, 0u);",
          kTrace + "0x08000100u, _ea$ & ~3u, g_cpu.R[0], 4u);", "bus_write_u32(_ea$ & ~3u, g_cpu.R[0]);",
          "g_cpu.R[0] = _ea$;"}},
        {"str pc stores address + 12", false, kAddr, 0xE580F000, "08000100 A str r15,[r0]", 1,
         {"uint32_t _base$ = g_cpu.R[0];", "uint32_t _off$;", "_off$ = 0x00000000u;",
          "uint32_t _ea$ = _base$ + _off$;", "uint32_t _post$ = _base$ + _off$;",
          "_cyc$ += runtime_mem_cycles(_ea$, 4u, 0u);",
          kTrace + "0x08000100u, _ea$ & ~3u, 0x0800010Cu, 4u);",
          "bus_write_u32(_ea$ & ~3u, 0x0800010Cu);"}},
    };
    expect_all(cases);
}

// A load of R15 ticks, dispatches and returns inside the body; the epilogue text still follows in
// the expected fragment but is not reached, so cycles are ticked once. For a post-indexed load
// into its own base the guard reads `0u != 0u`, so the loaded value stays. In the Thumb row R15
// reads as 0x08000102 + 4 = 0x08000106, aligned down to 0x08000104, and the offset 4 gives
// 0x08000108.
TEST(SingleTransferText, loads_of_r15_and_of_the_base) {
    const std::vector<TextCase> cases = {
        // ARMv4 ignores bits 0-1 of a word loaded into R15 in ARM state.
        {"ldr pc dispatches the aligned value", false, kAddr, 0xE590F000, "08000100 A ldr r15,[r0]", 4,
         {"uint32_t _base$ = g_cpu.R[0];", "uint32_t _off$;", "_off$ = 0x00000000u;",
          "uint32_t _ea$ = _base$ + _off$;", "uint32_t _post$ = _base$ + _off$;",
          "_cyc$ += runtime_mem_cycles(_ea$, 4u, 0u);", "uint32_t _v$;", kLdrRead,
          "g_cpu.R[15] = _v$ & ~3u;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(_v$ & ~3u);",
          "return;"}},
        {"post-indexed load into its base keeps the loaded value", false, kAddr, 0xE4900004,
         "08000100 A ldr r0,[r0],#0x4", 2,
         {"uint32_t _base$ = g_cpu.R[0];", "uint32_t _off$;", "_off$ = 0x00000004u;",
          "uint32_t _ea$ = _base$;", "uint32_t _post$ = _base$ + _off$;",
          "_cyc$ += runtime_mem_cycles(_ea$, 4u, 0u);", "uint32_t _v$;", kLdrRead,
          "if (0u != 0u) g_cpu.R[0] = _post$;", "g_cpu.R[0] = _v$;"}},
        {"Thumb PC-relative load uses the aligned PC", true, 0x08000102, 0x4801,
         "08000102 T ldr r0,[r15,#0x4]", 2,
         {"uint32_t _base$ = 0x08000106u & ~3u;", "uint32_t _off$;", "_off$ = 0x00000004u;",
          "uint32_t _ea$ = _base$ + _off$;", "uint32_t _post$ = _base$ + _off$;",
          "_cyc$ += runtime_mem_cycles(_ea$, 4u, 0u);", "uint32_t _v$;", kLdrRead,
          "g_cpu.R[0] = _v$;"}},
    };
    expect_all(cases);
}

// The old value is read first, the new one is written, and the destination register is set last,
// so a swap whose source and destination coincide still stores the register's old value. For swp
// the loaded word is rotated by the address's low bits while the store goes to the aligned word
// unrotated. swpb holds the byte in a `uint8_t`, which zero-extends into R0. No memory-cycle line
// is expected here.
TEST(SwapText, swp_and_swpb) {
    const std::vector<TextCase> cases = {
        {"swp", false, kAddr, 0xE1020091, "08000100 A swp raw=0xe1020091", 3,
         {"uint32_t _a$ = g_cpu.R[2];", "uint32_t _o$ = bus_read_u32(_a$ & ~3u);",
          "{ uint32_t _rot = (_a$ & 3u) * 8u; if (_rot) _o$ = (_o$ >> _rot) | (_o$ << (32u - _rot)); }",
          kTrace + "0x08000100u, _a$ & ~3u, g_cpu.R[1], 4u);", "bus_write_u32(_a$ & ~3u, g_cpu.R[1]);",
          "g_cpu.R[0] = _o$;"}},
        {"swpb", false, kAddr, 0xE1420091, "08000100 A swpb raw=0xe1420091", 3,
         {"uint32_t _a$ = g_cpu.R[2];", "uint8_t _o$ = bus_read_u8(_a$);",
          kTrace + "0x08000100u, _a$, (uint32_t)(g_cpu.R[1] & 0xFFu), 1u);",
          "bus_write_u8(_a$, (uint8_t)(g_cpu.R[1] & 0xFFu));", "g_cpu.R[0] = _o$;"}},
    };
    expect_all(cases);
}

// Charge for one word at the current `_a$`, so it must stand before the `_a$ += 4u;` of that word.
// The first word of a transfer passes false, and those after it pass true.
std::string cycles(bool sequential) {
    return std::string("_cyc$ += runtime_mem_cycles(_a$ & ~3u, 4u, ") + (sequential ? "1u" : "0u") +
           ");";
}

// Trace line for one word of a block store. The instruction address is written in, so it fits only
// rows at 0x08000100; the Thumb row builds its own line from `kTrace`.
std::string store_word(const std::string& val) {
    return kTrace + "0x08000100u, _a$ & ~3u, " + val + ", 4u);";
}

// True in modes that own an SPSR. User (0x10) has none, and System (0x1F) is left out too because
// it shares the User registers and has no SPSR to restore from.
const std::string kPriv = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// A non-empty transfer: `head` (base, first address, final base), one test for the whole span of
// `words` words, the in-place branch, the word-by-word branch through the bridge, then `tail`.
std::vector<std::string> transfer(std::vector<std::string> head, unsigned words,
                                  const std::vector<std::string>& in_place,
                                  const std::vector<std::string>& bridged,
                                  const std::vector<std::string>& tail, bool loads_pc = false) {
    // Declared ahead of the branch because both paths assign it and the tail reads it afterwards.
    if (loads_pc) head.push_back("uint32_t _pc$;");
    // The length is in bytes, so two words ask for 8u, starting at the aligned first address.
    head.push_back("uint8_t* _p$ = runtime_direct_span(_a$ & ~3u, " + std::to_string(4 * words) + "u);");
    // A null pointer selects the bridged path, so one test decides for the whole block and the two
    // paths are not mixed within a transfer.
    head.push_back("if (_p$ != 0) {");
    // The in-place path charges the entire block once, whereas the bridged lines bring a charge
    // per word of their own.
    head.push_back("    _cyc$ += runtime_transfer_cycles(_a$ & ~3u, " + std::to_string(words) + "u);");
    // Four spaces for the nested block; the fragment builder later adds its outer indent to each
    // line.
    for (const std::string& line : in_place) head.push_back("    " + line);
    head.push_back("} else {");
    for (const std::string& line : bridged) head.push_back("    " + line);
    head.push_back("}");
    // Outside the branch, so write-back and the R15 jump follow whichever path ran.
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// An expression without a semicolon, so it can be assigned to a register or passed to
// `runtime_write_user_reg`. Word 1 reads at `_p$ + 4u`; the offset is constant, so this path does
// not advance `_a$`.
std::string span_load(unsigned word) {
    return "runtime_span_load_u32(_p$ + " + std::to_string(4 * word) + "u)";
}

// A complete statement, semicolon included, unlike the load counterpart. It has no trace line, so
// in-place stores are expected without one.
std::string span_store(unsigned word, const std::string& val) {
    return "runtime_span_store_u32(_p$ + " + std::to_string(4 * word) + "u, " + val + ");";
}

// Registers go in rising order to rising addresses, so descending modes start low: ldmda of two
// words starts at base - 4 and has final base - 8. `_fb$` is emitted even without write-back. A
// stored base register gives the old value if it is the lowest in the list, as in `stmia r0!, {r0,
// r1}`, and `_fb$` if it comes later. A load that includes the base drops the write-back line, so
// the loaded value wins; overwriting R0 midway is harmless because addresses come from `_a$` or
// `_p$`.
TEST(BlockTransferText, addressing_modes_and_base_in_the_list) {
    const std::vector<TextCase> cases = {
        {"stmdb sp!, {r0, lr}", false, kAddr, 0xE92D4001, "08000100 A stm r13!,{r0,r14}", 1,
         transfer({"uint32_t _b$ = g_cpu.R[13];", "uint32_t _a$ = _b$ - 8u;", "uint32_t _fb$ = _b$ - 8u;"}, 2,
                  {span_store(0, "g_cpu.R[0]"), span_store(1, "g_cpu.R[14]")},
                  {cycles(false), store_word("g_cpu.R[0]"), "bus_write_u32(_a$ & ~3u, g_cpu.R[0]);",
                   "_a$ += 4u;", cycles(true), store_word("g_cpu.R[14]"),
                   "bus_write_u32(_a$ & ~3u, g_cpu.R[14]);", "_a$ += 4u;"},
                  {"g_cpu.R[13] = _fb$;"})},
        {"ldmib", false, kAddr, 0xE9900002, "08000100 A ldm r0,{r1}", 2,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$ + 4u;", "uint32_t _fb$ = _b$ + 4u;"}, 1,
                  {"g_cpu.R[1] = " + span_load(0) + ";"},
                  {cycles(false), "g_cpu.R[1] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"}, {})},
        {"ldmda", false, kAddr, 0xE8100006, "08000100 A ldm r0,{r1,r2}", 2,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$ - 4u;", "uint32_t _fb$ = _b$ - 8u;"}, 2,
                  {"g_cpu.R[1] = " + span_load(0) + ";", "g_cpu.R[2] = " + span_load(1) + ";"},
                  {cycles(false), "g_cpu.R[1] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;", cycles(true),
                   "g_cpu.R[2] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"},
                  {})},
        {"stmia r1!, {r0, r1} stores the final base", false, kAddr, 0xE8A10003,
         "08000100 A stm r1!,{r0,r1}", 1,
         transfer({"uint32_t _b$ = g_cpu.R[1];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {span_store(0, "g_cpu.R[0]"), span_store(1, "_fb$")},
                  {cycles(false), store_word("g_cpu.R[0]"), "bus_write_u32(_a$ & ~3u, g_cpu.R[0]);",
                   "_a$ += 4u;", cycles(true), store_word("_fb$"), "bus_write_u32(_a$ & ~3u, _fb$);",
                   "_a$ += 4u;"},
                  {"g_cpu.R[1] = _fb$;"})},
        {"stmia r0!, {r0, r1} stores the old base", false, kAddr, 0xE8A00003,
         "08000100 A stm r0!,{r0,r1}", 1,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {span_store(0, "g_cpu.R[0]"), span_store(1, "g_cpu.R[1]")},
                  {cycles(false), store_word("g_cpu.R[0]"), "bus_write_u32(_a$ & ~3u, g_cpu.R[0]);",
                   "_a$ += 4u;", cycles(true), store_word("g_cpu.R[1]"),
                   "bus_write_u32(_a$ & ~3u, g_cpu.R[1]);", "_a$ += 4u;"},
                  {"g_cpu.R[0] = _fb$;"})},
        {"ldmia r0!, {r0, r1} keeps the loaded base", false, kAddr, 0xE8B00003,
         "08000100 A ldm r0!,{r0,r1}", 2,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {"g_cpu.R[0] = " + span_load(0) + ";", "g_cpu.R[1] = " + span_load(1) + ";"},
                  {cycles(false), "g_cpu.R[0] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;", cycles(true),
                   "g_cpu.R[1] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"},
                  {})},
        {"Thumb stmia", true, 0x08000102, 0xC006, "08000102 T stm r0!,{r1,r2}", 1,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {span_store(0, "g_cpu.R[1]"), span_store(1, "g_cpu.R[2]")},
                  {cycles(false), kTrace + "0x08000102u, _a$ & ~3u, g_cpu.R[1], 4u);",
                   "bus_write_u32(_a$ & ~3u, g_cpu.R[1]);", "_a$ += 4u;", cycles(true),
                   kTrace + "0x08000102u, _a$ & ~3u, g_cpu.R[2], 4u);",
                   "bus_write_u32(_a$ & ~3u, g_cpu.R[2]);", "_a$ += 4u;"},
                  {"g_cpu.R[0] = _fb$;"})},
    };
    expect_all(cases);
}

// Loads of R15 through R13 ask `runtime_call_should_return` before dispatching, while the row
// based on R0 dispatches directly. The target is masked with `~1u` in Thumb state and `~3u` in ARM
// state. For the `^` form with R15, R13 must be written back first, since an exception return can
// change mode and with it the banked R13; its target keeps bit 1, as the restored state may be
// Thumb. Without R15, `^` goes through the User-bank accessors on both paths.
TEST(BlockTransferText, loads_of_r15_and_user_bank_transfers) {
    const std::vector<TextCase> cases = {
        {"POP {r4, pc} is a return candidate", true, 0x08000102, 0xBD10,
         "08000102 T ldm r13!,{r4,r15}", 4,
         transfer({"uint32_t _b$ = g_cpu.R[13];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {"g_cpu.R[4] = " + span_load(0) + ";", "_pc$ = " + span_load(1) + ";"},
                  {cycles(false), "g_cpu.R[4] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;", cycles(true),
                   "_pc$ = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"},
                  {"g_cpu.R[13] = _fb$;", "g_cpu.R[15] = _pc$ & ~1u;", "runtime_tick(_cyc$);",
                   "if (runtime_call_should_return(g_cpu.R[15])) return;",
                   "runtime_dispatch_tail(g_cpu.R[15]);", "return;"},
                  true)},
        {"ldmia r0!, {pc} in ARM state", false, kAddr, 0xE8B08000, "08000100 A ldm r0!,{r15}", 4,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 4u;"}, 1,
                  {"_pc$ = " + span_load(0) + ";"},
                  {cycles(false), "_pc$ = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"},
                  {"g_cpu.R[0] = _fb$;", "g_cpu.R[15] = _pc$ & ~3u;", "runtime_tick(_cyc$);",
                   "runtime_dispatch_tail(g_cpu.R[15]);", "return;"},
                  true)},
        {"ldmfd sp!, {r0, pc}^ writes back before the exception return", false, kAddr, 0xE8FD8001,
         "08000100 A ldm r13!^,{r0,r15}", 4,
         transfer({"uint32_t _b$ = g_cpu.R[13];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {"g_cpu.R[0] = " + span_load(0) + ";", "_pc$ = " + span_load(1) + ";"},
                  {cycles(false), "g_cpu.R[0] = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;", cycles(true),
                   "_pc$ = bus_read_u32(_a$ & ~3u);", "_a$ += 4u;"},
                  {"g_cpu.R[13] = _fb$;",
                   "if (" + kPriv + ") { runtime_tick(_cyc$); runtime_exception_return(_pc$ & ~1u); return; }",
                   "g_cpu.R[15] = _pc$ & ~3u;", "runtime_tick(_cyc$);",
                   "if (runtime_call_should_return(g_cpu.R[15])) return;",
                   "runtime_dispatch_tail(g_cpu.R[15]);", "return;"},
                  true)},
        {"stmia r0, {r13, r14}^ stores the User bank", false, kAddr, 0xE8C06000,
         "08000100 A stm r0^,{r13,r14}", 1,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {span_store(0, "runtime_read_user_reg(13u)"), span_store(1, "runtime_read_user_reg(14u)")},
                  {cycles(false), store_word("runtime_read_user_reg(13u)"),
                   "bus_write_u32(_a$ & ~3u, runtime_read_user_reg(13u));", "_a$ += 4u;", cycles(true),
                   store_word("runtime_read_user_reg(14u)"),
                   "bus_write_u32(_a$ & ~3u, runtime_read_user_reg(14u));", "_a$ += 4u;"},
                  {})},
        {"ldmia r0, {r13, r14}^ loads the User bank", false, kAddr, 0xE8D06000,
         "08000100 A ldm r0^,{r13,r14}", 2,
         transfer({"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 8u;"}, 2,
                  {"runtime_write_user_reg(13u, " + span_load(0) + ");",
                   "runtime_write_user_reg(14u, " + span_load(1) + ");"},
                  {cycles(false), "runtime_write_user_reg(13u, bus_read_u32(_a$ & ~3u));", "_a$ += 4u;",
                   cycles(true), "runtime_write_user_reg(14u, bus_read_u32(_a$ & ~3u));", "_a$ += 4u;"},
                  {})},
    };
    expect_all(cases);
}

// The base moves as if sixteen words were transferred, but only R15 is. With R0 = 0x03000100,
// ldmda reads at 0x030000C4 (base - 0x3C) and leaves R0 = 0x030000C0. No span is requested: the
// single word goes over the bus with one non-sequential charge. The load writes the base back
// before it jumps, and the store writes the instruction address + 12, 0x0800010C.
TEST(BlockTransferText, empty_list_moves_the_base_by_0x40) {
    const std::vector<TextCase> cases = {
        {"ldmia r0!, {}", false, kAddr, 0xE8B00000, "08000100 A ldm r0!,{}", 4,
         {"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 0x40u;",
          cycles(false), "uint32_t _pc$ = bus_read_u32(_a$ & ~3u);", "g_cpu.R[0] = _fb$;",
          "g_cpu.R[15] = _pc$ & ~3u;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(g_cpu.R[15]);",
          "return;"}},
        {"ldmda r0!, {}", false, kAddr, 0xE8300000, "08000100 A ldm r0!,{}", 4,
         {"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$ - 0x3Cu;", "uint32_t _fb$ = _b$ - 0x40u;",
          cycles(false), "uint32_t _pc$ = bus_read_u32(_a$ & ~3u);", "g_cpu.R[0] = _fb$;",
          "g_cpu.R[15] = _pc$ & ~3u;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(g_cpu.R[15]);",
          "return;"}},
        {"stmia r0!, {}", false, kAddr, 0xE8A00000, "08000100 A stm r0!,{}", 1,
         {"uint32_t _b$ = g_cpu.R[0];", "uint32_t _a$ = _b$;", "uint32_t _fb$ = _b$ + 0x40u;",
          cycles(false), store_word("0x0800010Cu"), "bus_write_u32(_a$ & ~3u, 0x0800010Cu);",
          "g_cpu.R[0] = _fb$;"}},
    };
    expect_all(cases);
}

}  // namespace
}  // namespace armv4t
