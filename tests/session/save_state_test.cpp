// The "GBAS" container on a console with the stand-in game mapped: its exact layout, an exact round
// trip of registers, call-return stack and counters, every refusal with its message and the machine
// untouched, the mod section, and file writes that survive a crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "debug/mod_state.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/call_return.h"
#include "runtime/session/save_state.h"
#include "runtime/translated_code_api.h"

namespace {

namespace fs = std::filesystem;
using corvex::debug::SnapshotContext;

// Forty characters, the width of the header field. It need not be the real hash of the ROM:
// loading compares the stored text with the one in the context.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// A file that cannot be opened gives an empty vector, so comparisons with expected bytes fail
// rather than crash.
std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: B8 00 00 00 reads as 184. The bytes are widened to uint32_t before the shift so
// the top one cannot overflow a signed int.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The inverse of u32_at, writing over four bytes that must already exist: 1100 becomes 4C 04 00
// 00.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One tagged block of a container. The length field is not kept, since container derives it from
// the payload.
struct Section {
    std::string tag;
    std::vector<uint8_t> payload;
};

// Splits a well-formed container so a test can change single sections and rebuild it. It walks by
// the stored lengths and ignores the section count in the header.
std::vector<Section> sections_of(const std::vector<uint8_t>& bytes) {
    std::vector<Section> out;
    // The header takes 52 bytes: 4 of magic, 4 of version, 40 of SHA-1 and 4 of section count.
    // Every section then starts with 8 bytes, tag and length.
    for (size_t at = 52; at + 8 <= bytes.size();) {
        const uint32_t length = u32_at(bytes, at + 4);
        out.push_back({std::string(bytes.begin() + at, bytes.begin() + at + 4),
                       std::vector<uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + length)});
        at += 8 + length;
    }
    return out;
}

