// The cartridge devices reached the way the guest reaches them: loads and stores through the console
// bus, and DMA for the EEPROM's bit streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/io_registers.h"
#include "gba/snapshot.h"
#include "tests/gba/cart/scoped_env.h"

namespace {

using cart_test::ScopedEnv;

constexpr uint32_t kSave = 0x0E000000;
constexpr uint32_t kEwram = 0x02000000;
// The EEPROM answers in the 0x0D window, while 0x0C000010 still reads the image, so the address
// must stay inside that window.
constexpr uint32_t kEeprom = 0x0DFFFF00;
// Channel 3 lies three strides past the first channel. Its source is at +0, its destination at +4,
// and its count and control share the word at +8.
constexpr uint32_t kDma3 = 0x04000000 + gba::io_reg::kDmaBase + 3 * gba::io_reg::kDmaStride;
constexpr uint32_t kGpioData = 0x080000C4;
constexpr uint32_t kGpioDirection = 0x080000C6;
constexpr uint32_t kGpioControl = 0x080000C8;

class CartBusTest : public testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        bus->io.bus = bus.get();
    }
    // The marker is copied without its terminator, and at plus its length must stay within the
    // 0x1000 bytes.
    void attach_image(const char* marker = nullptr, size_t at = 0x200) {
        image.assign(0x1000, 0);
        // Because 7 is odd, the pattern repeats only after 256 bytes, so a read that is off by a
        // byte or two gives a different value. For example, offsets 0x10 and 0x11 hold 0x71 and
        // 0x78.
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
        if (marker != nullptr) std::memcpy(&image[at], marker, std::strlen(marker));
        bus->set_rom(image.data(), image.size());
    }

    // Immediate 16-bit DMA 3 of `count` halfwords, both addresses incrementing.
    void dma16(uint32_t source, uint32_t destination, uint16_t count) {
        bus->write32(kDma3, source);
        bus->write32(kDma3 + 4, destination);
        // This store must come last: the upper half sets the enable bit, which starts the transfer
        // with the source and destination already written. The other control bits stay zero.
        bus->write32(kDma3 + 8, uint32_t(count) | 0x8000u << 16);
    }
    // A request built in EWRAM as one halfword per bit, then sent by DMA as games do.
    void send_request(const std::vector<int>& bits) {
        // The longest request is 81 halfwords, or 162 bytes, so it stays well below the reply
        // buffer at +0x1000.
        for (size_t i = 0; i < bits.size(); ++i) bus->write16(kEwram + uint32_t(2 * i), uint16_t(bits[i]));
        dma16(kEwram, kEeprom, uint16_t(bits.size()));
    }
    // Bits go out most significant first: value 5 with count 3 appends 1, 0, 1. The 64-bit
    // parameter lets a whole data block pass through with count 64.
    static void append(std::vector<int>& bits, uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(int((value >> i) & 1));
    }
    // A write is the bits 1, 0, then the block number, 64 data bits and a closing 0. That makes 73
    // halfwords with 6 address bits and 81 with 14.
    void eeprom_write(uint32_t block, int address_bits, uint64_t data) {
        std::vector<int> bits{1, 0};
        append(bits, block, address_bits);
        append(bits, data, 64);
        bits.push_back(0);
        send_request(bits);
    }
    // A read takes two transfers: the request, which starts with 1, 1 and carries no data, then a
    // 68-halfword fetch of the reply. The reply is four zero bits followed by 64 data bits, most
    // significant first.
    uint64_t eeprom_read(uint32_t block, int address_bits) {
        std::vector<int> bits{1, 1};
        append(bits, block, address_bits);
        bits.push_back(0);
        send_request(bits);
        dma16(kEeprom, kEwram + 0x1000, 68);
        uint64_t value = 0;
        for (uint32_t i = 0; i < 68; ++i) {
            const uint16_t bit = bus->read16(kEwram + 0x1000 + 2 * i);
            if (i < 4) {
                EXPECT_EQ(bit, 0) << "leading bit " << i;
            } else {
                value = value << 1 | (bit & 1);
            }
        }
        return value;
    }
    // The chip takes a command only after the two unlock stores, so the three writes must keep
    // this order and these addresses.
    void flash_command(uint8_t command) {
        bus->write8(kSave + 0x5555, 0xAA);
        bus->write8(kSave + 0x2AAA, 0x55);
        bus->write8(kSave + 0x5555, command);
    }

    // Declared before bus, so it is destroyed after it and the buffer given to set_rom outlives
    // the bus.
    std::vector<uint8_t> image;
    std::unique_ptr<gba::GbaBus> bus;
};

