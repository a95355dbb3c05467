// The save chip driven the way a game drives it through the save area and the EEPROM window.
#include "gba/cart/save_chip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gba::GbaSave;

// [SECTION] SRAM

TEST(SaveSram, odd_size_falls_back_to_32k_and_mirrors) {
    // 0x4000 is not an accepted SRAM size, so the chip becomes 32 KiB. Addresses wrap with the
    // mask 0x7FFF, which takes both 0x8005 and 0x1FFF8005 to byte 5.
    GbaSave save;
    save.configure_sram(0x4000);
    EXPECT_EQ(save.sram_size, 0x8000u);
    ASSERT_EQ(save.sram.size(), 0x8000u);
    EXPECT_EQ(save.save_area_read(0x0005, 1), 0xFFu);
    save.save_area_write(0x0005, 0x5A);
    EXPECT_TRUE(save.dirty);
    EXPECT_EQ(save.save_area_read(0x8005, 1), 0x5Au);       // mirror of byte 5
    EXPECT_EQ(save.save_area_read(0x1FFF8005, 1), 0x5Au);   // the whole area mirrors
    // A wide read repeats the single byte at the given address. Byte 4 is still 0xFF, so the 0x5A
    // next to it at byte 5 must not show up.
    EXPECT_EQ(save.save_area_read(0x0004, 4), 0xFFFFFFFFu);
    EXPECT_EQ(save.save_area_read(0x0005, 2), 0x5A5Au);     // the byte on every lane
    EXPECT_EQ(save.save_area_read(0x0005, 4), 0x5A5A5A5Au);
}

// The save area is one byte wide, so 0x11223344 stores 0x44 and drops the rest. The neighbouring
// bytes are checked because a store spread over several addresses would damage them.
TEST(SaveSram, wide_stores_write_their_low_byte_at_the_given_address) {
    GbaSave save;
    save.configure_sram(0x10000);
    save.save_area_write(0x0100, 0x11223344);  // a word store at 0x0E000100
    save.save_area_write(0x0202, 0xAABB);      // a halfword store at 0x0E000202
    EXPECT_EQ(save.sram[0x0100], 0x44);
    EXPECT_EQ(save.sram[0x0101], 0xFF);
    EXPECT_EQ(save.sram[0x0102], 0xFF);
    EXPECT_EQ(save.sram[0x0202], 0xBB);
    EXPECT_EQ(save.sram[0x0203], 0xFF);
}

// Dirty means that the contents changed, not that a store took place: erased SRAM already holds
// 0xFF, so the first write leaves nothing new to save.
TEST(SaveSram, rewriting_the_same_value_stays_clean) {
    GbaSave save;
    save.configure_sram(0x8000);
    save.save_area_write(0x10, 0xFF);
    EXPECT_FALSE(save.dirty);
    save.save_area_write(0x10, 0x01);
    EXPECT_TRUE(save.dirty);
}

// With no kind configured, the protocol state must stay still as well. The 0xAA would otherwise be
// the first step of a Flash command and the 1 the first bit of an EEPROM request, and both would
// show in flash_state or eeprom_bits.
TEST(SaveChip, unconfigured_kinds_read_erased_and_ignore_writes) {
    GbaSave save;
    EXPECT_FALSE(save.save_area_mapped());
    EXPECT_EQ(save.sram_read(0), 0xFF);
    EXPECT_EQ(save.flash_read(0), 0xFF);
    EXPECT_EQ(save.eeprom_read_bit(), 1);
    save.sram_write(0, 1);
    save.flash_write(0x5555, 0xAA);
    save.eeprom_write_bit(1);
    EXPECT_FALSE(save.dirty);
    EXPECT_TRUE(save.eeprom_bits.empty());
    EXPECT_EQ(save.flash_state, 0);
    EXPECT_TRUE(save.sram_bytes().empty());
    EXPECT_TRUE(save.flash_bytes().empty());
    EXPECT_TRUE(save.eeprom_bytes().empty());
    EXPECT_FALSE(save.eeprom_serves(0x0D000000));
}