// A container with the header of `model` (magic, SHA-1), the given version and these sections.
std::vector<uint8_t> container(const std::vector<uint8_t>& model, uint32_t version, const std::vector<Section>& sections) {
    std::vector<uint8_t> out(model.begin(), model.begin() + 52);
    put_u32(out, 4, version);
    // The count matches the list given here. Tests that need a wrong count overwrite offset 48
    // afterwards.
    put_u32(out, 48, static_cast<uint32_t>(sections.size()));
    for (const Section& s : sections) {
        out.insert(out.end(), s.tag.begin(), s.tag.end());
        // Makes room for the length field, which the next line fills in at the new end.
        out.resize(out.size() + 4);
        put_u32(out, out.size() - 4, static_cast<uint32_t>(s.payload.size()));
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

// Takes the list by value, so the caller's sections stay complete for the next variant.
std::vector<Section> without(std::vector<Section> sections, const std::string& tag) {
    std::erase_if(sections, [&](const Section& s) { return s.tag == tag; });
    return sections;
}

// The reference points into the vector and goes stale when sections are added or removed. A tag
// that is not there throws, so a misspelled one fails the test instead of changing nothing.
Section& find(std::vector<Section>& sections, const std::string& tag) {
    for (Section& s : sections) {
        if (s.tag == tag) return s;
    }
    throw std::logic_error("no section " + tag);
}

// Builds a console with recognisable contents and saves it once; the tests then compare loads,
// refusals and rebuilt containers with that one saved state.
class save_state_container : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream in(KWY_TESTROM_STANDIN, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(rom.empty());
        bus = std::make_unique<gba::GbaBus>();
        ppu = std::make_unique<gba::GbaPpu>();
        // The I/O block needs its way back to the bus and the picture unit before the machine is
        // used.
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        bus->set_rom(rom.data(), rom.size());
        bus->save.configure_sram(0x8000);
        // The clock's section holds its time now; pinned, two containers of one machine compare equal.
        bus->rtc.epoch_fixed = true;
        bus->rtc.epoch_seconds = 1000000000;
        // The two memories get different patterns, so contents that land in the wrong memory or at
        // a shifted offset show up. EWRAM byte 3 is 21, IWRAM byte 3 is 40.
        for (size_t i = 0; i < bus->ewram.size(); ++i) bus->ewram[i] = uint8_t(i * 7);
        for (size_t i = 0; i < bus->iwram.size(); ++i) bus->iwram[i] = uint8_t(i * 13 + 1);
        bus->save.sram[5] = 0x5A;
        ppu->frame_count = 1234;
        set_registers(1);
        const uint32_t entries[] = {0x08000101, 0x08000203, 0x03000305};
        // The call-return stack is global state outside the bus and the CPU registers, so the
        // saved state has to carry it separately.
        runtime_call_stack_restore(entries, 3);
        // Distinct values for steps and halt cycles, so a swap of the two would be noticed after a
        // load.
        steps = 111, halt_cycles = 222, sync_frames = 1234;
        context.bus = bus.get();
        context.ppu = ppu.get();
        context.rom_sha1 = kSha1.c_str();
        // The context holds pointers to the counters: a save reads through them and a load writes
        // back through them. A test can therefore change the members and use the same context
        // again.
        context.step_count = &steps;
        context.halt_cycles = &halt_cycles;
        context.sync_frames = &sync_frames;
        std::string error;
        ASSERT_TRUE(corvex::debug::save_state_bytes(&saved, context, &error)) << error;
        // Process number and test name keep tests that run at the same time out of each other's
        // folders.
        dir = fs::path(::testing::TempDir()) /
              ("save_state_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Registers and call-return stack are globals that outlive this fixture, so they are reset
        // for whatever test runs next.
        runtime_call_stack_restore(nullptr, 0);
        g_cpu = ArmCpuState{};
        fs::remove_all(dir);
    }

    // Gives each register word its own value, derived from seed and position: with seed 1, word 2
    // becomes 0x01010101 + 0x22 = 0x01010123.
    static void set_registers(uint32_t seed) {
        uint32_t* words = reinterpret_cast<uint32_t*>(&g_cpu);
        for (size_t i = 0; i < sizeof(g_cpu) / 4; ++i) words[i] = seed * 0x01010101u + uint32_t(i) * 0x11u;
        // The pattern would leave nonsense in the status register. This value is System mode in
        // ARM state with the zero and carry flags set.
        g_cpu.cpsr = 0x6000001F;
    }

    // The whole machine, registers, call-return stack and counters as one byte string.
    std::vector<uint8_t> machine() {
        // Goes through the real save, so two equal results mean that nothing a state records has
        // changed. This is how the refusal test proves that a failed load touched nothing.
        std::vector<uint8_t> now;
        std::string error;
        EXPECT_TRUE(corvex::debug::save_state_bytes(&now, context, &error)) << error;
        return now;
    }

    std::vector<uint8_t> rom;
    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    uint64_t steps = 0, halt_cycles = 0, sync_frames = 0;
    SnapshotContext context;
    // The state taken at the end of SetUp, the starting point for the rebuilt and damaged
    // containers.
    std::vector<uint8_t> saved;
    fs::path dir;
};

TEST_F(save_state_container, layout_of_a_saved_file) {
    // An empty stack leaves CPU0 at its fixed size: 180 bytes of registers and a 4-byte depth, 184
    // or 0xB8. The three entries from SetUp would add 12.
    runtime_call_stack_restore(nullptr, 0);
    const fs::path path = dir / "slot.state1";
    std::string error;
    ASSERT_TRUE(corvex::debug::save_state(path.c_str(), context, &error)) << error;
    const std::vector<uint8_t> b = file_bytes(path);
    ASSERT_GT(b.size(), 52u);
    // The four magic letters, then version 2 as a little-endian word.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0x47, 0x42, 0x41, 0x53, 0x02, 0x00, 0x00, 0x00}));
    // The hash is stored as 40 characters with no terminator, so the section count follows
    // directly at offset 48.
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 48), kSha1);
    EXPECT_EQ(u32_at(b, 48), 7u);
    EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 56), "CPU0");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 56, b.begin() + 60), (std::vector<uint8_t>{0xB8, 0, 0, 0}));
    std::vector<std::string> tags;
    for (const Section& s : sections_of(b)) tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META"}));
    const std::vector<Section> sections = sections_of(b);
    // Room for three 64-bit counters: steps, halt cycles and sync frames.
    EXPECT_EQ(sections.back().payload.size(), 24u);
    // The temporary file used for writing must not stay behind after a successful save.
    EXPECT_FALSE(fs::exists(dir / "slot.state1.tmp"));
    EXPECT_LT(b.size(), corvex::debug::kHardwareSectionsMaxBytes);
}

