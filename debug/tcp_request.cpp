/*
 * Pulls values out of a request line by plain text search and builds JSON reply text in the
 * caller's string. The extract functions share one scheme: find the name, find the next colon
 * after it, then read the value, so neither nesting nor the order of keys matters. The writers
 * append to what the reply already holds, except emit_error, which starts it afresh. No state is
 * kept between calls; the shared table of hexadecimal pairs is constant.
 */
#include "debug/tcp_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace corvex::debug {

// The search covers the whole line, so a string value equal to the name counts as well as a key:
// {"cmd":"ping"} holds the quoted name ping.
bool has_quoted_name(const std::string& line, const char* name) {
    std::string quoted;
    quoted.reserve(32);
    quoted += '"';
    quoted += name;
    quoted += '"';
    return line.find(quoted) != std::string::npos;
}

namespace {

int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool extract_uint(const std::string& line, const char* name, uint64_t& out) {
    size_t at = line.find(name);
    if (at == std::string::npos) return false;
    at = line.find(':', at);
    if (at == std::string::npos) return false;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '"')) ++at;
    if (at >= line.size()) return false;
    int base = 10;
    // For "addr":"0x1F" the opening quote was skipped above, so the prefix is seen here and the
    // digits 1 and F give 1 * 16 + 15 = 31. A bare 0x leaves no digits and is refused below.
    if (line[at] == '0' && at + 1 < line.size() && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < line.size(); ++at) {
        const int d = digit_value(line[at], base);
        if (d < 0) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        ++digits;
    }
    if (digits == 0) return false;
    out = value;
    return true;
}

bool extract_string(const std::string& line, const char* name, std::string& out) {
    size_t at = line.find(name);
    if (at == std::string::npos) return false;
    at = line.find(':', at);
    if (at == std::string::npos) return false;
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '"') return false;
    ++at;
    // From here on a failure leaves partial text in the output, so callers must look at the result
    // before using it.
    out.clear();
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') return true;
        if (c == '\\') {
            if (++at >= line.size()) return false;
            out += line[at];
        } else {
            out += c;
        }
    }
    return false;
}

bool extract_first_uint(const std::string& line, std::initializer_list<const char*> names, uint64_t& out) {
    for (const char* name : names) {
        // A name that is present but has no readable number falls through to the next one.
        if (extract_uint(line, name, out)) return true;
    }
    return false;
}

namespace {

// Each byte's two lower-case hexadecimal digits, so a large region is written two characters per
// lookup (screenshots and whole memories are hundreds of kilobytes).
struct HexPairs {
    char digits[256][2];
    constexpr HexPairs() : digits() {
        constexpr char kDigits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = kDigits[b >> 4];
            digits[b][1] = kDigits[b & 0x0F];
        }
    }
};

constexpr HexPairs kHexPairs;

}  // namespace

void json_emit_hex(std::string& reply, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t start = reply.size();
    // One resize covers both quotes and all pairs, so the loop writes in place: the two bytes 0a
    // ff need 6 characters, with the closing quote at index 5.
    reply.resize(start + 2 + size * 2);
    char* out = reply.data() + start;
    out[0] = '"';
    for (size_t i = 0; i < size; ++i) std::memcpy(out + 1 + 2 * i, kHexPairs.digits[bytes[i]], 2);
    out[1 + 2 * size] = '"';
}

namespace {

// Length of the well-formed UTF-8 sequence of two to four bytes at `at`, 0 when there is none.
size_t utf8_sequence_length(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t extra = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 lie beyond
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
    } else {
        return 0;
    }
    if (at + extra >= text.size()) return 0;
    for (size_t i = 1; i <= extra; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    }
    return extra + 1;
}

void append_unicode_escape(std::string& reply, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
    reply += escaped;
}

}  // namespace

void append_json_escaped(std::string& reply, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            reply += "\\\"";
        } else if (c == '\\') {
            reply += "\\\\";
        } else if (c == '\n') {
            reply += "\\n";
        } else if (c == '\r') {
            reply += "\\r";
        } else if (c == '\t') {
            reply += "\\t";
        } else if (byte < 0x20) {
            append_unicode_escape(reply, byte);
        } else if (byte < 0x80) {
            reply += c;
        } else if (const size_t length = utf8_sequence_length(text, i); length > 0) {
            reply.append(text, i, length);
            i += length - 1;
        } else {
            // A byte that is not UTF-8 text keeps the reply valid JSON as the character of its value.
            append_unicode_escape(reply, byte);
        }
    }
}

void emit_error(std::string& reply, const std::string& message) {
    // The assignment comes first, so the message must not be the reply string itself.
    reply = "{\"ok\":false,\"error\":\"";
    append_json_escaped(reply, message);
    reply += "\"}";
}

void appendf(std::string& reply, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // The result is the full length needed even when the buffer was too small; 512 already counts
    // as too long because the terminator needs a place.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof buffer) {
        reply.append(buffer, static_cast<size_t>(n));
        return;
    }
    const size_t start = reply.size();
    // Room for the terminator vsnprintf writes is added here and cut off again at the end. The
    // resize may move the text, so no argument may point into the reply.
    reply.resize(start + static_cast<size_t>(n) + 1);
    // The first pass used up the argument list, so it is started anew.
    va_start(args, format);
    std::vsnprintf(reply.data() + start, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    reply.resize(start + static_cast<size_t>(n));
}

}  // namespace corvex::debug