// Flash is configured first, so the result comes from a fixed preference for SRAM and not from the
// order of the calls.
TEST(SaveChip, sram_takes_precedence_over_flash_in_the_save_area) {
    GbaSave save;
    save.configure_flash(0x10000);
    save.configure_sram(0x8000);
    save.save_area_write(0x10, 0x42);
    EXPECT_EQ(save.sram[0x10], 0x42);
    EXPECT_EQ(save.flash[0x10], 0xFF);
}

// [SECTION] Battery file

TEST(SaveBatteryFile, load_and_hand_back_each_kind) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};

    GbaSave sram;
    sram.configure_sram(0x8000);
    // This byte lies beyond the four loaded ones. It shows that a load erases the whole chip
    // first, so nothing from before can mix with the file. Loading also clears the dirty mark the
    // write had set.
    sram.save_area_write(0x100, 9);
    ASSERT_TRUE(sram.load_sram_bytes(bytes.data(), bytes.size()));
    EXPECT_FALSE(sram.dirty);
    auto out = sram.sram_bytes();
    ASSERT_EQ(out.size(), 0x8000u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), bytes);
    EXPECT_EQ(out[0x100], 0xFF);  // the rest is erased again

    GbaSave eeprom;
    eeprom.configure_eeprom(512);
    ASSERT_TRUE(eeprom.load_eeprom_bytes(bytes.data(), bytes.size()));
    out = eeprom.eeprom_bytes();
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[4], 0xFF);

    GbaSave flash;
    flash.configure_flash(0x20000);
    // A 64 KiB file on a 128 KiB chip fills the first bank, like any short file that covers just
    // the start of the chip.
    std::vector<uint8_t> bank0(0x10000, 0x77);
    ASSERT_TRUE(flash.load_flash_bytes(bank0.data(), bank0.size()));
    out = flash.flash_bytes();
    ASSERT_EQ(out.size(), 0x20000u);
    EXPECT_EQ(out[0xFFFF], 0x77);
    EXPECT_EQ(out[0x10000], 0xFF);  // second bank stays erased
}

// The refusals cover a file one byte too long, a null pointer with a nonzero length, and a kind
// that is not configured. The earlier write and its dirty mark must outlive them, or progress not
// yet saved would be lost.
TEST(SaveBatteryFile, refused_loads_leave_the_chip_alone) {
    GbaSave save;
    save.configure_sram(0x8000);
    save.save_area_write(0, 0x12);
    const std::vector<uint8_t> too_big(0x8001, 0);
    EXPECT_FALSE(save.load_sram_bytes(too_big.data(), too_big.size()));
    EXPECT_FALSE(save.load_sram_bytes(nullptr, 4));
    EXPECT_FALSE(save.load_flash_bytes(too_big.data(), 1));  // kind not configured
    EXPECT_EQ(save.sram[0], 0x12);
    EXPECT_TRUE(save.dirty);
    EXPECT_TRUE(save.load_sram_bytes(nullptr, 0));  // an empty file gives an erased chip
    EXPECT_EQ(save.sram[0], 0xFF);
}

// [SECTION] Flash

void flash_command(GbaSave& save, uint8_t command) {
    // Two unlock writes at fixed addresses have to come before the command byte, which goes to
    // 0x5555 again. A wrong address at any of the three steps drops the sequence.
    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    save.save_area_write(0x5555, command);
}

// The write after command 0xA0 is taken as data whatever its value, and the chip then goes back to
// idle. Each byte therefore needs the full four writes.
void flash_program(GbaSave& save, uint32_t offset, uint8_t value) {
    flash_command(save, 0xA0);
    save.save_area_write(offset, value);
}

// In this mode offset 0 answers with the maker and offset 1 with the device, in place of the
// stored bytes. The contents are untouched, so offset 0 reads as erased 0xFF once the mode ends.
TEST(SaveFlash, identification_mode_for_both_sizes) {
    for (uint64_t size : {0x10000ull, 0x20000ull}) {
        GbaSave save;
        save.configure_flash(size);
        flash_command(save, 0x90);
        EXPECT_TRUE(save.flash_id_mode);
        // Both sizes answer 0xC2/0x09 by design.
        EXPECT_EQ(save.save_area_read(0x0000, 1), 0xC2u);
        EXPECT_EQ(save.save_area_read(0x0001, 1), 0x09u);
        EXPECT_EQ(save.save_area_read(0x0002, 1), 0xFFu);
        save.save_area_write(0x1234, 0xF0);  // a single 0xF0 anywhere leaves ID mode
        EXPECT_FALSE(save.flash_id_mode);
        EXPECT_EQ(save.save_area_read(0x0000, 1), 0xFFu);
    }
}

