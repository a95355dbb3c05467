// The RAM-code recognition hook on fixtures: a small set of tables shaped like the supported game's
// (a three-scope part in VRAM, a part in IWRAM with the HBlank-effect and HBlank-routine addresses
// inside it, save-memory helpers near the stack, an ARM payload), with synthetic RAM and cartridge
// bytes and digests computed here. Private-image rows and translated routines record their calls.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/ram_code_hook.h"

#include "tests/runtime/core_rig.h"

namespace {

using kwy_qyv_emulator::AddressRange;
using kwy_qyv_emulator::ImageSpec;
using kwy_qyv_emulator::ScopeSpec;

// [SECTION] The fixture tables

constexpr uint32_t kRomBase = 0x08000000;
// The effect window runs from 0x03001944 to 0x03001B43. It and the 64 bytes of the HBlank routine
// at 0x03001730 both lie inside part2, which ends before 0x03005A4C, and they do not overlap.
constexpr uint32_t kHazeEntry = 0x03001944;
constexpr uint32_t kHazeWindow = 512;
constexpr uint32_t kHazeSource[2] = {0x08001000, 0x08002000};
constexpr uint32_t kMaldruneEntry = 0x03001730, kMaldruneSource = 0x08003000;
constexpr uint32_t kHelperSource[2] = {0x08004000, 0x08004100};
// The payload takes up 0x03007400 to 0x03007613, past the end of part2 but inside the address
// window of the stack helpers. Its entries are ARM and the helpers' are Thumb.
constexpr uint32_t kPayload = 0x03007400, kPayloadSize = 532;

constexpr AddressRange kInitPc[] = {{0x06006000, 0x06006100}};
// Ranges leave out their end address, so the two bytes at 0x06006080 and 0x06006081 are not
// hashed, although kInitPc still allows entry there.
constexpr AddressRange kInitGate[] = {{0x06006000, 0x06006080}, {0x06006082, 0x06006100}};
constexpr AddressRange kResidentPc[] = {{0x06006100, 0x06006200}};
constexpr AddressRange kMenuPc[] = {{0x06006200, 0x06006300}};
// Covers just the first 256 bytes of part2, so the effect and HBlank-routine addresses are in the
// part but in no scope.
constexpr AddressRange kImagePc[] = {{0x03000000, 0x03000100}};

// Each call records what ran.
std::vector<std::string> g_calls;
void part1_entry() { g_calls.push_back("qyv_part1"); }
void part2_entry() { g_calls.push_back("qyv_part2"); }
// Shared by the rows for the HBlank routine and the payload, so a test tells these two apart by
// the address it dispatched.
void primary_entry() { g_calls.push_back("primary"); }
void haze_native_0() { g_calls.push_back("haze0"); }
void haze_native_1() { g_calls.push_back("haze1"); }
void helper_native_0() { g_calls.push_back("helper0"); }
void helper_native_1() { g_calls.push_back("helper1"); }
void before_helper() { g_calls.push_back("before_helper"); }

std::string digest_of(const std::vector<uint8_t>& bytes) {
    return kwy_qyv_payload::sha256_hex(bytes.data(), bytes.size());
}

// Fills memory with known bytes, takes the digests from them and installs the hook. Tests then
// change a byte, a table or a switch and see which path the dispatch takes.
class RamCodeHookTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The hook reads its switches when it is installed, so they are cleared before that. A
        // test that sets one has to install the hook again.
        unsetenv("KWY_TRACE_RAM_DISPATCH");
        unsetenv("KWY_DISABLE_HAZE_RAM_DISPATCH");
        unsetenv("KWY_M4_CAPTURE_FIRST_HAZE");
        g_calls.clear();
        rom.assign(0x5000, 0);
        // The factor alone repeats every 256 bytes, so the page number is added to tell the copied
        // routines apart: offset 0x1000 starts with 0x10, 0x2000 with 0x20, 0x4000 with 0x40 and
        // 0x4100 with 0x41.
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        bus->set_rom(rom.data(), rom.size());
        for (uint32_t i = 0; i < 0x300; ++i) bus->vram[0x6000 + i] = static_cast<uint8_t>(i * 13 + 1);
        for (uint32_t i = 0; i < 0x100; ++i) bus->iwram[i] = static_cast<uint8_t>(i * 5 + 3);
        // Comes after the fills, because the digests are computed from whatever memory holds at
        // this moment.
        make_spec();
        // There is deliberately no row at 0x06006104: the transition test enters there to get a
        // verified part without a translation.
        tables.private_rows = {kwy_test::row(0x06006000, true, part1_entry, false, 2),
                               kwy_test::row(0x06006100, true, part1_entry, false, 2),
                               kwy_test::row(0x06006200, true, part1_entry, false, 2),
                               kwy_test::row(0x03000040, true, part2_entry, false, 3),
                               kwy_test::row(kMaldruneEntry, true, primary_entry, false, 0),
                               kwy_test::row(kPayload, false, primary_entry, false, 0),
                               kwy_test::row(kPayload + 4, false, primary_entry, false, 0)};
        tables.install();
        corvex::install_ram_code_hook(spec);
    }

    void TearDown() override {
        // The hook points at tables inside this fixture, so it is removed before they go away.
        g_runtime_ram_dispatch_hook = nullptr;
        CoreTest::TearDown();
    }

    // Digests from the current bytes, so the scopes verify until a test changes one.
    ScopeSpec scope_of(const char* name, const AddressRange* pc, const AddressRange* gate, uint32_t gate_count,
                       uint32_t mask, std::string* full, std::string* prefix) {
        // The gate ranges are joined in order into one run of bytes before hashing; for "init"
        // that is 128 + 126 = 254. The prefix digest takes the first 32, so a scope needs at least
        // that many gate bytes.
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < gate_count; ++i) {
            for (uint32_t a = gate[i].begin; a < gate[i].end; ++a) bytes.push_back(bus_read_u8(a));
        }
        *full = digest_of(bytes);
        *prefix = digest_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
        // The result points into the two strings passed in, so they have to outlive it and must
        // not be assigned again. That is why the digests are fixture members.
        return {name, pc, 1, gate, gate_count, full->c_str(), prefix->c_str(), mask};
    }

    void make_spec() {
        // Bit n of the mask stands for scope n of the part, the scope's own bit included. "init"
        // (0x3) needs itself and "resident", "resident" (0x2) needs itself alone, and "menu" (0x7)
        // needs all three.
        part1_scopes[0] = scope_of("init", kInitPc, kInitGate, 2, 0x3, &digests[0], &digests[1]);
        part1_scopes[1] = scope_of("resident", kResidentPc, kResidentPc, 1, 0x2, &digests[2], &digests[3]);
        part1_scopes[2] = scope_of("menu", kMenuPc, kMenuPc, 1, 0x7, &digests[4], &digests[5]);
        part2_scopes[0] = scope_of("image", kImagePc, kImagePc, 1, 0x1, &digests[6], &digests[7]);
        parts[0] = {0, "part1", 0x06006000, 0x320, part1_scopes, 3, 1};  // 0x300-0x31F: no scope
        parts[1] = {1, "part2", 0x03000000, 0x5A4C, part2_scopes, 1, 1};
        std::vector<uint8_t> payload(kPayloadSize);
        for (uint32_t i = 0; i < kPayloadSize; ++i) payload[i] = static_cast<uint8_t>(i ^ 0x5A);
        // Goes into RAM through the bus, and the digest is taken from the same bytes, so the
        // payload is recognised until a test overwrites part of it.
        write_ram(kPayload, payload);
        digests[8] = digest_of(payload);
        // The tables are passed as pointers to the fixture's arrays. Two tests rely on that: they
        // change a part or a scope after installation and expect the hook to notice without
        // installing it again.
        spec = corvex::RamCodeSpec{parts,           2,           haze,        haze_native,   2,
                                   kHazeEntry,      kHazeWindow, kMaldruneEntry, kMaldruneEntry + 0x3B, kMaldruneSource,
                                   64,              helpers,     2,           0x7000,        0x7E5F,
                                   kPayload,        kPayloadSize, digests[8].c_str(), 0x06006000, before_helper};
    }

    void write_ram(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bus_write_u8(address + static_cast<uint32_t>(i), bytes[i]);
    }

    // Copies `length` cartridge bytes from `source` to `address`, as the game copies its routines.
    void copy_from_rom(uint32_t address, uint32_t source, uint32_t length) {
        // Turns the cartridge address into an offset in the image, 0x08001000 into 0x1000. The
        // source and its length have to stay within the 0x5000 bytes.
        write_ram(address, std::vector<uint8_t>(rom.begin() + (source - kRomBase),
                                                rom.begin() + (source - kRomBase) + length));
    }

    kwy_qyv_emulator_scope_stats_t scope_stats(size_t index) {
        kwy_qyv_emulator_scope_stats_t stats[8];
        // Scopes are numbered across the parts: 0 to 2 are "init", "resident" and "menu", and 3 is
        // the "image" scope of part2.
        EXPECT_EQ(kwy_qyv_emulator_scope_stats(stats, 8), 4u);
        return stats[index];
    }

    std::string dispatch_verbose(uint32_t pc, uint32_t thumb, int expected) {
        testing::internal::CaptureStderr();
        // Checked inside the capture, so the returned text holds what this one dispatch printed,
        // and nothing when tracing is off.
        EXPECT_EQ(corvex::ram_code_dispatch(pc, thumb), expected) << std::hex << pc;
        return testing::internal::GetCapturedStderr();
    }

    std::vector<uint8_t> rom;
    // Two for each of the four scopes, full then prefix, and the payload's in the last place.
    std::string digests[9];
    ScopeSpec part1_scopes[3]{};
    ScopeSpec part2_scopes[1]{};
    ImageSpec parts[2]{};
    kwy_haze::Template haze[2] = {{"haze_a", kHazeSource[0]}, {"haze_b", kHazeSource[1]}};
    void (*haze_native[2])(void) = {haze_native_0, haze_native_1};
    StackHelperSpec helpers[2] = {{kHelperSource[0], 36, helper_native_0, "helper_write"},
                                  {kHelperSource[1], 48, helper_native_1, "helper_check"}};
    corvex::RamCodeSpec spec{};
};

