#pragma once
// Reading a debug-server request and writing its reply. A request is never parsed as JSON: a
// command is found by its quoted name anywhere in the line, an argument by its quoted name followed
// by a colon. Every reply is one JSON object on one line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvex::debug {

// True when `"name"` (the name between double quotes) occurs in the line.
bool has_quoted_name(const std::string& line, const char* name);

// The number after the first `name` (given with its quotes, e.g. "\"addr\""): after the next colon,
// spaces and double quotes are skipped; 0x or 0X starts hexadecimal digits, otherwise decimal; the
// value wraps modulo 2^64 and text after the digits is ignored. False (output untouched) when there
// is no such name, no colon or no digit.
bool extract_uint(const std::string& line, const char* name, uint64_t& out);

// The quoted text after the first `name` and its colon (spaces skipped, then a double quote). A
// backslash takes the next character literally. False when the name, the colon or either quote is
// missing.
bool extract_string(const std::string& line, const char* name, std::string& out);

// The first of the quoted names present, read as extract_uint; false when none is readable.
bool extract_first_uint(const std::string& line, std::initializer_list<const char*> names, uint64_t& out);

// Appends the bytes as a JSON string of lower-case hexadecimal pairs.
void json_emit_hex(std::string& reply, const void* data, size_t size);

// Appends `text` escaped for the inside of a JSON string: quote, backslash and bytes below 0x20.
void append_json_escaped(std::string& reply, const std::string& text);

// Replaces the reply with {"ok":false,"error":"<message>"}, the message escaped.
void emit_error(std::string& reply, const std::string& message);

// printf-style append.
void appendf(std::string& reply, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace corvex::debug
