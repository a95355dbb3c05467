// The configuration reader: the self-heal proposal's own text, the generator's extra tables, and
// errors that name the line.
#include <gtest/gtest.h>

#include "tools/corvexgen/config.h"

namespace corvex::gen {
namespace {

// The shape the self-heal report writes, comments and notes included.
const char* const kProposal = R"toml(# recomp_master_misses.toml.frag — AUTO-GENERATED proposal.
#
# game:  KWY STANDIN

# ── JUMP-TABLE CANDIDATE: 3 consecutive thumb misses in [0x08001000, 0x08001080] ──
[[extra_func]]
addr = 0x08001000
mode = "thumb"
note = "proposed from self-heal miss-log; bridged x2; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])"

[[extra_func]]
addr = 0x08002004
mode = "arm"
note = "proposed from self-heal miss-log; bridged x1"

[[jump_table]] 
addr = 0x08003000
stride = 4
count = 12
format = "abs32"
entries_mode = "auto"
)toml";

// The input has traps for a simple reader: brackets inside comments and inside a quoted note,
// where [[jump_table]] must not open a table, and a blank after the real [[jump_table]] header.
TEST(CorvexgenConfig, reads_the_self_heal_proposal) {
    GeneratorConfig c;
    std::string error;
    ASSERT_TRUE(parse_config(kProposal, "misses.toml.frag", &c, &error)) << error;
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run if it
    // is too short.
    ASSERT_EQ(c.extra_funcs.size(), 2u);
    EXPECT_EQ(c.extra_funcs[0].addr, 0x08001000u);
    EXPECT_TRUE(c.extra_funcs[0].thumb);
    // A key that is absent leaves the optional empty, which differs from an explicit `returns =
    // false`.
    EXPECT_FALSE(c.extra_funcs[0].returns.has_value());
    EXPECT_EQ(c.extra_funcs[1].addr, 0x08002004u);
    EXPECT_FALSE(c.extra_funcs[1].thumb);
    ASSERT_EQ(c.jump_tables.size(), 1u);
    EXPECT_EQ(c.jump_tables[0].addr, 0x08003000u);
    EXPECT_EQ(c.jump_tables[0].count, 12u);
    EXPECT_EQ(c.jump_tables[0].entries, JumpTableConfig::Entries::Auto);
}

TEST(CorvexgenConfig, reads_the_generator_tables_and_options) {
    // In this raw string the backslashes reach the parser as written, so the data_range name also
    // tests the unescaping of \" in a quoted value.
    const char* text = R"(function_limit = 50_000   # separators are allowed
[[extra_func]]
addr = 0x03001730
mode = "arm"
name = "copied_entry"
image = "part_2"
dispatch = true
returns = false
source = 0x087D8000
[[code_copy]]
dest = 0x03007400
source = 0x087D9000
length = 0x200
private = true
[[private_image]]
id = "part_2"
base = 0x03000000
source = 0x087E0000
size = 0x5A40
sha256 = "00ff"
[[data_range]]
start = 0x08100000
end = 0x08100400
name = "palette \"set\""
[[exclude]]
addr = 0x08000200
[[allow_collision]]
addr = 0x08000300
[[data_symbol]]
addr = 0x03000000
size = 0
name = "g_state"
)";
    GeneratorConfig c;
    std::string error;
    ASSERT_TRUE(parse_config(text, "game.toml", &c, &error)) << error;
    // The underscore in 50_000 is dropped and the comment after the value is ignored.
    EXPECT_EQ(c.function_limit, 50000u);
    ASSERT_EQ(c.extra_funcs.size(), 1u);
    EXPECT_EQ(c.extra_funcs[0].image, "part_2");
    // Comparing with a filled optional checks both that the key was seen and its value; an empty
    // optional would fail even against false.
    EXPECT_EQ(c.extra_funcs[0].dispatch, std::optional<bool>(true));
    EXPECT_EQ(c.extra_funcs[0].returns, std::optional<bool>(false));
    EXPECT_EQ(c.extra_funcs[0].source, 0x087D8000u);
    ASSERT_EQ(c.code_copies.size(), 1u);
    EXPECT_TRUE(c.code_copies[0].private_table);
    ASSERT_EQ(c.private_images.size(), 1u);
    EXPECT_EQ(c.private_images[0].size, 0x5A40u);
    ASSERT_EQ(c.data_ranges.size(), 1u);
    EXPECT_EQ(c.data_ranges[0].name, "palette \"set\"");
    EXPECT_EQ(c.excludes.size(), 1u);
    EXPECT_EQ(c.allowed_collisions, std::vector<uint32_t>{0x08000300});
    ASSERT_EQ(c.data_symbols.size(), 1u);
    EXPECT_EQ(c.data_symbols[0].name, "g_state");
}

TEST(CorvexgenConfig, refuses_what_it_does_not_know_naming_the_line) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"[[extra_func]]\naddr = 0x08000000\nmode = \"thumb\"\nadress = 1\n", "cfg:4: unknown key 'adress'"},
        {"[[extra_func]]\naddr = 0x08000000\nmode = \"mips\"\n", "cfg:1: mode must be"},
        {"[[extra_func]]\nmode = \"arm\"\n", "cfg:1: missing key 'addr'"},
        {"[[extra_func]]\naddr = 0x08000002\nmode = \"arm\"\n", "not aligned"},
        {"[[extra_funk]]\n", "cfg:1: unknown table"},
        {"[game]\n", "cfg:1: only [[table]] headers"},
        {"x = [1, 2]\n", "cfg:1: bad value"},
        {"resume_all_targets = 1\n", "must be true or false"},
        {"[[jump_table]]\naddr = 1\ncount = 4\nstride = 2\n", "stride = 4"},
        {"[[jump_table]]\naddr = 1\ncount = 0\n", "count must be"},
        {"[[data_range]]\nstart = 8\nend = 8\n", "end must lie above start"},
        {"[[exclude]]\naddr = 0x1_0000_0000\n", "from 0 to 0xFFFFFFFF"},
        {"[[exclude]]\naddr = 1\naddr = 2\n", "cfg:3: key 'addr' given twice"},
        {"[[private_image]]\nid = \"primary\"\nbase = 0\nsource = 0\nsize = 4\n", "its own id"},
        {"[[data_symbol]]\naddr = 4\nname = \"unterminated\n", "bad string"},
    };
    // Values sit just beyond a limit where there is one: 0x1_0000_0000 is one more than 32 bits
    // hold, 0x08000002 is halfword but not word aligned for ARM code, and an end equal to start
    // makes an empty range.
    for (const Case& c : cases) {
        // Fresh objects for each case, so a message left by an earlier one cannot satisfy the
        // search.
        GeneratorConfig config;
        std::string error;
        EXPECT_FALSE(parse_config(c.text, "cfg", &config, &error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
    }
}

}  // namespace
}  // namespace corvex::gen
