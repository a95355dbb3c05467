/*
 * Tidies, parses and shortens text that comes from outside the program. Both number parsers hand a
 * null-terminated string to the C library and check where the conversion stopped. They part ways
 * on range: parse_int clamps, while parse_hex_u32 gives 0.
 */
#include "runtime/session/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvex {

namespace {

// Spelled out so that the result does not depend on the C locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool parse_int(std::string_view text, int32_t* out) {
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // look like one.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 0);
    // For "12k" `end` stops at the k, so the text is refused.
    if (end == begin || *end != '\0') return false;
    // strtoll accepts "0x" with no digits as the digit 0 followed by "x": the end test above catches it.
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
        *out = (value < 0) ? INT32_MIN : INT32_MAX;
        return true;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

uint32_t parse_hex_u32(const std::string& text) {
    if (text.empty()) return 0;
    std::string rest = text;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest = rest.substr(2);
    const char* begin = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    // "-1" wraps to the largest 64-bit value and fails the range test, giving 0.
    if (end == begin || *end != '\0' || errno == ERANGE || value > UINT32_MAX) return 0;
    return static_cast<uint32_t>(value);
}

std::string clip_echo(std::string_view text) {
    constexpr size_t kLongestEcho = 256;
    if (text.size() <= kLongestEcho) return std::string(text);
    // The dots come on top of the limit, so the longest result is 259 bytes.
    return std::string(text.substr(0, kLongestEcho)) + "...";
}

bool env_flag(const char* name, bool* set) {
    const char* value = std::getenv(name);
    if (set != nullptr) *set = value != nullptr;
    // Only the first character counts: "no" is true and "01" is false.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace corvex
