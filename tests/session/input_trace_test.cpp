// Input traces, assist scripts, the memory-write trace and the autopilot schedule.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/session/assist_script.h"
#include "runtime/session/demo_input.h"
#include "runtime/session/input_trace.h"
#include "runtime/session/wram_trace.h"

namespace {

namespace fs = std::filesystem;
using corvex::AssistAction;
using corvex::InputTraceEvent;

// The process id and test name keep parallel runs apart, and remove_all clears what an earlier
// process with the same id may have left. Call it only inside a running test, as
// current_test_info() is null elsewhere. The caller deletes the folder.
fs::path private_dir() {
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("input_trace_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps line ends as written. A file that can't be opened gives an empty string. The
// writer must be closed first, which is why the tests below put it in a block of its own.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(input_trace, line_rules) {
    struct Row {
        const char* line;
        bool valid;
        uint64_t frame;
        uint16_t keys;
    };
    // The accepted form is a decimal frame, a comma, a lower-case 0x and hex digits of either
    // case, with at most one CR at the end. Fewer than four digits will do, as 0x0 shows, but the
    // value may not exceed 0x3FF.
    const Row rows[] = {
        {"5,0x03FE", true, 5, 0x3FE},
        {"0,0x0", true, 0, 0},
        {"7,0x3ff\r", true, 7, 0x3FF},  // written with CRLF line ends
        {"18446744073709551615,0x0001", true, 18446744073709551615ull, 1},
        {"18446744073709551616,0x0001", false, 0, 0},  // frame does not fit in 64 bits
        {"5,0x0400", false, 0, 0},                     // above the ten key bits
        {"5,0x00000400", false, 0, 0},
        {"5,03FE", false, 0, 0},  // no "0x"
        {"5,0X03FE", false, 0, 0},
        {"5,0x03FE x", false, 0, 0},  // characters after the key value
        {"5,0x03FE\r\r", false, 0, 0},
        {"5,0x", false, 0, 0},
        {",0x03FE", false, 0, 0},
        {" 5,0x03FE", false, 0, 0},
        {"-5,0x03FE", false, 0, 0},
        {"5;0x03FE", false, 0, 0},
    };
    for (const Row& row : rows) {
        InputTraceEvent event;
        EXPECT_EQ(corvex::parse_input_trace_line(row.line, &event), row.valid) << row.line;
        if (row.valid) {
            EXPECT_EQ(event.frame, row.frame) << row.line;
            EXPECT_EQ(event.keys, row.keys) << row.line;
        }
    }
}

TEST(input_trace, whole_traces_and_their_messages) {
    std::vector<InputTraceEvent> events;
    std::string bad;
    // Comments, blank lines and a last line without a line end are accepted, and a frame may
    // repeat: both events at frame 3 stay, which makes three in all.
    ASSERT_TRUE(corvex::parse_input_trace("# corvex-keyinput-v1\r\n\r\n3,0x03FF\r\n3,0x03FE\r\n9,0x0000", &events, &bad));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].frame, 3u);
    EXPECT_EQ(events[2].keys, 0u);
    EXPECT_FALSE(corvex::parse_input_trace("9,0x0001\n8,0x0002\n", &events, &bad)) << "frames must not decrease";
    EXPECT_EQ(bad, "8,0x0002");

    const fs::path dir = private_dir();
    std::string message;
    EXPECT_FALSE(corvex::load_input_trace((dir / "none.txt").string(), &events, &message));
    EXPECT_EQ(message, "could not open input trace " + (dir / "none.txt").string());
    std::ofstream(dir / "comments.txt") << "# corvex-keyinput-v1\n\n# nothing else\n";
    EXPECT_FALSE(corvex::load_input_trace((dir / "comments.txt").string(), &events, &message));
    EXPECT_EQ(message, "input trace has no events: " + (dir / "comments.txt").string());
    std::ofstream(dir / "bad.txt") << "# corvex-keyinput-v1\n5,0x0400\r\n";
    EXPECT_FALSE(corvex::load_input_trace((dir / "bad.txt").string(), &events, &message));
    // The file has a CR before the LF, and the message must quote the line without it.
    EXPECT_EQ(message, "invalid input trace line: 5,0x0400");
    fs::remove_all(dir);
}

