/*
 * Writes the driver's current state as JSON for someone tracking down broken sound. mp2k_dump_live
 * follows the state pointer in IWRAM to the driver's record, prints its head, then walks the
 * channel records behind it and judges each PCM wave pointer. Guest memory is read through the bus
 * alone, and text leaves through append, piece by piece, so the pieces form valid JSON only in the
 * order written here.
 */
#include "gba/audio/mp2k_dump.h"

#include "gba/bus.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace gba {
namespace {

constexpr uint32_t kStatePointerAddress = 0x03007FF0;
// One above the 0x68736D53 that detection looks for in the image; this value alone makes the dump
// report "live" as true.
constexpr uint32_t kLiveIdent = 0x68736D54;
constexpr uint32_t kChannelBase = 80;
constexpr uint32_t kChannelStride = 64;
constexpr int kChannels = 12;
constexpr uint32_t kMaxWaveSize = 16777216;

bool in_ram(uint32_t address) {
    const uint32_t top = address >> 24;
    return top == 2 || top == 3;
}

bool in_rom(uint32_t address) {
    const uint32_t top = address >> 24;
    return top >= 8 && top <= 13;
}

// Formats one piece into a 256-byte buffer, cutting it at 255 characters, and appends it.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

const char* boolean(bool value) {
    return value ? "true" : "false";
}

}  // namespace

void mp2k_dump_live(GbaBus& bus, std::string& out) {
    const uint32_t p = bus.read32(kStatePointerAddress);
    if (!in_ram(p)) {
        append(
            out,
            "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}",
            p, p);
        return;
    }

    const uint32_t ident = bus.read32(p);
    uint32_t max_chans = bus.read8(p + 6);
    // The clamp to 1-12 affects the reported number alone; the loop below still lists every
    // channel.
    if (max_chans == 0) max_chans = 1;
    if (max_chans > 12) max_chans = 12;
    append(out,
           "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,"
           "\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
           p, ident, boolean(ident == kLiveIdent), bus.read8(p + 7) & 0x0Fu, bus.read8(p + 5) & 0x7Fu,
           max_chans, bus.read32(p + 20), bus.read32(p + 16));

    bool any_corrupt = false;
    for (int i = 0; i < kChannels; ++i) {
        const uint32_t c = p + kChannelBase + kChannelStride * uint32_t(i);
        const uint32_t status = bus.read8(c);
        const uint32_t type = bus.read8(c + 1);
        const uint32_t count = bus.read32(c + 24);
        const uint32_t wav = bus.read32(c + 36);
        const bool active = (status & 0xC7) != 0;

        const bool region_ok = in_ram(wav) || in_rom(wav);
        uint32_t size = 0, loop_start = 0;
        bool loop = false, header_ok = false;
        // A wave pointer outside RAM and ROM is not followed, so size and loop start are then
        // reported as 0.
        if (region_ok) {
            size = bus.read32(wav + 12);
            loop_start = bus.read32(wav + 8);
            loop = (bus.read16(wav + 2) & 0xC000) != 0;
            header_ok = size >= 1 && size <= kMaxWaveSize && size >= loop_start;
        }
        // With wav 0x0DFFFFF0 and count 0x20 the end is 0x0E000010, whose top byte 14 lies past
        // ROM.
        const uint32_t end = wav + count;
        // Idle and non-PCM channels are exempt, so a stale wave pointer left in one raises no
        // alarm.
        const bool corrupt =
            active && (type & 7) == 0 && (!region_ok || !header_ok || !(in_ram(end) || in_rom(end)));
        any_corrupt = any_corrupt || corrupt;

        // With every value at its widest this piece takes at most 251 characters, so one more
        // field could be cut by append and break the JSON.
        append(out,
               "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,"
               "\"count\":%u,\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,"
               "\"wav_loop\":%u,\"loop\":%s,\"corrupt\":%s}",
               i == 0 ? "" : ",", i, boolean(active), status, type, unsigned(bus.read8(c + 2)),
               unsigned(bus.read8(c + 3)), unsigned(bus.read8(c + 9)), count, bus.read32(c + 32), wav,
               boolean(region_ok), boolean(header_ok), size, loop_start, boolean(loop), boolean(corrupt));
    }
    append(out, "],\"any_corrupt\":%s}", boolean(any_corrupt));
}

}  // namespace gba
