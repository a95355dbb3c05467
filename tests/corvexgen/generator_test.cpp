// The generator over our own BIOS and stand-in game, and its refusals over small hand-made images.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/corvexgen/generator.h"

namespace corvex::gen {
namespace {

// Cuts the path at its last dot and puts ".elf" there, so "a/game.gba" becomes "a/game.elf". The
// ELF must lie in the same folder as the image and share its stem.
std::string elf_beside(std::string image) {
    return image.substr(0, image.rfind('.')) + ".elf";
}

// Loads both images with their configurations and ELF symbols from paths fixed at build time. The
// checks are EXPECT because an ASSERT can't be used in a function that returns a value. A failed
// load is recorded and the partly filled input is still returned.
GeneratorInput ours() {
    GeneratorInput in;
    std::string error;
    EXPECT_TRUE(read_file(KWY_TESTROM_STANDIN, &in.game.bytes));
    EXPECT_TRUE(read_file(KWY_TESTROM_KWY_BIOS, &in.bios.bytes));
    EXPECT_TRUE(load_config(KWY_CORVEXGEN_CONFIGS "/standin.toml", &in.game.config, &error)) << error;
    EXPECT_TRUE(load_config(KWY_CORVEXGEN_CONFIGS "/kwy_bios.toml", &in.bios.config, &error)) << error;
    EXPECT_TRUE(read_elf_symbols(elf_beside(KWY_TESTROM_STANDIN), &in.game.elf, &error)) << error;
    EXPECT_TRUE(read_elf_symbols(elf_beside(KWY_TESTROM_KWY_BIOS), &in.bios.elf, &error)) << error;
    in.game.has_elf = in.bios.has_elf = true;
    return in;
}

// Looks a generated file up by its exact name and gives nullptr if none matches. The pointer
// refers into g.files, so the Generation has to outlive it and its file list must not change
// meanwhile.
const GeneratedFile* file(const Generation& g, const std::string& name) {
    for (const GeneratedFile& f : g.files) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

TEST(CorvexgenOurImages, translate_completely_with_sound_tables) {
    Generation g;
    std::string error;
    // ASSERT, since the checks below read the result and mean nothing after a refused generation.
    ASSERT_TRUE(generate(ours(), &g, &error)) << error;
    // Comparing with an empty list instead of asking empty() makes a failure print the checker's
    // reports.
    EXPECT_EQ(check_tables(g.tables), std::vector<std::string>{});
    // Lower bounds instead of exact counts, so the images may gain or lose a function without
    // breaking the test.
    EXPECT_GT(g.summary.game_functions, 100u);
    EXPECT_GT(g.summary.bios_functions, 20u);
    // Every BIOS instruction is a resume point, so interior rows far outnumber the functions.
    EXPECT_GT(g.tables.bios.size(), 4 * g.summary.bios_functions);
    // The symbol map has one entry per game function, those in private images included. BIOS
    // functions aren't part of this sum.
    EXPECT_EQ(g.tables.symbols.size(), g.summary.game_functions + g.summary.private_functions);
    EXPECT_FALSE(g.tables.data_symbols.empty());
    // Code that crt0 copies to IWRAM runs from the main table and can be resumed anywhere.
    size_t iwram_interior = 0;
    // The top byte selects 0x03000000 to 0x03FFFFFF: 0x03000100 >> 24 is 3. The condition adds 1
    // for a matching interior row and 0 otherwise.
    for (const Row& r : g.tables.main) iwram_interior += (r.address >> 24) == 0x03 && r.interior;
    EXPECT_GT(iwram_interior, 0u);

    // The files of the fixed layout, in order.
    std::vector<std::string> names;
    for (const GeneratedFile& f : g.files) names.push_back(f.name);
    std::vector<std::string> expected;
    for (int u = 0; u < 16; ++u) {
        char n[32];
        // Three padded digits give recompiled_000.c to recompiled_015.c. With the six fixed names
        // that follow, 22 files are expected, and the comparison depends on their order.
        std::snprintf(n, sizeof n, "recompiled_%03d.c", u);
        expected.push_back(n);
    }
    for (const char* n : {"bios_recompiled.c", "generated_tables.h", "dispatch_table.cpp",
                          "bios_dispatch_table.c", "symbol_map.c", "data_symbol_map.c"}) {
        expected.push_back(n);
    }
    EXPECT_EQ(names, expected);

    // Every typed function symbol of the game names a translated function with an entry row.
    ElfSymbols elf;
    ASSERT_TRUE(read_elf_symbols(elf_beside(KWY_TESTROM_STANDIN), &elf, &error));
    // The Thumb flag is part of the key, so an entry row in the wrong mode at the right address
    // doesn't count. Interior rows stay out: a function that is merely resumed at its start has no
    // entry of its own.
    std::set<std::pair<uint32_t, uint8_t>> entries;
    for (const Row& r : g.tables.main) {
        if (!r.interior) entries.insert({r.address, r.thumb});
    }
    for (const ElfFunction& f : elf.functions) {
        if (f.typed) {
            EXPECT_TRUE(entries.count({f.address, uint8_t(f.thumb)})) << f.name;
        }
    }
    // gcc's Thumb switch in the game is found without configuration, case by case.
    const std::string& symbols = file(g, "symbol_map.c")->text;
    // The quote in front anchors the match to the beginning of a symbol name.
    EXPECT_NE(symbols.find("\"gf_autojt_"), std::string::npos);
    // Its jump calls the cases by name.
    bool cases_called = false;
    // The search goes through every file because the unit holding the switch isn't fixed. The "u:
    // " is the tail of a label such as "case 0x08000004u: ", so a match means the name comes
    // directly after a case label.
    for (const GeneratedFile& f : g.files) cases_called |= f.text.find("u: gf_autojt_") != std::string::npos;
    EXPECT_TRUE(cases_called);
    EXPECT_NE(symbols.find("\"gf_main\""), std::string::npos);
    // BIOS names carry no prefix; the vectors are named by the configuration.
    EXPECT_NE(file(g, "bios_dispatch_table.c")->text.find("{0x00000000u, 0, 0, 0, 0, reset_vector},"),
              std::string::npos);
    // Units name each function they call.
    const std::string& unit = file(g, "recompiled_000.c")->text;
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a starts-with test.
    EXPECT_EQ(unit.rfind("/* Translated guest code written by corvexgen.", 0), 0u);
    EXPECT_NE(unit.find("#include \"runtime/translated_code_api.h\""), std::string::npos);
}

// The inputs are loaded afresh for both runs, so output that depended on memory addresses or
// leftover state would show up as a difference.
TEST(CorvexgenOurImages, two_runs_write_identical_files) {
    Generation first, second;
    std::string error;
    ASSERT_TRUE(generate(ours(), &first, &error)) << error;
    ASSERT_TRUE(generate(ours(), &second, &error)) << error;
    // The loop indexes both lists by the same i, so unequal lengths have to stop the test here.
    ASSERT_EQ(first.files.size(), second.files.size());
    for (size_t i = 0; i < first.files.size(); ++i) {
        EXPECT_EQ(first.files[i].name, second.files[i].name);
        // A plain truth check keeps a failure to one line with the file name; EXPECT_EQ would
        // print both generated texts in full.
        EXPECT_TRUE(first.files[i].text == second.files[i].text) << first.files[i].name << " differs";
    }
}

// A tiny ARM cartridge: 0x08000000 mov r0, #0 ; bx lr ; then a word of data.
GeneratorInput tiny(const char* config) {
    GeneratorInput in;
    // The words lie at 0x08000000, 04, 08 and 0C. The last is a second bx lr that the walk from
    // the entry doesn't reach; configurations below use it as an extra function or as the source
    // of a private image.
    const uint32_t words[] = {0xE3A00000, 0xE12FFF1E, 0x12345678, 0xE12FFF1E};
    for (uint32_t w : words) {
        // Stores the low byte first, as the guest reads it: 0xE3A00000 becomes 00 00 A0 E3.
        for (int b = 0; b < 4; ++b) in.game.bytes.push_back(uint8_t(w >> (8 * b)));
    }
    std::string error;
    EXPECT_TRUE(parse_config(config, "tiny.toml", &in.game.config, &error)) << error;
    return in;
}

TEST(CorvexgenRefusals, an_incomplete_or_doubtful_translation_fails) {
    // Each configuration spoils one thing in an otherwise translatable image. The data range
    // covers the entry instruction, so the first walk runs into it. The jump table at 0x08000008
    // has one entry, 0x12345678, far beyond the 16 bytes of the cartridge.
    struct Case {
        const char* name;
        const char* config;
        const char* expected;
    } cases[] = {
        {"walk into data", "[[data_range]]\nstart = 0x08000000\nend = 0x08000004\nname = \"table\"\n",
         "unexpected walk(s) into data"},
        {"work-list brake", "worklist_limit = 0\n[[extra_func]]\naddr = 0x0800000C\nmode = \"arm\"\n",
         "work-list brake"},
        {"returns policy conflict",
         "[[extra_func]]\naddr = 0x08000000\nmode = \"arm\"\nreturns = true\n"
         "[[extra_func]]\naddr = 0x08000000\nmode = \"arm\"\nreturns = false\n",
         "policy conflict: conflicting explicit returns policy"},
        {"jump table entry outside the image",
         "scan_switches = false\n[[jump_table]]\naddr = 0x08000008\ncount = 1\n",
         "lies outside the game image"},
        {"name that is not a C identifier",
         "[[extra_func]]\naddr = 0x08000000\nmode = \"arm\"\nname = \"a-b\"\n", "not a C identifier"},
        {"unknown private image", "[[extra_func]]\naddr = 0x08000000\nmode = \"arm\"\nimage = \"nope\"\n",
         "unknown image"},
    };
    for (const Case& c : cases) {
        Generation g;
        std::string error;
        EXPECT_FALSE(generate(tiny(c.config), &g, &error)) << c.name;
        // A refusal for another reason would also return false, so the message has to contain the
        // expected piece.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << " -> " << error;
    }
    Generation g;
    std::string error;
    // The same range over the entry instruction as in the first case, but with the collision at
    // 0x08000000 allowed.
    EXPECT_TRUE(generate(tiny("[[allow_collision]]\naddr = 0x08000000\n[[data_range]]\nstart = 0x08000000\n"
                              "end = 0x08000004\n"),
                         &g, &error))
        << "an allowed collision passes: " << error;
}

// The guest may be taken up again before any instruction, so each one past the entry has its row.
TEST(CorvexgenTablesOut, every_instruction_has_an_interior_row) {
    GeneratorInput in = tiny("");
    Generation g;
    std::string error;
    ASSERT_TRUE(generate(in, &g, &error)) << error;
    // The walk from 0x08000000 takes the mov and ends at bx lr. The data word and the unreached bx
    // lr behind it get no rows, which leaves two.
    ASSERT_EQ(g.tables.main.size(), 2u);
    EXPECT_EQ(g.tables.main[1].address, 0x08000004u);
    EXPECT_EQ(g.tables.main[1].interior, 1u);
    // An interior row names the function that contains it, here the one starting four bytes
    // earlier. The unit must then have a matching case that jumps to the label of that
    // instruction.
    EXPECT_EQ(g.tables.main[1].function, "gf_afunc_08000000");
    EXPECT_NE(file(g, "recompiled_000.c")->text.find("case 0x08000004u: goto L_08000004;"),
              std::string::npos);
}

}  // namespace
}  // namespace corvex::gen

namespace corvex::gen {
namespace {

TEST(CorvexgenPrivate, copied_code_goes_to_the_private_table_by_image) {
    // Two ways into the private table. "blob part" takes the four bytes at 0x0800000C, a single bx
    // lr, and becomes image 1. The private copy of the first eight bytes, mov and bx lr, belongs
    // to image 0. That makes three rows from two functions.
    GeneratorInput in = tiny(R"toml(
[[private_image]]
id = "blob part"
base = 0x03000000
source = 0x0800000C
size = 4
[[extra_func]]
addr = 0x03000000
mode = "arm"
image = "blob part"
[[code_copy]]
dest = 0x03001000
source = 0x08000000
length = 8
private = true
[[extra_func]]
addr = 0x03001000
mode = "arm"
)toml");
    Generation g;
    std::string error;
    ASSERT_TRUE(generate(in, &g, &error)) << error;
    const Tables& t = g.tables;
    ASSERT_EQ(t.private_rows.size(), 3u);
    // The image counts before the address, so 0x03001000 precedes 0x03000000.
    EXPECT_EQ(t.private_rows[0].address, 0x03001000u);  // image 0 first
    EXPECT_EQ(t.private_rows[0].image, 0u);
    EXPECT_EQ(t.private_rows[1].address, 0x03001004u);  // its second instruction
    EXPECT_EQ(t.private_rows[1].interior, 1u);
    EXPECT_EQ(t.private_rows[2].address, 0x03000000u);
    EXPECT_EQ(t.private_rows[2].image, 1u);
    // The space in the image id becomes an underscore, as the name has to be a C identifier.
    EXPECT_EQ(t.private_rows[2].function, "gf_afunc_blob_part_03000000");
    // Image 1 sets bit 33, above the 32 address bits, which gives 0x203000000. Keys therefore
    // ascend in the same order as the rows, even where the address falls. The dispatch file is
    // searched for this number below.
    EXPECT_EQ(t.private_keys,
              (std::vector<uint64_t>{0x03001000ull, 0x03001004ull, (1ull << 33) | 0x03000000ull}));
    EXPECT_EQ(g.summary.private_functions, 2u);
    // Code that runs from a private image must leave no row in the main table, where lookups don't
    // tell images apart.
    for (const Row& r : t.main) EXPECT_GE(r.address, 0x08000000u) << r.function;
    const std::string& dispatch = file(g, "dispatch_table.cpp")->text;
    EXPECT_NE(dispatch.find("kPrivateImageIds[8] = {\"primary\", \"blob part\", nullptr,"),
              std::string::npos);
    EXPECT_NE(dispatch.find("    {0x03000000u, 0, 0, 1, 0, gf_afunc_blob_part_03000000},"),
              std::string::npos);
    EXPECT_NE(dispatch.find("    0x203000000ull,"), std::string::npos);
}

}  // namespace
}  // namespace corvex::gen
