#pragma once
// Input traces: the console's effective key state recorded to a text file whenever it changes, and
// such a file fed back into the I/O block in place of the host keys.
//
// Format: the header lines "# corvex-keyinput-v1" and "# frame,keyinput_active_low", then one line
// per change, "<frame>,0x<keys>": the picture unit's frame counter in decimal and the active-low
// 10-bit KEYINPUT in four upper-case hex digits (0x03FF: nothing pressed). A reader skips empty lines
// and lines starting with '#'; every other line must be exactly "<decimal>,0x<hex>" (a trailing CR is
// allowed), the frame fitting in 64 bits and not smaller than the previous line's (equal is allowed),
// the key value at most 0x3FF.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace gba {
class GbaIo;
}

namespace corvex {

struct InputTraceEvent {
    uint64_t frame = 0;
    uint16_t keys = 0x3FF;
};

// One event line (not a comment or empty line) on its own, without the order rule.
bool parse_input_trace_line(std::string_view line, InputTraceEvent* event);

// A whole trace text. False with the first bad line (without its line end) in `bad_line`; an empty
// event list is not an error here.
bool parse_input_trace(std::string_view text, std::vector<InputTraceEvent>* events, std::string* bad_line);

// Reads the trace at `path`. False with the session's message (no prefix, no newline) in `message`:
// "could not open input trace <path>", "invalid input trace line: <line>" or
// "input trace has no events: <path>".
bool load_input_trace(const std::string& path, std::vector<InputTraceEvent>* events, std::string* message);

// Writes a trace: the header on open, then a line (flushed) for every change of the key state.
class InputTraceRecorder {
  public:
    InputTraceRecorder() = default;
    InputTraceRecorder(const InputTraceRecorder&) = delete;
    InputTraceRecorder& operator=(const InputTraceRecorder&) = delete;
    ~InputTraceRecorder();

    // Creates (truncating) the file and writes the header; false when it cannot be created.
    bool open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    // Writes "<frame>,0x<keys>" when nothing was recorded yet or `keys` (low 10 bits) changed.
    // Write errors are not checked.
    void record(uint64_t frame, uint16_t keys);

  private:
    std::FILE* file_ = nullptr;
    bool recorded_any_ = false;
    uint16_t last_keys_ = 0x3FF;
};

// Feeds a trace back: apply() writes the newest event whose frame is at most the current frame
// counter into KEYINPUT; before the first event's frame it writes nothing. A state load does not move
// the position.
class InputReplay {
  public:
    explicit InputReplay(std::vector<InputTraceEvent> events) : events_(std::move(events)) {}

    void apply(gba::GbaIo& io, uint64_t frame);
    size_t size() const { return events_.size(); }

  private:
    std::vector<InputTraceEvent> events_;
    size_t index_ = 0;
};

}  // namespace corvex
