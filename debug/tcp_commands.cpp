// The debug server's built-in commands, matched in a fixed order by their quoted names.

#include <array>
#include <cstring>
#include <vector>

#include "debug/tcp_capture_commands.h"
#include "debug/tcp_debug_server.h"
#include "debug/tcp_request.h"
#include "gba/audio/mp2k_detect.h"
#include "gba/audio/mp2k_dump.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_symbols.h"
#include "runtime/translated_code_api.h"

namespace corvex::debug {

namespace {

using Context = TcpDebugServer::Context;

// run_frames refuses a larger n outright instead of clamping it: 1000000 is accepted, while
// 1000001 gets an error before the keys are set or a frame is run.
constexpr uint64_t kMaxRunFrames = 1000000;
// Tools compare these hashes across builds: the basis is the one they were made with, not the
// published FNV-1a basis.
constexpr uint64_t kStateHashBasis = 0x14650FB0739D0383ull;
// This is the standard 64-bit FNV prime. It feeds every hash in the state_hash reply, so changing
// it makes new hashes incomparable with stored ones, just as changing the basis would.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// The sources are tried in a fixed order: the sync_frames counter wins, the PPU's own count is the
// fallback, and 0 stands for having neither. A reply of 0 can therefore mean that no counter is
// wired.
uint64_t frame_value(const Context& c) {
    if (c.sync_frames != nullptr) return *c.sync_frames;
    if (c.ppu != nullptr) return c.ppu->frame_count;
    return 0;
}

// Counters in the context are optional pointers. Reading a null one as zero lets a reply keep the
// same set of keys whichever of them are wired.
template <typename T>
T value_or_zero(const T* p) {
    return p != nullptr ? *p : T{};
}

// A common form for the two CPU representations, so that the commands need not know which one is
// present. Index 15 is the program counter.
struct RegisterFile {
    std::array<uint32_t, 16> r{};
    uint32_t cpsr = 0;
};

// c.cpu takes precedence when both CPUs are set. On false, out is left as it was, so a caller must
// test the result before treating the zeros as register values.
bool register_file(const Context& c, RegisterFile& out) {
    if (c.cpu != nullptr) {
        // The size comes from the source array, so R must not be larger than the 64 bytes of
        // out.r.
        std::memcpy(out.r.data(), c.cpu->R, sizeof c.cpu->R);
        out.cpsr = c.cpu->cpsr;
        return true;
    }
    if (c.interp_cpu != nullptr) {
        std::memcpy(out.r.data(), c.interp_cpu->R, sizeof c.interp_cpu->R);
        // This CPU keeps its status register in another form, and word() turns it into the single
        // 32-bit value that the replies print.
        out.cpsr = c.interp_cpu->cpsr.word();
        return true;
    }
    return false;
}

const char* ok_text(bool ok) {
    return ok ? "true" : "false";
}

// All arguments are checked before the keys or the frame count change, so an error reply means
// that nothing was run. The step callback returning false ends the run early, and the reply then
// gives the frames that were completed.
void cmd_run_frames(const Context& c, const std::string& line, std::string& reply) {
    if (!c.step) return emit_error(reply, "step callback not wired");
    uint64_t n = 0;
    if (!extract_uint(line, "\"n\"", n)) return emit_error(reply, "missing n");
    if (n > kMaxRunFrames) return emit_error(reply, "n too large");
    uint64_t keys = 0;
    // The key state is optional here, and without it the current one stays in force. It is set
    // before the first step so that the whole run sees it, and it is not restored afterwards.
    if (extract_uint(line, "\"keyinput\"", keys)) {
        if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
        // KEYINPUT has ten button bits, and on the GBA a clear bit means pressed: 0x3FF is no
        // button, 0x3FE is A alone. Higher bits in the request are dropped.
        c.bus->io.set_keyinput(static_cast<uint16_t>(keys & 0x3FF));
    }
    uint64_t count = 0;
    while (count < n && c.step()) ++count;
    // The count grows only after a successful step. With n = 5 and a third step that fails, the
    // reply has ok false and frames 2; n = 0 runs nothing and still gives ok true.
    appendf(reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", ok_text(count == n),
            static_cast<unsigned long long>(count), static_cast<unsigned long long>(frame_value(c)));
}

// A failed step is reported as ok false with the frame number, not as an error text. The frame is
// read after the step, so it already includes any progress made.
void cmd_step(const Context& c, std::string& reply) {
    if (!c.step) return emit_error(reply, "step callback not wired");
    const bool ok = c.step();
    appendf(reply, "{\"ok\":%s,\"frame\":%llu}", ok_text(ok), static_cast<unsigned long long>(frame_value(c)));
}

// Runs one instruction through the callback and reports the machine as it stands afterwards, so
// the registers must be read after the call and not before.
void cmd_step_inst(const Context& c, std::string& reply) {
    if (!c.step_inst) return emit_error(reply, "step_inst callback not wired");
    std::string error;
    const bool ok = c.step_inst(error);
    // Only a failure that comes with a text becomes an error reply. A failure without one falls
    // through to the full reply with ok false, so the client still gets the registers.
    if (!ok && !error.empty()) return emit_error(reply, error);
    RegisterFile regs;
    const bool have = register_file(c, regs);
    appendf(reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu", ok_text(ok),
            have ? regs.r[15] : 0u, static_cast<unsigned long long>(frame_value(c)), value_or_zero(c.last_step_cycles),
            static_cast<unsigned long long>(value_or_zero(c.cycles_elapsed)));
    // Without a CPU these keys are left out entirely, while pc is still present as 0. The loop
    // stops at r14 because r15 has already been written as pc.
    if (have) {
        for (int i = 0; i < 15; ++i) appendf(reply, ",\"r%d\":%u", i, regs.r[i]);
        appendf(reply, ",\"cpsr\":%u", regs.cpsr);
    }
    reply += '}';
}

// The pause callback runs before run_status is asked, so the status describes the run after the
// request. When run_status is wired, its text is the whole reply.
void cmd_pause(const Context& c, std::string& reply) {
    if (c.pause) c.pause();
    if (c.run_status) {
        reply = c.run_status();
    } else {
        reply = "{\"ok\":true,\"run\":\"paused\"}";
    }
}

void cmd_run_status(const Context& c, std::string& reply) {
    if (c.run_status) reply = c.run_status();
    // An empty reply covers two cases: no callback, or a callback that returned nothing. The test
    // relies on dispatch() having cleared the reply beforehand.
    if (reply.empty()) reply = "{\"ok\":false,\"error\":\"no run_status\"}";
}

// The base written here is the absolute address of the first byte returned, not the start of the
// region. The caller must have checked that data holds len bytes.
void reply_region(std::string& reply, uint32_t base, uint64_t len, const uint8_t* data) {
    appendf(reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":", base, static_cast<unsigned long long>(len));
    json_emit_hex(reply, data, len);
    reply += '}';
}

// An address absolute or relative to the region; the range may end exactly at its end.
bool region_offset(const std::string& line, uint64_t base, uint64_t size, uint64_t& offset, uint64_t& len,
                   std::string& reply) {
    // On failure the error reply is already written, so the caller only has to return. offset and
    // len may have been changed by then and must not be used.
    uint64_t addr = 0;
    if (!extract_uint(line, "\"addr\"", addr) || !extract_uint(line, "\"len\"", len)) {
        emit_error(reply, "missing addr/len");
        return false;
    }
    // With base 0x06000000, addr 0x06000010 and addr 0x10 both give offset 0x10. An address below
    // the base is taken as relative, so one from a lower region normally fails the range test.
    offset = addr >= base ? addr - base : addr;
    // Both values are tested alone first, because a huge len could wrap the 64-bit sum back into
    // range. For a region of 0x400 bytes, offset 0x3F0 with len 0x10 passes and len 0x11 fails;
    // offset 0x400 passes only with len 0.
    if (offset > size || len > size || offset + len > size) {
        emit_error(reply, "out of range");
        return false;
    }
    return true;
}

void cmd_read_region(const Context& c, const std::string& line, std::string& reply, const uint8_t* memory,
                     uint64_t size, uint32_t base) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    uint64_t offset = 0;
    uint64_t len = 0;
    if (!region_offset(line, base, size, offset, len, reply)) return;
    // The region base is added back, so a client that asked with a relative address learns the
    // absolute one.
    reply_region(reply, static_cast<uint32_t>(base + offset), len, memory + offset);
}

// The member pointer selects which bus array to read, and the array supplies its own size as the
// limit. Any member with data() and size() over bytes can be served this way.
template <typename Memory>
void cmd_read_memory(const Context& c, const std::string& line, std::string& reply, Memory gba::GbaBus::*member,
                     uint32_t base) {
    // This test has to come before the member is reached through c.bus, so the later one in
    // cmd_read_region cannot replace it.
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    const Memory& memory = c.bus->*member;
    cmd_read_region(c, line, reply, memory.data(), memory.size(), base);
}

// I/O registers are fetched one by one through read8 instead of being copied from an array as the
// memory regions are, so the reply shows what the I/O model returns for a read of each address.
void cmd_read_io_dynamic(const Context& c, const std::string& line, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    uint64_t addr = 0;
    uint64_t len = 0;
    if (!extract_uint(line, "\"addr\"", addr) || !extract_uint(line, "\"len\"", len)) {
        return emit_error(reply, "missing addr/len");
    }
    // Addresses from 0x04000000 upwards are absolute and lower ones are offsets: 0x04000006 and 6
    // both mean the register at offset 6.
    const uint64_t offset = addr > 0x3FFFFFF ? addr - 0x04000000 : addr;
    constexpr uint64_t kIoSize = gba::GbaIo::kRegisterFileSize;
    // This also bounds the allocation below, since len comes straight from the request. As in
    // region_offset, the single tests keep the sum from wrapping.
    if (offset > kIoSize || len > kIoSize || offset + len > kIoSize) return emit_error(reply, "out of range");
    std::vector<uint8_t> bytes(len);
    for (uint64_t i = 0; i < len; ++i) bytes[i] = c.bus->io.read8(static_cast<uint32_t>(offset + i));
    reply_region(reply, static_cast<uint32_t>(0x04000000 + offset), len, bytes.data());
}

void cmd_matrix_state(const Context& c, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    const gba::GbaMatrixMemory& m = c.bus->matrix;
    appendf(reply,
            "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,\"size\":%u,\"commands\":%u,"
            "\"mappings\":[",
            ok_text(m.active), m.command, m.physical_address, m.virtual_address, m.size, m.commands);
    for (size_t i = 0; i < m.mappings.size(); ++i) appendf(reply, "%s%u", i == 0 ? "" : ",", m.mappings[i]);
    reply += "]}";
}

// The dump function writes the complete reply itself, into a string that dispatch() has already
// emptied.
void cmd_m4a_dump(const Context& c, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    gba::mp2k_dump_live(*c.bus, reply);
}

// Scans the whole ROM on each request. Finding nothing is not an error: the reply is then ok with
// an empty sigs array.
void cmd_m4a_detect(const Context& c, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    const std::vector<gba::Mp2kSig> hits = gba::mp2k_detect(c.bus->rom, c.bus->rom_size);
    reply += "{\"ok\":true,\"sigs\":[";
    for (size_t i = 0; i < hits.size(); ++i) {
        appendf(reply, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}", i == 0 ? "" : ",",
                static_cast<unsigned long long>(hits[i].rom_offset), hits[i].ram_address);
    }
    reply += "]}";
}

