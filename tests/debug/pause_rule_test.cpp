// The multiplayer pause rule over a bus with our own instruction words in its memories: where
// instructions can be fetched, which operations are always or never safe, and the address rules of
// single and block transfers.

#include "debug/multiplayer_pause.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/bios.h"

namespace {

// The transfers address memory through r1, with r2 as index, or through pc; the exchanges use r2
// as their address. Those are the registers judge() sets, so a test row steers the address without
// changing the instruction word.
constexpr uint32_t kArmLdr = 0xE5910000;        // ldr r0, [r1]
constexpr uint32_t kArmStr = 0xE5810000;        // str r0, [r1]
constexpr uint32_t kArmLdrMinus4 = 0xE5110004;  // ldr r0, [r1, #-4]
constexpr uint32_t kArmLdrPost = 0xE4910100;    // ldr r0, [r1], #0x100
constexpr uint32_t kArmLdrLsl5 = 0xE7910282;    // ldr r0, [r1, r2, lsl #5]
constexpr uint32_t kArmLdrLsl4 = 0xE7910202;    // ldr r0, [r1, r2, lsl #4]
constexpr uint32_t kArmLdrLsr1 = 0xE79100A2;    // ldr r0, [r1, r2, lsr #1]
constexpr uint32_t kArmLdrPc = 0xE59F0004;      // ldr r0, [pc, #4]
constexpr uint32_t kArmStrPc = 0xE58F0004;      // str r0, [pc, #4]
constexpr uint32_t kArmLdm = 0xE8910001;        // ldm r1, {r0}
constexpr uint32_t kArmStm = 0xE8810001;        // stm r1, {r0}
constexpr uint32_t kArmMov = 0xE1A00001;        // mov r0, r1
constexpr uint32_t kArmMovNe = 0x11A00001;      // movne r0, r1
constexpr uint32_t kArmB = 0xEAFFFFFE;          // b .
constexpr uint32_t kArmMul = 0xE0000291;        // mul r0, r1, r2
constexpr uint32_t kArmMrs = 0xE10F0000;        // mrs r0, cpsr
constexpr uint32_t kArmSwi = 0xEF000000;        // swi 0
constexpr uint32_t kArmSwp = 0xE1020091;        // swp r0, r1, [r2]
constexpr uint32_t kArmSwpb = 0xE1420091;       // swpb r0, r1, [r2]
constexpr uint32_t kArmCoprocessor = 0xEE000000;

constexpr uint32_t kThumbLdr = 0x6808;     // ldr r0, [r1, #0]
constexpr uint32_t kThumbStr = 0x6008;     // str r0, [r1, #0]
constexpr uint32_t kThumbLdrPc0 = 0x4800;  // ldr r0, [pc, #0]
constexpr uint32_t kThumbLdrPc4 = 0x4801;  // ldr r0, [pc, #4]
// Push and pop address memory through SP, which is why judge() loads the base into R13 too.
constexpr uint32_t kThumbPush = 0xB401;    // push {r0}
constexpr uint32_t kThumbPop = 0xBC01;     // pop {r0}
constexpr uint32_t kThumbMov = 0x2001;     // mov r0, #1
constexpr uint32_t kThumbSwi = 0xDF00;     // swi 0

class pause_rule : public ::testing::Test {
  protected:
    // The bus keeps raw pointers to the fixture's own buffers, so `rom` must not be resized after
    // this. The BIOS must be marked as loaded, or fetches from it are refused, as the end of the
    // fetch test shows.
    void SetUp() override {
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bios.loaded = true;
        bus->bios = &bios;
    }

