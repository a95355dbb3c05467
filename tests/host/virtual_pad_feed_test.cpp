/*
 * Exercises a feed that turns lines appended to a text file into button and axis commands. Each
 * test appends bytes, polls the same feed object and compares the commands delivered by that poll,
 * written as short strings, with the expected ones. The feed carries its read position, its
 * unfinished line and its line count from one poll to the next, so the order of appends and polls
 * within a test matters. Warnings go to stderr and are checked as exact text.
 */
#include "host/virtual_pad_feed.h"

#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvex {
namespace {

using kwy::testing::TestDir;

// The feed over a file in the test's folder, with the commands and warnings of each poll.
class HostInputVirtualPadFeed : public ::testing::Test {
  protected:
    // Append mode creates the file on first use, and the stream closes on return, so the bytes are
    // in the file before the next poll. Binary mode keeps "\r\n" exactly as written.
    void append(const std::string& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << bytes;
    }
    // "b<index>=<value>" / "a<index>=<value>" per applied command.
    std::vector<std::string> poll() {
        std::vector<std::string> applied;
        ::testing::internal::CaptureStderr();
        feed_.poll([&](const VirtualPadCommand& c) {
            applied.push_back((c.kind == VirtualPadCommand::Kind::button ? "b" : "a") + std::to_string(c.index) + "=" +
                              std::to_string(c.value));
        });
        // Replaces the earlier text, so warnings_ holds only what the latest poll printed.
        warnings_ = ::testing::internal::GetCapturedStderr();
        return applied;
    }
    using Lines = std::vector<std::string>;

    // Members are built in this order: path_ needs dir_, and feed_ needs path_.
    TestDir dir_;
    std::string path_ = (dir_.path() / "pad.txt").string();
    VirtualPadFeed feed_{path_};
    std::string warnings_;
};

TEST_F(HostInputVirtualPadFeed, only_complete_lines_act) {
    EXPECT_EQ(poll(), Lines{});  // no file yet: tried again later
    append("b a 1\n");
    EXPECT_EQ(poll(), (Lines{"b0=1"}));
    // A line that has already acted is not delivered again.
    EXPECT_EQ(poll(), Lines{});
    append("b a 0\n");
    EXPECT_EQ(poll(), (Lines{"b0=0"}));
    // Without a newline the text is held back, however many polls pass.
    append("b a 1");
    EXPECT_EQ(poll(), Lines{});
    EXPECT_EQ(poll(), Lines{});
    // The first two bytes complete the held "b a 1", and the carriage return is not taken as part
    // of the value. A button value of 5 arrives as 1, while an axis keeps its number.
    append("\r\nb right 5\na rt 20000\n");
    EXPECT_EQ(poll(), (Lines{"b0=1", "b14=1", "a5=20000"}));
    EXPECT_EQ(warnings_, "");
}

TEST_F(HostInputVirtualPadFeed, every_name_maps_to_its_index) {
    std::string text;
    Lines expected;
    for (int i = 0; i < 15; ++i) {
        text += std::string("b ") + kVirtualPadButtons[i] + " 1\n";
        expected.push_back("b" + std::to_string(i) + "=1");
    }
    for (int i = 0; i < 6; ++i) {
        // Values run from -1000 to -6000, a different one per axis, so two swapped axes would
        // show.
        const std::string value = std::to_string(-1000 * (i + 1));
        // Tabs separate the fields here, where the button lines use spaces.
        text += std::string("a\t") + kVirtualPadAxes[i] + "\t" + value + "\n";
        expected.push_back("a" + std::to_string(i) + "=" + value);
    }
    append(text);
    EXPECT_EQ(poll(), expected);
}

TEST_F(HostInputVirtualPadFeed, bad_lines_are_skipped_with_their_line_numbers) {
    append(
        "b a 1\n"                          // 1
        "x\n"                              // 2 malformed
        "b a\n"                            // 3 malformed
        "b a one\n"                        // 4 malformed
        "bb a 1\n"                         // 5 malformed
        "q a 1\n"                          // 6 unknown command
        "b nonsense 1\n"                   // 7 unknown button
        "a lz 5\n"                         // 8 unknown axis
        "b A 1\n"                          // 9 names are exact
        "\n"                               // 10 empty: silent
        "a lx 99999999999999999999\n"      // 11 clamped
        "a ly -40000\n"                    // 12 clamped
        "b b 7 extra\n"                    // 13 malformed
        + std::string(300, 'z') + "\n"     // 14 too long
        "b b 7\n");                        // 15
    EXPECT_EQ(poll(), (Lines{"b0=1", "a0=32767", "a1=-32768", "b1=1"}));
    EXPECT_EQ(warnings_,
              "host_window: virtual test pad: line 2 skipped: expected \"b <button> <0|1>\" or \"a <axis> <value>\"\n"
              "host_window: virtual test pad: line 3 skipped: expected \"b <button> <0|1>\" or \"a <axis> <value>\"\n"
              "host_window: virtual test pad: line 4 skipped: expected \"b <button> <0|1>\" or \"a <axis> <value>\"\n"
              "host_window: virtual test pad: line 5 skipped: expected \"b <button> <0|1>\" or \"a <axis> <value>\"\n"
              "host_window: virtual test pad: line 6 skipped: unknown command\n"
              "host_window: virtual test pad: line 7 skipped: unknown button\n"
              "host_window: virtual test pad: line 8 skipped: unknown axis\n"
              "host_window: virtual test pad: line 9 skipped: unknown button\n"
              "host_window: virtual test pad: line 13 skipped: expected \"b <button> <0|1>\" or \"a <axis> <value>\"\n"
              "host_window: virtual test pad: line 14 skipped: longer than 127 characters\n");
}

TEST_F(HostInputVirtualPadFeed, unfinished_over_long_line_is_reported_once_and_dropped) {
    // The second line passes the 127-character limit before its newline arrives, so it is reported
    // at once.
    append("b x 1\n" + std::string(5000, 'q'));
    EXPECT_EQ(poll(), (Lines{"b2=1"}));
    EXPECT_EQ(warnings_, "host_window: virtual test pad: line 2 skipped: longer than 127 characters\n");
    append(std::string(5000, 'q'));
    EXPECT_EQ(poll(), Lines{});
    EXPECT_EQ(warnings_, "");
    // The newline ends the dropped line, and parsing starts afresh with "b y 1".
    append("qqq\nb y 1\n");
    EXPECT_EQ(poll(), (Lines{"b3=1"}));
    EXPECT_EQ(warnings_, "");
}

}  // namespace
}  // namespace corvex