// [SECTION] Parts and scopes

TEST_F(RamCodeHookTest, later_scope_verifies_its_dependencies_and_then_uses_the_snapshots) {
    // The test works with the difference from this starting value, so earlier hashing does not
    // matter.
    const uint64_t hashes = corvex::ram_code_hash_count();
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006200, 1), 1);  // "menu": mask 0x7
    EXPECT_EQ(g_calls, std::vector<std::string>{"qyv_part1"});
    EXPECT_EQ(corvex::ram_code_hash_count() - hashes, 6u) << "prefix and full digest of each of three scopes";
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006200, 1), 1);
    EXPECT_EQ(corvex::ram_code_hash_count() - hashes, 6u) << "the second entry compares the snapshots";
    const kwy_qyv_emulator_scope_stats_t menu = scope_stats(2);
    EXPECT_STREQ(menu.scope, "menu");
    // Both entries were into "menu", so both count there, although the first one also verified the
    // two other scopes.
    EXPECT_EQ(menu.attempts, 2u);
    EXPECT_EQ(menu.verified, 2u);
    EXPECT_EQ(menu.matches, 2u);
    kwy_qyv_emulator_part_stats_t parts_out[6];
    ASSERT_EQ(kwy_qyv_emulator_part_stats(parts_out, 6), 2u);
    EXPECT_STREQ(parts_out[0].part, "part1");
    EXPECT_EQ(parts_out[0].matches, 2u);
}

