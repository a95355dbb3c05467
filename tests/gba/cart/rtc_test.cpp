// The real-time clock driven through the GPIO port the way a game talks to it.
#include "gba/cart/rtc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gba/cart/gpio_port.h"
#include "gba/snapshot.h"
#include "tests/gba/cart/scoped_env.h"

namespace {

using cart_test::ScopedEnv;
using gba::GbaRtc;

// This is 10957 days of 86400 seconds after 1970-01-01. As it falls on midnight, a test gets a
// chosen time of day by adding hours * 3600 + minutes * 60 + seconds.
constexpr int64_t kY2K = 946684800;  // 2000-01-01 00:00:00, a Saturday

// The zero-filled image holds nothing but the 11 signature bytes, copied without a terminator.
// They start at 0x233, an odd address, so a search that steps by words or halfwords would miss
// them.
std::vector<uint8_t> image_with_clock() {
    std::vector<uint8_t> image(0x400, 0);
    std::memcpy(&image[0x233], "SIIRTC_V001", 11);  // any byte offset counts
    return image;
}

// A clean set of clock switches with the epoch pinned (or unset with std::nullopt).
ScopedEnv clock_env(std::optional<std::string> epoch, std::optional<std::string> off = std::nullopt,
                    std::optional<std::string> trace = std::nullopt) {
    // An empty string is not the same as std::nullopt here: the variable is then set but empty.
    // The tests below rely on that, since an empty RECOMP_RTC_OFF still switches the clock off and
    // an empty RECOMP_TRACE_RTC still turns tracing on.
    return ScopedEnv{{"RECOMP_RTC_EPOCH", epoch}, {"RECOMP_RTC_OFF", off}, {"RECOMP_TRACE_RTC", trace}};
}

// A game's view of the clock: pin 0 SCK, pin 1 SIO, pin 2 CS through the port registers.
class ClockLine {
public:
    // The port gets the clock's address and later writes reach the clock through it, so the clock
    // must outlive this object. Control value 1 makes the port registers readable, which
    // read_bytes() needs to sample SIO.
    explicit ClockLine(GbaRtc& rtc) {
        port.attach(&rtc);
        port.write(gba::GpioPort::kControl, 1);
    }

    // Raising CS while SCK is high opens a transfer, then the eight command bits are clocked in.
    // The transfer stays open afterwards, so the caller goes on with send_bytes() or read_bytes()
    // and closes it with end().
    void command(uint8_t cmd, bool msb_first) {
        // All three pins become outputs again, because an earlier read_bytes() leaves SIO as an
        // input and the command bits would not get through.
        port.write(gba::GpioPort::kDirection, 0b0111);
        port.write(gba::GpioPort::kData, 0b001);  // CS low, SCK high
        port.write(gba::GpioPort::kData, 0b101);  // CS high
        for (int i = 0; i < 8; ++i) send_bit((cmd >> (msb_first ? 7 - i : i)) & 1);
    }
    // The bit must be 0 or 1, as it is shifted into pin 1 next to CS. For a 1 the port sees 0b110
    // and then 0b111; CS stays high throughout, since a drop would end the transfer.
    void send_bit(int bit) {
        port.write(gba::GpioPort::kData, uint8_t(0b100 | bit << 1));  // SCK low, data set up
        port.write(gba::GpioPort::kData, uint8_t(0b101 | bit << 1));  // rising edge clocks it in
    }
    // This relies on command() having just made SIO an output, so it cannot follow read_bytes()
    // within one transfer.
    void send_bytes(const std::vector<uint8_t>& bytes, bool lsb_first) {
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i) send_bit((b >> (lsb_first ? i : 7 - i)) & 1);
    }
    // Each bit takes a falling and a rising SCK edge and is sampled from pin 1 after the rising
    // one. With lsb_first, the bits 0,1,1,0,0,0,0,0 build 0x06. CS is left high, so a test can
    // stop part-way through a register and look at the clock's state.
    std::vector<uint8_t> read_bytes(size_t count, bool lsb_first) {
        port.write(gba::GpioPort::kDirection, 0b0101);  // SIO becomes an input
        // The bytes must start at zero because the bits are ORed into them.
        std::vector<uint8_t> out(count, 0);
        for (uint8_t& b : out) {
            for (int i = 0; i < 8; ++i) {
                port.write(gba::GpioPort::kData, 0b100);
                port.write(gba::GpioPort::kData, 0b101);
                const int bit = (port.read(gba::GpioPort::kData) >> 1) & 1;
                b |= uint8_t(bit << (lsb_first ? i : 7 - i));
            }
        }
        return out;
    }
    // CS falls while SCK stays high, so closing the transfer adds no clock edge.
    void end() { port.write(gba::GpioPort::kData, 0b001); }