// Changes the keys without running a frame, so they take effect when the console is next stepped.
// Unlike the optional keyinput of run_frames, the value is required here.
void cmd_set_keyinput(const Context& c, const std::string& line, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    uint64_t value = 0;
    if (!extract_uint(line, "\"value\"", value)) return emit_error(reply, "missing value");
    c.bus->io.set_keyinput(static_cast<uint16_t>(value & 0x3FF));
    reply = "{\"ok\":true}";
}

void cmd_set_break_pc(const std::string& line, std::string& reply) {
    uint64_t value = 0;
    if (!extract_uint(line, "\"value\"", value)) return emit_error(reply, "missing value");
    // This is a runtime global and not part of the context, so the command works without a bus or
    // CPU. Only the low 32 bits of the value are kept.
    g_runtime_break_pc = static_cast<uint32_t>(value);
    reply = "{\"ok\":true}";
}

// The caller has already written the key and colon for the name. A missing symbol becomes a bare
// JSON null with offset 0, not an empty string, so both keys are present in either case.
void append_symbol(std::string& reply, const char* name, uint32_t offset, const char* offset_key) {
    if (name == nullptr) {
        appendf(reply, "null,\"%s\":0", offset_key);
        return;
    }
    reply += '"';
    append_json_escaped(reply, name);
    appendf(reply, "\",\"%s\":%u", offset_key, offset);
}