TEST_F(save_state_container, round_trip_restores_registers_call_stack_and_counters) {
    const ArmCpuState registers = g_cpu;
    const std::vector<uint8_t> before = saved;
    // The same checks run on both ways in, from memory and from a file.
    for (const bool through_file : {false, true}) {
        // Everything is overwritten first, so values that happen to be left over cannot pass for
        // restored ones. The stack gets five entries against the saved three, so a load that
        // merely overwrote the lower entries would leave the wrong depth.
        set_registers(9);
        const uint32_t other[] = {1, 2, 3, 4, 5};
        runtime_call_stack_restore(other, 5);
        steps = halt_cycles = sync_frames = 0;
        bus->ewram.fill(0);
        std::string error;
        if (through_file) {
            const fs::path path = dir / "game.state2";
            write_bytes(path, before);
            ASSERT_TRUE(corvex::debug::load_state(path.c_str(), context, &error)) << error;
        } else {
            ASSERT_TRUE(corvex::debug::load_state_bytes(saved.data(), saved.size(), context, &error)) << error;
        }
        EXPECT_EQ(std::memcmp(&g_cpu, &registers, sizeof(g_cpu)), 0);
        ASSERT_EQ(runtime_call_stack_depth(), 3u);
        EXPECT_EQ(runtime_call_stack_data()[0], 0x08000101u);
        EXPECT_EQ(runtime_call_stack_data()[2], 0x03000305u);
        EXPECT_EQ(steps, 111u);
        EXPECT_EQ(halt_cycles, 222u);
        EXPECT_EQ(sync_frames, 1234u);
        // Saving again must give the original bytes, which also covers the memories and devices
        // not checked one by one above.
        EXPECT_EQ(machine(), before) << "through file: " << through_file;
    }
}