    // Puts `word` at `pc` in whichever memory holds it.
    void place(uint32_t pc, uint32_t word, bool thumb) {
        // The masks fold mirrors onto the real memory: 0x02040200 & 0x3FFFF is 0x200. In the BIOS
        // and the game image the whole instruction has to fit: at 0x3FFE an ARM word would end at
        // 0x4002 and is not stored, while a Thumb halfword ends exactly at 0x4000 and is.
        const uint32_t size = thumb ? 2 : 4;
        uint8_t* at = nullptr;
        if (pc + size <= 0x4000) at = bios.bytes.data() + pc;
        else if (pc >> 24 == 0x02) at = bus->ewram.data() + (pc & 0x3FFFF);
        else if (pc >> 24 == 0x03) at = bus->iwram.data() + (pc & 0x7FFF);
        else if (pc >= 0x08000000 && (pc & 0x1FFFFFF) + size <= rom.size()) at = rom.data() + (pc & 0x1FFFFFF);
        if (at == nullptr) return;  // nowhere to put it: the rule must not fetch there either
        // Low byte first, the order in which the CPU reads: 0xE5910000 becomes 00 00 91 E5. For
        // Thumb only the low halfword is written.
        for (uint32_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
    }

    // Writes the word before asking, on each call, so a second call at the same pc replaces the
    // instruction there. The CPU state is built anew each time; what carries over between calls is
    // the memory and whatever the rule has cached.
    bool judge(uint32_t pc, bool thumb, uint32_t word, uint32_t base, uint32_t index = 0) {
        place(pc, word, thumb);
        ArmCpuState cpu{};
        cpu.R[1] = base;
        cpu.R[13] = base;
        cpu.R[2] = index;
        // R15 is the address of the instruction itself, without the pipeline offset. The rule has
        // to add 8 for ARM or 4 for Thumb when pc serves as a base.
        cpu.R[15] = pc;
        // 0x1F is system mode with the condition flags clear; the T bit selects Thumb decoding.
        cpu.cpsr = 0x1F | (thumb ? CPSR_T_BIT : 0);
        return corvex::multiplayer_slice_safe(*bus, cpu);
    }

    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaBios bios;
    // Covers 0x08000000 to 0x080003FF. This size limits where instructions can be fetched but not
    // which data addresses are accepted: a load from 0x09FFFFFF passes although the image is far
    // shorter.
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x400, 0);
};

struct Case {
    const char* what;
    uint32_t pc;
    bool thumb;
    uint32_t word;
    uint32_t base;  // R1 and SP
    uint32_t index;  // R2
    bool safe;
};

constexpr uint32_t kIwramPc = 0x03000000;
// Inside the 0x400-byte image and beyond the GPIO area, so pc-relative loads from here land on
// plain image data: 0x08000200 + 8 + 4 is 0x0800020C.
constexpr uint32_t kRomPc = 0x08000200;

TEST_F(pause_rule, single_transfers_are_safe_only_on_plain_memory) {
    // The rule judges the address actually accessed. Pre-indexed, 0x02000002 - 4 falls below EWRAM
    // and is refused; post-indexed, 0x03FFFFFC passes although the later write-back reaches
    // 0x040000FC. With LSL #4 an index of 0x10 gives 0x03000100, and 0x100000 gives 0x04000000,
    // which is I/O. LSL #5 and LSR are refused for their form alone, since an index of 0 would
    // leave the address in IWRAM. For pc-relative loads, 0x080000F4 + 8 + 4 is 0x08000100, just
    // past the GPIO area, and 0x080000F0 gives 0x080000FC, still inside it.
    const Case cases[] = {
        {"ldr from the keypad register", kIwramPc, false, kArmLdr, 0x04000130, 0, false},
        {"str to IWRAM", kIwramPc, false, kArmStr, 0x03007FF0, 0, true},
        {"ldr from EWRAM", kIwramPc, false, kArmLdr, 0x02000000, 0, true},
        {"str to the last work RAM byte", kIwramPc, false, kArmStr, 0x03FFFFFF, 0, true},
        {"str below work RAM", kIwramPc, false, kArmStr, 0x01FFFFFF, 0, false},
        {"str to palette", kIwramPc, false, kArmStr, 0x05000000, 0, true},
        {"str to OAM", kIwramPc, false, kArmStr, 0x07000000, 0, true},
        {"str past OAM", kIwramPc, false, kArmStr, 0x08000000, 0, false},
        {"str to the game image", kIwramPc, false, kArmStr, 0x08000100, 0, false},
        {"ldr from the game image", kIwramPc, false, kArmLdr, 0x08000100, 0, true},
        {"ldr from the GPIO area", kIwramPc, false, kArmLdr, 0x080000C4, 0, false},
        {"ldr from the last plain game image byte", kIwramPc, false, kArmLdr, 0x09FFFFFF, 0, true},
        {"ldr from an upper mirror", kIwramPc, false, kArmLdr, 0x0A000100, 0, false},
        {"ldr from the save chip", kIwramPc, false, kArmLdr, 0x0E000000, 0, false},
        {"ldr from the BIOS", kIwramPc, false, kArmLdr, 0x00000100, 0, false},
        {"pre-indexed offset subtracted below EWRAM", kIwramPc, false, kArmLdrMinus4, 0x02000002, 0, false},
        {"pre-indexed offset subtracted within EWRAM", kIwramPc, false, kArmLdrMinus4, 0x02000004, 0, true},
        {"post-indexed uses the base alone", kIwramPc, false, kArmLdrPost, 0x03FFFFFC, 0, true},
        {"post-indexed from I/O", kIwramPc, false, kArmLdrPost, 0x04000000, 0, false},
        {"register offset with LSL #5", kIwramPc, false, kArmLdrLsl5, 0x03000000, 0, false},
        {"register offset with LSL #4", kIwramPc, false, kArmLdrLsl4, 0x03000000, 0x10, true},
        {"register offset with LSL #4 into I/O", kIwramPc, false, kArmLdrLsl4, 0x03000000, 0x100000, false},
        {"register offset with LSR", kIwramPc, false, kArmLdrLsr1, 0x03000000, 0, false},
        {"ldr from pc in IWRAM", kIwramPc, false, kArmLdrPc, 0, 0, true},
        {"ldr from pc in the game image", kRomPc, false, kArmLdrPc, 0, 0, true},
        {"ldr from pc + 8 reaching past the GPIO area", 0x080000F4, false, kArmLdrPc, 0, 0, true},
        {"ldr from pc + 8 inside the GPIO area", 0x080000F0, false, kArmLdrPc, 0, 0, false},
        {"str relative to pc in the game image", kRomPc, false, kArmStrPc, 0, 0, false},
        {"thumb ldr from the keypad register", kIwramPc, true, kThumbLdr, 0x04000130, 0, false},
        {"thumb ldr from IWRAM", kIwramPc, true, kThumbLdr, 0x03007FF0, 0, true},
        {"thumb str to the game image", kIwramPc, true, kThumbStr, 0x08000100, 0, false},
        // (pc + 4) & ~3: 0x080000FA gives 0x080000FC, inside the GPIO area; pc + 8 would leave it.
        {"thumb ldr from word-aligned pc + 4", 0x080000FA, true, kThumbLdrPc0, 0, 0, false},
        {"thumb ldr from word-aligned pc + 4 + 4", 0x080000FA, true, kThumbLdrPc4, 0, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.pc, c.thumb, c.word, c.base, c.index), c.safe) << c.what;
}

TEST_F(pause_rule, block_transfers_need_64_bytes_of_room_on_both_sides) {
    // 64 bytes are sixteen registers of four bytes, the most one block transfer moves. The
    // register list is not counted: these instructions move r0 alone and still need the full room.
    // Both base - 64 and base + 64 have to land in accepted memory: 0x02000040 - 64 is exactly the
    // start of EWRAM, 0x0800013C - 64 is 0x080000FC in the GPIO area, and 0x09FFFFC0 + 64 is
    // 0x0A000000, one past the plain image. Bases 63 and 0xFFFFFFF0 would wrap around in 32 bits
    // and must not slip through.
    const Case cases[] = {
        {"ldm 32 bytes above the start of EWRAM", kIwramPc, false, kArmLdm, 0x02000020, 0, false},
        {"ldm in IWRAM", kIwramPc, false, kArmLdm, 0x03000100, 0, true},
        {"ldm with 64 bytes of EWRAM below", kIwramPc, false, kArmLdm, 0x02000040, 0, true},
        {"ldm near the top of work RAM", kIwramPc, false, kArmLdm, 0x03FFFFD0, 0, false},
        {"stm in VRAM", kIwramPc, false, kArmStm, 0x06000100, 0, true},
        {"stm straddling OAM and the game image", kIwramPc, false, kArmStm, 0x07FFFFF0, 0, false},
        {"ldm from the game image", kIwramPc, false, kArmLdm, 0x08000140, 0, true},
        {"ldm reaching into the GPIO area", kIwramPc, false, kArmLdm, 0x0800013C, 0, false},
        {"ldm reaching past the plain game image", kIwramPc, false, kArmLdm, 0x09FFFFC0, 0, false},
        {"stm to the game image", kIwramPc, false, kArmStm, 0x08000140, 0, false},
        {"base of 63", kIwramPc, false, kArmLdm, 63, 0, false},
        {"base whose end overflows", kIwramPc, false, kArmLdm, 0xFFFFFFF0, 0, false},
        {"thumb push on the IWRAM stack", kIwramPc, true, kThumbPush, 0x03007F00, 0, true},
        {"thumb pop with the stack in I/O", kIwramPc, true, kThumbPop, 0x04000100, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.pc, c.thumb, c.word, c.base, c.index), c.safe) << c.what;
}

TEST_F(pause_rule, operations_without_memory_access_are_safe_and_exchanges_never) {
    // The base value in the mov row is an I/O address, which must not matter because mov reads the
    // register and not memory. The swap rows point r2 at IWRAM, where a plain load or store would
    // pass, so they are refused for being exchanges and not for their address.
    const Case cases[] = {
        {"mov", kIwramPc, false, kArmMov, 0x04000000, 0, true},
        {"mov whose condition fails is judged alike", kIwramPc, false, kArmMovNe, 0, 0, true},
        {"b", kIwramPc, false, kArmB, 0, 0, true},
        {"mul", kIwramPc, false, kArmMul, 0, 0, true},
        {"mrs", kIwramPc, false, kArmMrs, 0, 0, true},
        {"thumb mov", kIwramPc, true, kThumbMov, 0, 0, true},
        {"swi", kIwramPc, false, kArmSwi, 0, 0, false},
        {"swp", kIwramPc, false, kArmSwp, 0, 0x03000000, false},
        {"swpb", kIwramPc, false, kArmSwpb, 0, 0x03000000, false},
        {"thumb swi", kIwramPc, true, kThumbSwi, 0, 0, false},
        {"an encoding the decoder does not support", kIwramPc, false, kArmCoprocessor, 0, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.pc, c.thumb, c.word, c.base, c.index), c.safe) << c.what;
}

TEST_F(pause_rule, instructions_are_fetched_only_from_bios_work_ram_and_the_game_image) {
    // All but the Thumb rows use the same mov, which is accepted wherever it can be fetched, so a
    // refusal here comes from the pc. Fetching is wider than loading in one respect: the window at
    // 0x0A000000 may hold code, while a data load from it is refused. The image is 0x400 bytes
    // long, so 0x08000400 is the first address past its end.
    const Case cases[] = {
        {"ARM at a pc that is not a multiple of 4", 0x03000002, false, kArmMov, 0, 0, false},
        {"thumb at an odd pc", 0x03000001, true, kThumbMov, 0, 0, false},
        {"thumb at an even pc", 0x03000002, true, kThumbMov, 0, 0, true},
        {"ARM in EWRAM", 0x02000100, false, kArmMov, 0, 0, true},
        {"ARM in an EWRAM mirror", 0x02040200, false, kArmMov, 0, 0, true},
        {"ARM in the game image", kRomPc, false, kArmMov, 0, 0, true},
        {"ARM in the second game image window", 0x0A000200, false, kArmMov, 0, 0, true},
        {"ARM past the end of the game image", 0x08000400, false, kArmMov, 0, 0, false},
        {"ARM in the BIOS", 0x3FFC, false, kArmMov, 0, 0, true},
        {"ARM running past the end of the BIOS", 0x3FFE, false, kArmMov, 0, 0, false},
        {"thumb at the last BIOS halfword", 0x3FFE, true, kThumbMov, 0, 0, true},
        {"palette", 0x05000000, false, kArmMov, 0, 0, false},
        {"VRAM", 0x06000000, false, kArmMov, 0, 0, false},
        {"OAM", 0x07000000, false, kArmMov, 0, 0, false},
        {"I/O", 0x04000000, false, kArmMov, 0, 0, false},
        {"save chip", 0x0E000000, false, kArmMov, 0, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.pc, c.thumb, c.word, c.base, c.index), c.safe) << c.what;

    // These changes build on each other and stay in force to the end of the test, so they have to
    // come after the table. The mov is still written into the fixture's buffers, so the refusal
    // comes from the flag or the missing pointer and not from the memory's content.
    bios.loaded = false;
    EXPECT_FALSE(judge(0x100, false, kArmMov, 0)) << "BIOS image not loaded";
    bus->bios = nullptr;
    EXPECT_FALSE(judge(0x100, false, kArmMov, 0)) << "no BIOS image";
    bus->rom = nullptr;
    EXPECT_FALSE(judge(kRomPc, false, kArmMov, 0)) << "no game image";
}

TEST_F(pause_rule, a_rewritten_ram_word_is_decoded_again) {
    // The address stays the same while the verdict has to flip with the word. A cache that trusted
    // the address alone would repeat the first answer.
    constexpr uint32_t pc = 0x03000300;
    EXPECT_FALSE(judge(pc, false, kArmStr, 0x04000000));
    EXPECT_TRUE(judge(pc, false, kArmMov, 0x04000000));
    EXPECT_FALSE(judge(pc, false, kArmStr, 0x04000000));
    // The same address in Thumb state is a separate entry.
    EXPECT_TRUE(judge(pc, true, kThumbMov, 0x04000000));
    // Only the low halfword differs from the previous call, and the Thumb entry has to notice that
    // as well.
    EXPECT_FALSE(judge(pc, true, kThumbStr, 0x04000000));
}

TEST_F(pause_rule, answers_stay_right_when_the_cache_overflows) {
    // More distinct addresses than the cache keeps, then the first ones again with other words.
    for (uint32_t i = 0; i < 20000; ++i) judge(0x02000000 + 4 * i, false, kArmMov, 0);
    // The 20000 words take 80000 bytes, less than EWRAM's 256 KiB, so no two share a cell through
    // mirroring. Every 997th address is asked again, 21 in all. The first pass left a mov there,
    // which is accepted, so a stale entry would show up as a wrong answer for the swi.
    for (uint32_t i = 0; i < 20000; i += 997) {
        EXPECT_FALSE(judge(0x02000000 + 4 * i, false, kArmSwi, 0)) << i;
        EXPECT_TRUE(judge(0x02000000 + 4 * i, false, kArmLdr, 0x03000000)) << i;
    }
}

}  // namespace
