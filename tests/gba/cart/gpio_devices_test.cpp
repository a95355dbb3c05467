// The GPIO port and the gyro and light sensor on it, fed by test providers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gba/cart/gpio_port.h"
#include "gba/cart/gyro.h"
#include "gba/cart/solar_sensor.h"
#include "tests/gba/cart/scoped_env.h"

namespace {

using cart_test::ScopedEnv;
using gba::GpioPort;

// A device that records its writes and drives fixed pins.
class FakeDevice : public gba::GpioDevice {
public:
    bool active = true;
    // -1 leaves a pin undriven; other values are what the device puts on it.
    int drive[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> writes;
    bool gpio_active() const override { return active; }
    void gpio_write(uint8_t pins) override { writes.push_back(pins); }
    int gpio_drive(uint8_t pin) const override { return drive[pin]; }
};

TEST(GpioPort, attach_ignores_null_duplicates_and_a_fifth_device) {
    GpioPort port;
    FakeDevice d[5];
    port.attach(nullptr);
    port.attach(&d[0]);
    port.attach(&d[0]);
    for (auto& dev : d) port.attach(&dev);
    // d[0] is offered three times but takes one slot, and d[4] finds the port full. The check on
    // slot 3 shows that the late arrival did not replace an earlier device.
    EXPECT_EQ(port.device_count, 4);
    EXPECT_EQ(port.devices[3], &d[3]);
}

TEST(GpioPort, registers_read_back_only_when_readable) {
    GpioPort port;
    FakeDevice dev;
    dev.drive[1] = 1;
    dev.drive[3] = 1;
    port.attach(&dev);
    // Registers keep four bits, so 0xF5 reads back as 0x5.
    port.write(GpioPort::kDirection, 0xF5);  // pins 0 and 2 out
    port.write(GpioPort::kData, 0xFF);
    EXPECT_EQ(port.read(GpioPort::kData), 0);  // not readable yet
    port.write(GpioPort::kControl, 1);
    EXPECT_EQ(port.read(GpioPort::kDirection), 0x5);
    EXPECT_EQ(port.read(GpioPort::kControl), 1);
    // Output pins from data (0 and 2), input pins from the device (1 and 3).
    EXPECT_EQ(port.read(GpioPort::kData), 0xF);
    EXPECT_EQ(port.read(0xC5), 0);
    // Of the three register stores only the data store reached the device, cut to four bits.
    EXPECT_EQ(dev.writes, (std::vector<uint8_t>{0xF}));
}

TEST(GpioPort, first_active_device_drives_a_pin) {
    GpioPort port;
    FakeDevice sleeping, first, second;
    sleeping.active = false;
    sleeping.drive[0] = 1;
    first.drive[0] = 0;
    second.drive[0] = 1;
    second.drive[2] = 3;  // only bit 0 of a driven value counts
    port.attach(&sleeping);
    port.attach(&first);
    port.attach(&second);
    port.write(GpioPort::kData, 0x0);
    // Pin 0 is 0 because the inactive device is skipped and first comes before second. On pin 2
    // first holds -1, so second decides, and 3 & 1 gives 1. Pins nobody drives read 0.
    EXPECT_EQ(port.input, 0b0100);
    EXPECT_TRUE(sleeping.writes.empty());
    EXPECT_EQ(first.writes.size(), 1u);
}

TEST(GpioPort, bus_window_by_access_size) {
    GpioPort port;
    FakeDevice dev;
    dev.drive[0] = 1;
    uint32_t value = 0;
    EXPECT_FALSE(port.bus_write(GpioPort::kControl, 1, 1));  // no device: the bus handles it
    port.attach(&dev);
    // Only the low byte, 0x01, takes effect, and it makes the registers readable.
    EXPECT_TRUE(port.bus_write(GpioPort::kControl, 2, 0xFF01));
    EXPECT_TRUE(port.readable);
    EXPECT_TRUE(port.bus_read(0xC4, 1, &value));
    EXPECT_EQ(value, 0u);  // driven pins are latched only by data and direction writes
    // Direction was already 0. The store is repeated for its side effect of sampling the driven
    // pins, which brings in the 1 on pin 0.
    port.write(GpioPort::kDirection, 0);

    EXPECT_TRUE(port.bus_read(0xC4, 4, &value));
    EXPECT_EQ(value, 0x00000001u);  // data, 0xC5, direction, 0xC7
    EXPECT_TRUE(port.bus_read(0xC6, 4, &value));
    EXPECT_EQ(value, 0x00010000u);  // direction, 0xC7, control = 1, 0xC9
    // A word at 0xC8 would run to 0xCB, past the last byte of the window at 0xC9, so the port
    // declines it. A halfword there still fits.
    EXPECT_FALSE(port.bus_read(0xC8, 4, &value));
    EXPECT_TRUE(port.bus_read(0xC8, 2, &value));
    EXPECT_FALSE(port.bus_read(0xCA, 2, &value));
    EXPECT_TRUE(port.bus_read(0xC9, 1, &value));
    EXPECT_FALSE(port.bus_read(0xC3, 1, &value));

    // A word store delivers only its low byte, to the first register it touches.
    EXPECT_TRUE(port.bus_write(0xC4, 4, 0x000F0005));
    EXPECT_EQ(port.data, 0x5);
    // The 0x000F in the upper half would have landed on direction, but it is dropped.
    EXPECT_EQ(port.direction, 0);

    port.write(GpioPort::kControl, 0);
    EXPECT_FALSE(port.bus_read(0xC4, 1, &value));  // not readable: the bus reads the image
    // With its only device inactive, the port declines accesses just as it does when empty.
    dev.active = false;
    EXPECT_FALSE(port.bus_write(0xC4, 1, 1));
}

// [SECTION] Gyro

std::vector<uint8_t> image_with_code(const char* code, size_t size = 0x100) {
    std::vector<uint8_t> image(size, 0);
    // The code fills 0xAC to 0xAF, so a shorter image is left without one to avoid writing past
    // its end.
    if (size >= 0xB0) std::memcpy(&image[0xAC], code, 4);
    return image;
}

// Reads one 16-bit frame the way a game does: latch, then 15 falling clock edges.
std::vector<int> read_gyro_frame(GpioPort& port) {
    // One bit is taken after the latch and one after each of 15 falling edges, 16 in all. Raising
    // the clock at the end of each round is what makes the next low store an edge.
    std::vector<int> bits;
    port.write(GpioPort::kData, 0b0011);  // latch with the clock high
    bits.push_back((port.read(GpioPort::kData) >> 2) & 1);
    for (int i = 0; i < 15; ++i) {
        port.write(GpioPort::kData, 0b0000);  // falling edge
        bits.push_back((port.read(GpioPort::kData) >> 2) & 1);
        port.write(GpioPort::kData, 0b0010);
    }
    return bits;
}

// The first bit is the most significant, so {1, 0, 1} gives 5.
int value_of(const std::vector<int>& bits) {
    int v = 0;
    for (int b : bits) v = v << 1 | b;
    return v;
}

// The port keeps a pointer to the gyro beside it, so a rig must not be copied. The registers are
// set up before the gyro is configured and keep their values when it becomes active.
struct GyroRig {
    gba::GbaGyro gyro;
    GpioPort port;
    GyroRig() {
        port.attach(&gyro);
        port.write(GpioPort::kControl, 1);
        port.write(GpioPort::kDirection, 0b1011);  // pin 2 is the input
    }
};

TEST(Gyro, activation_by_game_code_only) {
    const ScopedEnv env{{"CORVEX_GYRO_TEST", "1000"}};
    gba::GbaGyro gyro;
    auto other = image_with_code("AXYE");
    gyro.configure(other.data(), other.size());
    EXPECT_FALSE(gyro.active);
    EXPECT_EQ(gyro.sample_offset, 0);  // the switch is not read for other cartridges

    // At 0xAF bytes the image ends one byte short of a complete game code.
    auto tiny = image_with_code("RZWE", 0xAF);
    gyro.configure(tiny.data(), tiny.size());
    EXPECT_FALSE(gyro.active);

    // The same gyro was left inactive by the two images above, so this also shows that configure
    // can turn it on again.
    for (const char* code : {"RZWE", "RZWJ", "RZWP"}) {
        auto image = image_with_code(code, 0xB0);
        gyro.configure(image.data(), image.size());
        EXPECT_TRUE(gyro.active) << code;
        EXPECT_EQ(gyro.sample_offset, 1000) << code;
    }
}

TEST(Gyro, rest_value_leaves_most_significant_bit_first) {
    const ScopedEnv env{{"CORVEX_GYRO_TEST", std::nullopt}};
    GyroRig rig;
    auto image = image_with_code("RZWE");
    rig.gyro.configure(image.data(), image.size());
    // The rest value is 0x0700, whose set bits 10, 9 and 8 come out in sixth, seventh and eighth
    // place.
    EXPECT_EQ(read_gyro_frame(rig.port),
              (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Gyro, host_samples_are_limited_to_12_bits) {
    const ScopedEnv env{{"CORVEX_GYRO_TEST", std::nullopt}};
    GyroRig rig;
    auto image = image_with_code("RZWJ");
    rig.gyro.configure(image.data(), image.size());
    // A test provider standing in for the host's motion input.
    const int32_t motion[] = {300, -5000, 5000, -1792, 2303};
    // Offsets are added to 0x700, which is 1792, and the sum stays within 0 to 4095. The usable
    // offsets are thus -1792 to 2303, and the last two cases sit exactly on those limits.
    const int expected[] = {0x700 + 300, 0, 0xFFF, 0, 0xFFF};
    for (size_t i = 0; i < std::size(motion); ++i) {
        rig.gyro.set_sample_offset(motion[i]);
        EXPECT_EQ(value_of(read_gyro_frame(rig.port)), expected[i]) << motion[i];
    }
}

TEST(Gyro, test_switch_values) {
    struct Case {
        const char* text;
        int32_t offset;
        bool sweep;
    };
    // Numbers follow C prefixes, so "010" is octal 8. Values beyond the sensor's range are
    // clamped: 5000 becomes 2303, and -0x800, which is -2048, becomes -1792. An empty string gives
    // offset 0 without a sweep.
    const Case cases[] = {{"5000", 2303, false}, {"-0x800", -1792, false}, {"0x10", 16, false},
                          {"010", 8, false},     {"sweep", 0, true},       {"", 0, false}};
    for (const Case& c : cases) {
        const ScopedEnv env{{"CORVEX_GYRO_TEST", std::string(c.text)}};
        gba::GbaGyro gyro;
        auto image = image_with_code("RZWP");
        gyro.configure(image.data(), image.size());
        EXPECT_EQ(gyro.sample_offset, c.offset) << c.text;
        EXPECT_EQ(gyro.sweep, c.sweep) << c.text;
    }
}

TEST(Gyro, sweep_is_a_triangle_wave) {
    const ScopedEnv env{{"CORVEX_GYRO_TEST", "sweep"}};
    GyroRig rig;
    auto image = image_with_code("RZWE");
    rig.gyro.configure(image.data(), image.size());
    std::vector<int> samples;
    // Each frame latches a new sample, so the index counts sweep steps. The rise from -1280 to
    // 1280 takes 119 steps, with the division truncated: 2560 / 119 gives 21 and 5120 / 119 gives
    // 43, hence -1259 and -1237. The wave repeats after 240 samples, and both turning points
    // appear twice in a row.
    for (int i = 0; i < 241; ++i) samples.push_back(value_of(read_gyro_frame(rig.port)) - 0x700);
    EXPECT_EQ(samples[0], -1280);
    EXPECT_EQ(samples[1], -1259);
    EXPECT_EQ(samples[2], -1237);
    EXPECT_EQ(samples[119], 1280);
    EXPECT_EQ(samples[120], 1280);
    EXPECT_EQ(samples[239], -1280);
    EXPECT_EQ(samples[240], -1280);
}

TEST(Gyro, no_output_before_the_first_bit) {
    gba::GbaGyro gyro;
    EXPECT_EQ(gyro.gpio_drive(2), -1);
    // The clock must first be seen high, or the next store would not count as a falling edge.
    // Calling the gyro directly bypasses the port, so it needs no configure here.
    gyro.gpio_write(0b0010);
    gyro.gpio_write(0b1000);  // falling edge: first bit
    EXPECT_EQ(gyro.gpio_drive(2), 0);
    EXPECT_EQ(gyro.pin3, 1);
    EXPECT_EQ(gyro.gpio_drive(1), -1);
}

// [SECTION] Light sensor

uint8_t g_light_level = 0;
// The provider takes no arguments, so tests choose the level through the global. It keeps its
// value from one test to the next, so a test must set it before relying on it.
uint8_t test_light() { return g_light_level; }

// Resets the sensor and counts rising clock edges until pin 3 reads 1 (at most 4096).
int clocks_until_lit(GpioPort& port) {
    // Pin 1 high resets the counter, and pin 2 stays low to keep the sensor selected.
    port.write(GpioPort::kData, 0b0010);  // reset pulse, selected
    port.write(GpioPort::kData, 0b0000);
    for (int clocks = 0; clocks < 4096; ++clocks) {
        // The pin is tested before the first clock, so a sensor that is lit right after reset
        // gives 0. The limit on the loop turns a pin that never rises into -1 instead of a hang.
        if (port.read(GpioPort::kData) & 0b1000) return clocks;
        port.write(GpioPort::kData, 0b0001);
        port.write(GpioPort::kData, 0b0000);
    }
    return -1;
}

struct SolarRig {
    gba::GbaSolarSensor sensor;
    GpioPort port;
    SolarRig() {
        port.attach(&sensor);
        port.write(GpioPort::kControl, 1);
        // Pins 0 to 2 drive the sensor and pin 3 is left as the input for its answer.
        port.write(GpioPort::kDirection, 0b0111);
    }
};

TEST(SolarSensor, brighter_light_needs_fewer_clocks) {
    const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::nullopt}, {"RECOMP_SOLAR_FIXED", std::nullopt}};
    SolarRig rig;
    // configure prints a status line, so the output is captured to compare it and keep it out of
    // the test log.
    testing::internal::CaptureStdout();
    rig.sensor.configure(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "solar_sensor=ENABLED\n");
    rig.sensor.provider = test_light;
    const struct {
        uint8_t level;
        // The count is 255 minus the level, so level 200 lights up after 55 clocks.
        int clocks;
    } cases[] = {{255, 0}, {0, 255}, {200, 55}};
    for (const auto& c : cases) {
        g_light_level = c.level;
        EXPECT_EQ(clocks_until_lit(rig.port), c.clocks) << int(c.level);
    }
    rig.sensor.provider = nullptr;  // no provider reads as darkness
    EXPECT_EQ(clocks_until_lit(rig.port), 255);
}

TEST(SolarSensor, deselected_sensor_does_not_drive) {
    const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::nullopt}, {"RECOMP_SOLAR_FIXED", std::nullopt}};
    SolarRig rig;
    testing::internal::CaptureStdout();
    rig.sensor.configure(true);
    testing::internal::GetCapturedStdout();
    g_light_level = 255;
    rig.sensor.provider = test_light;
    EXPECT_EQ(clocks_until_lit(rig.port), 0);
    // This store also raises the clock on pin 0. The counter staying at 0 shows that the edge is
    // ignored while deselected, and pin 3 falls from 1 to 0 because nothing drives it.
    rig.port.write(GpioPort::kData, 0b0101);  // select high: nothing counts, pin 3 released
    EXPECT_FALSE(rig.sensor.output_enabled);
    EXPECT_EQ(rig.sensor.gpio_drive(3), -1);
    EXPECT_EQ(rig.port.read(GpioPort::kData) & 0b1000, 0);
    EXPECT_EQ(rig.sensor.counter, 0);
}