// Each row breaks one rule of the container. A load has to find the fault before it changes
// anything, since a half-loaded machine could not be put back.
TEST_F(save_state_container, refusals_leave_the_machine_unchanged) {
    const std::vector<Section> all = sections_of(saved);
    auto with_byte = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = saved;
        b[at] = value;
        return b;
    };
    std::vector<Section> short_cpu = all;
    // Ends just before the depth word at offset 180, so the registers are there but the stack
    // depth is not.
    find(short_cpu, "CPU0").payload.resize(180);
    std::vector<Section> cut_stack = all;
    // The depth says 3, which needs 184 + 12 = 196 bytes; one byte less must be refused, not read
    // past the end.
    find(cut_stack, "CPU0").payload.pop_back();
    std::vector<Section> short_bus = all;
    find(short_bus, "BUS0").payload.resize(1000);
    std::vector<Section> flash_chip = all;
    {
        // A real flash chip writes this payload, so it is well formed and is refused because the
        // console has SRAM configured.
        gba::GbaSave flash;
        flash.configure_flash(0x20000);
        corvex::debug::SnapshotWriter w;
        flash.serialize(w);
        find(flash_chip, "SAV0").payload = w.buffer;
    }
    std::vector<Section> duplicate = all;
    // Renaming META keeps the count at seven and gives PPU0 twice. META may be missing in version
    // 2, so the repeated tag is what gets reported.
    find(duplicate, "META").tag = "PPU0";
    std::vector<Section> extra = all;
    extra.push_back({"XTRA", {1, 2, 3}});
    std::vector<uint8_t> cut_header = container(saved, 2, all);
    // The count promises an eighth section, but just its tag follows and the length is cut off.
    cut_header.insert(cut_header.end(), {'X', 'T', 'R', 'A'});
    put_u32(cut_header, 48, 8);
    std::vector<uint8_t> appended = saved;
    appended.push_back(0);
    // A bare header with no sections. On its own it lacks required sections; with one more byte
    // the trailing data is reported instead.
    std::vector<uint8_t> count_zero(saved.begin(), saved.begin() + 52);
    put_u32(count_zero, 48, 0);
    std::vector<uint8_t> count_zero_trailing = count_zero;
    count_zero_trailing.push_back(0);

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Offset 20 is digit 12 of the hash, a 'c' that becomes 'f'. Offset 51 is the top byte of the
    // count, so 7 becomes 0x10000007, more sections than the file could hold.
    const Row rows[] = {
        {"one byte appended", appended, "snapshot: trailing container data"},
        {"last byte removed", std::vector<uint8_t>(saved.begin(), saved.end() - 1), "snapshot: section overruns file"},
        {"SHA-1 digit changed", with_byte(20, 'f'),
         "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
        {"only the magic", {'G', 'B', 'A', 'S'}, "snapshot: version mismatch (file v0, runtime v2)"},
        {"version 3", with_byte(4, 3), "snapshot: version mismatch (file v3, runtime v2)"},
        {"bad magic", with_byte(0, 'X'), "snapshot: bad magic (not a GBAS file)"},
        {"count 0, nothing after", count_zero, "snapshot: missing required section"},
        {"count 0, trailing bytes", count_zero_trailing, "snapshot: trailing container data"},
        {"impossible count", with_byte(51, 0x10), "snapshot: impossible section count"},
        {"cut section header", cut_header, "snapshot: truncated section header"},
        {"duplicate tag", container(saved, 2, duplicate), "snapshot: duplicate section"},
        {"missing PPU0", container(saved, 2, without(all, "PPU0")), "snapshot: missing required section"},
        {"v1 with six sections", container(saved, 1, without(all, "META")),
         "snapshot: unsupported legacy v1 section catalog"},
        {"v1 with eight sections", container(saved, 1, extra), "snapshot: unsupported legacy v1 section catalog"},
        {"CPU0 of 180 bytes", container(saved, 2, short_cpu), "snapshot: truncated CPU0 section"},
        {"CPU0 one entry byte short", container(saved, 2, cut_stack), "snapshot: truncated CPU0 section"},
        {"BUS0 cut short", container(saved, 2, short_bus), "snapshot: damaged BUS0 section"},
        {"SAV0 of another chip", container(saved, 2, flash_chip), "snapshot: damaged SAV0 section: save: "},
        {"empty input", {}, "snapshot: empty/unreadable memory state"},
    };
    // Something to see if the machine were touched.
    set_registers(5);
    steps = 7;
    // Taken after the changes above, so this machine differs from the one in the rows and even a
    // partly applied load would be seen.
    const std::vector<uint8_t> before = machine();
    for (const Row& row : rows) {
        // A failure must replace old text in the error string, not add to it or leave it.
        std::string error = "stale";
        EXPECT_FALSE(corvex::debug::load_state_bytes(row.bytes.data(), row.bytes.size(), context, &error))
            << row.name;
        EXPECT_EQ(error.substr(0, row.message.size()), row.message) << row.name;
        // A message that ends in a space is a beginning: the save chip adds its own reason after
        // it, so just the prefix is compared.
        if (row.message.back() != ' ') {
            EXPECT_EQ(error, row.message) << row.name;
        }
        EXPECT_EQ(machine(), before) << row.name;
        // The same refusal must work for callers that pass no error string.
        EXPECT_FALSE(corvex::debug::load_state_bytes(row.bytes.data(), row.bytes.size(), context, nullptr))
            << row.name << " without an error string";
    }
}