TEST(input_trace, recorder_writes_changes_and_replay_reads_them_back) {
    const fs::path dir = private_dir();
    const fs::path path = dir / "keys.txt";
    {
        corvex::InputTraceRecorder recorder;
        ASSERT_TRUE(recorder.open(path.string()));
        recorder.record(0, 0x3FF);  // the first value is always written
        recorder.record(1, 0x3FF);
        // 0xFFFE & 0x3FF is 0x3FE, a change from 0x3FF, so frame 2 gets a line. Frame 3 then
        // records the same value and adds none.
        recorder.record(2, 0xFFFE);  // only the ten key bits count
        recorder.record(3, 0x3FE);
        recorder.record(4, 0x000);
    }
    EXPECT_EQ(text_of(path), "# corvex-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n2,0x03FE\n4,0x0000\n");
    EXPECT_FALSE(corvex::InputTraceRecorder().open((dir / "missing" / "keys.txt").string()));

    // Equal frames: the later event wins once the frame is reached; nothing before the first event.
    auto bus = std::make_unique<gba::GbaBus>();
    corvex::InputReplay replay({{10, 0x3FE}, {20, 0x3FD}, {20, 0x3FB}, {30, 0x3F7}});
    const auto keyinput = [&] { return uint16_t(bus->io.regs[0x130] | bus->io.regs[0x131] << 8); };
    // 0x155 appears in no event, so finding it again after frame 9 proves that nothing was written
    // before the first event at frame 10.
    bus->io.set_keyinput(0x155);
    replay.apply(bus->io, 9);
    EXPECT_EQ(keyinput(), 0x155);
    replay.apply(bus->io, 10);
    EXPECT_EQ(keyinput(), 0x3FE);
    // Frame 25 jumps past both events of frame 20, so apply has to take in everything due by then
    // and end on 0x3FB. Matching equal frame numbers alone would leave 0x3FE.
    replay.apply(bus->io, 25);
    EXPECT_EQ(keyinput(), 0x3FB);
    replay.apply(bus->io, 100);
    EXPECT_EQ(keyinput(), 0x3F7);
    fs::remove_all(dir);
}

TEST(input_trace, assist_scripts) {
    std::vector<corvex::AssistScriptEvent> events;
    std::string bad;
    ASSERT_TRUE(corvex::parse_assist_script("10:fast_on;20:save3;20:load3;30:rewind;40:fast_off", &events, &bad));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].pump, 10u);
    EXPECT_EQ(events[0].kind, AssistAction::FastOn);
    EXPECT_EQ(events[1].kind, AssistAction::Save);
    EXPECT_EQ(events[1].slot, 3u);
    EXPECT_EQ(events[1].action, "save3");
    EXPECT_EQ(events[2].kind, AssistAction::Load);
    EXPECT_EQ(events[2].pump, 20u) << "both slot events at the same step, the save first";
    EXPECT_EQ(events[3].kind, AssistAction::Rewind);
    EXPECT_EQ(events[4].kind, AssistAction::FastOff);
    // Slots run from 1 to 10: this is the highest, and save0 and save11 are refused below.
    ASSERT_TRUE(corvex::parse_assist_script("1:save10;", &events, &bad)) << "a trailing ';' is allowed";
    EXPECT_EQ(events.size(), 1u);

    struct Row {
        const char* script;
        const char* bad_event;
    };
    // Steps start at 1 and may not decrease, names are case sensitive, and spaces are not skipped.
    // An empty event is refused unless a single trailing ';' makes it. Its text is empty, so bad
    // must be cleared rather than keep the text of the row before.
    const Row rows[] = {
        {"0:fast_on", "0:fast_on"},
        {"20:fast_on;10:fast_off", "10:fast_off"},
        {"20:save 3", "20:save 3"},
        {"5:save0", "5:save0"},
        {"5:save11", "5:save11"},
        {"5:load", "5:load"},
        {"5:save3x", "5:save3x"},
        {"5:fast_on;;6:fast_off", ""},
        {";;", ""},
        {"fast_on", "fast_on"},
        {"5 :rewind", "5 :rewind"},
        {"5:Rewind", "5:Rewind"},
        {"99999999999999999999:rewind", "99999999999999999999:rewind"},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(corvex::parse_assist_script(row.script, &events, &bad)) << row.script;
        EXPECT_EQ(bad, row.bad_event) << row.script;
    }
}

