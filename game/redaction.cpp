/*
 * Removes the user's home folder and name from text, and builds the percent-encoded issue and file
 * links. Both redaction functions share one prefix matcher, which decides from the form of the
 * home path whether Windows or exact comparison applies. Free text gets a second pass for the bare
 * user name; a single path only has its leading home replaced.
 */
#include "game/redaction.h"

#include <string_view>

namespace kwy {

const char kIssuesNewUrl[] = KWY_ISSUES_NEW_URL;

namespace {

constexpr std::string_view kWindowsHomeReplacement = "%USERPROFILE%";
constexpr std::string_view kOtherHomeReplacement = "~";
constexpr std::string_view kUserPlaceholder = "<user>";
// Shorter names are not searched for on their own, since they would also hit ordinary words.
constexpr size_t kMinimumUserNameLength = 4;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_windows_style(std::string_view home) {
    return home.size() >= 3 && is_ascii_letter(home[0]) && home[1] == ':' && is_separator(home[2]);
}

// The home without trailing separators, keeping at least two characters.
std::string_view without_trailing_separators(std::string_view home) {
    while (home.size() >= 2 && is_separator(home.back())) home.remove_suffix(1);
    return home;
}

// The choice follows the form of the path, not the platform the program runs on.
std::string_view home_replacement(std::string_view home) {
    return is_windows_style(home) ? kWindowsHomeReplacement : kOtherHomeReplacement;
}

// Length of the home matched at the start of `text`, or 0.
size_t home_prefix_len(std::string_view text, std::string_view home) {
    const std::string_view normalised = without_trailing_separators(home);
    if (normalised.size() < 2) return 0;
    const size_t length = normalised.size();
    if (text.size() < length) return 0;
    // Windows paths match with either slash and any ASCII case, so "c:/users/Anna" matches
    // "C:\Users\anna"; other homes must match byte for byte.
    const bool loose = is_windows_style(normalised);
    for (size_t i = 0; i < length; ++i) {
        const char a = text[i];
        const char b = normalised[i];
        const bool same = loose ? (is_separator(a) && is_separator(b)) || lower_ascii(a) == lower_ascii(b)
                                : a == b;
        if (!same) return 0;
    }
    // The match must end at a separator or at the end of the text: "/home/anna" is not found at
    // the start of "/home/annabel".
    if (text.size() > length && !is_separator(text[length])) return 0;
    return length;
}

// Takes the last path component, "anna" for "/home/anna/"; a home without separators is returned
// whole.
std::string_view user_name_of(std::string_view home) {
    const std::string_view trimmed = without_trailing_separators(home);
    const size_t last = trimmed.find_last_of("/\\");
    return last == std::string_view::npos ? trimmed : trimmed.substr(last + 1);
}

char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

// Keeps the characters a URL never needs escaped, plus '/', so that encoded paths keep their
// folders.
bool is_kept(unsigned char c) {
    return (c >= '0' && c <= '9') || is_ascii_letter(static_cast<char>(c)) || c == '-' || c == '.' ||
           c == '/' || c == '_' || c == '~';
}

}  // namespace

// With home "/home/anna", "/home/anna/x by anna" becomes "~/x by anna" after the first pass and
// "~/x by <user>" after the second. The home has to go first: once the name inside it was
// replaced, the path would no longer match.
std::string redact_text(const std::string& text, const std::string& home) {
    if (home.size() < 2) return text;
    const std::string_view replacement = home_replacement(home);
    const std::string_view input = text;
    std::string homeless;
    homeless.reserve(text.size());
    for (size_t p = 0; p < input.size();) {
        // The home matches only up to a separator, so one character past its given length is enough.
        const size_t matched = home_prefix_len(input.substr(p, home.size() + 1), home);
        if (matched > 0) {
            homeless += replacement;
            p += matched;
        } else {
            homeless += input[p];
            ++p;
        }
    }

    const std::string_view user = user_name_of(home);
    if (user.size() < kMinimumUserNameLength) return homeless;
    std::string result;
    result.reserve(homeless.size());
    const std::string_view pass = homeless;
    for (size_t p = 0; p < pass.size();) {
        // This comparison is case-sensitive and ignores word limits, so "annabel" turns into
        // "<user>bel".
        if (pass.compare(p, user.size(), user) == 0) {
            result += kUserPlaceholder;
            p += user.size();
        } else {
            result += pass[p];
            ++p;
        }
    }
    return result;
}

std::string redact_user_path(const std::string& path, const std::string& home) {
    const size_t matched = home_prefix_len(path, home);
    if (matched == 0) return path;
    // The separator after the home stays in the remainder, giving "~/roms/a.gba" for
    // "/home/anna/roms/a.gba".
    return std::string(home_replacement(home)) + path.substr(matched);
}

std::string percent_encode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Encoding works per byte, so a UTF-8 "é" becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (is_kept(byte)) {
            out += c;
        } else {
            out += '%';
            out += hex_digit(byte >> 4);
            // hex_digit masks to the low four bits, so the whole byte can be passed: '[' is 0x5B
            // and gives "%5B".
            out += hex_digit(byte);
        }
    }
    return out;
}

std::string issue_url() {
    // The labels are already encoded; encoding them again would turn "%2C" into "%252C".
    return std::string(kIssuesNewUrl) + "?template=bug_report.yml&title=" + percent_encode("[Beta] ") +
           "&labels=bug%2Cbeta";
}

std::string file_url(const std::string& path) {
    std::string slashed = path;
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    // The leading slash leaves the host part of the URL empty, so a drive letter is not read as a
    // host.
    if (!slashed.empty() && slashed.front() != '/') slashed.insert(slashed.begin(), '/');
    std::string encoded = percent_encode(slashed);
    // A drive letter's colon ("/C%3A...") stays plain; any other colon stays encoded.
    if (encoded.find("%3A") == 2) encoded.replace(2, 3, ":");
    return "file://" + encoded;
}

}  // namespace kwy
