// The end-of-run reports: the coverage line, the miss proposal (read back with the generator's own
// configuration reader) and the coverage JSON, with header texts holding any bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/self_heal.h"
#include "runtime/self_heal_report.h"
#include "tests/runtime/core_rig.h"
#include "tools/corvexgen/config.h"

namespace {

// Both encodings are bx lr, so a missed function ends after one interpreted instruction and the
// interpreted_insns figure equals the number of misses made.
constexpr uint32_t kArmBxLr = 0xE12FFF1E;
constexpr uint16_t kThumbBxLr = 0x4770;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SelfHealReportTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        unsetenv("CORVEX_STRICT_STATIC");
        corvex::self_heal_reset();
        // Clearing the miss log leaves the identity texts in place, so they are emptied
        // separately; a title from an earlier case would otherwise show up in the expected JSON.
        corvex::self_heal_set_program_identity("", "", "");
        // A loader another test of this process started stays registered with its counters: these
        // reports are about runs without one.
        saved_loader = corvex::self_heal_loader();
        corvex::set_self_heal_loader(nullptr);
        // 0x2000 zero bytes cover 0x08000000 to 0x08001FFF, which holds the addresses passed to
        // miss() and its return address 0x08001F00.
        rom.assign(0x2000, 0);
        // ctest runs each case in its own process at the same time: the files get the case's name.
        const std::string prefix = testing::TempDir() + "self_heal_report_" + std::to_string(getpid()) + "_" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
        proposal = prefix + "heal_proposal.toml.frag";
        coverage = prefix + "heal_coverage.json";
        // Leftovers go first, because one case asserts that the proposal does not exist after a
        // run without misses.
        std::remove(proposal.c_str());
        std::remove(coverage.c_str());
    }
    void TearDown() override {
        std::remove(proposal.c_str());
        std::remove(coverage.c_str());
        corvex::self_heal_reset();
        corvex::self_heal_set_program_identity("", "", "");
        // The loader taken out in SetUp goes back only after the reset, so later cases in the same
        // process find it registered again.
        corvex::set_self_heal_loader(saved_loader);
        CoreTest::TearDown();
    }

    // One miss at `pc` in the given state, served by a bx lr there.
    void miss(uint32_t pc, bool thumb) {
        // The offset is not range checked: pc must lie inside the 0x2000 byte image. For example
        // 0x08001200 gives offset 0x1200.
        const uint32_t off = pc - 0x08000000;
        if (thumb) {
            rom[off] = static_cast<uint8_t>(kThumbBxLr);
            rom[off + 1] = static_cast<uint8_t>(kThumbBxLr >> 8);
        } else {
            // Little-endian order, as the CPU fetches it: 1E, FF, 2F, E1.
            for (int b = 0; b < 4; ++b) rom[off + b] = static_cast<uint8_t>(kArmBxLr >> (8 * b));
        }
        bus->set_rom(rom.data(), rom.size());
        // The instruction set comes from the T bit in CPSR and not from pc, so it has to match the
        // encoding just written. 0x1F is System mode.
        g_cpu.cpsr = 0x1F | (thumb ? CPSR_T_BIT : 0u);
        // Bit 0 of the link register picks the state that bx lr returns to; with it set for Thumb
        // the state does not change on the way out.
        g_cpu.R[14] = 0x08001F00 | (thumb ? 1u : 0u);
        // First-miss messages go to stderr and are swallowed here, which keeps the test output
        // readable.
        testing::internal::CaptureStderr();
        runtime_dispatch_miss(pc);
        testing::internal::GetCapturedStderr();
    }

    // Leaves the proposal in its file and returns the text printed to stdout, so a case can check
    // both from one call.
    std::string report() {
        testing::internal::CaptureStdout();
        corvex::self_heal_write_report(proposal.c_str());
        return testing::internal::GetCapturedStdout();
    }

    std::vector<uint8_t> rom;
    std::string proposal, coverage;
    const corvex::SelfHealLoader* saved_loader = nullptr;
};

