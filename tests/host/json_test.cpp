// The JSON reader of the touch commands: error texts with their offsets, escapes, lookups, replies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "host/json.h"

namespace {

using corvex::json::Value;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the text parses
// after all, the error stays empty and the caller's comparison fails too.
std::string parse_error(const std::string& text) {
    Value v;
    std::string error;
    EXPECT_FALSE(corvex::json::parse(text, v, &error)) << text;
    return error;
}

// After a failed parse the returned value may be incomplete; the failure is already recorded with
// the text and the reader's message.
Value parse_ok(const std::string& text) {
    Value v;
    std::string error;
    EXPECT_TRUE(corvex::json::parse(text, v, &error)) << text << ": " << error;
    return v;
}

// nested(2, "1") gives "[[1]]". The brackets always balance, so depth is the only thing that can
// make such a text fail.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Offsets count bytes from zero. A bad literal is reported where it starts, a bad number where its
// run of number characters ends ("1.2.3" gives 5), and a bad hex digit at the digit itself. Text
// left over after a complete value gets a message without an offset, which is why "truex" is not a
// bad literal.
TEST(JsonParse, errors_name_the_offset_where_reading_stopped) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "unexpected end at offset 0"},
        {"   ", "unexpected end at offset 3"},
        {"[1 2]", "expected , or ] at offset 3"},
        {"[1,]", "expected value at offset 3"},
        {"{\"a\":1,}", "expected key at offset 7"},
        {"{\"a\" 1}", "expected : at offset 5"},
        {"{\"a\":1 \"b\":2}", "expected , or } at offset 7"},
        {"tru", "bad literal at offset 0"},
        {"nul", "bad literal at offset 0"},
        {"1.2.3", "bad number at offset 5"},
        {"--1", "bad number at offset 3"},
        {"-", "bad number at offset 1"},
        {"{} x", "trailing characters after JSON value"},
        {"truex", "trailing characters after JSON value"},
        {"\"abc", "unterminated string at offset 4"},
        {"\"ab\\", "unterminated string at offset 4"},
        {"\"\\q\"", "bad escape at offset 2"},
        {"\"\\u00", "short unicode escape at offset 3"},
        {"\"\\u00g1\"", "bad unicode escape at offset 5"},
        {nested(65, "1"), "nesting too deep at offset 65"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// The reader is looser than JSON: a leading plus sign and a missing digit before the point are
// both accepted.
TEST(JsonParse, values_numbers_and_limits) {
    EXPECT_EQ(parse_ok(" {} ").kind, Value::Object);
    EXPECT_EQ(parse_ok("[ ]").kind, Value::Array);
    EXPECT_EQ(parse_ok("\t\r\n[]").array.size(), 0u);
    EXPECT_EQ(parse_ok("+7").number, 7.0);
    EXPECT_EQ(parse_ok(".5").number, 0.5);
    // A number too large for a double becomes infinity instead of an error, so integer() has to
    // cope with it later.
    EXPECT_TRUE(std::isinf(parse_ok("1e400").number));
    // The limit strikes the value inside the 65th container, not its bracket. That is why 65 empty
    // levels pass, while 65 around a 1 fail at offset 65, where the 1 stands.
    EXPECT_EQ(parse_ok(nested(64, "1")).kind, Value::Array) << "64 containers around a scalar pass";
    EXPECT_EQ(parse_ok(nested(65, "")).kind, Value::Array) << "an empty container may be the 65th";

    // A repeated key overwrites the earlier one, so the object keeps one entry holding the last
    // value.
    const Value dup = parse_ok("{\"k\":1,\"k\":2}");
    ASSERT_EQ(dup.object.size(), 1u);
    EXPECT_EQ(dup.get("k")->number, 2.0);

    const Value lit = parse_ok("[true,false,null]");
    ASSERT_EQ(lit.array.size(), 3u);
    EXPECT_TRUE(lit.array[0].boolean);
    EXPECT_EQ(lit.array[1].kind, Value::Boolean);
    EXPECT_FALSE(lit.array[1].boolean);
    EXPECT_EQ(lit.array[2].kind, Value::Null);
}

// A surrogate pair joins into one character: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
// 0x1F600, four bytes in UTF-8. A lone surrogate is written as three bytes rather than refused,
// and raw bytes pass through unchanged.
TEST(JsonParse, string_escapes_become_utf8) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\"", "\xED\xA0\xBD"},
        // A high surrogate pairs only with a low one; the next escape is decoded on its own.
        {"\"\\ud83d\\u0041\"", "\xED\xA0\xBD" "A"},
        {"\"\\ud83d\\ud83d\\ude00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {"\"\\ude00\"", "\xED\xB8\x80"},
        {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
        {"\"raw \x01\xff\"", "raw \x01\xff"},
        {"\"\\u007f\\u0080\\u07FF\\u0800\"", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
    };
    for (const auto& c : cases) {
        const Value v = parse_ok(c.text);
        EXPECT_EQ(v.kind, Value::String);
        EXPECT_EQ(v.string, c.bytes) << c.text;
    }
}

TEST(JsonLookup, typed_lookups_fall_back) {
    const Value v = parse_ok(
        "{\"hex\":\"0x10\",\"lead\":\"12abc\",\"word\":\"abc\",\"neg\":-2.9,\"t\":true,\"big\":1e400,"
        "\"small\":-1e400,\"huge\":1e30,\"oct\":\" 010\",\"s\":\"text\"}");
    // None of the stored values converts to -77, so seeing it proves the fallback was taken.
    const int64_t fb = -77;
    // Strings are converted by their leading number with the base taken from the prefix: "0x10" is
    // 16, " 010" is octal 8, "12abc" is 12. Without digits the fallback applies. Numbers lose
    // their fraction towards zero, so -2.9 gives -2.
    EXPECT_EQ(v.integer("hex", fb), 16);
    EXPECT_EQ(v.integer("lead", fb), 12);
    EXPECT_EQ(v.integer("word", fb), fb);
    EXPECT_EQ(v.integer("neg", fb), -2);
    EXPECT_EQ(v.integer("t", fb), fb);
    EXPECT_EQ(v.integer("missing", fb), fb);
    EXPECT_EQ(v.integer("oct", fb), 8);
    // Saturated rather than undefined: the text arrives over TCP.
    EXPECT_EQ(v.integer("big", fb), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(v.integer("small", fb), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(v.integer("huge", fb), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(v.str("s", "fb"), "text");
    EXPECT_EQ(v.str("neg", "fb"), "fb");
    EXPECT_EQ(v.get("nope"), nullptr);
    // Lookups on something other than an object behave as if the key were missing.
    const Value array = parse_ok("[1]");
    EXPECT_EQ(array.integer("x", 5), 5);
    EXPECT_EQ(array.get("x"), nullptr);
}

TEST(JsonErrorReply, escapes_control_bytes_and_adds_no_line_end) {
    EXPECT_EQ(corvex::json::error_reply("a\tb\x01"), "{\"ok\":false,\"error\":\"a\\tb\\u0001\"}");
    EXPECT_EQ(corvex::json::error_reply("q\"\\\n\r\x1f\xc3\xa9"),
              "{\"ok\":false,\"error\":\"q\\\"\\\\\\n\\r\\u001f\xc3\xa9\"}");
}

TEST(JsonParse, an_unclosed_array_ends_unexpectedly) {
    Value v;
    std::string error;
    // The offset equals the text length, 1, because reading stopped where the next value or the
    // closing bracket was due.
    EXPECT_FALSE(corvex::json::parse("[", v, &error));
    EXPECT_EQ(error, "unexpected end at offset 1");
}

}  // namespace