TEST(SaveFlash, program_overwrites_and_reads_back_at_once) {
    GbaSave save;
    save.configure_flash(0x10000);
    flash_program(save, 0x0040, 0x0F);
    EXPECT_EQ(save.save_area_read(0x0040, 1), 0x0Fu);
    EXPECT_TRUE(save.dirty);
    // A real cell could only clear bits; this chip stores the byte outright.
    flash_program(save, 0x0040, 0xF0);  // 0xF0 as data, not as reset
    EXPECT_EQ(save.save_area_read(0x0040, 1), 0xF0u);
    EXPECT_EQ(save.flash_state, 0);
}

// After the wrong second address the chip is idle again, so the 0xA0 that follows is not a command
// and the write to 0x0010 programs nothing.
TEST(SaveFlash, broken_sequences_return_to_idle) {
    GbaSave save;
    save.configure_flash(0x10000);
    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAB, 0x55);  // wrong address
    save.save_area_write(0x5555, 0xA0);
    save.save_area_write(0x0010, 0x00);
    EXPECT_EQ(save.flash[0x10], 0xFF);
    EXPECT_FALSE(save.dirty);

    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    save.save_area_write(0x5554, 0x90);  // command at the wrong address
    EXPECT_FALSE(save.flash_id_mode);
    EXPECT_EQ(save.flash_state, 0);

    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    save.save_area_write(0x5555, 0xF0);  // reset in the middle of a sequence
    EXPECT_EQ(save.flash_state, 0);
}

// An erase takes six writes: command 0x80, a second pair of unlock writes, then 0x30 at an address
// inside the sector or 0x10 at 0x5555 for the whole chip.
TEST(SaveFlash, sector_and_chip_erase) {
    GbaSave save;
    save.configure_flash(0x10000);
    std::vector<uint8_t> zeros(0x10000, 0x00);
    // The chip is filled with zeros so that erased bytes stand out. The load leaves the chip
    // clean, so the dirty mark checked below comes from the erase.
    ASSERT_TRUE(save.load_flash_bytes(zeros.data(), zeros.size()));

    flash_command(save, 0x80);
    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    // Sectors are 4 KiB, and the low 12 bits of the address do not matter: 0x1234 selects
    // 0x1000-0x1FFF. The bytes on both sides of that range must keep their zeros.
    save.save_area_write(0x1234, 0x30);
    EXPECT_TRUE(save.dirty);
    EXPECT_EQ(save.flash[0x0FFF], 0x00);
    EXPECT_EQ(save.flash[0x1000], 0xFF);
    EXPECT_EQ(save.flash[0x1FFF], 0xFF);
    EXPECT_EQ(save.flash[0x2000], 0x00);

    flash_command(save, 0x80);
    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    save.save_area_write(0x5555, 0x10);
    EXPECT_EQ(save.flash_bytes(), std::vector<uint8_t>(0x10000, 0xFF));

    // Erasing an erased chip still marks it dirty.
    save.dirty = false;
    // Unlike an SRAM or EEPROM write of identical data, an erase does not compare contents before
    // it marks the chip.
    flash_command(save, 0x80);
    save.save_area_write(0x5555, 0xAA);
    save.save_area_write(0x2AAA, 0x55);
    save.save_area_write(0x5555, 0x10);
    EXPECT_TRUE(save.dirty);
}

