// Touch input in whole sessions of the translated stand-in game: a scripted tap from another thread
// (as the debug server sends it) fires in a window session of a game without an input callback, and a
// game with one sees the scripted touches and gets the touch section in its session diagnostics.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "tests/host/window_session_support.h"

namespace corvex::test {
namespace {

// The number after `"key":` in a JSON text, from position `from`; -1 when absent.
long long number_after(const std::string& text, const std::string& key, size_t from = 0) {
    const size_t at = text.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size() + 3);
}

std::atomic<uint64_t> g_seen_events{0};
std::atomic<uint64_t> g_seen_taps{0};

uint16_t count_touches(const TouchFrameInfo* info) {
    g_seen_events += info->event_count;
    for (uint64_t i = 0; i < info->gesture_count; ++i) {
        if (info->gestures[i].kind == GestureKind::Tap) ++g_seen_taps;
    }
    return 0x3FF;
}

class HostTouchSession : public WindowSessionTest {
  protected:
    void SetUp() override {
        WindowSessionTest::SetUp();
        TouchHub::instance().reset_for_tests();
    }
    void TearDown() override {
        ::unsetenv("CORVEX_SESSION_DIAGNOSTICS");
        WindowSessionTest::TearDown();
    }
};

TEST_F(HostTouchSession, a_tool_tap_fires_in_a_window_session_without_an_input_callback) {
    std::thread tool([] {
        // Waits for the session's frames, then sends the tap as the debug server's thread would.
        for (int i = 0; i < 2000 && number_after(TouchHub::instance().status_json(), "synth_frames") < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string reply;
        corvex::touch_tcp_command("{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}", reply);
    });
    const Outcome o = run({"--window", "--frames", "90"});
    tool.join();
    ASSERT_EQ(o.status, 0) << o.err;

    const std::string events = TouchHub::instance().events_json(0, 0);
    const size_t down = events.find("\"phase\":\"down\"");
    const size_t up = events.find("\"phase\":\"up\"");
    ASSERT_NE(down, std::string::npos) << events;
    ASSERT_NE(up, std::string::npos) << events;
    const long long down_frame = number_after(events, "frame", events.rfind("{\"seq\":", down));
    const long long up_frame = number_after(events, "frame", events.rfind("{\"seq\":", up));
    EXPECT_GE(down_frame, 10) << events;
    EXPECT_EQ(up_frame, down_frame + 4) << events;
    EXPECT_NE(events.find("\"source\":\"tcp\""), std::string::npos);
    EXPECT_NE(events.find("\"in_view\":true"), std::string::npos) << "the window published its geometry";
    EXPECT_NE(TouchHub::instance().gestures_json(0, 0).find("\"kind\":\"tap\""), std::string::npos);
}

TEST_F(HostTouchSession, an_input_callback_sees_scripted_touches_and_diagnostics_carry_them) {
    options.on_input_frame = count_touches;
    ::setenv("CORVEX_SESSION_DIAGNOSTICS", "1", 1);
    std::string reply;
    ASSERT_TRUE(corvex::touch_tcp_command("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20}", reply));
    const Outcome o = run({"--frames", "20"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(g_seen_events.load(), 2u);
    EXPECT_EQ(g_seen_taps.load(), 1u);

    std::string text;
    for (const auto& entry : fs::directory_iterator("diagnostics")) {
        const std::vector<uint8_t> bytes = file_bytes(entry.path());
        text.assign(bytes.begin(), bytes.end());
    }
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\"touch\":{\"status\":{\"ok\":true,\"claims\":0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"view\":[240,160],\"margins\":[0,0,0,0],\"px_per_mm\":16.000,"), std::string::npos)
        << "the windowless presentation";
    EXPECT_NE(text.find("\"kind\":\"tap\""), std::string::npos);
    EXPECT_NE(text.find("\"key_synth\":{\"ok\":true,\"total\":"), std::string::npos);
    EXPECT_NE(text.find(",\"game\":null}\n"), std::string::npos);
}

}  // namespace
}  // namespace corvex::test