// [SECTION] Save area

TEST_F(CartBusTest, sram_mirrors_and_byte_lanes) {
    bus->save.configure_sram(0x8000);
    bus->write8(kSave + 0x0005, 0xA7);
    // With 0x8000 bytes configured, offset 0x8005 wraps to 0x0005.
    EXPECT_EQ(bus->read8(kSave + 0x8005), 0xA7);
    EXPECT_EQ(bus->read8(0x0F000005), 0xA7);  // the second 16 MiB of the area
    // Byte 5 holds 0xA7, yet the result is 0xFFFF: a wide read takes the byte at the aligned
    // address, still erased here, and repeats it.
    EXPECT_EQ(bus->read16(kSave + 0x0004), 0xFFFF);
    EXPECT_EQ(bus->read32(kSave + 0x0004), 0xFFFFFFFFu);
    bus->write8(kSave + 0x0004, 0x3C);
    EXPECT_EQ(bus->read16(kSave + 0x0004), 0x3C3C);        // the byte on both lanes
    EXPECT_EQ(bus->read32(kSave + 0x0004), 0x3C3C3C3Cu);
    // Wide stores write their low byte at the aligned address only.
    bus->write32(kSave + 0x0100, 0x11223344);
    bus->write16(kSave + 0x0202, 0x5566);
    EXPECT_EQ(bus->read8(kSave + 0x0100), 0x44);
    EXPECT_EQ(bus->read8(kSave + 0x0101), 0xFF);
    EXPECT_EQ(bus->read8(kSave + 0x0202), 0x66);
    EXPECT_EQ(bus->read8(kSave + 0x0203), 0xFF);
    EXPECT_TRUE(bus->save.dirty);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST_F(CartBusTest, no_save_chip_is_unmapped) {
    EXPECT_EQ(bus->read8(kSave), 0);
    bus->write8(kSave, 1);
    // The load and the store are counted separately, and the load yields 0.
    EXPECT_EQ(bus->unmapped_count, 2u);
}

TEST_F(CartBusTest, flash_id_program_erase_and_banks) {
    bus->save.configure_flash(0x20000);
    // 0x90 switches reads at offsets 0 and 1 to the chip's ID bytes, and 0xF0 brings the array
    // back, where an unwritten byte reads 0xFF.
    flash_command(0x90);
    EXPECT_EQ(bus->read8(kSave + 0), 0xC2);
    EXPECT_EQ(bus->read8(kSave + 1), 0x09);
    bus->write8(kSave, 0xF0);
    EXPECT_EQ(bus->read8(kSave + 0), 0xFF);

    flash_command(0xA0);
    bus->write8(kSave + 0x0010, 0x5A);
    EXPECT_EQ(bus->read8(kSave + 0x0010), 0x5A);  // no busy period to poll through

    // After 0xB0 the next store to offset 0 selects the 64 KiB bank. Bank 1 offset 0x0010 is
    // therefore byte 0x10010 of the backing array, which is checked directly below.
    flash_command(0xB0);
    bus->write8(kSave, 1);
    EXPECT_EQ(bus->read8(kSave + 0x0010), 0xFF);
    flash_command(0xA0);
    bus->write8(kSave + 0x0010, 0x77);
    EXPECT_EQ(bus->save.flash[0x10010], 0x77);

    // An erase needs a second unlock pair after 0x80. flash_command cannot send the last byte,
    // because 0x30 goes to the sector's own address and not to 0x5555.
    flash_command(0x80);
    bus->write8(kSave + 0x5555, 0xAA);
    bus->write8(kSave + 0x2AAA, 0x55);
    bus->write8(kSave + 0x0000, 0x30);  // sector 0 of bank 1
    EXPECT_EQ(bus->save.flash[0x10010], 0xFF);
    flash_command(0xB0);
    bus->write8(kSave, 0);
    EXPECT_EQ(bus->read8(kSave + 0x0010), 0x5A);  // bank 0 untouched
}

// [SECTION] EEPROM through DMA

TEST_F(CartBusTest, eeprom_8k_write_then_64_bit_read_by_dma) {
    attach_image();
    bus->save.configure_eeprom(8192);
    // 8192 bytes make 1024 blocks of 8, so block 700 is in range and starts at byte 5600. Its most
    // significant byte is stored first, hence 0xDE there. The neighbouring block 701 was never
    // written and reads as all ones.
    eeprom_write(700, 14, 0xDEADBEEF01234567ull);
    EXPECT_TRUE(bus->save.dirty);
    EXPECT_EQ(bus->read16(kEeprom), 1);  // ready at once
    EXPECT_EQ(eeprom_read(700, 14), 0xDEADBEEF01234567ull);
    EXPECT_EQ(eeprom_read(701, 14), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(bus->save.eeprom[700 * 8], 0xDE);
}

TEST_F(CartBusTest, eeprom_512_uses_6_address_bits) {
    attach_image();
    bus->save.configure_eeprom(512);
    // 512 bytes make 64 blocks, so 63 is the last one a 6-bit address can name. It starts at byte
    // 504.
    eeprom_write(63, 6, 0x0102030405060708ull);
    EXPECT_EQ(eeprom_read(63, 6), 0x0102030405060708ull);
    EXPECT_EQ(bus->save.eeprom_bytes()[504], 0x01);
    // Outside the 0x0D window the image answers as usual.
    EXPECT_EQ(bus->read16(0x0C000010), uint16_t(image[0x10] | image[0x11] << 8));
}

// [SECTION] GPIO window

TEST_F(CartBusTest, gpio_window_reads_the_image_without_a_device) {
    const ScopedEnv env{{"RECOMP_RTC_OFF", std::nullopt}, {"RECOMP_RTC_EPOCH", std::nullopt},
                        {"RECOMP_SOLAR_OFF", std::nullopt}};
    attach_image();
    bus->write16(kGpioControl, 1);
    // The image holds 0x79 here, so the 1 just stored cannot be mistaken for it.
    EXPECT_EQ(bus->read8(kGpioControl), image[0xC8]);
    EXPECT_EQ(bus->read16(kGpioData), uint16_t(image[0xC4] | image[0xC5] << 8));
    EXPECT_EQ(bus->unmapped_count, 1u);  // the store went nowhere
}

TEST_F(CartBusTest, clock_read_through_the_gpio_window) {
    const ScopedEnv env{{"RECOMP_RTC_OFF", std::nullopt}, {"RECOMP_RTC_EPOCH", "946684800"},
                        {"RECOMP_TRACE_RTC", std::nullopt}};
    bus = std::make_unique<gba::GbaBus>();  // the clock reads its switches when constructed
    attach_image("SIIRTC_V001");
    ASSERT_TRUE(bus->rtc.active);
    // Not readable yet: the image shows through.
    EXPECT_EQ(bus->read8(kGpioControl), image[0xC8]);
    bus->write16(kGpioControl, 1);
    EXPECT_EQ(bus->read16(kGpioControl), 1);

    const auto pins = [this](int value) { bus->write16(kGpioData, uint16_t(value)); };
    // Pins 0 to 2 are outputs: clock, data and select. Raising pin 2 while the clock is high opens
    // the transfer.
    bus->write16(kGpioDirection, 0b0111);
    pins(0b001);
    pins(0b101);
    for (int i = 7; i >= 0; --i) {  // 0x65: read date and time, data least significant bit first
        const int bit = (0x65 >> i) & 1;
        // The data bit is set up with the clock low and held while the clock rises.
        pins(0b100 | bit << 1);
        pins(0b101 | bit << 1);
    }
    // Pin 1 becomes an input, so that the clock chip can drive it during the reply.
    bus->write16(kGpioDirection, 0b0101);
    std::vector<uint8_t> bytes(7, 0);
    for (uint8_t& b : bytes) {
        for (int i = 0; i < 8; ++i) {
            pins(0b100);
            pins(0b101);
            b |= uint8_t(((bus->read16(kGpioData) >> 1) & 1) << i);
        }
    }
    pins(0b001);
    // The pinned epoch is the start of 2000-01-01 UTC, a Saturday, which gives the leading 00, 01,
    // 01 and 06.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x06, 0x12, 0x00, 0x00}));

    // The clock tail travels in BUS0 after the memories.
    corvex::debug::SnapshotWriter w;
    bus->serialize(w);
    EXPECT_EQ(w.buffer.size(), gba::GbaBus::kBus0BaseSize + 42 + 97);
    // This bus never gets an image, so its clock can be active only through the restored state.
    gba::GbaBus other;
    corvex::debug::SnapshotReader r(w.buffer);
    other.deserialize(r);
    EXPECT_TRUE(other.rtc.active);
    EXPECT_EQ(other.rtc.current_seconds(), 946684800);
}

}  // namespace
