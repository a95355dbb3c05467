#pragma once
// The cartridge's serial real-time clock on the GPIO port: pin 0 SCK, pin 1 SIO, pin 2 CS. It
// answers with the host's local date and time (no time-zone arithmetic: local wall-clock values are
// taken as they are), keeps an offset once the game sets the time, and can be pinned for
// reproducible runs. Its state is the 42-byte clock tail of the bus section "BUS0".
//
// Commands are one byte, 0110 rrr d (r register, d = 1 read). A command that arrives with 0110 first
// is taken as sent most significant bit first and its data travels least significant bit first; any
// other command byte is bit-reversed and its data travels most significant bit first.
//
// Environment: RECOMP_RTC_EPOCH (signed seconds since 1970 in local wall-clock terms; pins the
// clock) and RECOMP_TRACE_RTC (set, any value: "rtc: " lines on stderr) are read by the constructor;
// RECOMP_RTC_OFF (set, any value: no clock) by each configure.

#include <cstdint>

#include "gba/cart/gpio_port.h"

namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaRtc : public GpioDevice {
public:
    struct Civil {
        int32_t year = 1970;
        uint8_t month = 1;    // 1-12
        uint8_t day = 1;      // 1-31
        uint8_t weekday = 4;  // 0 = Sunday
        uint8_t hour = 0;
        uint8_t minute = 0;
        uint8_t second = 0;
    };

    static constexpr uint64_t kCyclesPerSecondShift = 24;  // 16,777,216 guest cycles per second
    static constexpr uint8_t kControl24Hour = 0x40;

    bool emulated_clock = false;  // time from emulated_cycles instead of the host
    uint64_t emulated_cycles = 0;
    bool active = false;
    bool last_sck = false;
    bool last_cs = false;
    uint8_t sio_out = 0;  // bit driven on pin 1
    uint32_t phase = 0;   // 0 idle, 1 command, 2 sending data, 3 receiving data
    uint8_t shift = 0;
    uint8_t bit_index = 0;  // 0-7
    uint64_t byte_index = 0;
    uint64_t byte_count = 0;  // 0, 1, 3 or 7
    uint8_t data[7] = {};
    uint8_t reg = 0;  // 0-7
    bool lsb_first = false;
    uint8_t control = 0;  // bit 6: 24-hour mode
    int64_t offset_seconds = 0;
    bool time_started = false;
    int64_t base_seconds = 0;
    int64_t start_steady_seconds = 0;
    bool epoch_fixed = false;
    int64_t epoch_seconds = 0;
    bool trace = false;

    GbaRtc();

    // Active when RECOMP_RTC_OFF is unset and "SIIRTC_V" occurs at any byte offset of the image.
    // The first activation starts the time (pinned epoch, else the host's local time now) and
    // clears the 12/24-hour bit and the offset; later ones keep the running time.
    void configure(const uint8_t* data, uint64_t size);

    bool gpio_active() const override { return active; }
    void gpio_write(uint8_t pins) override;
    // sio_out on pin 1, -1 on the others.
    int gpio_drive(uint8_t pin) const override;

    // The clock's time now, in seconds since 1970-01-01 00:00:00 (local wall-clock terms).
    int64_t current_seconds() const;
    // Proleptic Gregorian conversions, valid for negative years; weekday of day d is (d + 4) mod 7.
    Civil civil_from_seconds(int64_t seconds) const;
    int64_t linear_seconds(const Civil& civil) const;
    // Makes current_seconds() return `civil` now and run on from it.
    void set_offset_from(const Civil& civil);

    // Starts the time as the first activation does.
    void seed_boot_time();
    Civil now() const;       // civil_from_seconds(current_seconds())
    Civil host_now() const;  // the pinned epoch, else the host's local time
    // control = 0 and offset = 0, as a reset command does.
    void reset_clock();
    // Switches to guest time: the clock reads base + (cycles >> 24) from then on.
    void set_emulated_clock(int64_t base, uint64_t cycles);
    void advance_emulated_clock(uint32_t cycles);
    // Data bit position inside the current byte for the transfer direction.
    uint8_t bit_pos() const;
    // Moves to the next data bit; with `commit`, finishing the last byte applies the write.
    void advance_byte(bool commit);

    // Clock tail: 42 bytes (flags, protocol state, control, the time now and time_started).
    void serialize(corvex::debug::SnapshotWriter& w) const;
    // Restores the tail: the clock continues from the saved time (the time that passed since saving
    // is not added) and stays there when pinned. Out-of-range protocol fields are brought into range
    // (bit index AND 7, phase above 3 becomes 0, register AND 7, byte index and count at most 7).
    void deserialize(corvex::debug::SnapshotReader& r);

private:
    int64_t source_seconds() const;  // the time source without offset_seconds
    void clock_bit(bool bit);
    void decode_command();
    void load_datetime();
    void load_time();
    void commit_write();
    uint8_t hour_byte(uint8_t hour) const;
    uint8_t decode_hour(uint8_t b) const;
};

}  // namespace gba