// Code and data symbols come from separate lookups of the same address. Either, both or neither
// may be found, and the reply reports each on its own.
void cmd_symbol(const std::string& line, std::string& reply) {
    uint64_t addr = 0;
    if (!extract_uint(line, "\"addr\"", addr)) return emit_error(reply, "missing addr");
    const auto address = static_cast<uint32_t>(addr);
    uint32_t offset = 0;
    const char* name = gba_symbol_lookup(address, &offset);
    uint32_t data_offset = 0;
    const char* data_name = gba_data_symbol_lookup(address, &data_offset);
    appendf(reply, "{\"ok\":true,\"addr\":%llu,\"name\":", static_cast<unsigned long long>(addr));
    append_symbol(reply, name, offset, "offset");
    reply += ",\"data_name\":";
    append_symbol(reply, data_name, data_offset, "data_offset");
    reply += '}';
}

void cmd_ppu_state(const Context& c, std::string& reply) {
    if (c.bus == nullptr || c.ppu == nullptr) return emit_error(reply, "ppu unavailable");
    struct Member {
        const char* name;
        uint32_t offset;
        // True for the 32-bit reference point registers, which are read as two halves; the others
        // are 16 bits wide.
        bool word;
    };
    // The table order is the order of the keys in the reply. Offsets are relative to the start of
    // the I/O registers.
    static constexpr Member kMembers[] = {
        {"dispcnt", 0x00, false}, {"dispstat", 0x04, false}, {"vcount", 0x06, false},
        {"bg0cnt", 0x08, false},  {"bg0hofs", 0x10, false},  {"bg0vofs", 0x12, false},
        {"bg1cnt", 0x0A, false},  {"bg1hofs", 0x14, false},  {"bg1vofs", 0x16, false},
        {"bg2cnt", 0x0C, false},  {"bg2hofs", 0x18, false},  {"bg2vofs", 0x1A, false},
        {"bg3cnt", 0x0E, false},  {"bg3hofs", 0x1C, false},  {"bg3vofs", 0x1E, false},
        {"bg2pa", 0x20, false},   {"bg2pb", 0x22, false},    {"bg2pc", 0x24, false},
        {"bg2pd", 0x26, false},   {"bg2x", 0x28, true},      {"bg2y", 0x2C, true},
        {"bg3pa", 0x30, false},   {"bg3pb", 0x32, false},    {"bg3pc", 0x34, false},
        {"bg3pd", 0x36, false},   {"bg3x", 0x38, true},      {"bg3y", 0x3C, true},
        {"win0h", 0x40, false},   {"win1h", 0x42, false},    {"win0v", 0x44, false},
        {"win1v", 0x46, false},   {"winin", 0x48, false},    {"winout", 0x4A, false},
        {"mosaic", 0x4C, false},  {"bldcnt", 0x50, false},   {"bldalpha", 0x52, false},
        {"bldy", 0x54, false},
    };
    gba::GbaIo& io = c.bus->io;
    appendf(reply, "{\"ok\":true,\"frame\":%llu", static_cast<unsigned long long>(c.ppu->frame_count));
    for (const Member& m : kMembers) {
        uint64_t value = io.read16(m.offset);
        // The low half is at the lower address. For bg2x, 0x5678 at 0x28 and 0x1234 at 0x2A give
        // 0x12345678. The value is printed unsigned, so a client must extend the sign itself.
        if (m.word) value |= static_cast<uint64_t>(io.read16(m.offset + 2)) << 16;
        appendf(reply, ",\"%s\":%llu", m.name, static_cast<unsigned long long>(value));
    }
    reply += '}';
}

