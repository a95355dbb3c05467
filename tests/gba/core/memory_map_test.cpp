/*
 * Checks how a 32-bit guest address becomes a region and an offset within it. One table drives
 * both steps: classify picks the region, then resolve_offset folds the address's mirrors for that
 * region. Neither call needs any state, so the cases are independent of one another.
 */
#include "gba/memory_map.h"

#include <gtest/gtest.h>

namespace {

using gba::Region;

// One address with the results expected from both calls. For example, 0x02040000 is 256 KiB past
// the start of EWRAM, so it folds back to offset 0.
struct MapCase {
    uint32_t address;
    Region region;
    // Not always an index into real storage: 0x06018000 gives 0x18000, just past the 96 KiB of
    // VRAM, and 0x04000400 gives 0x400. Users of the offset must check it themselves.
    uint32_t offset;
};

// Every region and the edges of its mirrors.
const MapCase kMapCases[] = {
    {0x00000000, Region::BIOS, 0x0000},       {0x00003FFF, Region::BIOS, 0x3FFF},
    {0x00004000, Region::OPENBUS, 0},         {0x00FFFFFF, Region::OPENBUS, 0},
    {0x01000000, Region::OPENBUS, 0},         {0x01FFFFFF, Region::OPENBUS, 0},
    {0x02000000, Region::EWRAM, 0},           {0x0203FFFF, Region::EWRAM, 0x3FFFF},
    {0x02040000, Region::EWRAM, 0},           {0x02FFFFFF, Region::EWRAM, 0x3FFFF},
    {0x03000000, Region::IWRAM, 0},           {0x03007FFF, Region::IWRAM, 0x7FFF},
    {0x03008000, Region::IWRAM, 0},           {0x03FF7FFC, Region::IWRAM, 0x7FFC},
    {0x04000000, Region::IO, 0},              {0x040003FF, Region::IO, 0x3FF},
    {0x04000400, Region::IO, 0x400},          {0x04FFFFFF, Region::IO, 0xFFFFFF},
    {0x05000000, Region::PAL, 0},             {0x050003FF, Region::PAL, 0x3FF},
    {0x05000400, Region::PAL, 0},             {0x05FFFFFE, Region::PAL, 0x3FE},
    {0x06000000, Region::VRAM, 0},            {0x06017FFF, Region::VRAM, 0x17FFF},
    {0x06018000, Region::VRAM, 0x18000},      {0x0601FFFE, Region::VRAM, 0x1FFFE},
    {0x06020000, Region::VRAM, 0},            {0x06FFFFFF, Region::VRAM, 0x1FFFF},
    {0x07000000, Region::OAM, 0},             {0x070003FF, Region::OAM, 0x3FF},
    {0x07000400, Region::OAM, 0},             {0x08000000, Region::ROM, 0},
    {0x09FFFFFF, Region::ROM, 0x1FFFFFF},     {0x0A000000, Region::ROM, 0},
    {0x0C000100, Region::ROM, 0x100},         {0x0DFFFFFE, Region::ROM, 0x1FFFFFE},
    {0x0E000000, Region::SAVE, 0},            {0x0E00FFFF, Region::SAVE, 0xFFFF},
    {0x0F000000, Region::SAVE, 0x1000000},    {0x0FFFFFFF, Region::SAVE, 0x1FFFFFF},
    {0x10000000, Region::OPENBUS, 0},         {0xFFFFFFFF, Region::OPENBUS, 0},
};

TEST(MemoryMap, classify_and_resolve_through_every_region_and_mirror_edge) {
    for (const MapCase& c : kMapCases) {
        // Names the failing address in hex, since the loop's assertions share the same source
        // lines.
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(gba::classify(c.address), c.region);
        EXPECT_EQ(gba::resolve_offset(c.address, c.region), c.offset);
    }
}

TEST(MemoryMap, regions_without_storage_resolve_to_zero) {
    EXPECT_EQ(gba::resolve_offset(0x12345678, Region::OPENBUS), 0u);
    EXPECT_EQ(gba::resolve_offset(0x12345678, Region::UNKNOWN), 0u);
    // A value outside the named regions must also fall through to 0.
    EXPECT_EQ(gba::resolve_offset(0x12345678, static_cast<Region>(42)), 0u);
}

TEST(MemoryMap, region_names) {
    EXPECT_STREQ(gba::region_name(Region::BIOS), "BIOS");
    EXPECT_STREQ(gba::region_name(Region::VRAM), "VRAM");
    EXPECT_STREQ(gba::region_name(Region::UNKNOWN), "UNKNOWN");
    // 11 names no region, so the lookup has to return its fallback text and not run past its
    // names.
    EXPECT_STREQ(gba::region_name(static_cast<Region>(11)), "??");
}

}  // namespace
