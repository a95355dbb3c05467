/*
 * Emulates a serial clock chip whose time is a source plus an offset. gpio_write turns pin edges
 * into bits, clock_bit gathers a command byte, and decode_command picks a register and fills or
 * clears the shared data buffer; bits then move out of it or into it until byte_count is reached,
 * when a write is committed. Setting the time changes only offset_seconds, never the source, which
 * may be guest cycles, a pinned value or the host's steady clock. Snapshots store the sum of both,
 * so loading restarts from it with a zero offset.
 */
#include "gba/cart/rtc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "gba/snapshot.h"

namespace gba {
namespace {

constexpr char kSignature[] = "SIIRTC_V";
constexpr size_t kSignatureSize = sizeof(kSignature) - 1;

// These numbers are written to snapshots, so changing them would misread saved states.
enum Phase : uint32_t { kIdle = 0, kCommand = 1, kSending = 2, kReceiving = 3 };

enum Register : uint8_t { kRegReset = 0, kRegControl = 1, kRegDateTime = 2, kRegTime = 3 };

constexpr int64_t kSecondsPerDay = 86400;
// The furthest a loaded clock may lie from 1970 either way.
constexpr int64_t kMaxLoadedSeconds = int64_t{1} << 40;

// Rounds toward negative infinity where C++ division truncates: floor_div(-1, 86400) is -1, which
// puts the second before 1970 in the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years, March-based years).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which places the leap day last
    // and keeps the month formula below free of leap cases.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = unsigned(y - era * 400);
    // Days since March 1, with March as month 0: April 1 gives (153 + 2) / 5 + 0 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365. For 1970-01-01, doe is
    // 135080, so yoe is (135080 - 92 + 3 - 0) / 365 = 369; the January correction at the end then
    // makes 1600 + 369 + 1 = 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// Fits two decimal digits only, so v must be below 100; 59 becomes 0x59.
uint8_t to_bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Nibbles above 9 are not rejected: 0xFF yields 165, so fields with a smaller range need limiting
// by the caller.
unsigned from_bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0xFu); }

int64_t steady_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

uint8_t reverse_bits(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | ((v >> i) & 1));
    return r;
}

}  // namespace

GbaRtc::GbaRtc() {
    if (const char* epoch = std::getenv("RECOMP_RTC_EPOCH")) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        // Text without leading digits leaves the clock unpinned; trailing characters after a
        // number are ignored.
        if (end != epoch) {
            epoch_fixed = true;
            epoch_seconds = value;
        }
    }
    trace = std::getenv("RECOMP_TRACE_RTC") != nullptr;
}

void GbaRtc::configure(const uint8_t* image, uint64_t size) {
    active = false;
    if (std::getenv("RECOMP_RTC_OFF") != nullptr) return;
    if (image == nullptr || size < kSignatureSize) return;
    // The text search looks for the first letter with the C library's fast byte search.
    const std::string_view bytes(reinterpret_cast<const char*>(image), size);
    if (bytes.find(std::string_view(kSignature, kSignatureSize)) == std::string_view::npos) return;
    active = true;
    // Configuring again must not restart the time, or an offset set by the game would be lost.
    if (!time_started) seed_boot_time();
}

void GbaRtc::seed_boot_time() {
    base_seconds = epoch_fixed ? epoch_seconds : linear_seconds(host_now());
    control &= 0x7F;
    offset_seconds = 0;
    time_started = true;
    // Elapsed time is measured from this monotonic mark, so later changes to the host's date do
    // not make the running clock jump.
    start_steady_seconds = steady_seconds();
}

GbaRtc::Civil GbaRtc::host_now() const {
    if (epoch_fixed) return civil_from_seconds(epoch_seconds);
    const std::time_t t = std::time(nullptr);
    const std::tm* local = std::localtime(&t);
    if (local == nullptr) return civil_from_seconds(int64_t(t));
    Civil c;
    c.year = local->tm_year + 1900;
    c.month = uint8_t(local->tm_mon + 1);
    c.day = uint8_t(local->tm_mday);
    c.weekday = uint8_t(local->tm_wday);
    c.hour = uint8_t(local->tm_hour);
    c.minute = uint8_t(local->tm_min);
    // A leap second (60) is folded into the minute's last second.
    c.second = uint8_t(std::min(local->tm_sec, 59));
    return c;
}