    // Commands as games send them: 0110 rrr d, most significant bit first, data least significant first.
    std::vector<uint8_t> read_register(uint8_t reg, size_t count) {
        // The low bit marks a read: register 2 gives 0x60 | 4 | 1 = 0x65, and register 3 gives
        // 0x67.
        command(uint8_t(0x60 | reg << 1 | 1), true);
        auto out = read_bytes(count, true);
        end();
        return out;
    }
    // The low bit stays clear for a write, so register 1 is addressed as 0x62 and register 3 as
    // 0x66. The bytes are sent as given, which means callers pass them already in BCD.
    void write_register(uint8_t reg, const std::vector<uint8_t>& bytes) {
        command(uint8_t(0x60 | reg << 1), true);
        send_bytes(bytes, true);
        end();
    }

    gba::GpioPort port;
};

using Bytes = std::vector<uint8_t>;

// A clock on a cartridge that has one, configured while the host time is pinned to `epoch`.
struct PinnedClock {
    // Members are built in declaration order before this body runs, so the environment is set when
    // the clock is constructed and the image is filled when configure() scans it.
    explicit PinnedClock(int64_t epoch) : env(clock_env(std::to_string(epoch))) {
        rtc.configure(image.data(), image.size());
    }
    ScopedEnv env;  // before the clock, whose constructor reads it
    GbaRtc rtc;
    // Kept as a member so that a test can configure a second clock from the same image.
    const std::vector<uint8_t> image = image_with_clock();
};

// Register 2 gives year, month, day, weekday, hour, minute and second in BCD. Register 3 gives the
// last three of these, so both reads must agree on the hour byte 0x12.
TEST(Rtc, pinned_epoch_reads_y2k_in_12_hour_mode) {
    PinnedClock clock(kY2K);
    GbaRtc& rtc = clock.rtc;
    ASSERT_TRUE(rtc.active);
    ClockLine line(rtc);
    // Midnight is 12 in 12-hour mode; weekday 6 is Saturday.
    EXPECT_EQ(line.read_register(2, 7), (Bytes{0x00, 0x01, 0x01, 0x06, 0x12, 0x00, 0x00}));
    EXPECT_EQ(line.read_register(3, 3), (Bytes{0x12, 0x00, 0x00}));
    // The pinned clock does not advance.
    EXPECT_EQ(rtc.current_seconds(), kY2K);
}

// The clock tells the bit order from the end of the command byte at which the pattern 0110
// arrives. Data then runs the opposite way to the command: a command sent most significant bit
// first sets rtc.lsb_first. In the expected bytes, 0x81 is hour 1 with the p.m. flag 0x80.
TEST(Rtc, command_bit_order_selects_the_data_bit_order) {
    PinnedClock clock(kY2K + 13 * 3600 + 5 * 60 + 9);
    GbaRtc& rtc = clock.rtc;
    ClockLine line(rtc);
    const Bytes expected{0x00, 0x01, 0x01, 0x06, 0x81, 0x05, 0x09};  // 13:05:09 is 1 p.m.

    line.command(0x65, true);  // 0,1,1,0,0,1,0,1: data follows least significant bit first
    EXPECT_TRUE(rtc.lsb_first);
    EXPECT_EQ(line.read_bytes(7, true), expected);
    line.end();

    line.command(0x65, false);  // 1,0,1,0,0,1,1,0: reversed, data most significant bit first
    EXPECT_FALSE(rtc.lsb_first);
    // The reversed command must still decode to register 2, not to the number its bits would spell
    // in arrival order.
    EXPECT_EQ(rtc.reg, 2);
    EXPECT_EQ(line.read_bytes(7, false), expected);
    line.end();
}