// Prefers the frame that the PPU latched and otherwise draws one from the current memory. In both
// cases the data is rows of three bytes per pixel, sent as hex.
void cmd_screenshot(const Context& c, std::string& reply) {
    if (c.bus == nullptr || c.ppu == nullptr) return emit_error(reply, "ppu unavailable");
    const gba::GbaPpu& ppu = *c.ppu;
    // 240 by 160 is the GBA screen, and the margins widen it on each side. Clients must use the w
    // and h of the reply instead of assuming the plain size.
    const uint32_t width = 240 + ppu.margin_left + ppu.margin_right;
    const uint32_t height = 160 + ppu.margin_top + ppu.margin_bottom;
    // Starting with size_t makes the whole product size_t. Without margins it is 240 * 160 * 3 =
    // 115200 bytes.
    const size_t bytes = size_t{width} * height * 3;
    std::vector<uint8_t> scratch;
    const uint8_t* pixels = nullptr;
    // The size test matters because the margins may have grown since the frame was latched;
    // reading the new size from a smaller buffer would run past its end.
    if (ppu.frame_latched && ppu.latched_frame.size() >= bytes) {
        pixels = ppu.latched_frame.data();
    } else {
        gba::GbaBus& bus = *c.bus;
        scratch.resize(bytes);
        // The drawing goes to a local buffer, so the latched frame is not replaced. It uses
        // register and memory contents as they are now, including for lines that the game drew
        // with other settings.
        ppu.render(scratch.data(), bus.io.read16(0), bus.io.regs.data(), bus.vram.data(), bus.oam.data(),
                   bus.palette.data());
        pixels = scratch.data();
    }
    // Each byte becomes two hex digits, and 64 more leaves room for the JSON around them, so the
    // large string is not grown repeatedly.
    reply.reserve(bytes * 2 + 64);
    appendf(reply, "{\"ok\":true,\"w\":%u,\"h\":%u,\"data\":", width, height);
    json_emit_hex(reply, pixels, bytes);
    reply += '}';
}