int64_t GbaRtc::source_seconds() const {
    // Guest time takes precedence over the pin and the host. The shift counts whole seconds:
    // 0x3000000 cycles add 3.
    if (emulated_clock) return int64_t(emulated_cycles >> kCyclesPerSecondShift) + base_seconds;
    // Uses base_seconds rather than epoch_seconds because loading a snapshot replaces the base,
    // and a pinned clock must then stay at the saved time.
    if (time_started && epoch_fixed) return base_seconds;
    if (time_started) return base_seconds + (steady_seconds() - start_steady_seconds);
    return epoch_fixed ? epoch_seconds : linear_seconds(host_now());
}

int64_t GbaRtc::current_seconds() const { return source_seconds() + offset_seconds; }

GbaRtc::Civil GbaRtc::civil_from_seconds(int64_t seconds) const {
    const int64_t days = floor_div(seconds, kSecondsPerDay);
    // The floored day count keeps this within 0 to 86399 even before 1970: second -1 is day -1
    // with rest 86399, or 1969-12-31 23:59:59.
    const int64_t rest = seconds - days * kSecondsPerDay;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    Civil c;
    c.year = int32_t(y);
    c.month = uint8_t(m);
    c.day = uint8_t(d);
    // The second modulo handles days before 1970, where % can be negative; day 0 gives 4, a
    // Thursday.
    c.weekday = uint8_t(((days + 4) % 7 + 7) % 7);
    c.hour = uint8_t(rest / 3600);
    c.minute = uint8_t(rest / 60 % 60);
    c.second = uint8_t(rest % 60);
    return c;
}

// Ignores the weekday and does not check the day against the month, so February 31 rolls over into
// March.
int64_t GbaRtc::linear_seconds(const Civil& c) const {
    return days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + int64_t(c.hour) * 3600 +
           int64_t(c.minute) * 60 + c.second;
}

GbaRtc::Civil GbaRtc::now() const { return civil_from_seconds(current_seconds()); }

void GbaRtc::set_offset_from(const Civil& civil) {
    // The source cancels out when current_seconds adds it back: with the source at 1000, setting
    // second 4600 stores 3600.
    offset_seconds = linear_seconds(civil) - source_seconds();
    if (trace) {
        std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", civil.year,
                     unsigned(civil.month), unsigned(civil.day), unsigned(civil.hour), unsigned(civil.minute),
                     unsigned(civil.second), static_cast<long long>(offset_seconds));
    }
}

void GbaRtc::reset_clock() {
    control = 0;
    offset_seconds = 0;
}

void GbaRtc::set_emulated_clock(int64_t base, uint64_t cycles) {
    emulated_clock = true;
    emulated_cycles = cycles;
    base_seconds = base;
    time_started = true;
    offset_seconds = 0;
}

void GbaRtc::advance_emulated_clock(uint32_t cycles) {
    if (emulated_clock) emulated_cycles += cycles;
}

// [SECTION] Serial protocol

int GbaRtc::gpio_drive(uint8_t pin) const { return pin == 1 ? sio_out : -1; }

void GbaRtc::gpio_write(uint8_t pins) {
    const bool sck = (pins & 1) != 0;
    const bool sio = (pins & 2) != 0;
    const bool cs = (pins & 4) != 0;
    // Dropping CS in mid-transfer abandons it; a write takes effect only after its last byte, so
    // partial data never reaches the clock.
    if (last_cs && !cs) phase = kIdle;
    if (!last_cs && cs) {
        phase = kCommand;
        shift = 0;
        bit_index = 0;
    }
    // Tested after the CS edge, so a write that raises CS and SCK together already clocks in the
    // first command bit.
    if (cs && !last_sck && sck) clock_bit(sio);
    last_sck = sck;
    last_cs = cs;
}