TEST_F(SelfHealReportTest, a_run_without_misses_is_fully_static) {
    // Comparing the whole output also proves that no bridged lines or hints follow the coverage
    // line when nothing missed.
    EXPECT_EQ(report(),
              "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
    EXPECT_FALSE(std::ifstream(proposal).good()) << "no proposal without misses";
    // Unlike the proposal, the coverage JSON is written for a clean run too, with zero counters
    // and an empty misses array.
    ASSERT_TRUE(corvex::self_heal_write_coverage_json(coverage.c_str()));
    EXPECT_EQ(
        read_text(coverage),
        "{\"ok\":true,\"program\":\"\",\"code\":\"\",\"sha1\":\"\",\"coverage\":\"FULLY_STATIC\",\"enabled\":"
        "false,"
        "\"distinct_misses\":0,\"interpreted_insns\":0,\"healed_native\":0,\"native_calls\":0,\"inflight\":0,"
        "\"failed\":0,\"jump_table_candidate_regions\":0,\"misses\":[]}\n");
}

TEST_F(SelfHealReportTest, misses_become_a_summary_and_a_proposal_the_generator_accepts) {
    corvex::self_heal_set_program_identity("STAND\"IN\\\x01", "KWYE", "0123abcd");
    // Three Thumb misses 0x40 bytes apart form one run, which is what the report flags as a
    // jump-table candidate.
    for (uint32_t pc : {0x08001000u, 0x08001040u, 0x08001080u}) miss(pc, true);
    // Missing the same address twice raises its count but adds no record: 3 + 1 gives 4 distinct
    // misses, while 3 + 2 gives 5 interpreted instructions.
    miss(0x08001200, false);
    miss(0x08001200, false);
    const std::string out = report();
    // rfind with position 0 can only match at the very start, so a result of 0 means the output
    // begins with this line.
    EXPECT_EQ(out.rfind("self_heal_coverage=NOT_STATIC dispatch_misses=4 interpreted_insns=5 healed_native=0 "
                        "native_calls=0 inflight=0 failed=0\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("  (the interpreter bridged 4 distinct PC(s) this session; see " + proposal),
              std::string::npos);
    EXPECT_NE(out.find("  1 jump-table candidate region(s) flagged"), std::string::npos);
    EXPECT_NE(out.find("    bridged 0x08001040 (thumb) x1\n"), std::string::npos);
    EXPECT_NE(out.find("    bridged 0x08001200 (arm) x2\n"), std::string::npos);

    const std::string text = read_text(proposal);
    EXPECT_EQ(text.rfind("# recomp_master_misses.toml.frag \xE2\x80\x94 AUTO-GENERATED proposal.\n", 0), 0u);
    EXPECT_NE(text.find("# game:  STAND\"IN\\?\n# code:  KWYE\n# sha1:  0123abcd\n"), std::string::npos)
        << "control bytes never reach a comment line";
    EXPECT_NE(text.find("JUMP-TABLE CANDIDATE: 3 consecutive thumb misses in [0x08001000, 0x08001080]"),
              std::string::npos);
    EXPECT_NE(text.find("note = \"proposed from self-heal miss-log; bridged x2\"\n"), std::string::npos);

    corvex::gen::GeneratorConfig config;
    std::string error;
    // Parsing with the real configuration reader shows that the proposal can be merged as it
    // stands, odd title included. The checks below need the parsed entries, hence ASSERT.
    ASSERT_TRUE(corvex::gen::parse_config(text, "proposal", &config, &error)) << error << "\n" << text;
    ASSERT_EQ(config.extra_funcs.size(), 4u);
    // Entries come in ascending address order, so index 0 is the first Thumb miss and index 3 the
    // ARM one.
    EXPECT_EQ(config.extra_funcs[0].addr, 0x08001000u);
    EXPECT_TRUE(config.extra_funcs[0].thumb);
    EXPECT_EQ(config.extra_funcs[3].addr, 0x08001200u);
    EXPECT_FALSE(config.extra_funcs[3].thumb);

    const std::string json = corvex::self_heal_misses_json();
    EXPECT_EQ(
        json.rfind(
            "{\"ok\":true,\"program\":\"STAND\\\"IN\\\\\\u0001\",\"code\":\"KWYE\",\"sha1\":\"0123abcd\","
            "\"coverage\":\"NOT_STATIC\",",
            0),
        0u)
        << json;
    EXPECT_NE(
        json.find("\"jump_table_candidate_regions\":1,\"misses\":[{\"pc\":\"0x08001000\",\"mode\":\"thumb\","
                  "\"bridged\":1,\"healed\":false,\"native_calls\":0,\"jump_table_candidate\":true},"),
        std::string::npos);
    // The closing brackets in the searched text pin this record as the last one. It stands alone
    // in its run, so its candidate flag is false.
    EXPECT_NE(
        json.find("{\"pc\":\"0x08001200\",\"mode\":\"arm\",\"bridged\":2,\"healed\":false,\"native_calls\":0,"
                  "\"jump_table_candidate\":false}]}"),
        std::string::npos);
}

TEST_F(SelfHealReportTest, json_texts_escape_every_byte_that_could_break_them) {
    EXPECT_EQ(corvex::json_escape("a\"b\\c"), "a\\\"b\\\\c");
    // The explicit length 3 is needed because the text starts with a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(corvex::json_escape(std::string("\x00\x1F\n", 3)), "\\u0000\\u001F\\u000A");
    EXPECT_EQ(corvex::json_escape("caf\xC3\xA9"), "caf\xC3\xA9") << "valid UTF-8 stays";
    // FF can never occur in UTF-8, C3 lacks its continuation byte and E2 82 stops one byte short.
    // Each bad byte is escaped by itself, and the valid ( between them stays.
    EXPECT_EQ(corvex::json_escape("\xFF\xC3(\xE2\x82"), "\\u00FF\\u00C3(\\u00E2\\u0082");
    // These three bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
    EXPECT_EQ(corvex::json_escape("\xED\xA0\x80"), "\\u00ED\\u00A0\\u0080") << "no surrogates";
    const std::string long_title(1000, 'Q');
    corvex::self_heal_set_program_identity(long_title.c_str(), "", "");
    EXPECT_NE(corvex::self_heal_misses_json().find("\"program\":\"" + long_title + "\""), std::string::npos)
        << "nothing is cut";
}

TEST_F(SelfHealReportTest, runs_group_same_mode_misses_at_most_max_gap_apart) {
    using corvex::SelfHealMiss;
    // The addresses are only 0x40 apart, well within the gap of 128, but the mode alternates, so
    // each miss ends up in a run of its own.
    const std::vector<SelfHealMiss> mixed = {
        {0x08001000, true, 1}, {0x08001040, false, 1}, {0x08001080, true, 1}};
    const auto three = corvex::self_heal_cluster_misses(mixed, 128, 3);
    ASSERT_EQ(three.size(), 3u);
    for (const auto& run : three) EXPECT_FALSE(run.jump_table_candidate);
    // The limit is inclusive: 0x180 - 0x100 is exactly 128 and stays one run, while 0x181 makes
    // the gap 129 and splits it.
    EXPECT_EQ(corvex::self_heal_cluster_misses({{0x100, false, 1}, {0x180, false, 1}}, 128, 3).size(), 1u);
    EXPECT_EQ(corvex::self_heal_cluster_misses({{0x100, false, 1}, {0x181, false, 1}}, 128, 3).size(), 2u);
    EXPECT_TRUE(corvex::self_heal_cluster_misses({}, 128, 3).empty());
}

TEST_F(SelfHealReportTest, default_names_keep_the_letters_and_digits_of_the_game_code) {
    EXPECT_EQ(corvex::self_heal_default_proposal_path("KW-Y1"), "recomp_master_misses_KWY1.toml.frag");
    EXPECT_EQ(corvex::self_heal_default_coverage_path(""), "recomp_coverage_unknown.json");
    // Nothing is left of this code once the punctuation is dropped, so it falls back to the same
    // name as an empty code.
    EXPECT_EQ(corvex::self_heal_default_coverage_path("?!"), "recomp_coverage_unknown.json");
}

TEST_F(SelfHealReportTest, unwritable_files_are_reported_once) {
    // At least one miss is needed, since a run without misses never tries to write a proposal.
    miss(0x08001000, false);
    const std::string bad = "/nonexistent-folder/x";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    corvex::self_heal_write_report(bad.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // The text is not needed, but the capture must be ended: GoogleTest allows only one stdout
    // capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "self_heal: could not open " + bad + " for the miss proposal\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(corvex::self_heal_write_coverage_json(bad.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "self_heal: could not open " + bad + " for the coverage summary\n");
    // A null path is an ordinary failure with result false.
    EXPECT_FALSE(corvex::self_heal_write_coverage_json(nullptr));
}

}  // namespace