// Control value 0x40 selects 24-hour mode. The same moment, 13:05, changes from 0x81 (1 with the
// p.m. flag) to plain BCD 0x13, and the mode outlasts the transfer that set it.
TEST(Rtc, twenty_four_hour_mode_through_the_control_register) {
    PinnedClock clock(kY2K + 13 * 3600 + 5 * 60);
    GbaRtc& rtc = clock.rtc;
    ClockLine line(rtc);
    EXPECT_EQ(line.read_register(3, 3), (Bytes{0x81, 0x05, 0x00}));
    line.write_register(1, {0x40});
    EXPECT_EQ(line.read_register(1, 1), (Bytes{0x40}));
    EXPECT_EQ(line.read_register(3, 3), (Bytes{0x13, 0x05, 0x00}));

    // This clock is constructed while the environment still pins 13:05, so its epoch is replaced
    // by hand before configure() starts its time. Midnight in 24-hour mode must read 0x00, not the
    // 0x12 of 12-hour mode.
    GbaRtc midnight;
    midnight.epoch_seconds = kY2K;
    midnight.epoch_fixed = true;
    midnight.configure(clock.image.data(), clock.image.size());
    midnight.control = 0x40;
    ClockLine line2(midnight);
    EXPECT_EQ(line2.read_register(3, 3), (Bytes{0x00, 0x00, 0x00}));
}

// A written time is kept as an offset from the host time. The weekday is worked out from the date,
// so the 3 written here reads back as 2: 2024-12-31 is a Tuesday.
TEST(Rtc, setting_the_time_limits_fields_and_keeps_running_from_it) {
    PinnedClock clock(kY2K);
    GbaRtc& rtc = clock.rtc;
    ClockLine line(rtc);

    // 2024-13-45 (clamped to 12-31), 11 p.m. in 12-hour mode, minute 75 and second 99 clamped to 59.
    line.write_register(2, {0x24, 0x13, 0x45, 0x03, 0x91, 0x75, 0x99});
    EXPECT_EQ(line.read_register(2, 7), (Bytes{0x24, 0x12, 0x31, 0x02, 0x91, 0x59, 0x59}));

    line.write_register(1, {0x40});
    // Register 3 carries no date, so the earlier 2024-12-31 must survive this write.
    line.write_register(3, {0x25, 0x30, 0x00});  // hour 25 in 24-hour mode becomes 23
    EXPECT_EQ(line.read_register(2, 7), (Bytes{0x24, 0x12, 0x31, 0x02, 0x23, 0x30, 0x00}));

    // Register 0 clears the control register and the offset: back to the pinned host time.
    line.command(0x60, true);
    line.end();
    EXPECT_EQ(rtc.control, 0);
    EXPECT_EQ(rtc.offset_seconds, 0);
    EXPECT_EQ(line.read_register(2, 7), (Bytes{0x00, 0x01, 0x01, 0x06, 0x12, 0x00, 0x00}));
}

// Two of seven bytes are read before CS drops. The next read has to start again at the year byte
// instead of resuming at the third.
TEST(Rtc, dropping_cs_mid_transfer_returns_to_idle) {
    PinnedClock clock(kY2K);
    GbaRtc& rtc = clock.rtc;
    ClockLine line(rtc);
    line.command(0x65, true);
    line.read_bytes(2, true);
    line.end();
    EXPECT_EQ(rtc.phase, 0u);
    // Clocking while CS is low does nothing.
    line.port.write(gba::GpioPort::kData, 0b000);
    line.port.write(gba::GpioPort::kData, 0b001);
    EXPECT_EQ(rtc.phase, 0u);
    EXPECT_EQ(line.read_register(2, 7), (Bytes{0x00, 0x01, 0x01, 0x06, 0x12, 0x00, 0x00}));
    // Registers 4-7 transfer nothing.
    line.command(0x69, true);
    EXPECT_EQ(rtc.byte_count, 0u);
    line.end();
}

// The same clock is configured three times, so a failed search must not stop a later one from
// succeeding. Time starts with activation: time_started stays false until the signature has been
// found.
TEST(Rtc, activation_needs_the_signature_and_no_off_switch) {
    const auto image = image_with_clock();
    std::vector<uint8_t> plain(0x400, 0);
    {
        const auto env = clock_env(std::nullopt);
        GbaRtc rtc;
        rtc.configure(plain.data(), plain.size());
        EXPECT_FALSE(rtc.active);
        EXPECT_FALSE(rtc.time_started);
        rtc.configure(image.data(), 7);  // too short to hold the signature
        EXPECT_FALSE(rtc.active);
        rtc.configure(image.data(), image.size());
        EXPECT_TRUE(rtc.active);
        EXPECT_TRUE(rtc.time_started);
    }
    // The switch counts by being present, not by its value, so even "0" and an empty string keep
    // the clock inactive.
    for (const char* off : {"0", "", "1"}) {
        const auto env = clock_env(std::nullopt, std::string(off));
        GbaRtc rtc;
        rtc.configure(image.data(), image.size());
        EXPECT_FALSE(rtc.active) << "RECOMP_RTC_OFF=\"" << off << "\"";
    }
}