TEST_F(save_state_container, accepted_variants) {
    const std::vector<Section> all = sections_of(saved);
    // Sections are found by tag, so their order in the file does not matter.
    std::vector<Section> reversed(all.rbegin(), all.rend());
    std::vector<Section> extra = all;
    // Placed between BUS0 and IO_0, so the loader must skip by the stored length and land exactly
    // on the next known section.
    extra.insert(extra.begin() + 2, Section{"XTRA", {9, 9}});
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        // False for the state without META, the section that carries the three counters.
        bool restores_counters;
    };
    const Row rows[] = {
        {"sections reordered", container(saved, 2, reversed), true},
        {"unknown tag", container(saved, 2, extra), true},
        {"v1 with exactly seven", container(saved, 1, all), true},
        {"v2 without META", container(saved, 2, without(all, "META")), false},
    };
    for (const Row& row : rows) {
        // Small values that differ from the saved ones, so both outcomes can be told apart:
        // restored, or left as the caller had them.
        steps = 5, halt_cycles = 6, sync_frames = 7;
        std::string error;
        ASSERT_TRUE(corvex::debug::load_state_bytes(row.bytes.data(), row.bytes.size(), context, &error))
            << row.name << ": " << error;
        EXPECT_EQ(steps, row.restores_counters ? 111u : 5u) << row.name;
        EXPECT_EQ(sync_frames, row.restores_counters ? 1234u : 7u) << row.name;
        // The picture unit's own frame counter does not depend on META, so it reads 1234 in every
        // row.
        EXPECT_EQ(ppu->frame_count, 1234u) << row.name;
    }
}

