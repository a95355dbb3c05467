// The default build's translated units (our BIOS and the stand-in game) link into one program with
// the stub core, and the stand-in boots through them into its frame loop without reaching an
// address that has no translated function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated_tables.h"
#include "tests/codegen/stub_runtime.h"
#include "tools/corvexgen/generator.h"

namespace {
int g_symbol_count = -1;
}  // namespace

extern "C" void gba_symbol_register_cart(const void*, int count) {
    g_symbol_count = count;
}
extern "C" void gba_data_symbol_register_cart(const void*, int) {}

namespace {

using namespace armv4t;

bool always(uint32_t, bool) {
    return true;
}

TEST(CorvexgenGameUnits, record_names_every_table) {
    const corvex::DispatchTables& t = corvex::kGeneratedDispatchTables;
    EXPECT_EQ(t.main, kDispatchTable);
    EXPECT_EQ(t.main_count, kDispatchTableLen);
    EXPECT_EQ(t.bios, kBiosDispatchTable);
    EXPECT_EQ(t.bios_count, kBiosDispatchTableLen);
    EXPECT_EQ(t.private_rows, kPrivateDispatchTable);
    EXPECT_EQ(t.private_count, kPrivateDispatchTableLen);
    EXPECT_EQ(t.private_keys, kPrivateIndexKey);
    EXPECT_EQ(t.private_slots, kPrivateIndexSlot);
    ASSERT_EQ(t.private_image_ids, kPrivateImageIds);
    EXPECT_STREQ(kPrivateImageIds[0], "primary");
    std::vector<uint8_t> game_sha1, bios_sha1;
    ASSERT_TRUE(corvex::gen::read_file(KWY_TESTROM_STANDIN ".sha1", &game_sha1));
    ASSERT_TRUE(corvex::gen::read_file(KWY_TESTROM_KWY_BIOS ".sha1", &bios_sha1));
    EXPECT_EQ(std::string(t.game_sha1), std::string(game_sha1.begin(), game_sha1.begin() + 40))
        << "the digest of the image translated";
    EXPECT_EQ(std::string(t.bios_sha1), std::string(bios_sha1.begin(), bios_sha1.begin() + 40));
    EXPECT_GT(g_symbol_count, 0);
    ASSERT_GT(kBiosDispatchTableLen, 0u);
    EXPECT_EQ(kBiosDispatchTable[0].address, 0u);
    EXPECT_EQ(kDispatchTable[0].address > 0x3FFFu, true);
}

TEST(CorvexgenGameUnits, standin_boots_without_a_miss) {
    std::vector<uint8_t> rom, bios;
    ASSERT_TRUE(corvex::gen::read_file(KWY_TESTROM_STANDIN, &rom));
    ASSERT_TRUE(corvex::gen::read_file(KWY_TESTROM_KWY_BIOS, &bios));
    stub::StubMemory memory;
    memory.load(0x08000000, rom.data(), uint32_t(std::min<size_t>(rom.size(), stub::StubMemory::kRomSize)));
    memory.load(0x00000000, bios.data(), uint32_t(bios.size()));
    stub::reset(&memory);
    for (uint32_t i = 0; i < kDispatchTableLen; ++i) {
        const DispatchEntry& r = kDispatchTable[i];
        stub::add_function({r.address, r.thumb != 0, r.interior != 0, r.fn});
    }
    for (uint32_t i = 0; i < kBiosDispatchTableLen; ++i) {
        const DispatchEntry& r = kBiosDispatchTable[i];
        stub::add_function({r.address, r.thumb != 0, r.interior != 0, r.fn});
    }
    // Start as the BIOS hands over to a cartridge: System mode, ARM, at the entry branch.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[15] = 0x08000000;
    stub::set_yield_budget(200000);
    stub::run(always);
    // Without interrupts the game ends up waiting for one; what matters is that every address it
    // reached on the way had a translated function.
    EXPECT_TRUE(stub::budget_exhausted())
        << "stopped at 0x" << std::hex << g_cpu.R[15] << " with no translated function";
}

}  // namespace