// The save area shows 64 KiB at a time, and the bank chooses which half of a 128 KiB chip that is.
// In bank 1 offset 0x0010 is byte 0x10010. The unlock addresses work the same in either bank.
TEST(SaveFlash, bank_switch_on_128k_only) {
    GbaSave big;
    big.configure_flash(0x20000);
    flash_command(big, 0xB0);
    big.save_area_write(0x0000, 1);
    EXPECT_EQ(big.flash_bank, 1);
    flash_program(big, 0x0010, 0xAB);
    EXPECT_EQ(big.flash[0x10010], 0xAB);
    EXPECT_EQ(big.flash[0x00010], 0xFF);
    EXPECT_EQ(big.save_area_read(0x0010, 1), 0xABu);

    // Sector erase works inside the selected bank.
    flash_command(big, 0x80);
    big.save_area_write(0x5555, 0xAA);
    big.save_area_write(0x2AAA, 0x55);
    // With bank 1 selected, the sector at offset 0 is 0x10000-0x10FFF, which holds the byte
    // programmed above.
    big.save_area_write(0x0000, 0x30);
    EXPECT_EQ(big.flash[0x10010], 0xFF);

    flash_command(big, 0xB0);
    big.save_area_write(0x4321, 0);  // the bank byte may go to any offset
    EXPECT_EQ(big.flash_bank, 0);

    GbaSave small;
    small.configure_flash(0x10000);
    flash_command(small, 0xB0);
    small.save_area_write(0x0000, 1);
    // A 64 KiB chip has a single bank. If the 1 were accepted, offsets would point past the end of
    // its contents.
    EXPECT_EQ(small.flash_bank, 0);
}

// An unknown Flash size gives the larger chip with two banks, whereas an unknown SRAM size gives
// the smaller one.
TEST(SaveFlash, odd_size_falls_back_to_128k) {
    GbaSave save;
    save.configure_flash(12345);
    EXPECT_EQ(save.flash_size, 0x20000u);
    EXPECT_EQ(save.flash_banks, 2u);
    EXPECT_EQ(save.flash.size(), 0x20000u);
}

// [SECTION] EEPROM

void send_bits(GbaSave& save, uint64_t value, int count) {
    // The most significant of the count bits goes first, one per call: block 1 with six address
    // bits is sent as 0,0,0,0,0,1.
    for (int i = count - 1; i >= 0; --i) save.eeprom_write_bit(uint16_t((value >> i) & 1));
}

// A read request is the prefix 11, the block number and a closing 0, so 9 bits on a 512-byte chip
// and 17 with 14 address bits. The chip must be configured first, as the address width comes from
// it.
void request_read(GbaSave& save, uint32_t block) {
    send_bits(save, 0b11, 2);
    send_bits(save, block, int(save.eeprom_addr_bits));
    send_bits(save, 0, 1);
}

// The prefix 10 marks a write, and 64 data bits sit between address and closing bit: 73 bits in
// total with a 6-bit address, 81 with a 14-bit one.
void request_write(GbaSave& save, uint32_t block, uint64_t data) {
    send_bits(save, 0b10, 2);
    send_bits(save, block, int(save.eeprom_addr_bits));
    send_bits(save, data, 64);
    send_bits(save, 0, 1);
}

// The answer to a read is four zero bits, then 64 data bits, highest first. The one extra read at
// the end must give 1, which shows the transfer is over and the chip is ready for a new request.
uint64_t read_block(GbaSave& save, uint32_t block) {
    request_read(save, block);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(save.eeprom_read_bit(), 0) << "leading bit " << i;
    uint64_t value = 0;
    for (int i = 0; i < 64; ++i) value = value << 1 | save.eeprom_read_bit();
    EXPECT_EQ(save.eeprom_read_bit(), 1) << "ready after the block";
    return value;
}

