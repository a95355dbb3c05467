/*
 * Reads a file byte by byte into one reused line buffer and hands each finished line to
 * handle_line, which calls back for the entries of the wanted section. Whether that section is
 * open carries over from line to line, so a section that occurs twice delivers its entries both
 * times. Keys and values are views into the line buffer, which is cleared after each line, so a
 * callback must copy what it keeps.
 */
#include "host/ini_section_reader.h"

#include <cstdio>
#include <memory>

namespace corvex {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_trailing(std::string_view s, bool line_ends_too) {
    while (!s.empty()) {
        const char c = s.back();
        if (is_blank(c) || (line_ends_too && (c == '\r' || c == '\n'))) {
            s.remove_suffix(1);
        } else {
            break;
        }
    }
    return s;
}

// Handles one complete line; updates whether the wanted section is open.
void handle_line(std::string_view line, std::string_view section, bool& in_section, const IniEntryFn& on_entry) {
    while (!line.empty() && is_blank(line.front())) {
        line.remove_prefix(1);
    }
    line = trim_trailing(line, true);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return;
    }
    if (line.front() == '[') {
        std::string_view name = line.substr(1);
        // Without a ']' find gives npos and substr keeps the whole rest. Blanks inside the
        // brackets count, so "[ KeyMap ]" does not match "KeyMap".
        name = name.substr(0, name.find(']'));
        in_section = equals_ignoring_case(name, section);
        return;
    }
    if (!in_section) {
        return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    const std::string_view key = trim_trailing(line.substr(0, eq), false);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    // Cutting comes before trimming: "5 # fast" becomes "5 " and then "5".
    value = trim_trailing(value.substr(0, value.find('#')), false);
    on_entry(key, value);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool read_ini_section(const std::string& path, std::string_view section, const char* label, const IniEntryFn& on_entry) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    bool in_section = false;
    std::string line;
    bool too_long = false;
    int line_number = 1;
    auto finish_line = [&] {
        // The length limit does not count a CR before the line feed.
        const size_t length = (!line.empty() && line.back() == '\r') ? line.size() - 1 : line.size();
        // A skipped line does not reach handle_line, so an over-long section header leaves the
        // section state as it was.
        if (too_long || length > kIniMaxLineLength) {
            std::fprintf(stderr, "host_window: %s: line %d is longer than %zu characters; skipped\n", label, line_number,
                         kIniMaxLineLength);
        } else {
            handle_line(line, section, in_section, on_entry);
        }
        line.clear();
        too_long = false;
        ++line_number;
    };
    int c = 0;
    while ((c = std::getc(file.get())) != EOF) {
        if (c == '\n') {
            finish_line();
        } else if (line.size() <= kIniMaxLineLength + 1) {
            // The buffer stops at 513 bytes: 511 characters and a CR need 512, and one more is
            // enough to show that a line is over the limit.
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;  // keep memory bounded; the rest of the line is dropped
        }
    }
    // Handles a last line without a line feed; after a final line feed both tests fail and no
    // extra line is counted.
    if (!line.empty() || too_long) {
        finish_line();
    }
    return true;
}

}  // namespace corvex
