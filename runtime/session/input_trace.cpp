/*
 * Parses key traces into an ordered event list, writes new traces and replays a list into the I/O
 * block. Loading goes from file to whole text to single lines, and a failure at one stage ends the
 * load. Frame order is checked at the text stage, since a single line knows nothing of its
 * predecessor. A key state holds until the next event, so the recorder can leave out repeats and
 * the replay needs only the newest event that is due.
 */
#include "runtime/session/input_trace.h"

#include <limits>

#include "gba/io.h"
#include "platform/read_file.h"

namespace corvex {

namespace {

constexpr uint32_t kKeyMask = 0x3FF;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_input_trace_line(std::string_view line, InputTraceEvent* event) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t at = 0;
    uint64_t frame = 0;
    while (at < line.size() && is_digit(line[at])) {
        const uint64_t digit = static_cast<uint64_t>(line[at] - '0');
        // Tests before multiplying, so the counter cannot wrap: 1844674407370955161 may still take
        // the digit 5, giving the 64-bit maximum, but not 6.
        if (frame > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        frame = frame * 10 + digit;
        ++at;
    }
    if (at == 0 || line.substr(at, 3) != ",0x") return false;
    at += 3;
    const size_t hex_start = at;
    uint32_t keys = 0;
    while (at < line.size() && hex_value(line[at]) >= 0) {
        keys = keys * 16 + static_cast<uint32_t>(hex_value(line[at]));
        // Checking after each digit keeps the value small enough for the next multiplication,
        // however many digits follow. Leading zeros are accepted.
        if (keys > kKeyMask) return false;
        ++at;
    }
    if (at == hex_start || at != line.size()) return false;
    // The event is written only once the whole line has passed; a rejected line leaves it
    // untouched.
    event->frame = frame;
    event->keys = static_cast<uint16_t>(keys);
    return true;
}

bool parse_input_trace(std::string_view text, std::vector<InputTraceEvent>* events, std::string* bad_line) {
    events->clear();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole, and the text then becomes empty, which
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view bare = line;
        // Removed before the empty test, so a blank line with a CR LF ending is skipped and not
        // rejected.
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (bare.empty() || bare.front() == '#') continue;
        InputTraceEvent event;
        // On failure the events accepted before the bad line stay in the list.
        if (!parse_input_trace_line(bare, &event) || (!events->empty() && event.frame < events->back().frame)) {
            *bad_line = std::string(bare);
            return false;
        }
        events->push_back(event);
    }
    return true;
}

bool load_input_trace(const std::string& path, std::vector<InputTraceEvent>* events, std::string* message) {
    ReadFileInfo info;
    const std::vector<uint8_t> bytes = read_file(path, nullptr, kNoReadLimit, &info);
    if (info.failure != ReadFileFailure::None) {
        *message = "could not open input trace " + path;
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string bad_line;
    if (!parse_input_trace(text, events, &bad_line)) {
        *message = "invalid input trace line: " + bad_line;
        return false;
    }
    // A file holding only comments or blank lines parses well, but is refused here.
    if (events->empty()) {
        *message = "input trace has no events: " + path;
        return false;
    }
    return true;
}

InputTraceRecorder::~InputTraceRecorder() {
    if (file_ != nullptr) std::fclose(file_);
}

bool InputTraceRecorder::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) return false;
    std::fputs("# corvex-keyinput-v1\n# frame,keyinput_active_low\n", file_);
    std::fflush(file_);
    return true;
}

void InputTraceRecorder::record(uint64_t frame, uint16_t keys) {
    // Masked before the comparison, so a change in the upper bits alone writes no line.
    keys &= kKeyMask;
    // The first state is written even if it equals the initial 0x3FF, which is why a separate flag
    // is kept.
    if (file_ == nullptr || (recorded_any_ && keys == last_keys_)) return;
    std::fprintf(file_, "%llu,0x%04X\n", static_cast<unsigned long long>(frame), keys);
    std::fflush(file_);
    recorded_any_ = true;
    last_keys_ = keys;
}

void InputReplay::apply(gba::GbaIo& io, uint64_t frame) {
    // The position only moves forward, and the last of several due events wins: with events at
    // frames 10, 20 and 20, a call at frame 25 goes straight to the third.
    if (events_.empty()) return;
    while (index_ + 1 < events_.size() && events_[index_ + 1].frame <= frame) ++index_;
    // Still needed after the search, because the first event may lie in the future.
    if (events_[index_].frame <= frame) io.set_keyinput(events_[index_].keys);
}

}  // namespace corvex
