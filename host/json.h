#pragma once
// A small JSON reader for the request lines of the touch commands: one value tree, typed lookups with
// fallbacks, and the one-line error reply. It never throws for bad input: `parse` answers false with
// one message naming the byte offset where reading stopped ("<what> at offset <n>"), the first
// failure winning.
//
// Grammar notes: whitespace is exactly space, tab, LF and CR; a number is an optional sign and the
// longest run of "0-9 + - . E e" read by strtod (so "+7", ".5" and "1e400" are numbers, "1.2.3" is
// not); strings pass their bytes through unchanged and turn \u escapes into UTF-8; a scalar may sit
// inside at most 64 containers.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::json {

struct Value {
    enum Kind : int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    // Every alternative side by side; `kind` says which one is meaningful.
    int32_t kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;  // byte-ordered keys; a repeated key keeps the later value

    // The member under `key` when this is an object that holds it, else null. Valid while the object
    // is unchanged.
    const Value* get(const char* key) const;
    // The member's text when it is a string member of an object, else `fallback`.
    std::string str(const char* key, const std::string& fallback) const;
    // A number member truncated toward zero, saturated to the 64-bit range (infinities by sign, NaN
    // gives the fallback); a string member read by strtoll with automatic base (0x hexadecimal, 0
    // octal) when at least one character converts; the fallback for a missing key, another kind or a
    // non-object value.
    int64_t integer(const char* key, int64_t fallback) const;
};

// Parses the whole of `text` into `out`. False with `error` (when not null) set on failure: the
// parser's message, "trailing characters after JSON value" when bytes follow a complete value, or
// "invalid JSON" when no message was recorded. `out` is then partly filled and should be dropped.
bool parse(std::string_view text, Value& out, std::string* error = nullptr);

// {"ok":false,"error":"<message>"} with tab, LF, CR, quote and backslash escaped by a backslash and
// other bytes below 0x20 as \u00XX; bytes from 0x20 up copied as they are. No line end.
std::string error_reply(std::string_view message);

namespace detail {

inline constexpr int32_t kMaxDepth = 64;

// The state of one parse over the caller's bytes (not copied; they must outlive the parse).
struct Parser {
    std::string_view text;
    uint64_t pos = 0;
    std::string error;  // the first failure, empty while none

    bool value(Value& out, int32_t depth);
    bool array(Value& out, int32_t depth);
    bool object(Value& out, int32_t depth);
    bool string(std::string& out);
    bool literal(const char* word);
    // Records "<message> at offset <pos>" (cut to 95 bytes) unless an error is already recorded.
    void fail(const char* message);
    void skip_whitespace();
    bool at_end() const { return pos >= text.size(); }
};

}  // namespace detail
}  // namespace corvex::json
