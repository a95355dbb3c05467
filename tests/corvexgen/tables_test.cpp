// The invariant checker over dispatch and symbol tables: sound tables pass, and each broken
// invariant is reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/corvexgen/tables.h"

namespace corvex::gen {
namespace {

// Small sound tables: a main table with an interior row, a BIOS group where an address is both an
// entry and a resume point of two functions, and two private images.
Tables sound_tables() {
    Tables t;
    // The position is the image index used by the rows. An empty string marks an index without an
    // id, so rows may use 0 to 2 here.
    t.image_ids = {"primary", "part_a", "part_b", "", "", "", "", ""};
    // A row gives address, Thumb flag, interior flag, image index, function name and the start of
    // that function. The last row resumes gf_loop at 0x08000104 and points back to its entry at
    // 0x08000100.
    t.main = {{0x03000100, 0, 0, 0, "gf_iwram", 0x03000100},
              {0x08000000, 0, 0, 0, "gf_entry", 0x08000000},
              {0x08000100, 1, 0, 0, "gf_loop", 0x08000100},
              {0x08000104, 1, 1, 0, "gf_loop", 0x08000100}};
    // Listed out of order on purpose: sort_tables has to bring 0x20 and 0x30 before the three rows
    // at 0x40.
    t.bios = {{0x00000000, 0, 0, 0, "reset_vector", 0x0}, {0x00000040, 0, 0, 0, "inner", 0x40},
              {0x00000040, 0, 1, 0, "outer_a", 0x20},     {0x00000040, 0, 1, 0, "outer_b", 0x30},
              {0x00000020, 0, 0, 0, "outer_a", 0x20},     {0x00000030, 0, 0, 0, "outer_b", 0x30}};
    // The address 0x03001000 occurs in three images, which is sound because the image is part of
    // the key.
    t.private_rows = {{0x03001000, 1, 0, 2, "gf_b_entry", 0x03001000},
                      {0x03001000, 1, 0, 1, "gf_a_entry", 0x03001000},
                      {0x03001004, 1, 1, 1, "gf_a_entry", 0x03001000},
                      {0x03001000, 0, 0, 0, "gf_copied", 0x03001000}};
    t.symbols = {{0x08000100, "gf_loop"}, {0x03000100, "gf_iwram"}, {0x08000000, "gf_entry"}};
    t.data_symbols = {{0x03000000, 4, "counter"}, {0x02000000, 0, "buffer"}};
    // Instructions that need a row in the named table with the same address, mode and image. The
    // BIOS one at 0x40 lies in outer_a and is covered by its interior row there.
    t.instructions = {{TableKind::Main, 0x08000100, 1, 0, "gf_loop"},
                      {TableKind::Main, 0x08000104, 1, 0, "gf_loop"},
                      {TableKind::Bios, 0x00000040, 0, 0, "outer_a"},
                      {TableKind::Private, 0x03001004, 1, 1, "gf_a_entry"}};
    // Besides sorting, this fills private_keys and private_slots, which nothing above sets.
    sort_tables(&t);
    return t;
}

TEST(CorvexgenTables, sorted_sound_tables_pass) {
    Tables t = sound_tables();
    EXPECT_EQ(check_tables(t), std::vector<std::string>{});
    // BIOS group at 0x40: the entry row first, then interior rows by their function's start.
    ASSERT_EQ(t.bios.size(), 6u);
    // Sorted, the rows at 0x00, 0x20 and 0x30 take places 0 to 2. At 0x40 the entry comes first,
    // then outer_a, whose start 0x20 is below the 0x30 of outer_b.
    EXPECT_EQ(t.bios[3].function, "inner");
    EXPECT_EQ(t.bios[4].function, "outer_a");
    EXPECT_EQ(t.bios[5].function, "outer_b");
    // Private rows by image, then address; keys ascending with slots pointing back.
    EXPECT_EQ(t.private_rows[0].function, "gf_copied");
    EXPECT_EQ(t.private_keys.front(), private_key(0, false, 0x03001000));
    EXPECT_EQ(t.private_keys.back(), private_key(2, true, 0x03001000));
    // A slot is the row index belonging to the key at the same position, so the last key leads to
    // the single row of image 2.
    EXPECT_EQ(t.private_rows[t.private_slots.back()].function, "gf_b_entry");
}

// One way to spoil sound tables. The damage is applied after sorting and nothing sorts again, so
// the indices in the cases refer to the sorted order and a disturbed order stays disturbed.
struct Breakage {
    const char* name;
    std::function<void(Tables&)> damage;
    const char* expected;  // a piece of the report
};

TEST(CorvexgenTables, each_broken_invariant_is_reported) {
    const Breakage cases[] = {
        {"main out of order", [](Tables& t) { std::swap(t.main[1], t.main[2]); }, "out of order"},
        {"main address twice", [](Tables& t) { t.main[3].address = 0x08000100; }, "out of order or twice"},
        {"main thumb after arm reversed",
         [](Tables& t) {
             // Inserted at 2, the Thumb row correctly follows the ARM row of the same address. The
             // swap then puts Thumb first.
             t.main.insert(t.main.begin() + 2, Row{0x08000000, 1, 0, 0, "gf_t", 0x08000000});
             std::swap(t.main[1], t.main[2]);
         },
         "out of order"},
        {"odd address", [](Tables& t) { t.main[0].address |= 1; }, "bit 0 set"},
        {"image index in the main table", [](Tables& t) { t.main[0].image = 1; },
         "image index in a public table"},
        {"BIOS row above the BIOS",
         [](Tables& t) {
             // 0x4000 is the first address past the 16 KB BIOS. Appended at the end it keeps the
             // order ascending, so the range is what gets reported.
             t.bios.push_back({0x4000, 0, 0, 0, "late", 0x4000});
         },
         "above the BIOS"},
        {"main row in the BIOS range",
         [](Tables& t) {
             // Put in front because 0x100 is the lowest address; elsewhere the order would be
             // broken too.
             t.main.insert(t.main.begin(), Row{0x100, 0, 0, 0, "low", 0x100});
         },
         "inside the BIOS range"},
        {"interior row without an entry row",
         [](Tables& t) {
             // The row names 0x080001F0 as the start of its function, and no entry row exists
             // there.
             t.main.push_back({0x08000200, 1, 1, 0, "gf_nowhere", 0x080001F0});
         },
         "without an entry row"},
        {"interior row whose entry is in another table",
         [](Tables& t) {
             // gf_entry has its entry row in the main table, and a function may not be spread over
             // two tables.
             t.bios.push_back({0x00000050, 0, 1, 0, "gf_entry", 0x08000000});
         },
         "also has rows in"},
        {"BIOS interior rows before the entry row", [](Tables& t) { std::swap(t.bios[3], t.bios[5]); },
         "out of order"},
        {"BIOS entry row twice", [](Tables& t) { t.bios[4].interior = 0; }, "two entry rows"},
        {"private pair twice",
         [](Tables& t) {
             // Row 2 was the resume point at 0x03001004 in image 1. Now it is a second entry at
             // the address, mode and image of row 1.
             t.private_rows[2].address = 0x03001000;
             t.private_rows[2].interior = 0;
         },
         "twice"},
        {"private image without an id", [](Tables& t) { t.private_rows.back().image = 5; }, "without an id"},
        {"private keys not ascending", [](Tables& t) { std::swap(t.private_keys[0], t.private_keys[1]); },
         "not above the one before"},
        {"private key does not match its row",
         [](Tables& t) { std::swap(t.private_slots[0], t.private_slots[1]); }, "differs from its row"},
        {"private slots not a permutation", [](Tables& t) { t.private_slots[1] = t.private_slots[0]; },
         "not part of a permutation"},
        {"private index shorter than the table", [](Tables& t) { t.private_keys.pop_back(); }, "keys and"},
        {"symbols out of order", [](Tables& t) { std::swap(t.symbols[0], t.symbols[2]); }, "symbol map"},
        // The step loop takes the guest up again at any instruction; one without a row is a miss.
        {"instruction without a row",
         [](Tables& t) {
             // The address falls between the rows at 0x08000100 and 0x08000104. The expected text
             // is the whole report, which pins how table, mode, image and function are printed.
             t.instructions.push_back({TableKind::Main, 0x08000102, 1, 0, "gf_loop"});
         },
         "main 0x08000102 (thumb, image 0) in gf_loop: instruction without a dispatch row"},
        {"instruction whose row has the other mode",
         [](Tables& t) {
             // A row exists at 0x08000104, but for Thumb; the ARM instruction must not be
             // satisfied by it.
             t.instructions.push_back({TableKind::Main, 0x08000104, 0, 0, "gf_loop"});
         },
         "instruction without a dispatch row"},
        {"instruction whose row is in another image",
         [](Tables& t) {
             // Image 1 has a row at this address and image 2 has none.
             t.instructions.push_back({TableKind::Private, 0x03001004, 1, 2, "gf_b_entry"});
         },
         "private 0x03001004 (thumb, image 2)"},
        {"data symbol address twice",
         [](Tables& t) { t.data_symbols[1].address = t.data_symbols[0].address; }, "data symbol map"},
    };
    for (const Breakage& c : cases) {
        // A fresh copy for each case, so damage doesn't add up.
        Tables t = sound_tables();
        c.damage(t);
        std::vector<std::string> problems = check_tables(t);
        // Has to stop here, because the message below takes the first report and there would be
        // none.
        ASSERT_FALSE(problems.empty()) << c.name;
        bool found = false;
        // One damage can break several invariants, so the expected piece may be in any of the
        // reports.
        for (const std::string& p : problems) found |= p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": first report is " << problems.front();
    }
}

}  // namespace
}  // namespace corvex::gen
