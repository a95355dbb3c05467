// The widescreen probes in headless sessions of the translated stand-in game: armed at start-up from
// the environment, served by the step loop, reported at shutdown, and invisible to the game.
// Arming lasts for the process, so each test arms at most once, after its plain runs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/runtime/game_session.h"
#include "tests/session/session_folder.h"

namespace {

using kwy_test::file_bytes;
using kwy_test::has;
using kwy_test::SessionOutcome;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

  private:
    const char* name_;
};

std::string hex_address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

// The stand-in game's routine that copies its sprites into OAM, called once per frame.
uint32_t oam_commit_address() {
    const std::string rom = KWY_TESTROM_STANDIN;
    return kwy_test::map_symbol_address(rom.substr(0, rom.size() - 4) + ".map", "oam_commit");
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class widescreen_session : public kwy_test::SessionFolder {
  protected:
    // 60 frames from a fresh battery save, the final picture in "final.png".
    SessionOutcome fresh_run() {
        std::filesystem::remove("game.sav");
        std::filesystem::remove("final.png");
        return run({"--frames", "60", "--dump-png", "final.png"});
    }
};

TEST_F(widescreen_session, provenance_probe_reports_at_shutdown_and_changes_nothing) {
    const uint32_t routine = oam_commit_address();
    ASSERT_NE(routine, 0u);
    const SessionOutcome plain = fresh_run();
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(has(plain.err, "[ws-")) << plain.err;
    const std::vector<uint8_t> plain_png = file_bytes("final.png");

    const ScopedEnv block_fn("CORVEX_WS_PROBE_BLOCK_FN", hex_address(routine));
    const ScopedEnv dump("CORVEX_WS_PROBE_DUMP", "probe.txt");
    const SessionOutcome probed = fresh_run();
    ASSERT_EQ(probed.status, 0) << probed.err;
    EXPECT_TRUE(has(probed.err, "[ws-probe] armed: block_fn=" + hex_address(routine) +
                                    " camera=0x00000000 main_state=0x00000000 world_cb=0x00000000\n"))
        << probed.err;
    EXPECT_TRUE(has(probed.err, "[ws-probe] wrote probe.txt (draws=")) << probed.err;
    EXPECT_TRUE(has(probed.err, "headless present-in-place ON")) << "the probe leaves presentation alone";
    EXPECT_EQ(probed.out, plain.out);
    EXPECT_EQ(file_bytes("final.png"), plain_png);

    const std::vector<std::string> report = lines_of("probe.txt");
    ASSERT_EQ(report.size(), 13u + 30u + 7u);
    EXPECT_EQ(report[0], "# widescreen tilemap-provenance report");
    ASSERT_EQ(report[1].rfind("block_fn=" + hex_address(routine) + "  draws_recorded=", 0), 0u) << report[1];
    EXPECT_GT(std::stoul(report[1].substr(report[1].find("draws_recorded=") + 15)), 30u) << "about one per frame";
    EXPECT_TRUE(has(report[1], "  extra_px=0")) << report[1];
    EXPECT_EQ(report[44].rfind("SUMMARY: span=30 tiles  green=", 0), 0u) << report[44];
}

TEST_F(widescreen_session, passive_sidecar_syncs_each_frame_in_the_loop) {
    const uint32_t routine = oam_commit_address();
    ASSERT_NE(routine, 0u);
    const ScopedEnv sidecar("CORVEX_WS_SIDECAR", "1");
    const ScopedEnv block_fn("CORVEX_WS_SC_BLOCK_FN", hex_address(routine));
    // Any IWRAM words serve as the pointer words: the game's interrupt code, never zero.
    const ScopedEnv pointers("CORVEX_WS_SC_TILEMAP_PTRS", "0x03000100");
    const ScopedEnv dump("CORVEX_WS_SC_DUMP", "sidecar.txt");
    {
        // Without CORVEX_WS_WIP the sidecar stays off.
        const SessionOutcome o = fresh_run();
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(has(o.err, "[ws-sidecar]")) << o.err;
        EXPECT_TRUE(has(o.err, "headless present-in-place ON")) << o.err;
        EXPECT_FALSE(std::filesystem::exists("sidecar.txt"));
    }
    const ScopedEnv wip("CORVEX_WS_WIP", "1");
    const SessionOutcome o = fresh_run();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "[ws-sidecar] armed: block_fn=" + hex_address(routine) +
                               " tilemap_ptrs=0x03000100 cache=64x32\n"))
        << o.err;
    EXPECT_FALSE(has(o.err, "headless present-in-place ON")) << "the guest comes back to the loop every frame";
    EXPECT_TRUE(has(o.out, " ppu_frames=60 ")) << o.out;
    EXPECT_TRUE(has(o.err, "[ws-sidecar] wrote sidecar.txt (cache_filled=")) << o.err;
    const std::vector<std::string> report = lines_of("sidecar.txt");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report[0], "# widescreen sidecar verify report");
    EXPECT_TRUE(has(report[1], " syncs=60 active_calls=0 ")) << report[1];
}

}  // namespace
