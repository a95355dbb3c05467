// The live JSON dump of the sound driver's state, read through a real console bus.

#include "gba/audio/mp2k_dump.h"
#include "gba/bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DumpRig {
    std::unique_ptr<gba::GbaBus> owned = std::make_unique<gba::GbaBus>();
    gba::GbaBus& bus = *owned;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x1000);

    DumpRig() {
        bus.io.bus = &bus;
        bus.set_rom(rom.data(), rom.size());
    }

    // Little-endian stores into the memories by guest address, without going through the bus.
    uint8_t* at(uint32_t address) {
        switch (address >> 24) {
            case 2:
                return bus.ewram.data() + (address & 0x3FFFF);
            case 3:
                return bus.iwram.data() + (address & 0x7FFF);
            default:
                return rom.data() + (address & 0xFFF);
        }
    }
    void put8(uint32_t address, uint8_t v) { *at(address) = v; }
    void put16(uint32_t address, uint16_t v) {
        for (int i = 0; i < 2; ++i) at(address)[i] = uint8_t(v >> (8 * i));
    }
    void put32(uint32_t address, uint32_t v) {
        for (int i = 0; i < 4; ++i) at(address)[i] = uint8_t(v >> (8 * i));
    }

    std::string dump() {
        std::string out;
        gba::mp2k_dump_live(bus, out);
        return out;
    }
};

// Splits a dump into its head (up to the channel list), the channel objects and the tail.
struct Parts {
    std::string head;
    std::vector<std::string> channels;
    std::string tail;
};

Parts split(const std::string& text) {
    Parts p;
    const size_t list = text.find("\"channels\":[");
    if (list == std::string::npos) return p;
    p.head = text.substr(0, list + 12);
    size_t pos = list + 12;
    while (pos < text.size() && text[pos] == '{') {
        const size_t end = text.find('}', pos);
        p.channels.push_back(text.substr(pos, end + 1 - pos));
        pos = end + 1;
        if (text[pos] == ',') ++pos;
    }
    p.tail = text.substr(pos);
    return p;
}

std::string idle_channel(int ch) {
    return "{\"ch\":" + std::to_string(ch) +
           ",\"active\":false,\"status\":0,\"type\":0,\"vol_r\":0,\"vol_l\":0,\"env\":0,\"count\":0,\"freq\":"
           "0,"
           "\"wav\":0,\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,\"wav_loop\":0,\"loop\":"
           "false,"
           "\"corrupt\":false}";
}

constexpr uint32_t kState = 0x03001000;

void put_channel(DumpRig& rig, int i, uint8_t status, uint8_t type, uint32_t count, uint32_t wav) {
    const uint32_t c = kState + 80 + 64 * uint32_t(i);
    rig.put8(c, status);
    rig.put8(c + 1, type);
    rig.put32(c + 24, count);
    rig.put32(c + 36, wav);
}