TEST(input_trace, memory_write_trace_window_and_first_pass) {
    const fs::path dir = private_dir();
    const fs::path path = dir / "writes.jsonl";
    auto bus = std::make_unique<gba::GbaBus>();
    // Set before pass 0, which takes such bytes as the starting state and writes no lines for
    // them. The second trace below relies on this when it reports 0x01 as the old value of
    // ewram[4].
    bus->ewram[4] = 1;
    bus->iwram[0] = 2;
    {
        corvex::WramTrace trace;
        ASSERT_TRUE(trace.open(path.string(), 0x03000000, 0x03007FFF));
        trace.pass(*bus);  // pass 0 only fills the shadows
        // This change and the VRAM one below fall outside the window, so of the four changed bytes
        // just two are logged.
        bus->ewram[5] = 3;
        bus->iwram[0x10] = 0xAB;
        bus->iwram[0x7FFF] = 0x01;
        bus->vram[0] = 4;
        trace.pass(*bus);
        // The old value expected for this change is 0xab, not 0x00, so a pass must also bring the
        // shadow up to date.
        bus->iwram[0x10] = 0xAC;
        trace.pass(*bus);
        EXPECT_EQ(trace.passes(), 3u);
    }
    EXPECT_EQ(text_of(path),
              "{\"f\":1,\"adr\":\"0x03000010\",\"old\":\"0x00\",\"val\":\"0xab\"}\n"
              "{\"f\":1,\"adr\":\"0x03007fff\",\"old\":\"0x00\",\"val\":\"0x01\"}\n"
              "{\"f\":2,\"adr\":\"0x03000010\",\"old\":\"0xab\",\"val\":\"0xac\"}\n");

    // A window inside one memory traces that memory whole but writes only the window's addresses.
    {
        corvex::WramTrace trace;
        // Opening the same path again replaces the earlier lines, and the new object counts its
        // passes from 0.
        ASSERT_TRUE(trace.open(path.string(), 0x02000004, 0x02000004));
        trace.pass(*bus);
        bus->ewram[4] = 9;
        bus->ewram[6] = 9;
        trace.pass(*bus);
    }
    EXPECT_EQ(text_of(path), "{\"f\":1,\"adr\":\"0x02000004\",\"old\":\"0x01\",\"val\":\"0x09\"}\n");
    fs::remove_all(dir);
}

TEST(input_trace, demo_walk_schedule) {
    corvex::DemoInputMode mode;
    EXPECT_FALSE(corvex::parse_demo_input_mode("run", &mode));
    // An empty string is a valid mode and means Off. 0x3FF then has all ten active-low bits set,
    // so no key is held.
    ASSERT_TRUE(corvex::parse_demo_input_mode("", &mode));
    EXPECT_EQ(mode, corvex::DemoInputMode::Off);
    EXPECT_EQ(corvex::demo_input_keys(mode, 0), 0x3FF);
    ASSERT_TRUE(corvex::parse_demo_input_mode("walk", &mode));
    // Held keys are cleared bits: 0x11 is A (bit 0) plus right (bit 4), which gives 0x3EE. By step
    // 4 A is released and the value is 0x3EF.
    EXPECT_EQ(corvex::demo_input_keys(mode, 0), 0x3FF & ~0x11);    // right and A
    EXPECT_EQ(corvex::demo_input_keys(mode, 4), 0x3FF & ~0x10);    // right
    EXPECT_EQ(corvex::demo_input_keys(mode, 70), 0x3FF & ~0x80);   // down
    EXPECT_EQ(corvex::demo_input_keys(mode, 200), 0x3FF & ~0x40);  // up
    // Step 256 gives the keys of step 0 again, so the walk loops instead of ending.
    EXPECT_EQ(corvex::demo_input_keys(mode, 256), corvex::demo_input_keys(mode, 0));
}

}  // namespace
