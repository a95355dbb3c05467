// The support tools' text readers and writers: an os-release text, a "config.ini" described for the
// reports, a log's tail, and redaction, percent encoding and file addresses over any text and home.
#include <algorithm>
#include <string>
#include <vector>

#include "game/redaction.h"
#include "game/reports.h"
#include "platform/host_facts.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Explicit ranges keep the test independent of the locale, and bytes from 0x80 up fall outside
// them whether char is signed or not.
bool is_kept(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '/' || c == '_' || c == '~';
}

// Only kept characters and "%XX" escapes, one per byte of `text`.
void require_percent_encoded(const std::string& encoded, const std::string& text) {
    // Counts source bytes, not encoded characters: "a%20b" has five characters but takes three
    // rounds, matching the three bytes of "a b".
    size_t bytes = 0;
    for (size_t i = 0; i < encoded.size(); ++bytes) {
        if (encoded[i] == '%') {
            // The length test comes first, so an escape cut off at the end, such as "%4", fails
            // before anything past the string is read.
            require(i + 2 < encoded.size() && is_upper_hex(encoded[i + 1]) && is_upper_hex(encoded[i + 2]),
                    "an escape is '%' and two upper-case hex digits");
            i += 3;
        } else {
            require(is_kept(encoded[i]), "only unreserved characters and '/' stay plain");
            ++i;
        }
    }
    require(bytes == text.size(), "every byte becomes one character or one escape");
}

}  // namespace

int fuzz_support_texts(const uint8_t* data, size_t size) {
    const std::string whole(reinterpret_cast<const char*>(data), size);

    const std::string pretty = corvex::platform::os_release_pretty_name(whole);
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // count as control characters.
    require(std::none_of(pretty.begin(), pretty.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
            "a pretty name holds no control characters");

    const kwy::SettingsInfo settings = kwy::describe_display_settings(whole);
    require(!settings.presentation.empty() && !settings.window_mode.empty() && !settings.filter.empty() &&
                !settings.scaling.empty() && !settings.crt.empty() && !settings.color_profile.empty(),
            "every display setting is described");

    // Asks for 0 to 19 lines. The byte also stays the first of the text, so a text starting with
    // 'A' (65) asks for 5.
    const uint64_t count = size > 0 ? data[0] % 20 : 0;
    const std::string tail = kwy::tail_lines(whole, count);
    require(static_cast<uint64_t>(std::count(tail.begin(), tail.end(), '\n')) <= count, "at most the lines asked for");
    require(tail.empty() || tail.back() == '\n', "every kept line ends with a line feed");
    // The extra byte allows for a line feed added to an unterminated last line: "ab" may come back
    // as "ab\n".
    require(tail.size() <= whole.size() + 1, "the tail is no longer than the text and one line feed");

    // The text and the home the redaction compares it with.
    const std::vector<std::string> parts = split_at_nul(data, size, 2);
    const std::string& text = parts[0];
    // Without a second part the home is empty, and the redaction must then return the text
    // unchanged.
    const std::string home = parts.size() > 1 ? parts[1] : std::string();
    const std::string redacted = kwy::redact_text(text, home);
    if (home.size() < 2) require(redacted == text, "a home shorter than two characters changes nothing");
    const std::string path = kwy::redact_user_path(text, home);
    // rfind with position 0 matches only at the start, so a replacement further along does not
    // count.
    require(path == text || path.rfind("~", 0) == 0 || path.rfind("%USERPROFILE%", 0) == 0,
            "a redacted path starts with the home's replacement");

    require_percent_encoded(kwy::percent_encode(text), text);
    const std::string url = kwy::file_url(text);
    require(url.rfind("file://", 0) == 0, "a file address starts with file://");
    // Comparing the two conditions checks both directions: an empty path must give the bare
    // prefix, and any other path must add something to it.
    require(text.empty() == (url == "file://"), "only an empty path gives a bare file://");

    // The gamepad name carries the fuzzed text and the config path is the home itself. Redaction
    // runs before both formatters, so they work on the redacted input; their output is not
    // checked.
    kwy::DiagnosticInput input;
    input.system.gamepad = text;
    input.system.gamepad_probe_ok = true;
    input.config_path = home;
    kwy::redact_diagnostic_input(&input, home);
    kwy::format_bug_report(input);
    kwy::format_diagnostic(input);
    return 0;
}

}  // namespace kwy::fuzz
