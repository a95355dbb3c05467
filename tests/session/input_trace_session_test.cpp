// Input replay, assist scripts, the memory-write trace and the autopilot in headless sessions of the
// translated stand-in game.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/session/session_folder.h"

namespace {

using kwy_test::file_bytes;
using kwy_test::has;
using kwy_test::SessionOutcome;

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object, as the string
    // literals used here do. setenv copies the value, so a temporary will do for that.
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    // Removes the variable instead of restoring an earlier value, so two live objects must not use
    // the same name.
    ~ScopedEnv() { ::unsetenv(name_); }

  private:
    const char* name_;
};

class input_trace_session : public kwy_test::SessionFolder {};

TEST_F(input_trace_session, replay_changes_the_picture_the_same_way_every_time) {
    // Each run starts without a battery save, as the first did.
    const auto fresh_run = [&](const char* png) {
        std::filesystem::remove("game.sav");
        return run({"--frames", "600", "--dump-png", png});
    };
    // The baseline has to run before the ScopedEnv below exists, because that object keeps the
    // replay switched on until the test ends.
    SessionOutcome o = fresh_run("plain.png");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "input_replay=DISABLED\n")) << o.out;

    // The temporary stream is closed at the end of this statement, so the file is complete before
    // run() needs it. KEYINPUT is active low: 0x03FE clears bit 0, which holds A down from frame 5
    // on.
    std::ofstream("keys.txt") << "# corvex-keyinput-v1\n5,0x03FE\n";
    const ScopedEnv replay("CORVEX_INPUT_REPLAY", "keys.txt");
    o = fresh_run("first.png");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "input_replay=ENABLED path=\"keys.txt\" events=1\n")) << o.out;
    EXPECT_FALSE(has(o.err, "headless present-in-place ON")) << "the guest comes back every frame";
    EXPECT_TRUE(has(o.out, " ppu_frames=600 ")) << o.out;
    o = fresh_run("second.png");
    ASSERT_EQ(o.status, 0) << o.err;
    // Without this check the test could also pass with the replay ignored, since two runs without
    // input may match as well.
    EXPECT_NE(file_bytes("first.png"), file_bytes("plain.png"));
    EXPECT_EQ(file_bytes("first.png"), file_bytes("second.png"));
}

TEST_F(input_trace_session, start_up_refusals) {
    std::ofstream("bad.txt") << "# corvex-keyinput-v1\n5,0x0400\n";
    {
        const ScopedEnv replay("CORVEX_INPUT_REPLAY", "bad.txt");
        const SessionOutcome o = run({"--frames", "10"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(has(o.err, "[corvex:runtime] invalid input trace line: 5,0x0400\n")) << o.err;
        EXPECT_FALSE(has(o.out, "final_pc=")) << "no guest code ran";
        const ScopedEnv record("CORVEX_INPUT_RECORD", "out.txt");
        // CORVEX_INPUT_REPLAY still names the malformed bad.txt, yet the message about the two
        // variables must appear.
        const SessionOutcome both = run({"--frames", "10"});
        EXPECT_EQ(both.status, 1);
        EXPECT_TRUE(
            has(both.err, "[corvex:runtime] CORVEX_INPUT_RECORD and CORVEX_INPUT_REPLAY are mutually exclusive\n"))
            << both.err;
    }
    {
        const ScopedEnv record("CORVEX_INPUT_RECORD", "no-such-folder/out.txt");
        const SessionOutcome o = run({"--frames", "10"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(has(o.err, "[corvex:runtime] could not create input trace no-such-folder/out.txt\n")) << o.err;
    }
    {
        // The event lies at step 20 of a run of 10 frames, so the refusal shows that the script is
        // checked at start-up, not when an event falls due.
        const ScopedEnv script("CORVEX_ASSIST_SCRIPT", "20:save 3");
        const SessionOutcome o = run({"--frames", "10"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(has(o.err, "[corvex:runtime] invalid Assist script event: 20:save 3\n")) << o.err;
    }
    {
        const ScopedEnv demo("CORVEX_DEMO_INPUT", "dance");
        const SessionOutcome o = run({"--frames", "10"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(has(o.err, "[corvex:runtime] unknown CORVEX_DEMO_INPUT mode \"dance\"")) << o.err;
    }
    {
        const ScopedEnv script("CORVEX_ASSIST_SCRIPT", "10:fast_on;20:save3;");
        const SessionOutcome o = run({"--frames", "10"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.out, "assist_script=ENABLED events=2\n")) << o.out;
    }
}

TEST_F(input_trace_session, memory_write_trace_of_iwram) {
    const ScopedEnv trace("CORVEX_WRAM_TRACE", "writes.jsonl");
    const ScopedEnv lo("CORVEX_WRAM_TRACE_LO", "0x03000000");
    const ScopedEnv hi("CORVEX_WRAM_TRACE_HI", "0x03007FFF");
    const SessionOutcome o = run({"--frames", "30"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in("writes.jsonl");
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_EQ(line.find("{\"f\":0,"), std::string::npos) << "pass 0 writes nothing: " << line;
        const size_t at = line.find("\"adr\":\"0x030");
        ASSERT_NE(at, std::string::npos) << line;
        // The match is 9 characters long up to and including 0x, so this takes the eight hex
        // digits. They are lower case and of fixed width, so text order equals number order:
        // 03008000 would fail.
        EXPECT_LE(line.substr(at + 9, 8), "03007fff") << line;
    }
    // An empty file would skip the loop and so pass the checks in it.
    EXPECT_GT(lines, 0u) << "the game writes IWRAM every frame";
}

TEST_F(input_trace_session, demo_walk_drives_a_headless_run) {
    const ScopedEnv demo("CORVEX_DEMO_INPUT", "walk");
    const SessionOutcome o = run({"--frames", "60"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(has(o.err, "headless present-in-place ON")) << o.err;
    // The space after the number makes the match exact, so 600 frames would not pass as 60.
    EXPECT_TRUE(has(o.out, " ppu_frames=60 ")) << o.out;
}

}  // namespace