TEST_F(RamCodeHookTest, gate_gap_bytes_may_change) {
    // Covers exactly 0x06006080 and 0x06006081, the gap between the two gate ranges, so the digest
    // of "init" stays the same.
    bus_write_u16(0x06006080, 0xBEEF);  // outside "init"'s gate ranges
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006000, 1), 1);
}

TEST_F(RamCodeHookTest, changed_scope_byte_fails_with_its_name) {
    setenv("KWY_TRACE_RAM_DISPATCH", "1", 1);
    // Installed a second time so that the trace switch set above is read.
    corvex::install_ram_code_hook(spec);
    bus_write_u8(0x06006250, 0x99);  // inside "menu" only
    const std::string menu = dispatch_verbose(0x06006200, 0, 0);
    EXPECT_EQ(menu,
              "kwy_ram_dispatch kind=qyv_emulator part=part1 runtime_pc=0x06006200 mode=arm scope=menu verify=FAIL "
              "failed_scope=menu\n");
    EXPECT_EQ(scope_stats(2).own_failures, 1u);
    bus_write_u8(0x06006010, 0x99);  // inside "init", which "menu" depends on
    // "init" is broken too by now, yet the line still names "menu": the entered scope's own
    // failure is reported ahead of a dependency's.
    const std::string menu_again = dispatch_verbose(0x06006200, 0, 0);
    EXPECT_NE(menu_again.find("scope=menu verify=FAIL failed_scope=menu\n"), std::string::npos) << menu_again;
    const std::string init = dispatch_verbose(0x06006000, 0, 0);
    EXPECT_NE(init.find("scope=init verify=FAIL failed_scope=init\n"), std::string::npos) << init;
    // Offset 0x310 is below the part's size of 0x320 but past the last scope, which ends at 0x300.
    const std::string none = dispatch_verbose(0x06006310, 0, 0);  // in the part, in no scope
    EXPECT_NE(none.find("scope=none verify=FAIL failed_scope=none\n"), std::string::npos) << none;
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RamCodeHookTest, dependency_failure_is_counted_on_the_entered_scope) {
    // The bytes of "menu" are intact, so its entry fails through bit 1 of its mask alone, which is
    // why its own failure count stays at 0.
    bus_write_u8(0x06006110, 0x42);  // "resident", which "menu" and "init" depend on
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006200, 1), 0);
    EXPECT_EQ(scope_stats(2).dependency_failures, 1u);
    EXPECT_EQ(scope_stats(2).own_failures, 0u);
}