uint8_t GbaRtc::bit_pos() const { return lsb_first ? bit_index : uint8_t(7 - bit_index); }

void GbaRtc::advance_byte(bool commit) {
    if (bit_index != 7) {
        ++bit_index;
        return;
    }
    bit_index = 0;
    ++byte_index;
    // Past this point byte_index equals byte_count and clock_bit ignores further bits, so one
    // transfer commits at most once.
    if (commit && byte_index == byte_count) commit_write();
}

void GbaRtc::clock_bit(bool bit) {
    switch (phase) {
    case kCommand:
        shift = uint8_t(shift << 1 | bit);
        if (++bit_index == 8) decode_command();
        break;
    case kSending:
        if (byte_index >= byte_count) break;
        // The level stays on the pin until the next rising SCK edge, which gives the game time to
        // sample it.
        sio_out = (data[byte_index] >> bit_pos()) & 1;
        advance_byte(false);
        break;
    case kReceiving:
        if (byte_index >= byte_count) break;
        if (bit) {
            data[byte_index] |= uint8_t(1u << bit_pos());
        } else {
            data[byte_index] &= uint8_t(~(1u << bit_pos()));
        }
        advance_byte(true);
        break;
    default:
        break;
    }
}

void GbaRtc::decode_command() {
    uint8_t c = shift;
    const char* order = "msb";
    // 0x65 is 0110 010 1: register 2, read. The same command sent in the other bit order arrives
    // as 0xA6, fails this test and is reversed to 0x65.
    if ((c >> 4) == 6) {
        lsb_first = true;
    } else {
        c = reverse_bits(c);
        lsb_first = false;
        order = "lsb";
    }
    const bool read = (c & 1) != 0;
    reg = (c >> 1) & 7;
    std::memset(data, 0, sizeof data);
    bit_index = 0;
    byte_index = 0;
    switch (reg) {
    case kRegDateTime:
        byte_count = 7;
        // The whole time is captured here, once, so a second that ticks over during the transfer
        // cannot mix old and new fields.
        if (read) load_datetime();
        break;
    case kRegTime:
        byte_count = 3;
        if (read) load_time();
        break;
    case kRegControl:
        byte_count = 1;
        if (read) data[0] = control;
        break;
    case kRegReset:
        byte_count = 0;
        // Reset carries no data, so it acts as soon as the command is decoded, whatever the
        // direction bit says.
        reset_clock();
        break;
    default:
        byte_count = 0;
        break;
    }
    phase = read ? kSending : kReceiving;
    if (trace) {
        std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", unsigned(reg), read ? "read" : "write",
                     size_t(byte_count), order);
    }
}

uint8_t GbaRtc::hour_byte(uint8_t hour) const {
    if (control & kControl24Hour) return to_bcd(hour);
    const unsigned h = hour % 12;
    // Twelve-hour mode has no hour 0: midnight is 0x12, noon 0x92 and 13:00 0x81, with bit 7
    // marking the afternoon.
    const uint8_t b = h == 0 ? 0x12 : to_bcd(h);
    return hour >= 12 ? uint8_t(b | 0x80) : b;
}

uint8_t GbaRtc::decode_hour(uint8_t b) const {
    // The mask keeps bits 6 and 7 out of the tens digit: 0x92 gives 12, then 12 % 12 + 12 = 12,
    // noon again.
    const unsigned h = ((b >> 4) & 3) * 10u + (b & 0xFu);
    if (control & kControl24Hour) return uint8_t(std::min(h, 23u));
    return uint8_t(h % 12 + ((b & 0x80) ? 12 : 0));
}