TEST(Mp2kDump, driver_state_field_by_field) {
    DumpRig rig;
    rig.put32(0x03007FF0, kState);
    rig.put32(kState, 0x68736D54);
    rig.put8(kState + 5, 0xC5);   // reverb: low 7 bits
    rig.put8(kState + 6, 5);      // channels
    rig.put8(kState + 7, 0xFA);   // master volume: low 4 bits
    rig.put32(kState + 16, 224);  // samples per frame
    rig.put32(kState + 20, 13379);

    // 0: an active looping PCM voice with an EWRAM wave.
    put_channel(rig, 0, 0x83, 0x00, 1000, 0x02000100);
    rig.put8(kState + 80 + 2, 100);
    rig.put8(kState + 80 + 3, 50);
    rig.put8(kState + 80 + 9, 200);
    rig.put32(kState + 80 + 32, 0x00200000);
    rig.put16(0x02000102, 0xC000);
    rig.put32(0x02000108, 10);
    rig.put32(0x0200010C, 2000);
    // 1: active PCM voice whose header lies outside RAM and ROM.
    put_channel(rig, 1, 0x03, 0x00, 0, 0x01000000);
    // 2: the same but inactive.
    put_channel(rig, 2, 0x00, 0x00, 0, 0x01000000);
    // 3: active PCM voice, ROM header of size 0.
    put_channel(rig, 3, 0x40, 0x00, 0, 0x08000200);
    // 4: active tone voice (type AND 7 = 1) with a bad header: not PCM, so not corrupt.
    put_channel(rig, 4, 0x02, 0x01, 0, 0x01000000);
    // 5: active PCM voice, valid EWRAM header, but header + count runs out of memory; past the channel
    //    limit, dumped all the same.
    put_channel(rig, 5, 0x02, 0x08, 0x02000000, 0x02000300);
    rig.put32(0x02000308, 0);
    rig.put32(0x0200030C, 16777216);

    const Parts p = split(rig.dump());
    EXPECT_EQ(p.head,
              "{\"ok\":true,\"sound_info\":50335744,\"ident\":1752395092,\"live\":true,\"master_vol\":10,"
              "\"reverb\":69,\"max_chans\":5,\"pcm_freq\":13379,\"spv\":224,\"channels\":[");
    ASSERT_EQ(p.channels.size(), 12u);
    EXPECT_EQ(p.channels[0],
              "{\"ch\":0,\"active\":true,\"status\":131,\"type\":0,\"vol_r\":100,\"vol_l\":50,\"env\":200,"
              "\"count\":1000,\"freq\":2097152,\"wav\":33554688,\"wav_region_ok\":true,\"wav_hdr_ok\":true,"
              "\"wav_size\":2000,\"wav_loop\":10,\"loop\":true,\"corrupt\":false}");
    EXPECT_EQ(
        p.channels[1],
        "{\"ch\":1,\"active\":true,\"status\":3,\"type\":0,\"vol_r\":0,\"vol_l\":0,\"env\":0,\"count\":0,"
        "\"freq\":0,\"wav\":16777216,\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,"
        "\"wav_loop\":0,\"loop\":false,\"corrupt\":true}");
    EXPECT_EQ(
        p.channels[2],
        "{\"ch\":2,\"active\":false,\"status\":0,\"type\":0,\"vol_r\":0,\"vol_l\":0,\"env\":0,\"count\":0,"
        "\"freq\":0,\"wav\":16777216,\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,"
        "\"wav_loop\":0,\"loop\":false,\"corrupt\":false}");
    EXPECT_EQ(
        p.channels[3],
        "{\"ch\":3,\"active\":true,\"status\":64,\"type\":0,\"vol_r\":0,\"vol_l\":0,\"env\":0,\"count\":0,"
        "\"freq\":0,\"wav\":134218240,\"wav_region_ok\":true,\"wav_hdr_ok\":false,\"wav_size\":0,"
        "\"wav_loop\":0,\"loop\":false,\"corrupt\":true}");
    EXPECT_EQ(
        p.channels[4],
        "{\"ch\":4,\"active\":true,\"status\":2,\"type\":1,\"vol_r\":0,\"vol_l\":0,\"env\":0,\"count\":0,"
        "\"freq\":0,\"wav\":16777216,\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,"
        "\"wav_loop\":0,\"loop\":false,\"corrupt\":false}");
    EXPECT_EQ(p.channels[5],
              "{\"ch\":5,\"active\":true,\"status\":2,\"type\":8,\"vol_r\":0,\"vol_l\":0,\"env\":0,"
              "\"count\":33554432,\"freq\":0,\"wav\":33555200,\"wav_region_ok\":true,\"wav_hdr_ok\":true,"
              "\"wav_size\":16777216,\"wav_loop\":0,\"loop\":false,\"corrupt\":true}");
    for (int i = 6; i < 12; ++i) EXPECT_EQ(p.channels[size_t(i)], idle_channel(i));
    EXPECT_EQ(p.tail, "],\"any_corrupt\":true}");
}

