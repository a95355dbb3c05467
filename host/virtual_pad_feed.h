#pragma once
// The command file of the virtual test pad (`CORVEX_TEST_VIRTUAL_PAD`): tools and tests append
// lines to it and the window's pump applies them to a virtual game controller.
//
// A line is "b <button> <0|1>" (press or release one of kVirtualPadButtons) or "a <axis> <value>"
// (set one of kVirtualPadAxes to a raw joystick value, clamped to -32768..32767; SDL spreads that
// range over a trigger's 0..32767, so a trigger rests at -32768), fields separated by blanks, ended by a line
// feed (a CR before it is allowed). Only complete lines are read: a last line without its line feed
// waits for a later poll. A line that does not parse, names an unknown command, button or axis, or is
// longer than kVirtualPadMaxLine characters is skipped with one line on standard error naming its
// line number; the lines around it still act. Empty lines are skipped silently.
//
// The file is read incrementally from where the previous poll stopped; a file that cannot be opened
// (not written yet, or removed) is tried again on the next poll.

#include <cstdint>
#include <functional>
#include <string>

namespace corvex {

inline constexpr int kVirtualPadButtonCount = 21;
inline constexpr int kVirtualPadAxisCount = 6;
inline constexpr size_t kVirtualPadMaxLine = 127;

// Names of the virtual buttons 0..14, in SDL2's game-controller button order.
inline constexpr const char* kVirtualPadButtons[] = {"a",  "b",  "x",  "y",  "back", "guide", "start", "ls",
                                                     "rs", "lb", "rb", "up", "down", "left",  "right"};
// Names of the virtual axes 0..5, in SDL2's game-controller axis order.
inline constexpr const char* kVirtualPadAxes[] = {"lx", "ly", "rx", "ry", "lt", "rt"};

struct VirtualPadCommand {
    enum class Kind { button, axis };
    Kind kind = Kind::button;
    int index = 0;
    int value = 0;  // buttons: 0 or 1; axes: -32768..32767
};

class VirtualPadFeed {
  public:
    explicit VirtualPadFeed(std::string path) : path_(std::move(path)) {}

    // Applies every complete line added since the previous poll, in order.
    void poll(const std::function<void(const VirtualPadCommand&)>& apply);

    const std::string& path() const { return path_; }

  private:
    void handle_line(const std::string& line, const std::function<void(const VirtualPadCommand&)>& apply);

    std::string path_;
    int64_t offset_ = 0;      // read position; only grows
    int line_number_ = 1;     // of the next line to complete
    bool skipping_ = false;   // inside an over-long line already reported
};

}  // namespace corvex