TEST_F(RamCodeHookTest, verbose_switch_is_exactly_one) {
    // A trailing space, a word and a zero all leave tracing off. The dispatch still succeeds, and
    // the closing summary is silent as well.
    for (const char* value : {"1 ", "true", "0"}) {
        setenv("KWY_TRACE_RAM_DISPATCH", value, 1);
        corvex::install_ram_code_hook(spec);
        EXPECT_EQ(dispatch_verbose(0x06006000, 1, 1), "") << value;
        testing::internal::CaptureStderr();
        kwy_report_ram_dispatch();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << value;
    }
}

TEST_F(RamCodeHookTest, transitions_and_frontier_hook) {
    parts[1].has_corpus = 0;  // part2 verifies but has no translation
    std::vector<std::string> misses;
    kwy_set_qyv_emulator_frontier_hook([&](const kwy_qyv_emulator_event_t& e) { misses.push_back(e.miss_reason); });
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006000, 1), 1);
    // Part2 verifies, so the move to it is logged as a transition even though there is nothing to
    // run.
    EXPECT_EQ(corvex::ram_code_dispatch(0x03000010, 0), 0);
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006104, 1), 0);  // verified, no private row there
    kwy_qyv_emulator_transition_t log[4];
    // All three entries changed the current part: none to part1, part1 to part2, and back to
    // part1. The last one is logged although its call found no row.
    ASSERT_EQ(kwy_qyv_emulator_transitions(log, 4), 3u);
    EXPECT_EQ(log[0].from, nullptr);
    EXPECT_STREQ(log[0].to, "part1");
    EXPECT_STREQ(log[1].from, "part1");
    EXPECT_STREQ(log[1].to, "part2");
    EXPECT_EQ(log[2].pc, 0x06006104u);
    EXPECT_EQ(misses, (std::vector<std::string>{"part_has_no_corpus", "no_private_entry"}));
    kwy_qyv_emulator_part_stats_t stats[2];
    kwy_qyv_emulator_part_stats(stats, 2);
    EXPECT_EQ(stats[0].invoke_failures, 1u);
    EXPECT_EQ(stats[0].matches, 1u) << "the failed invocation's match is taken back";
    EXPECT_EQ(stats[1].no_corpus, 1u);
}

