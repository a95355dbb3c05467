// The save-state reader against a whole machine (bus with its I/O block, sound unit and save chip,
// and picture unit): the container's header and section catalog, the CPU, META and MODS sections,
// and the hardware sections, which are undone again when one of them is damaged.
//
// Input: a flag byte, then the container. The flag's low two bits choose the mod providers that are
// registered (none, or one of three fake sets, each with its own registry); bit 2 makes the load
// check the image digest kCheckedSha1. A refused load must leave the machine exactly as it was
// (its own container byte-identical before and after) and give a reason that names where it came
// from; an accepted one may change anything.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/mod_state.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/session/save_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

using corvex::debug::ModStateProvider;
using corvex::debug::ModStateRegistry;
using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;

constexpr char kCheckedSha1[] = "0123456789abcdef0123456789abcdef01234567";

struct Machine {
    std::vector<uint8_t> image = std::vector<uint8_t>(0x10000, 0);
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    uint64_t steps = 0, halt_cycles = 0, frames = 0;
    Machine() {
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        bus->set_rom(image.data(), image.size());
        bus->save.configure_sram(0x8000);
        // The clock's section holds its time now; pinned, two containers of one machine compare equal.
        bus->rtc.epoch_fixed = true;
        bus->rtc.epoch_seconds = 1000000000;
    }
};

// "fuzz.notes": up to 16 bytes after a count byte; a longer count is refused with its own reason.
struct Notes {
    std::vector<uint8_t> bytes{'s', 'e', 'e', 'd'};
};

bool read_notes(SnapshotReader& in, std::vector<uint8_t>* notes, std::string* error) {
    const uint8_t count = in.u8();
    if (count > 16) {
        if (error != nullptr) *error = "mod state: fuzz.notes holds at most 16 bytes";
        return false;
    }
    notes->resize(count);
    in.bytes(notes->data(), count);
    return in.ok;
}

bool notes_serialize(void* user, SnapshotWriter& out, std::string*) {
    const auto& notes = static_cast<Notes*>(user)->bytes;
    out.u8(static_cast<uint8_t>(notes.size()));
    out.bytes(notes.data(), notes.size());
    return true;
}
bool notes_preflight(void*, SnapshotReader& in, std::string* error) {
    std::vector<uint8_t> ignored;
    return read_notes(in, &ignored, error);
}
void notes_restore(void* user, SnapshotReader& in) {
    read_notes(in, &static_cast<Notes*>(user)->bytes, nullptr);
}

// "fuzz.clock": exactly one u64, checked only by the registry's exact-end rule.
bool clock_serialize(void* user, SnapshotWriter& out, std::string*) {
    out.u64(*static_cast<uint64_t*>(user));
    return true;
}
bool clock_preflight(void*, SnapshotReader& in, std::string*) {
    in.u64();
    return true;
}
void clock_restore(void* user, SnapshotReader& in) {
    *static_cast<uint64_t*>(user) = in.u64();
}

// "fuzz.sealed": writes nothing and accepts nothing, without a reason of its own.
bool sealed_serialize(void*, SnapshotWriter&, std::string*) {
    return true;
}
bool sealed_preflight(void*, SnapshotReader&, std::string*) {
    return false;
}
void sealed_restore(void*, SnapshotReader&) {}

void add(ModStateRegistry& registry, const ModStateProvider& provider) {
    std::string error;
    require(registry.register_provider(provider, &error), "a fake provider registers");
}

// The registry that the flag's low two bits select (null: none).
ModStateRegistry* registry_for(uint8_t flag) {
    static Notes notes;
    static uint64_t clock = 0x0123456789ABCDEFull;
    static ModStateRegistry one, two, sealed;
    static const bool built = [] {
        const ModStateProvider notes_provider{"fuzz.notes", 1, &notes, notes_serialize, notes_preflight,
                                              notes_restore};
        add(one, notes_provider);
        add(two, notes_provider);
        add(two, {"fuzz.clock", 3, &clock, clock_serialize, clock_preflight, clock_restore});
        add(sealed, {"fuzz.sealed", 7, nullptr, sealed_serialize, sealed_preflight, sealed_restore});
        return true;
    }();
    (void)built;
    switch (flag & 3) {
        case 1:
            return &one;
        case 2:
            return &two;
        case 3:
            return &sealed;
        default:
            return nullptr;
    }
}

std::vector<uint8_t> container_of(const corvex::debug::SnapshotContext& context) {
    std::vector<uint8_t> bytes;
    std::string error;
    require(corvex::debug::save_state_bytes(&bytes, context, &error), "the machine saves");
    return bytes;
}

}  // namespace

int fuzz_state_reader(const uint8_t* data, size_t size) {
    // One machine for the whole run. Its container under each flag (provider set and digest, both
    // written into it) is kept until a load succeeds, so a refusal costs one save for the comparison.
    static Machine machine;
    static std::array<std::vector<uint8_t>, 8> before;
    if (size == 0) return 0;
    const uint8_t flag = data[0];

    corvex::debug::SnapshotContext context;
    context.bus = machine.bus.get();
    context.ppu = machine.ppu.get();
    context.rom_sha1 = (flag & 4) != 0 ? kCheckedSha1 : nullptr;
    context.step_count = &machine.steps;
    context.halt_cycles = &machine.halt_cycles;
    context.sync_frames = &machine.frames;
    context.mods = registry_for(flag);

    std::vector<uint8_t>& expected = before[flag & 7];
    if (expected.empty()) expected = container_of(context);

    std::string error;
    if (corvex::debug::load_state_bytes(data + 1, size - 1, context, &error)) {
        for (std::vector<uint8_t>& kept : before) kept.clear();
        return 0;
    }
    require(error.rfind("snapshot: ", 0) == 0 || error.rfind("mod state: ", 0) == 0,
            "a refusal says where it comes from");
    require(container_of(context) == expected, "a refused load leaves the machine as it was");
    return 0;
}

}  // namespace kwy::fuzz
