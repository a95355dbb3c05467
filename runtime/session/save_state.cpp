/*
 * Writes the whole machine into one tagged container and loads it back, in memory or through a
 * file. A container is a header (magic, version, ROM SHA-1, section count) followed by sections of
 * tag, length and payload. Loading first builds a catalog of pointers into the caller's bytes and
 * runs the structural checks, and only then touches the machine. It applies the hardware sections
 * first, with a copy to fall back on, then the registers in the global g_cpu, the call-return
 * stack, the counters and the mod state.
 */
#include "runtime/session/save_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "gba/snapshot.h"
#include "platform/file_replace.h"
#include "platform/read_file.h"
#include "runtime/call_return.h"
#include "runtime/translated_code_api.h"

namespace corvex::debug {

namespace {

static_assert(sizeof(ArmCpuState) == kCpuRegisterBytes, "CPU0 copies the register file as one block");

// Puts the first letter in the lowest byte, matching read_u32, so the tag reads as text in the
// file: "GBAS" becomes 0x53414247. The array length of 5 is four letters plus the terminator.
constexpr uint32_t tag_value(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kMagic = tag_value("GBAS");
constexpr size_t kShaFieldBytes = 40;

// The order matters. These values index kTags and kTagNames, the required sections are the range
// kCpu to kPpu, and the hardware sections are the range kBus to kPpu.
enum Section : size_t { kCpu, kBus, kIo, kAudio, kSave, kPpu, kMeta, kMods, kSectionCount };
constexpr std::array<uint32_t, kSectionCount> kTags = {tag_value("CPU0"), tag_value("BUS0"), tag_value("IO_0"),
                                                       tag_value("AUD0"), tag_value("SAV0"), tag_value("PPU0"),
                                                       tag_value("META"), tag_value("MODS")};
constexpr std::array<const char*, kSectionCount> kTagNames = {"CPU0", "BUS0", "IO_0", "AUD0",
                                                              "SAV0", "PPU0", "META", "MODS"};

bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The writer appends straight into `w`: the length is patched once the payload is known.
template <typename Fill>
void put_section(SnapshotWriter& w, Section section, Fill fill) {
    w.u32(kTags[section]);
    const size_t length_at = w.buffer.size();
    w.u32(0);
    fill();
    // The 4 subtracted is the length field itself. With length_at 4 and a 10-byte payload the
    // buffer ends at 18, and 18 - 4 - 4 = 10.
    const uint32_t length = static_cast<uint32_t>(w.buffer.size() - length_at - 4);
    for (int i = 0; i < 4; ++i) w.buffer[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
}

// The sections must be written in the order of the Section values, because hardware_catalog_of
// finds them again by position and does not look at the tags.
void put_hardware_sections(SnapshotWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    put_section(w, kBus, [&] { bus.serialize(w); });
    put_section(w, kIo, [&] { bus.io.serialize(w); });
    put_section(w, kAudio, [&] { bus.audio.serialize(w); });
    put_section(w, kSave, [&] { bus.save.serialize(w); });
    put_section(w, kPpu, [&] { ppu.serialize(w); });
}

// Borrows its bytes, so the buffer behind it must outlive it. The flag tells a section of length
// zero from one that is absent.
struct Payload {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool present = false;
};

// Where each known section lies, after the structural checks.
struct Catalog {
    uint32_t version = 0;
    std::array<Payload, kSectionCount> sections{};
    // Counts unknown sections too, which lets the version 1 check notice extra ones.
    uint32_t count = 0;
};

SnapshotReader reader_of(const Payload& p) {
    return SnapshotReader(p.data, p.size);
}

// Checks 3 to 10: magic, version, SHA-1, count, the walk over the sections, required sections.
bool read_catalog(const uint8_t* data, size_t size, const char* rom_sha1, Catalog* catalog, std::string* error) {
    if (size < 4 || read_u32(data) != kMagic) return fail(error, "snapshot: bad magic (not a GBAS file)");
    uint32_t version = 0;
    // Bytes past the end count as zero, so a file cut inside this field is judged on its version
    // first and reported as truncated only further down.
    for (size_t i = 0; i < 4 && 4 + i < size; ++i) version |= uint32_t(data[4 + i]) << (8 * i);
    if (version != 1 && version != 2) {
        return fail(error, "snapshot: version mismatch (file v" + std::to_string(version) + ", runtime v" +
                               std::to_string(kStateVersion) + ")");
    }
    // A caller that gives no digest accepts a state from any ROM.
    if (rom_sha1 != nullptr && rom_sha1[0] != '\0') {
        std::array<uint8_t, kShaFieldBytes> expected{};
        // A digest shorter than the field is padded with zeros, as the writer does. The comparison
        // is byte by byte, so letter case has to match as well.
        for (size_t i = 0; i < kShaFieldBytes && rom_sha1[i] != '\0'; ++i) expected[i] = uint8_t(rom_sha1[i]);
        for (size_t i = 0; i < kShaFieldBytes; ++i) {
            const uint8_t stored = 8 + i < size ? data[8 + i] : 0;
            if (stored != expected[i]) {
                return fail(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
            }
        }
    }
    if (size < kStateHeaderBytes) return fail(error, "snapshot: truncated header");
    const uint32_t count = read_u32(data + 48);
    // Each section takes at least 8 bytes of tag and length, so 80 bytes after the header can hold
    // at most 10. Checking this first keeps a damaged count from making the reserve below ask for
    // a huge block.
    if (count > (size - kStateHeaderBytes) / 8) return fail(error, "snapshot: impossible section count");

    catalog->version = version;
    catalog->count = count;
    std::vector<uint32_t> seen;
    seen.reserve(count);
    size_t at = kStateHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 8) return fail(error, "snapshot: truncated section header");
        const uint32_t tag = read_u32(data + at);
        const uint32_t length = read_u32(data + at + 4);
        at += 8;
        // Compared with the bytes left rather than by adding to the position, so a huge length
        // cannot wrap around and pass.
        if (length > size - at) return fail(error, "snapshot: section overruns file");
        // Unknown tags are remembered too, so repeating one is refused just like repeating a known
        // one.
        for (uint32_t earlier : seen) {
            if (earlier == tag) return fail(error, "snapshot: duplicate section");
        }
        seen.push_back(tag);
        // A tag that matches nothing is skipped without an error; its payload is still stepped
        // over and counted.
        for (size_t s = 0; s < kSectionCount; ++s) {
            if (kTags[s] == tag) catalog->sections[s] = Payload{data + at, length, true};
        }
        at += length;
    }
    if (at != size) return fail(error, "snapshot: trailing container data");
    // META and MODS lie outside this range. Whether they are needed depends on the version and the
    // active mods, which load_state_bytes decides.
    for (size_t s = kCpu; s <= kPpu; ++s) {
        if (!catalog->sections[s].present) return fail(error, "snapshot: missing required section");
    }
    return true;
}

// Applies the five hardware sections; on a damaged one names it. Nothing else is touched.
bool apply_hardware(const Catalog& catalog, gba::GbaBus& bus, gba::GbaPpu& ppu, std::string* error) {
    ++g_idle_disturb_epoch;  // the devices change under the scheduler, whole or in part
    // The first damaged section ends the loading with the earlier ones already applied, so the
    // caller has to put the hardware back.
    const auto damaged = [&](Section s, const std::string& reason) {
        std::string text = std::string("snapshot: damaged ") + kTagNames[s] + " section";
        if (!reason.empty()) text += ": " + reason;
        return fail(error, text);
    };
    SnapshotReader r = reader_of(catalog.sections[kBus]);
    bus.deserialize(r);
    if (!r.ok) return damaged(kBus, "");
    r = reader_of(catalog.sections[kIo]);
    bus.io.deserialize(r);
    if (!r.ok) return damaged(kIo, "");
    r = reader_of(catalog.sections[kAudio]);
    bus.audio.deserialize(r);
    if (!r.ok) return damaged(kAudio, "");
    // The timers were loaded first; which of their overflows the sound unit takes on itself depends
    // on the FIFOs just loaded.
    bus.io.refresh_timer_schedule();
    r = reader_of(catalog.sections[kSave]);
    std::string reason;
    // Only the save chip supplies a reason of its own, which is appended to the message after a
    // colon.
    if (!bus.save.deserialize(r, &reason) || !r.ok) return damaged(kSave, reason);
    r = reader_of(catalog.sections[kPpu]);
    ppu.deserialize(r);
    if (!r.ok) return damaged(kPpu, "");
    return true;
}

// The sections of a buffer that put_hardware_sections wrote, to put the hardware back from it.
Catalog hardware_catalog_of(const std::vector<uint8_t>& buffer) {
    // Walks by position alone: if the BUS0 payload is 100 bytes, it starts at 8 and the IO_0
    // header at 108. The payloads point into the buffer, and the sections that are not hardware
    // stay absent.
    Catalog catalog;
    size_t at = 0;
    for (size_t s = kBus; s <= kPpu; ++s) {
        const uint32_t length = read_u32(buffer.data() + at + 4);
        catalog.sections[s] = Payload{buffer.data() + at + 8, length, true};
        at += 8 + length;
    }
    return catalog;
}

void apply_cpu(const Payload& cpu) {
    SnapshotReader r = reader_of(cpu);
    std::array<uint32_t, kCpuRegisterBytes / 4> words{};
    for (uint32_t& word : words) word = r.u32();
    std::memcpy(&g_cpu, words.data(), sizeof(g_cpu));
    const uint32_t depth = r.u32();
    // The recorded depth may exceed what the stack holds. The first entries up to the capacity are
    // kept and the rest are dropped, which also bounds the writes into the array below.
    const uint32_t kept = std::min<uint32_t>(depth, kCallReturnCapacity);
    std::array<uint32_t, kCallReturnCapacity> entries{};
    for (uint32_t i = 0; i < kept; ++i) entries[i] = r.u32();
    runtime_call_stack_restore(entries.data(), kept);
}

void apply_meta(const Payload& meta, const SnapshotContext& context) {
    SnapshotReader r = reader_of(meta);
    // All three counters are read in the order they were saved, whether or not the caller wants
    // them; skipping one would shift those after it.
    const uint64_t steps = r.u64();
    const uint64_t halt = r.u64();
    const uint64_t frames = r.u64();
    if (context.step_count != nullptr) *context.step_count = steps;
    if (context.halt_cycles != nullptr) *context.halt_cycles = halt;
    if (context.sync_frames != nullptr) *context.sync_frames = frames;
}

}  // namespace

bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& context, std::string* error) {
    if (out == nullptr) return fail(error, "snapshot: output buffer not provided");
    if (context.bus == nullptr || context.ppu == nullptr) return fail(error, "snapshot: bus/ppu not wired");
    const bool with_mods = context.mods != nullptr && context.mods->active();
    // Mod state goes into a buffer of its own because it is the one step that can fail once the
    // pointers are checked. A failure here leaves the caller's vector as it was.
    SnapshotWriter mods;
    if (with_mods && !context.mods->serialize(mods, error)) return false;

    // Nothing can fail from here on: write into the caller's vector and keep its capacity, so rewind
    // captures do not allocate each time.
    SnapshotWriter w;
    w.buffer.swap(*out);
    w.buffer.clear();
    w.u32(kMagic);
    w.u32(kStateVersion);
    // The field has a fixed width: a missing digest is stored as zeros and a short one is padded
    // with them.
    std::array<uint8_t, kShaFieldBytes> sha{};
    for (size_t i = 0; context.rom_sha1 != nullptr && i < kShaFieldBytes && context.rom_sha1[i] != '\0'; ++i) {
        sha[i] = uint8_t(context.rom_sha1[i]);
    }
    w.bytes(sha.data(), sha.size());
    // CPU0, the five hardware sections and META make seven, and MODS is the eighth. The number
    // must equal the sections written below, or read_catalog refuses the container.
    w.u32(with_mods ? 8 : 7);
    put_section(w, kCpu, [&] {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(&g_cpu);
        for (size_t i = 0; i < kCpuRegisterBytes / 4; ++i) w.u32(words[i]);
        const uint32_t depth = runtime_call_stack_depth();
        const uint32_t* entries = runtime_call_stack_data();
        w.u32(depth);
        for (uint32_t i = 0; i < depth; ++i) w.u32(entries[i]);
    });
    put_hardware_sections(w, *context.bus, *context.ppu);
    put_section(w, kMeta, [&] {
        w.u64(context.step_count != nullptr ? *context.step_count : 0);
        w.u64(context.halt_cycles != nullptr ? *context.halt_cycles : 0);
        w.u64(context.sync_frames != nullptr ? *context.sync_frames : 0);
    });
    if (with_mods) put_section(w, kMods, [&] { w.bytes(mods.buffer.data(), mods.buffer.size()); });
    // Hands the filled buffer back; since the first swap the caller's vector has held only the
    // writer's initial one.
    out->swap(w.buffer);
    return true;
}

bool load_state_bytes(const uint8_t* data, size_t size, const SnapshotContext& context, std::string* error) {
    if (context.bus == nullptr || context.ppu == nullptr) return fail(error, "snapshot: bus/ppu not wired");
    if (data == nullptr || size == 0) return fail(error, "snapshot: empty/unreadable memory state");
    Catalog catalog;
    if (!read_catalog(data, size, context.rom_sha1, &catalog, error)) return false;
    const bool mods_active = context.mods != nullptr && context.mods->active();
    // With duplicates refused and seven sections including META, there is no room left for MODS or
    // an unknown section in version 1.
    if (catalog.version == 1) {
        // Exactly the seven sections: the six required ones (checked above) and META.
        if (catalog.count != 7 || !catalog.sections[kMeta].present) return fail(error, "snapshot: unsupported legacy v1 section catalog");
        if (mods_active) return fail(error, "snapshot: legacy v1 has no MODS migration for active mod catalog");
    } else if (mods_active && !catalog.sections[kMods].present) {
        return fail(error, "snapshot: missing MODS section for active mod catalog");
    }
    // A register file or call-return stack cut short would load as zeros; this program never writes one.
    const Payload& cpu = catalog.sections[kCpu];
    // The first comparison must come first, since the second reads the depth stored after the
    // registers. The sum is done in 64 bits because a depth of 0x40000000 times 4 would wrap to 0
    // in 32 bits. A longer section is accepted.
    if (cpu.size < kCpuSectionMinBytes ||
        cpu.size < kCpuSectionMinBytes + 4 * uint64_t{read_u32(cpu.data + kCpuRegisterBytes)}) {
        return fail(error, "snapshot: truncated CPU0 section");
    }
    if (catalog.sections[kMods].present) {
        static ModStateRegistry empty_registry;
        // A MODS section is checked even when no mods are active, against an empty registry if the
        // caller has none, but it is then not restored.
        const ModStateRegistry& registry = context.mods != nullptr ? *context.mods : empty_registry;
        SnapshotReader r = reader_of(catalog.sections[kMods]);
        std::string reason;
        if (!registry.preflight(r, &reason)) {
            return fail(error, reason.empty() ? std::string("snapshot: MODS preflight failed") : reason);
        }
    }

    // Every check passed. The hardware goes first so that a damaged section can be undone from a
    // copy of the machine taken just before; the registers and counters change only after it.
    gba::GbaBus& bus = *context.bus;
    gba::GbaPpu& ppu = *context.ppu;
    SnapshotWriter before;
    put_hardware_sections(before, bus, ppu);
    if (!apply_hardware(catalog, bus, ppu, error)) {
        const Catalog previous = hardware_catalog_of(before.buffer);
        // Null is passed so that the error keeps naming the section that was damaged in the loaded
        // state.
        apply_hardware(previous, bus, ppu, nullptr);
        return false;
    }
    apply_cpu(cpu);
    // A version 2 state may lack META; the caller's counters then keep their present values.
    if (catalog.sections[kMeta].present) apply_meta(catalog.sections[kMeta], context);
    if (catalog.sections[kMods].present && mods_active) {
        SnapshotReader r = reader_of(catalog.sections[kMods]);
        std::string reason;
        context.mods->restore(r, &reason);  // aborts on a refusal: preflight accepted these bytes
    }
    return true;
}

bool save_state(const char* path, const SnapshotContext& context, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!save_state_bytes(&bytes, context, error)) return false;
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    // The state is written beside the target and moved over it only when complete, so a failed
    // write leaves an earlier state file in place.
    temporary += ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, std::string("snapshot: cannot open for write: ") + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late write error, such as a full disk, shows in
    // the stream test below. The file must also be closed before it is moved.
    out.close();
    std::error_code ignored;
    if (!out || !platform::replace_file(temporary, target)) {
        // The result of the removal is ignored so that the write failure is what gets reported.
        std::filesystem::remove(temporary, ignored);
        return fail(error, std::string("snapshot: write failed: ") + path);
    }
    return true;
}

bool load_state(const char* path, const SnapshotContext& context, std::string* error) {
    ReadFileInfo info;
    const std::vector<uint8_t> bytes = read_file(path, nullptr, kMaxStateFileBytes, &info);
    // The size limit is enforced while reading, so an oversized file gets its own message and
    // never reaches the parser.
    switch (info.failure) {
        case ReadFileFailure::None:
            break;
        case ReadFileFailure::TooLarge:
            return fail(error, std::string("snapshot: file too large: ") + path);
        case ReadFileFailure::ShortRead:
            return fail(error, std::string("snapshot: read failed: ") + path);
        case ReadFileFailure::OpenFailed:
        case ReadFileFailure::NotRegular:
            return fail(error, std::string("snapshot: cannot open for read: ") + path);
    }
    // An existing file of zero bytes reads without a failure, so it is caught here, where the
    // message can still name the path.
    if (bytes.empty()) return fail(error, std::string("snapshot: empty/unreadable: ") + path);
    return load_state_bytes(bytes.data(), bytes.size(), context, error);
}

}  // namespace corvex::debug
