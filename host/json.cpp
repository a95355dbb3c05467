// The JSON reader of the touch commands (host/json.h).
#include "host/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvex::json {
namespace detail {
namespace {

// Tests single bytes, not their order; strtod judges the whole token later. As no letter but e is
// accepted, strtod is not given "inf", "nan" or hexadecimal text.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one to four bytes, the lead byte carrying the top bits and each further byte six more.
// U+20AC becomes E2 82 AC. Surrogates get no special treatment and come out as three bytes.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code unit of the four hexadecimal digits at `at`, or -1 when one of them is not a digit (its
// offset then goes to `bad_at`). The caller has checked that four bytes remain.
int32_t read_code_unit(std::string_view text, uint64_t at, uint64_t* bad_at) {
    int32_t unit = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const int d = hex_digit(text[at + i]);
        if (d < 0) {
            if (bad_at != nullptr) *bad_at = at + i;
            return -1;
        }
        // Four digits give at most 0xFFFF, so a valid unit cannot be mistaken for -1.
        unit = unit * 16 + d;
    }
    return unit;
}

}  // namespace

// The offset is pos as it stands, so code that has looked ahead moves pos to the offending byte
// before calling this.
void Parser::fail(const char* message) {
    if (!error.empty()) return;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s at offset %zu", message, static_cast<size_t>(pos));
    error = buffer;
}

void Parser::skip_whitespace() {
    while (!at_end()) {
        const char c = text[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos;
    }
}

bool Parser::literal(const char* word) {
    const std::string_view w(word);
    // pos does not pass the end of the text, so the subtraction cannot wrap. The byte after the
    // word is not examined: in "[truex]" the literal succeeds and array() then fails on the "x".
    if (text.size() - pos >= w.size() && text.substr(pos, w.size()) == w) {
        pos += w.size();
        return true;
    }
    fail("bad literal");
    return false;
}

bool Parser::value(Value& out, int32_t depth) {
    // Depth counts the enclosing containers, 0 for the outermost value, and bounds the recursion
    // through array() and object(). An empty container may sit at depth 64, since it makes no
    // further call here.
    if (depth > kMaxDepth) {
        fail("nesting too deep");
        return false;
    }
    skip_whitespace();
    if (at_end()) {
        fail("unexpected end");
        return false;
    }
    switch (text[pos]) {
        case '"':
            out.kind = Value::String;
            return string(out.string);
        case '[':
            return array(out, depth);
        case '{':
            return object(out, depth);
        case 't':
            out.kind = Value::Boolean;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Value::Boolean;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.kind = Value::Null;
            return literal("null");
        default:
            break;
    }
    const uint64_t start = pos;
    // A sign counts as consumed, so a lone "-" passes the next check and is refused as "bad
    // number", whereas a byte that cannot start a value gives "expected value".
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    while (!at_end() && is_number_byte(text[pos])) ++pos;
    if (pos == start) {
        fail("expected value");
        return false;
    }
    // strtod needs a terminating NUL, which a view into the caller's text does not guarantee.
    const std::string token(text.substr(start, pos - start));
    char* end = nullptr;
    out.kind = Value::Number;
    out.number = std::strtod(token.c_str(), &end);
    // strtod must use the whole token: "1-2" stops after the 1 and fails. pos is already past the
    // token, so the message gives the offset of its end.
    if (end != token.c_str() + token.size()) {
        fail("bad number");
        return false;
    }
    return true;
}

bool Parser::array(Value& out, int32_t depth) {
    out.kind = Value::Array;
    // value() calls this with pos on the '['. An empty array is recognised only here, so "[1,]"
    // fails: after the comma value() meets the ']' and reports "expected value".
    ++pos;
    skip_whitespace();
    if (!at_end() && text[pos] == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        Value element;
        // No fail() is needed, as the inner call has already recorded the message.
        if (!value(element, depth + 1)) return false;
        out.array.push_back(std::move(element));
        skip_whitespace();
        if (!at_end() && text[pos] == ',') {
            ++pos;
            continue;
        }
        if (!at_end() && text[pos] == ']') {
            ++pos;
            return true;
        }
        fail("expected , or ]");
        return false;
    }
}

bool Parser::object(Value& out, int32_t depth) {
    out.kind = Value::Object;
    ++pos;
    skip_whitespace();
    if (!at_end() && text[pos] == '}') {
        ++pos;
        return true;
    }
    for (;;) {
        skip_whitespace();
        // Also refuses a trailing comma, because a '}' after ',' is not a key.
        if (at_end() || text[pos] != '"') {
            fail("expected key");
            return false;
        }
        std::string key;
        if (!string(key)) return false;
        skip_whitespace();
        if (at_end() || text[pos] != ':') {
            fail("expected :");
            return false;
        }
        ++pos;
        Value member;
        if (!value(member, depth + 1)) return false;
        // The entry is created only once its value has been read completely. A repeated key is
        // replaced, not merged: {"a":{"x":1},"a":2} leaves the number 2.
        out.object[key] = std::move(member);
        skip_whitespace();
        if (!at_end() && text[pos] == ',') {
            ++pos;
            continue;
        }
        if (!at_end() && text[pos] == '}') {
            ++pos;
            return true;
        }
        fail("expected , or }");
        return false;
    }
}

// Both callers leave pos on the opening quote, and success leaves it just after the closing one.
// Unescaped control bytes are accepted as they are.
bool Parser::string(std::string& out) {
    out.clear();
    ++pos;
    for (;;) {
        if (at_end()) {
            fail("unterminated string");
            return false;
        }
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        // A backslash as the last byte has no escape letter to read, so this test must precede the
        // access to pos + 1.
        if (pos + 1 >= text.size()) {
            pos = text.size();
            fail("unterminated string");
            return false;
        }
        const char e = text[pos + 1];
        // Each continue resumes the outer loop with the next character; only 'u' breaks out of the
        // switch to the code below it.
        switch (e) {
            case '"': out += '"'; pos += 2; continue;
            case '/': out += '/'; pos += 2; continue;
            case '\\': out += '\\'; pos += 2; continue;
            case 'b': out += '\b'; pos += 2; continue;
            case 'f': out += '\f'; pos += 2; continue;
            case 'n': out += '\n'; pos += 2; continue;
            case 'r': out += '\r'; pos += 2; continue;
            case 't': out += '\t'; pos += 2; continue;
            case 'u': break;
            default:
                // Steps over the backslash so that the reported offset is that of the unknown
                // escape letter.
                ++pos;
                fail("bad escape");
                return false;
        }
        pos += 2;  // past "\u"
        if (text.size() - pos < 4) {
            fail("short unicode escape");
            return false;
        }
        uint64_t bad_at = 0;
        const int32_t unit = read_code_unit(text, pos, &bad_at);
        if (unit < 0) {
            pos = bad_at;
            fail("bad unicode escape");
            return false;
        }
        pos += 4;
        // A low surrogate without a preceding high one also ends here and is encoded on its own.
        if (unit < 0xD800 || unit > 0xDBFF) {
            append_utf8(out, static_cast<uint32_t>(unit));
            continue;
        }
        // A high surrogate takes only a following low surrogate; anything else is decoded on its own,
        // so "\ud83d\u0041" keeps its "A" and no value above U+10FFFF can come out.
        if (text.size() - pos >= 6 && text[pos] == '\\' && text[pos + 1] == 'u') {
            // Bad digits are not reported here: pos stays before the second escape, so the next
            // round of the loop reads it again and reports the error at the right offset.
            const int32_t low = read_code_unit(text, pos + 2, nullptr);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos += 6;
                append_utf8(out, 0x10000u + ((static_cast<uint32_t>(unit) - 0xD800u) << 10) +
                                     (static_cast<uint32_t>(low) - 0xDC00u));
                continue;
            }
        }
        append_utf8(out, static_cast<uint32_t>(unit));
    }
}

}  // namespace detail

