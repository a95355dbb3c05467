/*
 * Reads test pad commands from a growing text file and passes each valid one to a callback. Each
 * `poll` opens the file afresh, continues at the stored offset and cuts the bytes into lines;
 * `handle_line` splits a line into fields, checks them and calls `apply`. The offset, the line
 * number and the skipping flag carry over between polls, while the text of an unfinished line does
 * not. Bad lines are reported on stderr and dropped, and reading goes on.
 */
#include "host/virtual_pad_feed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace corvex {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Carriage return counts as blank, so files with CRLF line ends parse the same way.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void warn(int line_number, const char* reason) {
    std::fprintf(stderr, "host_window: virtual test pad: line %d skipped: %s\n", line_number, reason);
}

// The next blank-separated field of `rest`, advancing past it.
std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && is_blank(rest.front())) {
        rest.remove_prefix(1);
    }
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) {
        ++end;
    }
    // An empty field means the line is used up; `handle_line` relies on this to find missing and
    // surplus fields.
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// A whole signed decimal number, saturated to the axis range.
std::optional<int> parse_value(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Rejects an empty field as well as a lone sign, which is how a line without a number is
    // caught.
    if (i == text.size()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        // Capping at every digit keeps a long number from overflowing while the remaining
        // characters are still checked. For an axis, 99999999 becomes 1000000 here and 32767 in
        // `handle_line`.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1'000'000);
    }
    return static_cast<int>(negative ? -value : value);
}

template <size_t N>
int find_name(const char* const (&names)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void VirtualPadFeed::handle_line(const std::string& line, const std::function<void(const VirtualPadCommand&)>& apply) {
    std::string_view rest = line;
    const std::string_view letter = next_field(rest);
    if (letter.empty()) {
        return;
    }
    const std::string_view name = next_field(rest);
    const std::string_view number = next_field(rest);
    const std::optional<int> value = parse_value(number);
    // A fourth field makes the whole line invalid, so a line with trailing text is never half
    // obeyed.
    if (letter.size() != 1 || name.empty() || !value || !next_field(rest).empty()) {
        warn(line_number_, "expected \"b <button> <0|1>\" or \"a <axis> <value>\"");
        return;
    }
    VirtualPadCommand command;
    if (letter == "b") {
        command.kind = VirtualPadCommand::Kind::button;
        command.index = find_name(kVirtualPadButtons, name);
        // Any value other than 0 counts as pressed, so "5" and "-1" both give 1.
        command.value = *value != 0 ? 1 : 0;
    } else if (letter == "a") {
        command.kind = VirtualPadCommand::Kind::axis;
        command.index = find_name(kVirtualPadAxes, name);
        command.value = std::clamp(*value, -32768, 32767);
    } else {
        warn(line_number_, "unknown command");
        return;
    }
    if (command.index < 0) {
        warn(line_number_, command.kind == VirtualPadCommand::Kind::button ? "unknown button" : "unknown axis");
        return;
    }
    apply(command);
}

void VirtualPadFeed::poll(const std::function<void(const VirtualPadCommand&)>& apply) {
    // A file that can't be opened is no error: the poll ends quietly with its state unchanged, and
    // the next one tries again. The deleter runs only for a non-null pointer.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
    if (!file || ::fseeko(file.get(), offset_, SEEK_SET) != 0) {
        return;
    }
    std::string pending;         // the bytes of an unfinished line
    int64_t position = offset_;  // file position of the next byte
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            ++position;
            if (c == '\n') {
                if (!skipping_) {
                    handle_line(pending, apply);
                }
                skipping_ = false;
                pending.clear();
                ++line_number_;
                // The offset moves only past finished or discarded text, so a complete line is
                // handled once and a partial one is reread from its start.
                offset_ = position;
            } else if (skipping_) {
                // Discarded bytes are passed for good, and `skipping_` outlives the poll, so the
                // tail of an overlong line is not taken for a new command when it arrives later.
                offset_ = position;
            } else {
                pending.push_back(c);
                if (pending.size() > kVirtualPadMaxLine) {
                    // Reported at once and dropped as it comes, so a runaway line never grows in
                    // memory or is read again.
                    static_assert(kVirtualPadMaxLine == 127, "keep the message in step");
                    warn(line_number_, "longer than 127 characters");
                    skipping_ = true;
                    pending.clear();
                    offset_ = position;
                }
            }
        }
    }
    // An unfinished line stays behind offset_ and is read again once its line feed arrives.
}

}  // namespace corvex