// The mask is the number of 8-byte blocks minus one: 4096 / 8 - 1 = 511. Sizes of 0 and above 8192
// become 8192. For 4 bytes the block count is 0, and subtracting one wraps to 0xFFFFFFFF, so the
// mask does not limit addresses on such a chip.
TEST(SaveEeprom, configure_sizes_and_address_widths) {
    struct Case {
        uint64_t size;
        uint64_t eeprom_size;
        uint32_t bits;
        uint32_t mask;
    };
    const Case cases[] = {
        {512, 512, 6, 63}, {8192, 8192, 14, 1023}, {0, 8192, 14, 1023},
        {4096, 4096, 14, 511}, {99999, 8192, 14, 1023}, {4, 4, 6, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        GbaSave save;
        save.configure_eeprom(c.size);
        EXPECT_EQ(save.eeprom_size, c.eeprom_size) << c.size;
        EXPECT_EQ(save.eeprom_addr_bits, c.bits) << c.size;
        EXPECT_EQ(save.eeprom_addr_mask, c.mask) << c.size;
        EXPECT_TRUE(save.eeprom_serves(0x0D000000));
        EXPECT_TRUE(save.eeprom_serves(0x0DFFFF00));
        EXPECT_FALSE(save.eeprom_serves(0x0C000000));
    }
}

TEST(SaveEeprom, read_of_block_1_on_512_bytes) {
    GbaSave save;
    save.configure_eeprom(512);
    std::vector<uint8_t> bytes(512, 0);
    // Block 1 covers bytes 8-15, filled with 0x81, 0x92 and so on up to 0xF8. The first byte must
    // end up at the top of the 64-bit value.
    for (int i = 0; i < 8; ++i) bytes[8 + i] = uint8_t(0x81 + i * 0x11);
    ASSERT_TRUE(save.load_eeprom_bytes(bytes.data(), bytes.size()));
    EXPECT_EQ(read_block(save, 1), 0x8192A3B4C5D6E7F8ull);
}

// Block 1023 is the last one and starts at 1023 * 8 = 8184. Data is stored in the order it is
// sent, so the top byte 0x01 lands there and 0xEF at 8191. Block 0 stays erased.
TEST(SaveEeprom, write_then_64_bit_read_on_8k) {
    GbaSave save;
    save.configure_eeprom(8192);
    request_write(save, 1023, 0x0123456789ABCDEFull);
    EXPECT_TRUE(save.dirty);
    // No busy period: the poll right after the write reads ready.
    EXPECT_EQ(save.eeprom_read_bit(), 1);
    EXPECT_EQ(save.eeprom[8184], 0x01);
    EXPECT_EQ(save.eeprom[8191], 0xEF);
    EXPECT_EQ(read_block(save, 1023), 0x0123456789ABCDEFull);
    EXPECT_EQ(read_block(save, 0), 0xFFFFFFFFFFFFFFFFull);
}

// The 14-bit address can name more blocks than the chip has, so 1023 & 511 gives block 511, at
// byte 4088. Reads and writes must mask alike, or a block would not be read back from where it was
// written.
TEST(SaveEeprom, address_is_masked_to_the_chip) {
    GbaSave save;
    save.configure_eeprom(4096);  // 14 address bits, blocks 0-511
    request_write(save, 1023, 0x1111111111111111ull);
    EXPECT_EQ(save.eeprom[511 * 8], 0x11);
    request_read(save, 1023);
    EXPECT_TRUE(save.eeprom_reading);
    EXPECT_EQ(save.eeprom_read_offset, 511u * 8);
}

// An erased block is already all ones, so this write changes nothing and no battery save is
// needed.
TEST(SaveEeprom, rewriting_identical_data_stays_clean) {
    GbaSave save;
    save.configure_eeprom(512);
    request_write(save, 3, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_FALSE(save.dirty);
}

// A request starts with 1. The prefix is judged once both bits are in, and the queue must be
// emptied then, because a leftover bit would shift each later request out of step.
TEST(SaveEeprom, malformed_request_is_dropped_and_protocol_restarts) {
    GbaSave save;
    save.configure_eeprom(512);
    send_bits(save, 0b01, 2);
    EXPECT_TRUE(save.eeprom_bits.empty());
    send_bits(save, 0b00, 2);
    EXPECT_TRUE(save.eeprom_bits.empty());
    request_write(save, 2, 0xA5A5A5A5A5A5A5A5ull);
    EXPECT_EQ(read_block(save, 2), 0xA5A5A5A5A5A5A5A5ull);
}

// An 8-byte block is larger than this chip, so the limit is applied per byte: bytes 0-3 are
// stored, the rest of the block is dropped, and reading that part gives zeros.
TEST(SaveEeprom, tiny_chip_bounds_every_access) {
    GbaSave save;
    save.configure_eeprom(4);  // mask 0xFFFFFFFF, only bytes 0-3 exist
    request_write(save, 0, 0x0102030405060708ull);
    EXPECT_EQ(save.eeprom[3], 0x04);
    EXPECT_EQ(save.eeprom[4], 0xFF);
    EXPECT_EQ(read_block(save, 0), 0x0102030400000000ull);
    // Block 63 starts at byte 504, wholly outside the chip, so the four stored bytes must not
    // change.
    request_write(save, 63, 0);
    EXPECT_EQ(save.eeprom_bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