// Pass a fresh Value: array() appends to the elements already in it and object() adds to its
// members. On success `error` is left untouched, so the return value is what tells the outcome.
bool parse(std::string_view text, Value& out, std::string* error) {
    detail::Parser parser;
    parser.text = text;
    parser.skip_whitespace();
    bool ok = parser.value(out, 0);
    if (ok) {
        parser.skip_whitespace();
        // "1 2" is refused here although `out` already holds the 1.
        if (!parser.at_end()) {
            if (error != nullptr) *error = "trailing characters after JSON value";
            return false;
        }
        return true;
    }
    if (error != nullptr) *error = parser.error.empty() ? "invalid JSON" : parser.error;
    return false;
}

const Value* Value::get(const char* key) const {
    // Answering null for other kinds lets str() and integer() be called on any value without
    // checking its kind first.
    if (kind != Object || key == nullptr) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::string Value::str(const char* key, const std::string& fallback) const {
    const Value* member = get(key);
    // Nothing is converted: a number member gives the fallback here, while integer() does accept
    // numeric strings.
    if (member == nullptr || member->kind != String) return fallback;
    return member->string;
}

int64_t Value::integer(const char* key, int64_t fallback) const {
    const Value* member = get(key);
    if (member == nullptr) return fallback;
    if (member->kind == Number) {
        // Saturated: the text arrives over TCP, and a plain conversion of 1e30 is undefined.
        const double d = member->number;
        if (std::isnan(d)) return fallback;
        // The bound is 2^63, which a double holds exactly, unlike the largest int64_t. Whatever
        // passes both tests fits, so the cast is defined.
        if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    if (member->kind == String) {
        const char* start = member->string.c_str();
        char* end = nullptr;
        // Reading stops at the first unusable character: "0x1F" gives 31, "010" gives 8 and "12ab"
        // gives 12. strtoll itself saturates values out of range.
        const long long v = std::strtoll(start, &end, 0);
        return end != start ? static_cast<int64_t>(v) : fallback;
    }
    return fallback;
}

std::string error_reply(std::string_view message) {
    std::string reply = "{\"ok\":false,\"error\":\"";
    for (const char ch : message) {
        // With a signed char, bytes from 0x80 up would be negative and fall under the control-byte
        // test below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': reply += "\\t"; break;
            case '\n': reply += "\\n"; break;
            case '\r': reply += "\\r"; break;
            case '"': reply += "\\\""; break;
            case '\\': reply += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    reply += buffer;
                } else {
                    reply += ch;
                }
        }
    }
    reply += "\"}";
    return reply;
}

}  // namespace corvex::json
