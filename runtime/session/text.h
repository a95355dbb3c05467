#pragma once
// Text helpers shared by the command line and the game configuration reader.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvex {

// `text` without leading and trailing space, tab, line feed, vertical tab, form feed and carriage return.
std::string trim(std::string_view text);

// `text` with A-Z turned into a-z; other bytes unchanged.
std::string lower_ascii(std::string text);

// The whole text as an integer: optional leading white space, optional sign, then decimal digits,
// hexadecimal after "0x"/"0X", or octal after a leading "0". True and `*out` set only when at least
// one digit was read and nothing follows; out-of-range values clamp to the 32-bit limits. On failure
// `*out` is unchanged.
bool parse_int(std::string_view text, int32_t* out);

// 0 for empty text; otherwise skips one leading "0x"/"0X" and reads the rest as hexadecimal (leading
// white space and a sign allowed); the value when the whole rest was consumed and it is below 2^32,
// else 0. 0 also means "no CRC check", so malformed text silently disables the check.
uint32_t parse_hex_u32(const std::string& text);

// Outside text (a value, an argument, a path) as a message repeats it: at most 256 bytes; longer text
// is cut to its first 256 bytes followed by "...", so no input can blow up a message or the log.
std::string clip_echo(std::string_view text);

// True when the environment variable is set, non-empty and does not start with '0'. `*set` (when not
// null) tells whether it is set at all.
bool env_flag(const char* name, bool* set = nullptr);

}  // namespace corvex
