#pragma once
// The "GBAS" save-state container: the whole emulated machine in one byte string.
//
// Layout (little-endian, no padding): "GBAS", version u32 (2 when written; 1 and 2 load), the game
// image's SHA-1 as 40 characters (zero-filled, all zero without one), section count u32 (7, or 8 with
// MODS), then the sections back to back to the end: tag u32 (four ASCII characters), payload length
// u32, payload. Written in the order CPU0, BUS0, IO_0, AUD0, SAV0, PPU0, META and, while a mod
// provider is registered, MODS. A reader finds sections by tag and ignores tags it does not know.
//
// CPU0: the 180-byte register file `g_cpu` (R0-R15, CPSR, sp_bank, lr_bank, spsr_bank, r8_r12_usr,
// r8_r12_fiq, each a u32), the call-return stack depth N u32, then N entries u32, oldest first.
// META (24 bytes): step count, halt cycles, synced frame counter, each u64 (low word first).
// The hardware payloads are those of the classes' own serializers; MODS that of debug/mod_state.h.
//
// A load checks the whole container first and changes nothing when any check fails. A hardware
// section that turns out damaged while it is applied (too short for its reader, or a save chip that
// refuses it) puts the hardware back as it was and fails the load too, so every failed load leaves
// the machine, the registers, the call-return stack and the counters untouched. There is no
// checksum: a changed byte inside a memory image loads as that memory.
//
// Every failure reason starts with "snapshot: " (or "mod state: " from the registry). The error
// pointer may be null; a failure replaces its content, success leaves it alone. Guest thread only,
// while the guest is stopped or at the present point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/mod_state.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace corvex::debug {

inline constexpr uint32_t kStateVersion = 2;
inline constexpr size_t kStateHeaderBytes = 52;
inline constexpr size_t kCpuRegisterBytes = 180;
inline constexpr size_t kCpuSectionMinBytes = kCpuRegisterBytes + 4;
inline constexpr size_t kMetaSectionBytes = 24;

// An upper bound of the five hardware sections together (the largest machine writes under 700 KiB:
// the memories, the picture unit's frame and the largest save chip).
inline constexpr uint64_t kHardwareSectionsMaxBytes = 2ull * 1024 * 1024;
// The largest container this build can write; a larger file is refused before it is read.
inline constexpr uint64_t kMaxStateFileBytes =
    kStateHeaderBytes + 8 * 8 + kHardwareSectionsMaxBytes + kCpuSectionMinBytes + 4 * 1024 +
    kMetaSectionBytes + 8 + kModStateMaxProviders * (2 + kModStateMaxIdLength + 4 + 4 + kModStateMaxPayloadBytes);

// What every caller passes: pointers borrowed from the session, none owned.
struct SnapshotContext {
    gba::GbaBus* bus = nullptr;       // required: BUS0 and, through it, IO_0, AUD0 and SAV0
    gba::GbaPpu* ppu = nullptr;       // required: PPU0
    const char* rom_sha1 = nullptr;   // lower-case hex of the loaded image; null or empty: not checked
    uint64_t* step_count = nullptr;   // optional META counters (null: written as 0, not restored)
    uint64_t* halt_cycles = nullptr;
    uint64_t* sync_frames = nullptr;
    ModStateRegistry* mods = nullptr;  // optional; active when it holds a provider
};

// Builds the container; on success replaces the whole content of `*out` (keeping its capacity).
// A failure (no output, no bus or picture unit, a mod provider's refusal) leaves `*out` unchanged.
bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& context, std::string* error);

// Checks, then applies, a container held in memory.
bool load_state_bytes(const uint8_t* data, size_t size, const SnapshotContext& context, std::string* error);

// Builds the container and writes it crash-safely: to "<path>.tmp", flushed, then moved over `path`
// in one step. On any failure the temporary file is removed and an existing `path` is left as it was.
bool save_state(const char* path, const SnapshotContext& context, std::string* error);

// Reads the whole file (refusing one larger than kMaxStateFileBytes before reading), then
// load_state_bytes.
bool load_state(const char* path, const SnapshotContext& context, std::string* error);

}  // namespace corvex::debug