TEST(Mp2kDump, identifier_is_reported_not_checked_and_clean_state_is_not_corrupt) {
    DumpRig rig;
    rig.put32(0x03007FF0, 0x02000000);  // EWRAM state, identifier of a driver not yet running
    rig.put32(0x02000000, 0x68736D53);
    const std::string text = rig.dump();
    const Parts p = split(text);
    EXPECT_EQ(p.head,
              "{\"ok\":true,\"sound_info\":33554432,\"ident\":1752395091,\"live\":false,\"master_vol\":0,"
              "\"reverb\":0,\"max_chans\":1,\"pcm_freq\":0,\"spv\":0,\"channels\":[");
    ASSERT_EQ(p.channels.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p.channels[size_t(i)], idle_channel(i));
    EXPECT_EQ(p.tail, "],\"any_corrupt\":false}");
}

TEST(Mp2kDump, state_pointer_outside_ram) {
    DumpRig rig;
    EXPECT_EQ(
        rig.dump(),
        "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x00000000 out of RAM\",\"sound_info\":0}");
    rig.put32(0x03007FF0, 0x0600ABCD);
    EXPECT_EQ(rig.dump(),
              "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x0600abcd out of RAM\","
              "\"sound_info\":100707277}");
    std::string appended = "x";
    gba::mp2k_dump_live(rig.bus, appended);
    EXPECT_EQ(appended.substr(0, 13), "x{\"ok\":true,\"");
}

TEST(Mp2kDump, channel_limit_prints_clamped_and_all_twelve_channels_follow) {
    for (const auto& [raw, shown] : {std::pair{0, 1}, std::pair{200, 12}, std::pair{7, 7}}) {
        DumpRig rig;
        rig.put32(0x03007FF0, kState);
        rig.put8(kState + 6, uint8_t(raw));
        const Parts p = split(rig.dump());
        EXPECT_NE(p.head.find("\"max_chans\":" + std::to_string(shown) + ","), std::string::npos) << raw;
        EXPECT_EQ(p.channels.size(), 12u);
    }
}

// A state record near the end of IWRAM: its channels run past 0x03007FFF and are read where the bus
// reads them, in the IWRAM mirror, never outside the memory.
TEST(Mp2kDump, records_near_the_end_of_iwram_read_through_the_mirror) {
    DumpRig rig;
    const uint32_t p = 0x03007FC0;
    rig.put32(0x03007FF0, p);
    rig.put32(p, 0x68736D54);
    // Channel 0 at p + 80 = 0x03008010, the mirror of offset 0x10.
    rig.bus.iwram[0x10] = 0x81;
    rig.bus.iwram[0x11] = 0x00;
    // Channel 11 at p + 80 + 704 = 0x030082D0; its header address at +36 lies at offset 0x2F4.
    rig.put32(0x030002D0, 0x80);
    rig.put32(0x030002F4, 0x03007FFC);  // header crossing the end of IWRAM
    rig.put32(0x03007FFC, 0x40000000);  // status 0x4000 at +2: loop
    rig.put32(0x03000004, 3);           // +8 via the mirror: loop start
    rig.put32(0x03000008, 9);           // +12 via the mirror: size
    const std::string text = rig.dump();
    const Parts parts = split(text);
    ASSERT_EQ(parts.channels.size(), 12u);
    EXPECT_NE(parts.channels[0].find("\"active\":true,\"status\":129,\"type\":0"), std::string::npos);
    EXPECT_NE(parts.channels[11].find("\"wav\":50364412,\"wav_region_ok\":true,\"wav_hdr_ok\":true,"
                                      "\"wav_size\":9,\"wav_loop\":3,\"loop\":true"),
              std::string::npos)
        << parts.channels[11];

    // An unaligned state address reads the aligned words the bus gives.
    rig.put32(0x03007FF0, 0x03007FFE);
    const Parts odd = split(rig.dump());
    EXPECT_EQ(odd.channels.size(), 12u);
}

}  // namespace