TEST_F(save_state_container, sha1_field_and_call_stack_limits) {
    // Cut inside the SHA-1 field: a mismatch when the context carries one, else a short header.
    const std::vector<uint8_t> cut(saved.begin(), saved.begin() + 30);
    std::string error;
    EXPECT_FALSE(corvex::debug::load_state_bytes(cut.data(), cut.size(), context, &error));
    EXPECT_EQ(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    // The copy shares the counter pointers with the original; just the hash is taken out, which
    // turns the comparison off and lets the length check report the cut.
    SnapshotContext no_sha = context;
    no_sha.rom_sha1 = nullptr;
    EXPECT_FALSE(corvex::debug::load_state_bytes(cut.data(), cut.size(), no_sha, &error));
    EXPECT_EQ(error, "snapshot: truncated header");

    // A depth of 1,100 with all its entries present restores the 1,024 the stack holds.
    std::vector<Section> deep = sections_of(saved);
    std::vector<uint8_t>& cpu = find(deep, "CPU0").payload;
    // The fixed 184 bytes plus 1100 entries of 4 bytes make 4584, so the section is complete for
    // the depth it states and is not refused as truncated.
    cpu.resize(184 + 4 * 1100);
    put_u32(cpu, 180, 1100);
    // Each entry carries its own index, which shows below which ones were kept.
    for (uint32_t i = 0; i < 1100; ++i) put_u32(cpu, 184 + 4 * i, 0x08000000 + i);
    const std::vector<uint8_t> bytes = container(saved, 2, deep);
    ASSERT_TRUE(corvex::debug::load_state_bytes(bytes.data(), bytes.size(), context, &error)) << error;
    ASSERT_EQ(runtime_call_stack_depth(), 1024u);
    // The first 1,024 entries are kept and the last 76 dropped: the top one holds index 1023, not
    // 1099.
    EXPECT_EQ(runtime_call_stack_data()[1023], 0x08000000u + 1023);

    // Without a bus or picture unit nothing is read or written.
    SnapshotContext unwired;
    EXPECT_FALSE(corvex::debug::load_state_bytes(saved.data(), saved.size(), unwired, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(corvex::debug::save_state_bytes(&out, unwired, &error));
    // A failed save leaves the caller's buffer as it was, so an earlier state in it is not lost.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(corvex::debug::save_state_bytes(nullptr, context, &error));
    EXPECT_EQ(error, "snapshot: output buffer not provided");
}

// A provider with a fixed payload, for the MODS section.
struct FakeMod {
    std::vector<uint8_t> payload = {1, 2, 3};
    // Filled by apply and kept apart from payload, so a test can tell the bytes from the state
    // from those the provider holds now.
    std::vector<uint8_t> restored;
    static bool save(void* self, corvex::debug::SnapshotWriter& w, std::string*) {
        const auto& p = static_cast<FakeMod*>(self)->payload;
        w.bytes(p.data(), p.size());
        return true;
    }
    // Checking consumes the whole payload without storing anything, because a load may still be
    // refused after this step.
    static bool check(void*, corvex::debug::SnapshotReader& r, std::string*) {
        r.cur = r.end;
        return true;
    }
    // Has no way to report failure, so whatever could be wrong with the payload must be found by
    // check.
    static void apply(void* self, corvex::debug::SnapshotReader& r) {
        static_cast<FakeMod*>(self)->restored.assign(r.cur, r.end);
        r.cur = r.end;
    }
};

TEST_F(save_state_container, mods_section_with_an_active_registry) {
    corvex::debug::ModStateRegistry registry;
    FakeMod mod;
    // The registry gets a raw pointer to the provider, so mod must live as long as the registry is
    // used.
    ASSERT_TRUE(registry.register_provider({"fake.mod", 3, &mod, FakeMod::save, FakeMod::check, FakeMod::apply}));
    SnapshotContext with_mods = context;
    with_mods.mods = &registry;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(corvex::debug::save_state_bytes(&bytes, with_mods, &error)) << error;
    // The seven usual sections plus MODS, which comes last.
    EXPECT_EQ(u32_at(bytes, 48), 8u);
    const std::vector<Section> sections = sections_of(bytes);
    ASSERT_EQ(sections.back().tag, "MODS");
    // The provider's payload is changed after saving, so getting 1, 2, 3 back shows that apply
    // received the bytes from the state.
    mod.payload = {7};
    ASSERT_TRUE(corvex::debug::load_state_bytes(bytes.data(), bytes.size(), with_mods, &error)) << error;
    EXPECT_EQ(mod.restored, (std::vector<uint8_t>{1, 2, 3}));

    // A state without MODS is refused while a provider is registered.
    EXPECT_FALSE(corvex::debug::load_state_bytes(saved.data(), saved.size(), with_mods, &error));
    EXPECT_EQ(error, "snapshot: missing MODS section for active mod catalog");
    // The same seven sections load as version 1 when no provider is registered. With one, the old
    // version is refused with a message of its own.
    const std::vector<uint8_t> v1 = container(saved, 1, sections_of(saved));
    EXPECT_FALSE(corvex::debug::load_state_bytes(v1.data(), v1.size(), with_mods, &error));
    EXPECT_EQ(error, "snapshot: legacy v1 has no MODS migration for active mod catalog");

    // Without providers a MODS section is checked against an empty catalog: one provider is refused,
    // none loads (and is not applied).
    EXPECT_FALSE(corvex::debug::load_state_bytes(bytes.data(), bytes.size(), context, &error));
    EXPECT_EQ(error, "mod state: catalog format or provider count mismatch");
    std::vector<Section> empty_catalog = sections_of(saved);
    empty_catalog.push_back({"MODS", {1, 0, 0, 0, 0, 0, 0, 0}});
    // Rebuilding the container also raises the section count to 8, so the added section is read
    // rather than taken for trailing data.
    const std::vector<uint8_t> empty_mods = container(saved, 2, empty_catalog);
    EXPECT_TRUE(corvex::debug::load_state_bytes(empty_mods.data(), empty_mods.size(), context, &error)) << error;
}

TEST_F(save_state_container, file_refusals_and_failed_writes) {
    std::string error;
    const fs::path missing = dir / "missing.state1";
    EXPECT_FALSE(corvex::debug::load_state(missing.c_str(), context, &error));
    EXPECT_EQ(error, "snapshot: cannot open for read: " + missing.string());
    EXPECT_FALSE(corvex::debug::load_state(dir.c_str(), context, &error)) << "a folder is not read";
    EXPECT_EQ(error, "snapshot: cannot open for read: " + dir.string());
    const fs::path empty = dir / "empty.state1";
    // A file that opens but holds nothing gets a different message from one that cannot be opened.
    write_bytes(empty, {});
    EXPECT_FALSE(corvex::debug::load_state(empty.c_str(), context, &error));
    EXPECT_EQ(error, "snapshot: empty/unreadable: " + empty.string());
    const fs::path huge = dir / "huge.state1";
    // The file begins with a valid container and is then stretched to one byte over the limit, so
    // its size alone is the reason for the refusal.
    write_bytes(huge, saved);
    fs::resize_file(huge, corvex::debug::kMaxStateFileBytes + 1);  // sparse: nothing is allocated
    EXPECT_FALSE(corvex::debug::load_state(huge.c_str(), context, &error));
    EXPECT_EQ(error, "snapshot: file too large: " + huge.string());

    const fs::path nowhere = dir / "no-such-folder" / "game.state1";
    EXPECT_FALSE(corvex::debug::save_state(nowhere.c_str(), context, &error));
    EXPECT_EQ(error, "snapshot: cannot open for write: " + nowhere.string());

    // A write that cannot complete leaves the previous file as it was.
    const fs::path slot = dir / "game.state4";
    write_bytes(slot, {'o', 'l', 'd'});
    // A folder with the temporary file's name keeps that file from being opened. The save fails
    // before the slot is touched, and the message names the slot, not the temporary file.
    fs::create_directory(dir / "game.state4.tmp");
    EXPECT_FALSE(corvex::debug::save_state(slot.c_str(), context, &error));
    EXPECT_EQ(error, "snapshot: cannot open for write: " + slot.string());
    EXPECT_EQ(file_bytes(slot), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// A child process saves to one slot without pause until it is killed at a random moment; the
// parent must then always find a complete state there.
TEST_F(save_state_container, slot_write_killed_midway_leaves_a_whole_file) {
    const fs::path slot = dir / "game.state1";
    std::string error;
    // Puts a whole file in place first, so a child killed before its first save finishes still
    // leaves something to load.
    ASSERT_TRUE(corvex::debug::save_state(slot.c_str(), context, &error)) << error;
    // The seed is fixed and printed, so the same delays can be used again. The exact moment of the
    // kill still depends on the system's timing.
    std::mt19937 random(20261218);
    std::printf("seed 20261218\n");
    for (int round = 0; round < 6; ++round) {
        // The child works on its own copy of the console, so its changes to the counters and
        // memory do not reach the parent; the file is all they share.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Alternate two different machines so a torn file could mix them.
            for (uint64_t i = 0;; ++i) {
                steps = i;
                bus->ewram[0] = uint8_t(i);
                // The child must not return into the test framework, so a failed save ends it with
                // _exit, which skips destructors and exit handlers. Status 3 then shows up in the
                // parent as a normal exit.
                if (!corvex::debug::save_state(slot.c_str(), context, nullptr)) ::_exit(3);
            }
        }
        // Waits between 2 and just under 22 milliseconds, so the kill can fall at different points
        // of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that ended by itself was not killed midway, so that round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;
        ASSERT_TRUE(corvex::debug::load_state(slot.c_str(), context, &error)) << "round " << round << ": " << error;
        // The child changes values but no lengths, and the stack keeps its three entries, so a
        // complete file has the size of the first saved state.
        EXPECT_EQ(fs::file_size(slot), saved.size());
    }
}

}  // namespace