TEST_F(RamCodeHookTest, frontier_stop_answers_without_running) {
    kwy_set_qyv_payload_frontier_stop(true);
    // The stop answers 1, as a handled dispatch would, but runs nothing: the call list below holds
    // only the Thumb entry.
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006000, 0), 1);
    EXPECT_EQ(corvex::ram_code_dispatch(0x06006000, 1), 1) << "Thumb entries are not stopped";
    // Switched off again so that the setting does not reach later tests.
    kwy_set_qyv_payload_frontier_stop(false);
    EXPECT_EQ(kwy_qyv_payload_frontier_hits(), 1u);
    EXPECT_EQ(g_calls, std::vector<std::string>{"qyv_part1"});
}

// [SECTION] After a failed part check: HBlank effects, the HBlank routine, stack helpers

TEST_F(RamCodeHookTest, failed_part_falls_back_in_order_and_arm_declines) {
    // One changed byte among the 256 that "image" hashes. While part2 fails, the hook goes on to
    // the effect templates, the HBlank routine and the stack helpers.
    bus_write_u8(0x03000020, 0xEE);  // part2 no longer verifies
    // The second template is copied in, so "haze1" below shows that the bytes pick the variant and
    // not the table order.
    copy_from_rom(kHazeEntry, kHazeSource[1], kHazeWindow);
    copy_from_rom(kMaldruneEntry, kMaldruneSource, 64);
    copy_from_rom(0x03007000, kHelperSource[1], 48);
    EXPECT_EQ(corvex::ram_code_dispatch(kHazeEntry, 0), 0) << "ARM declines";
    EXPECT_EQ(corvex::ram_code_dispatch(kHazeEntry, 1), 1);
    EXPECT_EQ(corvex::ram_code_dispatch(kMaldruneEntry, 1), 1);
    EXPECT_EQ(corvex::ram_code_dispatch(0x03007000, 1), 1);
    // The HBlank routine runs through its private row, hence "primary", while the effects and
    // helpers run their own functions. The helper's preparation comes right before it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"haze1", "primary", "before_helper", "helper1"}));
    uint64_t attempts = 0, matches = 0;
    kwy_maldrune_dispatch_counts(attempts, matches);
    EXPECT_EQ(attempts, 1u);
    EXPECT_EQ(matches, 1u);
    // The last of the 64 compared bytes. The copy held 0xE9 there, so writing 0 does change it.
    bus_write_u8(kMaldruneEntry + 63, 0);
    EXPECT_EQ(corvex::ram_code_dispatch(kMaldruneEntry + 8, 1), 0);
}

TEST_F(RamCodeHookTest, verified_part_never_looks_at_the_effect_templates) {
    // The effect address has to be in a scope before part2 can answer for it, so the entry range
    // grows to the whole part. The gate range stays at the first 256 bytes, which keeps the digest
    // valid.
    static constexpr AddressRange kWholePart2[] = {{0x03000000, 0x03005A4C}};
    part2_scopes[0].entry = kWholePart2;  // the resident part answers for the effect address
    tables.private_rows.push_back(kwy_test::row(kHazeEntry, true, part2_entry, false, 3));
    tables.install();
    // A matching effect is in place as well, so looking at the templates first would record
    // "haze0" instead.
    copy_from_rom(kHazeEntry, kHazeSource[0], kHazeWindow);
    EXPECT_EQ(corvex::ram_code_dispatch(kHazeEntry, 1), 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"qyv_part2"});
}

