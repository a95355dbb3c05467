// The function emitter: function-level text around the code generator's fragments, the pre-scan's
// labels, idle loops, BL redirects and BX returns, the link-register test, and golden bodies of
// whole fixture functions.
#include "armv4t/emitter/function_emitter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/finder/finder_fixture.h"

namespace corvex {
namespace {

// Function records, built by hand or found by FunctionFinder for the golden comparison, are turned
// into C text by emit_function_body_str, and the tests look for exact fragments of that text. The
// helper picks the template: emit gives the one that accounts for each instruction, emit_in_blocks
// the one that sums cycles over a block. Keys for names, mod entries and jump targets share one
// form, the address times two plus one for Thumb, so a wrong low bit acts like a missing entry. A
// function's start, end and resume points are the addresses it runs at, while source says where
// its bytes lie.
constexpr uint32_t kRom = 0x08000000;
const std::unordered_map<uint64_t, std::string> kNoNames;

std::vector<uint8_t> arm_words(std::vector<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// Each halfword is stored low byte first, so 0x4770 becomes 70 47.
std::vector<uint8_t> thumb_halves(std::vector<uint16_t> halves) {
    std::vector<uint8_t> bytes;
    for (uint16_t h : halves) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    return bytes;
}

// Makes a function that runs where its bytes lie, since source equals start; tests of copied code
// change source afterwards. The end is exclusive, and resume points keep the order given, which
// the emitted switch follows.
Function function_at(uint32_t start, uint32_t end, CpuMode mode, std::vector<uint32_t> resume = {}) {
    Function f;
    f.start = f.source = start;
    f.end = end;
    f.mode = mode;
    f.resume_points = std::move(resume);
    return f;
}

// The bytes are based at kRom whatever address the function runs at. The sets and the registry
// default to null, so a test passes just the ones whose effect it examines.
std::string emit(const Function& f, const std::vector<uint8_t>& bytes,
                 const std::unordered_map<uint64_t, std::string>& names = kNoNames,
                 const std::unordered_set<uint64_t>* mod_entry = nullptr,
                 const std::unordered_set<uint64_t>* jump_targets = nullptr,
                 const ExecutableImageRegistry* registry = nullptr) {
    return emit_function_body_str(f, bytes.data(), bytes.size(), kRom, names, nullptr, mod_entry,
                                  jump_targets, registry);
}

std::string emit_in_blocks(const Function& f, const std::vector<uint8_t>& bytes,
                           const std::unordered_map<uint64_t, std::string>& names = kNoNames) {
    return emit_function_body_str(f, bytes.data(), bytes.size(), kRom, names, nullptr, nullptr, nullptr,
                                  nullptr, /*block_accounting=*/true);
}

// The search moves on by one character after a hit, so overlapping matches count as well: aa
// occurs twice in aaa.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// [SECTION] Function-level text

TEST(FunctionEmitter, empty_function_has_header_and_tail_only) {
    auto bytes = arm_words({0xE12FFF1E});
    std::unordered_set<uint64_t> mod_entry{uint64_t(kRom) * 2};
    // Start equals the exclusive end, so the bx lr in the bytes is not emitted. The mod check is
    // there because the set holds the ARM key of the start, and it comes first so that it can
    // return before the entry hook runs.
    EXPECT_EQ(emit(function_at(kRom, kRom, CpuMode::Arm), bytes, kNoNames, &mod_entry),
              "    if (gba_mod_function_entry(0x08000000u, 0u, &g_cpu)) return;\n"
              "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n"
              "    /* fall-through to 0x08000000 */\n"
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    runtime_dispatch_tail(0x08000000u);\n"
              "    return;\n");
}

TEST(FunctionEmitter, resume_points_get_a_switch_labels_and_braces) {
    auto bytes = arm_words({0xE3A00001, 0xE3A00002, 0xE3A00003, 0xE12FFF1E});
    std::string plain = emit(function_at(kRom, kRom + 16, CpuMode::Arm), bytes);
    EXPECT_EQ(plain.find("switch"), std::string::npos);
    EXPECT_EQ(count(plain, "    {\n"), 0u);
    EXPECT_EQ(count(plain, "L_"), 0u);

    std::string text = emit(function_at(kRom, kRom + 16, CpuMode::Arm, {0x08000008, 0x08000004}), bytes);
    // Searching with rfind from position 0 makes this a prefix test. The switch stands before the
    // entry hook, so a resume jumps past the hook. The resume address is cleared as it is read and
    // therefore serves one entry, and an address without a case falls to the default and starts at
    // the top.
    EXPECT_EQ(text.rfind("    if (g_runtime_resume_pc) {\n"
                         "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                         "        switch (_resume) {\n"
                         "        case 0x08000008u: goto L_08000008;\n"
                         "        case 0x08000004u: goto L_08000004;\n"
                         "        default: break;\n"
                         "        }\n    }\n"
                         "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n"
                         "    /* 08000000  08000000 A mov r0,#0x1 */\n"
                         "    {\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("L_08000004:\n    /* 08000004  08000004 A mov r0,#0x2 */\n    {\n"),
              std::string::npos);
    EXPECT_NE(text.find("L_08000008:\n    /* 08000008  08000008 A mov r0,#0x3 */\n    {\n"),
              std::string::npos);
    EXPECT_EQ(count(text, "    {\n"), 4u);
}

TEST(FunctionEmitter, missing_bytes_stop_at_the_first_missing_instruction) {
    // Only two of the four instructions are present; the resume point at the third has no label.
    auto bytes = arm_words({0xE3A00001, 0xE3A00002});
    std::string text = emit(function_at(kRom, kRom + 16, CpuMode::Arm, {0x08000004, 0x08000008}), bytes);
    // A case for 0x08000008 would jump to a label that is never written, and the C text would not
    // compile, so the case has to disappear together with the label.
    EXPECT_NE(text.find("        case 0x08000004u: goto L_08000004;\n        default: break;\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("L_08000008"), std::string::npos);
    EXPECT_EQ(count(text, "/* 0800000"), 2u);
    // The tail names the first address that was not emitted, 0x08000008, and not the function's
    // end at 0x08000010.
    EXPECT_NE(text.find("    /* fall-through to 0x08000008 */\n"
                        "    g_cpu.R[15] = 0x08000008u;\n"
                        "    runtime_dispatch_tail(0x08000008u);\n"
                        "    return;\n"),
              std::string::npos);
}

TEST(FunctionEmitter, private_image_falls_through_to_a_named_neighbour) {
    auto bytes = arm_words({0xE3A00001, 0xE3A00002});
    ExecutableImageRegistry registry;
    ExecutableImage primary{"primary", kRom, bytes.size(), bytes.data(), {}, "", "", "", false};
    ExecutableImage part{"part", 0x03000000, bytes.size(), bytes.data(), {}, "", "", "", true};
    ASSERT_TRUE(registry.add_image(primary));
    ASSERT_TRUE(registry.add_image(part));
    Function f = function_at(0x03000000, 0x03000004, CpuMode::Arm);
    // Index 1 is the second image registered. The primary bytes handed to emit are empty, so the
    // instruction has to come through the registry, and a tail at 0x03000004 shows that it was
    // read.
    f.image = 1;
    std::unordered_map<uint64_t, std::string> names{{uint64_t(0x03000004) * 2, "afunc_part_03000004"}};
    EXPECT_NE(emit(f, {}, names, nullptr, nullptr, &registry)
                  .find("    /* fall-through to 0x03000004 (same image) */\n"
                        "    g_cpu.R[15] = 0x03000004u;\n"
                        "    afunc_part_03000004();\n"
                        "    return;\n"),
              std::string::npos);
    // Without a name for the neighbour there is nothing to call directly, so the same tail goes
    // through the dispatcher.
    EXPECT_NE(emit(f, {}, kNoNames, nullptr, nullptr, &registry).find("runtime_dispatch_tail(0x03000004u);"),
              std::string::npos);
    // A name that is not a C identifier never reaches the text.
    names.begin()->second = "bad name();";
    std::string text = emit(f, {}, names, nullptr, nullptr, &registry);
    EXPECT_EQ(text.find("bad name"), std::string::npos);
    EXPECT_NE(text.find("runtime_dispatch_tail(0x03000004u);"), std::string::npos);
}

// [SECTION] Pre-scan

TEST(FunctionEmitter, polling_loop_is_idle_and_a_storing_loop_is_not) {
    auto polling = arm_words({
        0xE5910000,  // 08000000 ldr r0, [r1]
        0xE3500000,  // 08000004 cmp r0, #0
        0x0AFFFFFC,  // 08000008 beq 0x08000000
        0xE12FFF1E,  // 0800000C bx lr
    });
    // The beq reaches 8 + 8 - 16 = 0, which closes the loop on its head. The body only loads and
    // compares, so another turn can change nothing by itself, and the back edge gets the idle call
    // as well as the goto.
    std::string text = emit(function_at(kRom, kRom + 16, CpuMode::Arm), polling);
    EXPECT_NE(text.find("L_08000000:\n"), std::string::npos);
    EXPECT_NE(text.find("runtime_idle_backedge(0x08000000u);"), std::string::npos) << text;
    EXPECT_NE(text.find("goto L_08000000;"), std::string::npos);

    auto storing = arm_words({
        0xE5910000,  // 08000000 ldr r0, [r1]
        0xE5820000,  // 08000004 str r0, [r2]
        0xE3500000,  // 08000008 cmp r0, #0
        0x0AFFFFFB,  // 0800000C beq 0x08000000
        0xE12FFF1E,
    });
    // One store in the body is enough to lose the idle call, while the branch stays a local goto.
    text = emit(function_at(kRom, kRom + 20, CpuMode::Arm), storing);
    EXPECT_EQ(text.find("runtime_idle_backedge"), std::string::npos);
    EXPECT_NE(text.find("goto L_08000000;"), std::string::npos);

    // Starting past the loop's head, the backward branch leaves the function: no label.
    text = emit(function_at(kRom + 4, kRom + 16, CpuMode::Arm), polling);
    EXPECT_EQ(text.find("L_08000000"), std::string::npos);
}

TEST(FunctionEmitter, bl_to_code_that_overwrites_lr_is_a_jump) {
    auto bytes = arm_words({
        0xEB000002,  // 08000000 bl 0x08000010
        0xEBFFFFFF,  // 08000004 bl 0x08000008 (the next instruction)
        0xE12FFF1E,  // 08000008 bx lr
        0xE12FFF1E,  // 0800000C
        0xE1A0E000,  // 08000010 mov lr, r0
        0xE12FFF1E,
    });
    // The first bl reaches 0 + 8 + 8 = 0x10, which is past the function's end but within the
    // bytes, and the code there overwrites LR before reading it, so no return is pushed. The
    // second reaches 4 + 8 - 4 = 8, its own return address, and pushes none either.
    std::string text = emit(function_at(kRom, kRom + 12, CpuMode::Arm), bytes);
    EXPECT_EQ(count(text, "runtime_call_push_return("), 0u) << text;
    EXPECT_NE(text.find("runtime_dispatch_tail(0x08000010u);"), std::string::npos);

    // Running from a copy, a BL is only redirected through the stated jump targets.
    Function copied = function_at(0x02000000, 0x0200000C, CpuMode::Arm);
    copied.source = kRom;
    text = emit(copied, bytes);
    // The push that remains belongs to the bl to 0x02000010; the bl to the next instruction still
    // needs none.
    EXPECT_EQ(count(text, "runtime_call_push_return("), 1u) << text;
}

TEST(FunctionEmitter, stated_jump_targets_redirect_bls_of_copied_code) {
    auto bytes = arm_words({
        0xEB000002,  // bl 0x08000010 (copied to 0x02000000: bl 0x02000010)
        0xEB000002,  // bl 0x08000014 (0x02000014)
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
    });
    Function copied = function_at(0x02000000, 0x0200000C, CpuMode::Arm);
    copied.source = kRom;
    // The key uses the address after copying: the first bl runs at 0x02000000 and reaches
    // 0x02000010. The second goes to 0x02000014, which is not in the set, and stays a call.
    std::unordered_set<uint64_t> jump_targets{uint64_t(0x02000010) * 2};
    std::string text = emit(copied, bytes, kNoNames, nullptr, &jump_targets);
    EXPECT_EQ(count(text, "runtime_call_push_return("), 1u) << text;
    // The pushed address is that of the second bl, 0x02000004, plus 4, again in the copy and not
    // in the source.
    EXPECT_NE(text.find("runtime_call_push_return(0x02000008u);"), std::string::npos);
}

TEST(FunctionEmitter, thumb_bl_low_half_alone_is_not_analysed) {
    // The first halfword is not bl.hi, so the bl.lo is never treated as a jump, even to code that
    // overwrites LR at once.
    auto bytes = thumb_halves({0x2000, 0xF802, 0x4770, 0x4770, 0x4686, 0x4770});
    std::unordered_set<uint64_t> jump_targets{uint64_t(0x08000008) * 2 + 1};
    std::string text =
        emit(function_at(kRom, kRom + 6, CpuMode::Thumb), bytes, kNoNames, nullptr, &jump_targets);
    EXPECT_NE(text.find("runtime_call_push_return("), std::string::npos) << text;
}

TEST(FunctionEmitter, bx_after_pop_or_copy_of_lr_is_a_return) {
    struct Case {
        std::vector<uint32_t> words;
        bool thumb;
        bool is_return;
    };
    // Whether bx r3 is a return depends on how r3 was loaded. The moveq may leave an older value
    // in r3, so it does not count. The add with #0 does yield the value of LR, but it is not a
    // plain move, so the bx stays an ordinary jump.
    const Case cases[] = {
        {{0xBC18, 0x4718}, true, true},            // pop {r3, r4}; bx r3
        {{0xE1A0300E, 0xE12FFF13}, false, true},   // mov r3, lr; bx r3
        {{0x01A0300E, 0xE12FFF13}, false, false},  // moveq r3, lr; bx r3
        {{0xE28E3000, 0xE12FFF13}, false, false},  // add r3, lr, #0; bx r3
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        if (c.thumb) {
            bytes = thumb_halves({uint16_t(c.words[0]), uint16_t(c.words[1])});
        } else {
            bytes = arm_words(c.words);
        }
        uint32_t size = c.thumb ? 4 : 8;
        std::string text =
            emit(function_at(kRom, kRom + size, c.thumb ? CpuMode::Thumb : CpuMode::Arm), bytes);
        EXPECT_EQ(text.find("runtime_call_should_return") != std::string::npos, c.is_return)
            << std::hex << c.words[0] << "\n"
            << text;
    }
}

// [SECTION] Per-block time accounting

TEST(FunctionEmitterBlocks, a_loop_body_is_one_block_tested_at_its_head) {
    // mov r0,#1 (1); ldr r1,[r2] (2 + 6 in place); add r0,r0,r1 (1); subs r3,r3,#1 (1); bne back.
    auto bytes = arm_words({0xE3A00001, 0xE5921000, 0xE0800001, 0xE2533001, 0x1AFFFFFA});
    // The head asks for 1 + 8 + 1 + 1 = 11 cycles. The closing bne is not part of that sum,
    // because it keeps its own count in _cyc_08000010.
    const std::string text = emit_in_blocks(function_at(kRom, kRom + 20, CpuMode::Arm), bytes);
    EXPECT_EQ(text.rfind("    int _fast = 0;\n    uint32_t _blk = 0u;\n", 0), 0u) << text;
    EXPECT_NE(text.find("L_08000000:\n    /* 08000000  08000000 A mov r0,#0x1 */\n"
                        "    _blk = runtime_block_settle(_blk);\n    _fast = runtime_block_fast(11u);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, "runtime_block_fast("), 1u) << text;
    EXPECT_EQ(count(text, "runtime_block_covers("), 0u) << text;
    // One addition for each of the four instructions ahead of the bne.
    EXPECT_EQ(count(text, "if (_fast) _blk += "), 4u) << text;
    // The branch adds the summed cycles to its own ticks, taken or not; the tail settles before leaving.
    EXPECT_EQ(text.find("    _blk = runtime_block_settle(_blk);\n    uint32_t _cyc_08000010 = 1u;\n"), std::string::npos)
        << text;
    // The sum is cleared in the same step that ticks it, so the settle at the loop's head cannot
    // charge the turn a second time.
    EXPECT_NE(text.find("        runtime_tick(_cyc_08000010 + _blk); _blk = 0u;\n        runtime_idle_backedge(0x08000000u);\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    runtime_tick(_cyc_08000010 + _blk); _blk = 0u;\n    _blk = runtime_block_settle(_blk);\n"
                        "    /* fall-through to 0x08000014 */\n"),
              std::string::npos)
        << text;
}

TEST(FunctionEmitterBlocks, falls_through_to_a_named_neighbour_directly) {
    // The mixer-shaped case: a loop split over two functions must not pass through the dispatcher
    // on every turn. A neighbour in the other instruction set or without a name is dispatched, and
    // so is every fall-through of the per-instruction template outside a private image.
    auto bytes = arm_words({0xE3A00001, 0xE3A00002});
    const Function f = function_at(kRom, kRom + 4, CpuMode::Arm);
    const std::unordered_map<uint64_t, std::string> names{{uint64_t(kRom + 4) * 2, "afunc_08000004"}};
    EXPECT_NE(emit_in_blocks(f, bytes, names)
                  .find("    /* fall-through to 0x08000004 (same image) */\n"
                        "    g_cpu.R[15] = 0x08000004u;\n"
                        "    afunc_08000004();\n"
                        "    return;\n"),
              std::string::npos)
        << emit_in_blocks(f, bytes, names);
    // The added 1 makes this the Thumb key of the same address, so an ARM function finds no
    // neighbour under it.
    const std::unordered_map<uint64_t, std::string> thumb_neighbour{{uint64_t(kRom + 4) * 2 + 1, "tfunc_08000004"}};
    for (const std::string& text : {emit_in_blocks(f, bytes), emit_in_blocks(f, bytes, thumb_neighbour), emit(f, bytes, names)}) {
        EXPECT_NE(text.find("    runtime_dispatch_tail(0x08000004u);\n    return;\n"), std::string::npos) << text;
        // The needle leaves out the first letter so that it matches both the afunc and the tfunc
        // name.
        EXPECT_EQ(text.find("func_08000004();"), std::string::npos) << text;
    }
}

TEST(FunctionEmitterBlocks, a_switch_jump_calls_its_named_cases_and_dispatches_the_rest) {
    auto bytes = thumb_halves({0x469F});  // mov pc, r3
    const Function f = function_at(kRom, kRom + 2, CpuMode::Thumb);
    // The table's key is the address of the mov pc, which here is also the function's start. The
    // target 0x08000020 is listed twice, and a repeated case label is an error in C, so duplicates
    // have to be merged.
    const std::unordered_map<uint32_t, std::vector<uint32_t>> cases{
        {kRom, {0x08000020, 0x08000010, 0x08000020, 0x08000030, 0x08000040}}};
    // The target 0x08000030 has no name and 0x08000040 only an ARM one, so neither may get a case
    // in this Thumb function.
    const std::unordered_map<uint64_t, std::string> names{{uint64_t(0x08000010) * 2 + 1, "case_10"},
                                                          {uint64_t(0x08000020) * 2 + 1, "case_20"},
                                                          {uint64_t(0x08000040) * 2, "arm_40"}};
    const std::string text =
        emit_function_body_str(f, bytes.data(), bytes.size(), kRom, names, nullptr, nullptr, nullptr, nullptr,
                               /*block_accounting=*/true, &cases);
    // Each named case of the function's state once, in address order; unnamed cases and any other
    // value go to dispatch.
    EXPECT_NE(text.find("    switch (_pc_08000000) {\n"
                        "    case 0x08000010u: case_10(); return;\n"
                        "    case 0x08000020u: case_20(); return;\n"
                        "    default: break;\n"
                        "    }\n"
                        "    runtime_dispatch_tail(_pc_08000000);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("arm_40"), std::string::npos) << text;
    // Without a table the names alone produce no switch, and the jump is left to the dispatcher.
    const std::string unlisted = emit_function_body_str(f, bytes.data(), bytes.size(), kRom, names, nullptr,
                                                        nullptr, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(unlisted.find("switch ("), std::string::npos) << unlisted;
}

TEST(FunctionEmitterBlocks, a_long_block_checks_the_budget_between_its_parts) {
    std::vector<uint32_t> words(70, 0xE3A00001);  // mov r0,#1
    auto bytes = arm_words(words);
    const std::string text = emit_in_blocks(function_at(kRom, kRom + 4 * 70, CpuMode::Arm), bytes);
    // The 70 instructions cost one cycle each and are split after 64. The head asks for 64, and
    // the instruction at 64 * 4 = 0x100 asks whether the remaining 6 still fit on top of the sum
    // in _blk. Because the old value of _fast is part of that condition, a block that has left the
    // fast path does not return to it halfway.
    EXPECT_NE(text.find("_fast = runtime_block_fast(64u);"), std::string::npos) << text;
    EXPECT_NE(text.find("    /* 08000100  08000100 A mov r0,#0x1 */\n    _fast = _fast && runtime_block_covers(_blk, 6u);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, "runtime_block_covers("), 1u) << text;
}

TEST(FunctionEmitterBlocks, resume_points_and_calls_end_no_block_but_branch_targets_and_calls_do) {
    // mov; mov (resume point); bl forward (returns here); mov; b back to the second mov.
    auto bytes = arm_words({0xE3A00001, 0xE3A00002, 0xEB000010, 0xE3A00003, 0xEAFFFFFB});
    // The closing b reaches 0x10 + 8 - 20 = 4, so the second mov is an entry as a branch target,
    // not as a resume point. The third entry is 0x0800000C, where control comes back from the
    // callee.
    const std::string text = emit_in_blocks(function_at(kRom, kRom + 20, CpuMode::Arm, {kRom + 4}), bytes);
    // Entries: the start, the branch target kRom + 4 (also a resume point), after the bl.
    EXPECT_EQ(count(text, "runtime_block_fast("), 3u) << text;
    const std::string resume_only =
        emit_in_blocks(function_at(kRom, kRom + 12, CpuMode::Arm, {kRom + 4}),
                       arm_words({0xE3A00001, 0xE3A00002, 0xE3A00003}));
    // The label is still written for the resume switch, but no new test follows it, so the three
    // movs remain one block.
    EXPECT_EQ(count(resume_only, "runtime_block_fast("), 1u) << resume_only;
    EXPECT_NE(resume_only.find("L_08000004:"), std::string::npos) << resume_only;
}

TEST(LinkRegisterDeadAt, decides_on_the_first_use_of_lr) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        bool dead;
    };
    // The answer is true only if each path writes LR before reading it. The branch 0x0A000000 goes
    // to 0 + 8 = 8, so the paths continue at the second and the third word: in the fifth case the
    // taken path reads LR in bx, in the sixth both paths write it. A conditional write may leave
    // the old value in place, so it does not make LR dead.
    const Case cases[] = {
        {"unconditional bl", {0xEB000010}, true},
        {"mov lr, r0", {0xE3A00000, 0xE1A0E000}, true},
        {"push {lr}", {0xE92D4000}, false},
        {"bx lr", {0xE12FFF1E}, false},
        {"conditional branch to bx lr", {0x0A000000, 0xE1A0E000, 0xE12FFF1E}, false},
        {"conditional branch, both paths write lr", {0x0A000000, 0xE1A0E000, 0xE1A0E001}, true},
        {"conditional write", {0x01A0E000, 0xE12FFF1E}, false},
    };
    for (const Case& c : cases) {
        auto bytes = arm_words(c.words);
        EXPECT_EQ(link_register_dead_at(bytes.data(), bytes.size(), kRom, kRom, false), c.dead) << c.what;
    }
    // The 300 moves of r0 to itself put the write to LR beyond the reach of the search, and an
    // undecided search answers false.
    std::vector<uint32_t> nops(300, 0xE1A00000);
    nops.push_back(0xE1A0E000);
    auto bytes = arm_words(nops);
    EXPECT_FALSE(link_register_dead_at(bytes.data(), bytes.size(), kRom, kRom, false));
    auto thumb = thumb_halves({0xF000, 0xF800});  // bl.hi first: R14 is written
    // Bit 0 of the address marks Thumb and must not shift the read by a byte; the first halfword
    // examined is still 0xF000.
    EXPECT_TRUE(link_register_dead_at(thumb.data(), thumb.size(), kRom, kRom + 1, true));
    // The same halfwords give false at 0x02000000, so the answer depends on the address and not on
    // the bytes alone.
    EXPECT_FALSE(link_register_dead_at(thumb.data(), thumb.size(), 0x02000000, 0x02000000, true));
    EXPECT_FALSE(link_register_dead_at(nullptr, 0, kRom, kRom, true));
}

// [SECTION] Golden bodies of fixture functions

std::string golden(const std::string& name) {
    std::ifstream in(std::string(KWY_FINDER_GOLDEN_DIR) + "/" + name + ".c");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FunctionEmitterGolden, fixture_functions) {
    std::vector<uint8_t> rom = test::load_image(KWY_TESTROM_FINDER_MIX);
    // Finder and emitter get the same 0x800 bytes, so the emitter cannot look beyond what the
    // finder was given.
    FunctionFinder finder(rom.data(), 0x800, kRom);
    finder.add_seed(test::seed_at(kRom, CpuMode::Arm));
    finder.run(256);
    std::unordered_map<uint64_t, std::string> names;
    // All names are collected before the first body is emitted, because a body can refer to
    // functions that come later in the list.
    for (const Function& f : finder.functions()) {
        names[uint64_t(f.start) * 2 + (f.mode == CpuMode::Thumb ? 1 : 0)] = f.name;
    }
    for (const char* name : {"afunc_08000180", "tfunc_08000260", "afunc_08000010"}) {
        const Function* function = nullptr;
        for (const Function& f : finder.functions()) {
            if (f.name == name) function = &f;
        }
        // Ends the test here if no function has this name, before the pointer is dereferenced
        // below.
        ASSERT_NE(function, nullptr) << name;
        // The emitter returns only the body, so the signature and the closing brace are added to
        // match the golden file, which holds the whole function.
        std::string text = "void " + function->name + "(void) {\n" +
                           emit_function_body_str(*function, rom.data(), 0x800, kRom, names, nullptr, nullptr,
                                                  nullptr, &finder.images()) +
                           "}\n";
        EXPECT_EQ(text, golden(name)) << "golden file tests/finder/golden/" << name << ".c";
    }
}

}  // namespace
}  // namespace corvex