// The constructor parses the switch, so configure() is not needed. Leading digits are enough,
// which makes "12abc" 12, while text without a leading number leaves the epoch unpinned and at 0.
TEST(Rtc, epoch_switch_parsing) {
    struct Case {
        const char* text;
        bool fixed;
        int64_t seconds;
    };
    const Case cases[] = {{"946684800", true, kY2K}, {"-86400", true, -86400}, {"12abc", true, 12},
                          {"abc", false, 0}, {"", false, 0}};
    for (const Case& c : cases) {
        const auto env = clock_env(std::string(c.text));
        GbaRtc rtc;
        EXPECT_EQ(rtc.epoch_fixed, c.fixed) << c.text;
        EXPECT_EQ(rtc.epoch_seconds, c.seconds) << c.text;
    }
}

// Weekdays count from Sunday as 0, so Thursday 1970-01-01 is 4. The case -1 needs division that
// rounds down: it belongs to day -1 at 23:59:59, not to day 0. Converting back with
// linear_seconds() must return the same number, negative years included.
TEST(Rtc, calendar_conversions) {
    const auto env = clock_env(std::nullopt);
    GbaRtc rtc;
    struct Case {
        int64_t seconds;
        int32_t year;
        int month, day, weekday, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 4, 0, 0, 0},
        {-1, 1969, 12, 31, 3, 23, 59, 59},
        {kY2K, 2000, 1, 1, 6, 0, 0, 0},
        {951782400, 2000, 2, 29, 2, 0, 0, 0},
        {4107542400, 2100, 3, 1, 1, 0, 0, 0},      // 2100 is not a leap year
        {-62167219200, 0, 1, 1, 6, 0, 0, 0},       // proleptic year 0
        {-62198755200, -1, 1, 1, 5, 0, 0, 0},      // negative year
    };
    for (const Case& c : cases) {
        const GbaRtc::Civil civil = rtc.civil_from_seconds(c.seconds);
        EXPECT_EQ(civil.year, c.year) << c.seconds;
        EXPECT_EQ(civil.month, c.month) << c.seconds;
        EXPECT_EQ(civil.day, c.day) << c.seconds;
        EXPECT_EQ(civil.weekday, c.weekday) << c.seconds;
        EXPECT_EQ(civil.hour, c.hour) << c.seconds;
        EXPECT_EQ(civil.minute, c.minute) << c.seconds;
        EXPECT_EQ(civil.second, c.second) << c.seconds;
        EXPECT_EQ(rtc.linear_seconds(civil), c.seconds);
    }
}

// One second is 16777216 cycles, and leftover cycles carry over between calls. The first two
// advances add up to 33554431, one short of two seconds, so the clock reads 1001 until the last
// cycle arrives. The start value 1000 also has to win over the epoch pinned in the environment.
TEST(Rtc, emulated_clock_follows_guest_cycles) {
    const auto env = clock_env(std::to_string(kY2K));
    GbaRtc rtc;
    rtc.set_emulated_clock(1000, 0);
    rtc.advance_emulated_clock(16777216u);
    rtc.advance_emulated_clock(16777215u);
    EXPECT_EQ(rtc.current_seconds(), 1001);
    rtc.advance_emulated_clock(1);
    EXPECT_EQ(rtc.current_seconds(), 1002);
}

// In the trace, msb and lsb name the order in which the command arrived, the reverse of what
// rtc.lsb_first says about the data. The command line appears even when no data follows, as with
// the second command. The offset of 3723 s is 1 * 3600 + 2 * 60 + 3.
TEST(Rtc, trace_lines) {
    const auto env = clock_env(std::to_string(kY2K), std::nullopt, std::string(""));
    GbaRtc rtc;
    EXPECT_TRUE(rtc.trace);
    const auto image = image_with_clock();
    rtc.configure(image.data(), image.size());
    ClockLine line(rtc);
    testing::internal::CaptureStderr();
    line.read_register(2, 7);
    line.command(0x65, false);
    line.end();
    line.write_register(3, {0x01, 0x02, 0x03});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rtc: cmd reg=2 read len=7 msb\n"
              "rtc: cmd reg=2 read len=7 lsb\n"
              "rtc: cmd reg=3 write len=3 msb\n"
              "rtc: clock set to 2000-01-01 01:02:03 (offset 3723 s)\n");
}