void GbaRtc::load_datetime() {
    const Civil c = now();
    // The second modulo keeps negative years in 0 to 99, as to_bcd requires; year -1 gives 99.
    data[0] = to_bcd(unsigned(((c.year % 100) + 100) % 100));
    data[1] = to_bcd(c.month);
    data[2] = to_bcd(c.day);
    data[3] = c.weekday;
    data[4] = hour_byte(c.hour);
    data[5] = to_bcd(c.minute);
    data[6] = to_bcd(c.second);
}

void GbaRtc::load_time() {
    const Civil c = now();
    data[0] = hour_byte(c.hour);
    data[1] = to_bcd(c.minute);
    data[2] = to_bcd(c.second);
}

void GbaRtc::commit_write() {
    Civil c;
    switch (reg) {
    case kRegControl:
        control = data[0];
        return;
    case kRegTime:
        // A time write carries no date, so today's date is taken from the running clock.
        c = now();
        c.hour = decode_hour(data[0]);
        c.minute = uint8_t(std::min(from_bcd(data[1]), 59u));
        c.second = uint8_t(std::min(from_bcd(data[2]), 59u));
        break;
    case kRegDateTime:
        // Only two digits travel, so a written year counts from 2000: 0x24 means 2024.
        c.year = int32_t(2000 + from_bcd(data[0]));
        c.month = uint8_t(std::clamp(from_bcd(data[1]), 1u, 12u));
        c.day = uint8_t(std::clamp(from_bcd(data[2]), 1u, 31u));
        // Has no lasting effect: linear_seconds leaves it out, and later reads derive the weekday
        // from the date.
        c.weekday = data[3] & 7;
        c.hour = decode_hour(data[4]);
        c.minute = uint8_t(std::min(from_bcd(data[5]), 59u));
        c.second = uint8_t(std::min(from_bcd(data[6]), 59u));
        break;
    default:
        return;
    }
    set_offset_from(c);
}

// [SECTION] Clock tail of BUS0

void GbaRtc::serialize(corvex::debug::SnapshotWriter& w) const {
    w.u8(active);
    w.u8(last_sck);
    w.u8(last_cs);
    w.u8(sio_out);
    w.u8(uint8_t(phase));
    w.u8(shift);
    w.u8(bit_index);
    w.u64(byte_index);
    w.u64(byte_count);
    w.bytes(data, sizeof data);
    w.u8(reg);
    w.u8(lsb_first);
    w.u8(control);
    // Saves source and offset as one sum, which is why deserialize clears the offset; keeping it
    // would count it twice.
    w.u64(uint64_t(current_seconds()));
    w.u8(time_started);
}

// Fields must be read in exactly the order and widths that serialize writes.
void GbaRtc::deserialize(corvex::debug::SnapshotReader& r) {
    active = r.u8() != 0;
    last_sck = r.u8() != 0;
    last_cs = r.u8() != 0;
    sio_out = r.u8() != 0;
    phase = r.u8();
    shift = r.u8();
    bit_index = r.u8();
    byte_index = r.u64();
    byte_count = r.u64();
    r.bytes(data, sizeof data);
    reg = r.u8();
    lsb_first = r.u8() != 0;
    control = r.u8();
    base_seconds = int64_t(r.u64());
    time_started = r.u8() != 0;
    offset_seconds = 0;
    // Restarts the elapsed-time mark, since a value from before the load would add unrelated
    // running time to the restored base.
    start_steady_seconds = steady_seconds();

    // A damaged tail must not steer the protocol outside its 7 data bytes or its four phases.
    bit_index &= 7;
    if (phase > kReceiving) phase = kIdle;
    reg &= 7;
    // An index of 7 is legal and means finished: byte_count is at most 7, so the checks in
    // clock_bit stop before data[7] is touched.
    byte_index = std::min<uint64_t>(byte_index, 7);
    byte_count = std::min<uint64_t>(byte_count, 7);
    // Nor a time so far off that the calendar arithmetic overflows.
    base_seconds = std::clamp<int64_t>(base_seconds, -kMaxLoadedSeconds, kMaxLoadedSeconds);
}

}  // namespace gba