TEST(SolarSensor, fixed_level_switch) {
    struct Case {
        const char* text;
        bool fixed;
        uint8_t level;
    };
    // Only whole numbers from 0 to 255 pin the level, with hexadecimal accepted. Other text leaves
    // the sensor enabled but not pinned.
    const Case cases[] = {{"0x80", true, 128}, {"300", false, 0}, {"abc", false, 0},
                          {"-1", false, 0},    {"0", true, 0},    {"255", true, 255}};
    for (const Case& c : cases) {
        const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::nullopt}, {"RECOMP_SOLAR_FIXED", std::string(c.text)}};
        gba::GbaSolarSensor sensor;
        testing::internal::CaptureStdout();
        sensor.configure(true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sensor.fixed, c.fixed) << c.text;
        EXPECT_EQ(sensor.fixed_level, c.level) << c.text;
        EXPECT_EQ(out, c.fixed ? "solar_sensor=ENABLED (RECOMP_SOLAR_FIXED pinned)\n" : "solar_sensor=ENABLED\n");
    }

    const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::nullopt}, {"RECOMP_SOLAR_FIXED", "0x80"}};
    SolarRig rig;
    testing::internal::CaptureStdout();
    rig.sensor.configure(true);
    testing::internal::GetCapturedStdout();
    g_light_level = 0;
    rig.sensor.provider = test_light;  // the pinned level wins over the provider
    // 255 - 128 is 127; the provider's level of 0 would have taken 255 clocks.
    EXPECT_EQ(clocks_until_lit(rig.port), 127);
}

TEST(SolarSensor, off_switch_any_value_and_disabled_session) {
    // The presence of the variable is what counts, so even "0" and an empty string switch the
    // sensor off, and no status line is printed.
    for (const char* off : {"0", "", "1"}) {
        const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::string(off)}, {"RECOMP_SOLAR_FIXED", std::nullopt}};
        gba::GbaSolarSensor sensor;
        testing::internal::CaptureStdout();
        sensor.configure(true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(sensor.active) << "RECOMP_SOLAR_OFF=\"" << off << "\"";
    }
    const ScopedEnv env{{"RECOMP_SOLAR_OFF", std::nullopt}, {"RECOMP_SOLAR_FIXED", std::nullopt}};
    gba::GbaSolarSensor sensor;
    sensor.provider = test_light;
    sensor.configure(false);
    EXPECT_FALSE(sensor.active);
    EXPECT_EQ(sensor.provider, &test_light);  // configure keeps the provider
}

}  // namespace