TEST_F(RamCodeHookTest, disabled_effects_still_count_and_log_with_native_zero) {
    setenv("KWY_DISABLE_HAZE_RAM_DISPATCH", "1", 1);
    setenv("KWY_TRACE_RAM_DISPATCH", "1", 1);
    corvex::install_ram_code_hook(spec);
    bus_write_u8(0x03000020, 0xEE);
    copy_from_rom(kHazeEntry, kHazeSource[0], kHazeWindow);
    // With the effects disabled a match is still counted, but the dispatch returns 0 and leaves
    // the code to the caller. The leading line break in the text looked for is there because the
    // failed part check logs its own line first.
    const std::string log = dispatch_verbose(kHazeEntry, 1, 0);
    EXPECT_NE(log.find("\nkwy_ram_dispatch kind=haze variant=haze_a runtime_pc=0x03001944 source_pc=0x08001000 "
                       "match=1 native=0 hits=1\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(g_calls.empty());
    testing::internal::CaptureStderr();
    kwy_report_ram_dispatch();
    // The part2 attempt shows up in its own group, while qyv_attempts stays at 0 because it counts
    // payload entries.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kwy_ram_dispatch_summary hook_calls=1 haze_attempts=1 haze_matches=1 maldrune_attempts=0 "
              "maldrune_matches=0 qyv_attempts=0 qyv_matches=0 "
              "qyv_part1=attempts:0,verified:0,matches:0,verify_failures:0,invoke_failures:0 "
              "qyv_part2=attempts:1,verified:0,matches:0,verify_failures:1,invoke_failures:0 haze_a=1 haze_b=0\n");
}

TEST_F(RamCodeHookTest, capture_first_logs_only_the_first_effect) {
    setenv("KWY_M4_CAPTURE_FIRST_HAZE", "0", 1);  // set and non-empty: on
    corvex::install_ram_code_hook(spec);
    bus_write_u8(0x03000020, 0xEE);
    copy_from_rom(kHazeEntry, kHazeSource[0], kHazeWindow);
    // Tracing is off here, so this one line comes from the capture switch alone. The second
    // dispatch runs the effect just the same but prints nothing.
    EXPECT_NE(dispatch_verbose(kHazeEntry, 1, 1).find("variant=haze_a"), std::string::npos);
    EXPECT_EQ(dispatch_verbose(kHazeEntry, 1, 1), "");
}

TEST_F(RamCodeHookTest, stack_helpers_probe_count_and_observe) {
    kwy_stack_helper_event_t events[2]{};
    int seen = 0;
    // The index wraps at 2, so extra events overwrite old ones and do not run past the array; the
    // check of seen below would then report them.
    kwy_set_stack_helper_observer([&](const kwy_stack_helper_event_t& e) { events[seen++ % 2] = e; });
    EXPECT_EQ(corvex::ram_code_dispatch(0x03007000, 1), 0);  // neither helper's bytes
    copy_from_rom(0x03007100, kHelperSource[0], 36);
    g_cpu.R[0] = 0x1234;
    // IWRAM repeats every 0x8000 bytes, so 0x03FF7100 reaches the bytes at 0x03007100. The event
    // keeps the address as it was entered.
    EXPECT_EQ(corvex::ram_code_dispatch(0x03FF7100, 1), 1);  // through the IWRAM mirror
    // Offset 0x7F00 is past the window's end at 0x7E5F, so it adds neither a probe nor a mismatch.
    EXPECT_EQ(corvex::ram_code_dispatch(0x03007F00, 1), 0) << "above the helpers' window";
    kwy_stack_helper_stats_t stats[2];
    uint64_t mismatches = 0;
    ASSERT_EQ(kwy_stack_helper_stats(stats, 2, &mismatches), 2u);
    EXPECT_STREQ(stats[0].name, "helper_write");
    // Both dispatches inside the window tried this helper. The second one was tried only at
    // 0x03007000, since the match at the mirror address ended the search.
    EXPECT_EQ(stats[0].probes, 2u);
    EXPECT_EQ(stats[0].matches, 1u);
    EXPECT_EQ(stats[0].mirror_matches, 1u);
    EXPECT_EQ(stats[1].probes, 1u);
    EXPECT_EQ(mismatches, 1u);
    // One run gives two events, one before the helper and one after it.
    ASSERT_EQ(seen, 2);
    EXPECT_FALSE(events[0].after);
    EXPECT_TRUE(events[1].after);
    EXPECT_EQ(events[0].pc, 0x03FF7100u);
    EXPECT_EQ(events[0].r0, 0x1234u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"before_helper", "helper0"}));
}