// Gives the clock's serialized state as bytes, so two clocks can be compared whole, including
// fields a test does not name.
std::vector<uint8_t> tail_of(const GbaRtc& rtc) {
    corvex::debug::SnapshotWriter w;
    rtc.serialize(w);
    return w.buffer;
}

// The second clock runs with the host an hour ahead. It must still read the saved second, so the
// loaded state has to replace the time that configure() started.
TEST(RtcState, tail_restores_the_saved_time_not_the_host_time) {
    const auto image = image_with_clock();
    std::vector<uint8_t> tail;
    {
        const auto env = clock_env(std::to_string(kY2K));
        GbaRtc rtc;
        rtc.configure(image.data(), image.size());
        ClockLine line(rtc);
        line.write_register(1, {0x40});
        line.command(0x65, true);  // leave a read in progress
        line.read_bytes(1, true);
        tail = tail_of(rtc);
    }
    ASSERT_EQ(tail.size(), 42u);

    const auto env = clock_env(std::to_string(kY2K + 3600));
    GbaRtc later;
    later.configure(image.data(), image.size());
    corvex::debug::SnapshotReader r(tail);
    later.deserialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(later.current_seconds(), kY2K);
    EXPECT_EQ(later.control, 0x40);
    // The read was left open after one of seven bytes, so the clock must come back in the phase
    // that sends data, at byte 1.
    EXPECT_EQ(later.phase, 2u);
    EXPECT_EQ(later.byte_index, 1u);
    EXPECT_EQ(tail_of(later), tail);
}

// Every field is loaded as all ones. Counters and the register number are cut to 7, but an unknown
// phase goes back to idle instead of to the nearest valid phase.
TEST(RtcState, damaged_tail_is_brought_into_range) {
    std::vector<uint8_t> tail(42, 0xFF);
    const auto env = clock_env(std::to_string(kY2K));
    GbaRtc rtc;
    corvex::debug::SnapshotReader r(tail);
    rtc.deserialize(r);
    EXPECT_EQ(rtc.bit_index, 7);
    EXPECT_EQ(rtc.phase, 0u);
    EXPECT_EQ(rtc.reg, 7);
    EXPECT_EQ(rtc.byte_index, 7u);
    EXPECT_EQ(rtc.byte_count, 7u);
    EXPECT_TRUE(rtc.active);
    EXPECT_EQ(rtc.sio_out, 1);

    // A time too far from 1970 for the calendar (its seconds at tail byte 33) is cut to 2^40
    // seconds, keeping its side.
    const std::pair<int64_t, int64_t> far_times[] = {{INT64_MIN, -(int64_t{1} << 40)}, {INT64_MAX, int64_t{1} << 40}};
    for (const auto& [saved, loaded] : far_times) {
        std::vector<uint8_t> far = tail_of(rtc);
        // The value is stored least significant byte first: INT64_MIN becomes seven zero bytes at
        // 33-39 and 0x80 at byte 40.
        for (int i = 0; i < 8; ++i) far[33 + i] = uint8_t(uint64_t(saved) >> (8 * i));
        GbaRtc far_rtc;
        corvex::debug::SnapshotReader far_reader(far);
        far_rtc.deserialize(far_reader);
        EXPECT_EQ(far_rtc.base_seconds, loaded);
        // The conversion has to cope with the limit itself, roughly 34,800 years either side of
        // 1970.
        far_rtc.now();
    }

    // Clocking data in every phase stays within the 7 data bytes.
    rtc.last_cs = true;
    for (uint32_t phase = 1; phase <= 3; ++phase) {
        rtc.phase = phase;
        // 100 bits are more than the 56 that seven bytes hold, and the byte index already starts
        // at 7 from the damaged load.
        for (int i = 0; i < 100; ++i) {
            rtc.gpio_write(0b100);
            rtc.gpio_write(0b111);
        }
    }
}

}  // namespace