// Exclusive-or comes before the multiplication, which is what makes this the 1a variant. The
// product wraps modulo 2^64 by design, and empty data returns the starting hash unchanged.
uint64_t fnv1a(uint64_t hash, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Hashes five memories separately, then hashes those results together with the cycle count. Equal
// region hashes with a different final hash thus point to a difference in timing; CPU and I/O
// registers are not covered.
void cmd_state_hash(const Context& c, std::string& reply) {
    if (c.bus == nullptr) return emit_error(reply, "bus unavailable");
    const gba::GbaBus& bus = *c.bus;
    // This order is fixed by the reply's format arguments and by the combined hash, so moving an
    // entry changes both.
    const uint64_t regions[5] = {
        fnv1a(kStateHashBasis, bus.iwram.data(), bus.iwram.size()),
        fnv1a(kStateHashBasis, bus.ewram.data(), bus.ewram.size()),
        fnv1a(kStateHashBasis, bus.vram.data(), bus.vram.size()),
        fnv1a(kStateHashBasis, bus.palette.data(), bus.palette.size()),
        fnv1a(kStateHashBasis, bus.oam.data(), bus.oam.size()),
    };
    const uint64_t cycles = g_runtime_cycles;
    uint8_t combined[48];
    for (int i = 0; i < 6; ++i) {
        const uint64_t v = i < 5 ? regions[i] : cycles;
        // The bytes are written lowest first by shifting, not copied from memory, so the result
        // does not depend on the host's byte order. A value of 0x0102 gives 02, 01 and six zeros;
        // six values fill the 48 bytes.
        for (int b = 0; b < 8; ++b) combined[i * 8 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    appendf(reply,
            "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\","
            "\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
            static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(regions[0]),
            static_cast<unsigned long long>(regions[1]), static_cast<unsigned long long>(regions[2]),
            static_cast<unsigned long long>(regions[3]), static_cast<unsigned long long>(regions[4]),
            static_cast<unsigned long long>(fnv1a(kStateHashBasis, combined, sizeof combined)));
}

// Here r15 keeps its own name, whereas step_inst reports it as pc. Having no CPU is an error here,
// while step_inst still answers.
void cmd_registers(const Context& c, std::string& reply) {
    RegisterFile regs;
    if (!register_file(c, regs)) return emit_error(reply, "cpu unavailable");
    reply += "{\"ok\":true";
    for (int i = 0; i < 16; ++i) appendf(reply, ",\"r%d\":%u", i, regs.r[i]);
    appendf(reply, ",\"cpsr\":%u}", regs.cpsr);
}

// No counter is required, and one that is not wired reads as 0. sync_frames has no fallback to the
// PPU count, so it can be 0 while the frame command reports 120.
void cmd_counters(const Context& c, std::string& reply) {
    appendf(reply,
            "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,\"halt_steps\":%llu,"
            "\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,\"last_step_cycles\":%u,\"sync_frames\":%llu}",
            static_cast<unsigned long long>(value_or_zero(c.steps)),
            static_cast<unsigned long long>(value_or_zero(c.irq_entries)),
            static_cast<unsigned long long>(value_or_zero(c.swi_entries)),
            static_cast<unsigned long long>(value_or_zero(c.halt_steps)),
            static_cast<unsigned long long>(value_or_zero(c.vblank_irqs_raised)),
            static_cast<unsigned long long>(value_or_zero(c.cycles_elapsed)), value_or_zero(c.last_step_cycles),
            static_cast<unsigned long long>(value_or_zero(c.sync_frames)));
}

void cmd_misses(const Context& c, std::string& reply) {
    if (!c.misses_query) return emit_error(reply, "misses_query callback not wired");
    // The callback's string is sent as it is, so it must already be a complete JSON reply on one
    // line.
    reply = c.misses_query();
}

// Shared by save and load: the callback, its error or "<name> failed". True on success.
bool call_state_callback(const std::function<bool(const std::string&, std::string&)>& callback, const char* name,
                         const std::string& line, std::string& reply, std::string& path) {
    if (!callback) {
        emit_error(reply, std::string(name) + " callback not wired");
        return false;
    }
    // An absent path and an empty one are refused alike, before the callback is called. The path
    // goes back to the caller, which may want it for its reply.
    if (!extract_string(line, "\"path\"", path) || path.empty()) {
        emit_error(reply, "missing path");
        return false;
    }
    std::string error;
    if (callback(path, error)) return true;
    emit_error(reply, error.empty() ? std::string(name) + " failed" : error);
    return false;
}

void cmd_savestate_save(const Context& c, const std::string& line, std::string& reply) {
    std::string path;
    if (!call_state_callback(c.savestate_save, "savestate_save", line, reply, path)) return;
    reply = "{\"ok\":true,\"saved\":\"";
    // Quotes and backslashes, as in Windows paths, would otherwise break the JSON string.
    append_json_escaped(reply, path);
    reply += "\"}";
}

void cmd_savestate_load(const Context& c, const std::string& line, std::string& reply) {
    std::string path;
    if (!call_state_callback(c.savestate_load, "savestate_load", line, reply, path)) return;
    RegisterFile regs;
    // Read after the callback has succeeded, so pc and frame describe the loaded state. A pc of 0
    // can also mean that no CPU is wired.
    const uint32_t pc = register_file(c, regs) ? regs.r[15] : 0;
    appendf(reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", pc, static_cast<unsigned long long>(frame_value(c)));
}

// Success is judged by the error text alone, not by the count, so saving zero entries is still ok.
// This differs from savestate saving, where the callback returns a flag.
void cmd_fp_save(const Context& c, const std::string& line, std::string& reply) {
    if (!c.fp_save) return emit_error(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
    std::string path;
    if (!extract_string(line, "\"path\"", path) || path.empty()) return emit_error(reply, "missing path");
    std::string error;
    const uint32_t count = c.fp_save(path, error);
    if (!error.empty()) return emit_error(reply, error);
    appendf(reply, "{\"ok\":true,\"count\":%u}", count);
}

// The quoted names after run_status, in matching order.
constexpr std::pair<const char*, TcpCommand> kLaterCommands[] = {
    {"read_oam", TcpCommand::ReadOam},         {"read_pal", TcpCommand::ReadPal},
    {"read_vram", TcpCommand::ReadVram},       {"read_iwram", TcpCommand::ReadIwram},
    {"read_ewram", TcpCommand::ReadEwram},     {"read_io", TcpCommand::ReadIo},
    {"matrix_state", TcpCommand::MatrixState}, {"m4a_dump", TcpCommand::M4aDump},
    {"m4a_detect", TcpCommand::M4aDetect},     {"set_keyinput", TcpCommand::SetKeyinput},
    {"set_break_pc", TcpCommand::SetBreakPc},  {"symbol", TcpCommand::Symbol},
    {"ppu_state", TcpCommand::PpuState},       {"screenshot", TcpCommand::Screenshot},
    {"audio_samples", TcpCommand::AudioSamples}, {"audio_cap", TcpCommand::AudioCap},
    {"audio_state", TcpCommand::AudioState},   {"audio_trace", TcpCommand::AudioTrace},
    {"runtime_trace", TcpCommand::RuntimeTrace}, {"cyc_anchor", TcpCommand::CycAnchor},
    {"irq_cap", TcpCommand::IrqCap},           {"mmio_cap", TcpCommand::MmioCap},
    {"state_hash", TcpCommand::StateHash},     {"registers", TcpCommand::Registers},
    {"counters", TcpCommand::Counters},        {"misses", TcpCommand::Misses},
    {"savestate_save", TcpCommand::SavestateSave}, {"fp_save", TcpCommand::FpSave},
    {"savestate_load", TcpCommand::SavestateLoad}, {"quit", TcpCommand::Quit},
};

// Most commands append to the reply, so it must be empty on entry. quit is written only by the
// Quit case, which means the caller has to start it as false.
void run_command(TcpCommand command, const Context& c, const std::string& line, std::string& reply, bool& quit) {
    switch (command) {
        case TcpCommand::Ping:
            reply = "{\"ok\":true,\"who\":\"corvex_native\"}";
            return;
        case TcpCommand::RunFrames: return cmd_run_frames(c, line, reply);
        case TcpCommand::Frame:
            appendf(reply, "{\"ok\":true,\"frame\":%llu}", static_cast<unsigned long long>(frame_value(c)));
            return;
        case TcpCommand::StepInst: return cmd_step_inst(c, reply);
        case TcpCommand::Step: return cmd_step(c, reply);
        case TcpCommand::Continue:
            if (c.continue_run) c.continue_run();
            reply = "{\"ok\":true,\"run\":\"running\"}";
            return;
        case TcpCommand::Pause: return cmd_pause(c, reply);
        case TcpCommand::RunStatus: return cmd_run_status(c, reply);
        // The member and the base belong together: each base is the address at which the GBA maps
        // that memory, and region_offset uses it to recognise absolute addresses.
        case TcpCommand::ReadOam: return cmd_read_memory(c, line, reply, &gba::GbaBus::oam, 0x07000000);
        case TcpCommand::ReadPal: return cmd_read_memory(c, line, reply, &gba::GbaBus::palette, 0x05000000);
        case TcpCommand::ReadVram: return cmd_read_memory(c, line, reply, &gba::GbaBus::vram, 0x06000000);
        case TcpCommand::ReadIwram: return cmd_read_memory(c, line, reply, &gba::GbaBus::iwram, 0x03000000);
        case TcpCommand::ReadEwram: return cmd_read_memory(c, line, reply, &gba::GbaBus::ewram, 0x02000000);
        case TcpCommand::ReadIo: return cmd_read_io_dynamic(c, line, reply);
        case TcpCommand::MatrixState: return cmd_matrix_state(c, reply);
        case TcpCommand::M4aDump: return cmd_m4a_dump(c, reply);
        case TcpCommand::M4aDetect: return cmd_m4a_detect(c, reply);
        case TcpCommand::SetKeyinput: return cmd_set_keyinput(c, line, reply);
        case TcpCommand::SetBreakPc: return cmd_set_break_pc(line, reply);
        case TcpCommand::Symbol: return cmd_symbol(line, reply);
        case TcpCommand::PpuState: return cmd_ppu_state(c, reply);
        case TcpCommand::Screenshot: return cmd_screenshot(c, reply);
        case TcpCommand::AudioSamples: return cmd_audio_samples(c, line, reply);
        case TcpCommand::AudioCap: return cmd_audio_cap(c, line, reply);
        case TcpCommand::AudioState: return cmd_audio_state(c, reply);
        case TcpCommand::AudioTrace: return cmd_audio_trace(c, line, reply);
        case TcpCommand::RuntimeTrace: return cmd_runtime_trace(c, line, reply);
        case TcpCommand::CycAnchor: return cmd_cyc_anchor(line, reply);
        case TcpCommand::IrqCap: return cmd_irq_cap(line, reply);
        case TcpCommand::MmioCap: return cmd_mmio_cap(line, reply);
        case TcpCommand::StateHash: return cmd_state_hash(c, reply);
        case TcpCommand::Registers: return cmd_registers(c, reply);
        case TcpCommand::Counters: return cmd_counters(c, reply);
        case TcpCommand::Misses: return cmd_misses(c, reply);
        case TcpCommand::SavestateSave: return cmd_savestate_save(c, line, reply);
        case TcpCommand::FpSave: return cmd_fp_save(c, line, reply);
        case TcpCommand::SavestateLoad: return cmd_savestate_load(c, line, reply);
        case TcpCommand::Quit:
            reply = "{\"ok\":true,\"bye\":true}";
            quit = true;
            return;
        case TcpCommand::Unknown: return emit_error(reply, "unknown command");
    }
}

}  // namespace

// The first name found decides, so the order of the tests matters when a line holds several of
// them, for example as argument keys. A new command must be placed with that in mind.
TcpCommand match_command(const std::string& line) {
    if (line == "ping" || has_quoted_name(line, "ping")) return TcpCommand::Ping;
    if (has_quoted_name(line, "run_frames")) return TcpCommand::RunFrames;
    // A line such as {"cmd":"emu_x","frame":5} carries frame only as an argument, so it is passed
    // on to the later tests and ends as Unknown if none of them match.
    if (has_quoted_name(line, "frame") && line.find("\"emu_") == std::string::npos) return TcpCommand::Frame;
    if (has_quoted_name(line, "step_inst")) return TcpCommand::StepInst;
    if (has_quoted_name(line, "step") || has_quoted_name(line, "step_to_vblank")) return TcpCommand::Step;
    if (has_quoted_name(line, "continue") || has_quoted_name(line, "resume")) return TcpCommand::Continue;
    if (has_quoted_name(line, "pause")) return TcpCommand::Pause;
    if (has_quoted_name(line, "run_status")) return TcpCommand::RunStatus;
    for (const auto& [name, command] : kLaterCommands) {
        if (has_quoted_name(line, name)) return command;
    }
    return TcpCommand::Unknown;
}

// Clearing comes first because the commands append, and the same string is reused from one line to
// the next.
void dispatch(const Context& c, const std::string& line, std::string& reply, bool& quit) {
    reply.clear();
    run_command(match_command(line), c, line, reply, quit);
}

// The optional hook sees each line before the built-in commands. When it returns true, its reply
// stands and quit is untouched; when it returns false, dispatch() clears whatever it wrote.
void serve_line(const Context& c, const std::string& line, std::string& reply, bool& quit) {
    reply.clear();
    if (c.pre_dispatch && c.pre_dispatch(line, reply)) return;
    dispatch(c, line, reply, quit);
}

}  // namespace corvex::debug