// [SECTION] The payload

TEST_F(RamCodeHookTest, payload_verdict_holds_only_for_the_bytes_it_saw) {
    // The first entry hashes the payload and keeps the verdict together with the bytes it was made
    // for; the count is taken after it for that reason.
    EXPECT_EQ(corvex::ram_code_dispatch(kPayload, 0), 1);
    const uint64_t hashes = corvex::ram_code_hash_count();
    EXPECT_EQ(corvex::ram_code_dispatch(kPayload + 4, 0), 1);
    EXPECT_EQ(corvex::ram_code_hash_count(), hashes) << "same bytes: the verdict stands";
    // Offset 0x100 held 0x5A, so this is a real change. It is far from the entered address, which
    // shows that the whole payload is compared and not just the code about to run.
    bus_write_u8(kPayload + 0x100, 0x77);  // foreign bytes at a later payload address
    EXPECT_EQ(corvex::ram_code_dispatch(kPayload + 4, 0), 0);
    EXPECT_EQ(corvex::ram_code_hash_count(), hashes + 1) << "identified again";
    EXPECT_EQ(corvex::ram_code_dispatch(kPayload + 4, 0), 0);
    EXPECT_EQ(corvex::ram_code_hash_count(), hashes + 1) << "a failed verdict is reused without hashing";
    uint64_t attempts = 0, matches = 0;
    kwy_qyv_payload_dispatch_counts(attempts, matches);
    // Each of the four entries counts as an attempt, including the one that reused the failed
    // verdict.
    EXPECT_EQ(attempts, 4u);
    EXPECT_EQ(matches, 2u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"primary", "primary"}));
}

TEST_F(RamCodeHookTest, summary_line_and_stack_mark) {
    setenv("KWY_TRACE_RAM_DISPATCH", "1", 1);
    corvex::install_ram_code_hook(spec);
    // All ones means that no dispatch has run yet; being the largest value, it lets the first
    // measured stack address become the low mark.
    EXPECT_EQ(kwy_ram_dispatch_stack_low(), ~uint64_t{0});
    const std::string first = dispatch_verbose(0x06006000, 1, 1);
    EXPECT_EQ(first,
              "kwy_ram_dispatch kind=qyv_emulator part=part1 runtime_pc=0x06006000 mode=thumb match=1 native=1 "
              "hits=1\n");
    EXPECT_EQ(dispatch_verbose(kPayload, 0, 1),
              "kwy_ram_dispatch kind=qyv_payload runtime_pc=0x03007400 match=1 native=1 hits=1\n");
    EXPECT_NE(kwy_ram_dispatch_stack_low(), ~uint64_t{0});
    testing::internal::CaptureStderr();
    kwy_report_ram_dispatch();
    // The payload entry is the one under qyv_attempts and qyv_matches, the VRAM entry is under
    // qyv_part1, and together they make hook_calls=2.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kwy_ram_dispatch_summary hook_calls=2 haze_attempts=0 haze_matches=0 maldrune_attempts=0 "
              "maldrune_matches=0 qyv_attempts=1 qyv_matches=1 "
              "qyv_part1=attempts:1,verified:1,matches:1,verify_failures:0,invoke_failures:0 "
              "qyv_part2=attempts:0,verified:0,matches:0,verify_failures:0,invoke_failures:0 haze_a=0 haze_b=0\n");
}

}  // namespace
