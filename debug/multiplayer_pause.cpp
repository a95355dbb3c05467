/*
 * Judges, from the registers and the instruction word at R15, whether the next instruction stays
 * within plain memory. The word is fetched, decoded through a cache and sorted by operation: loads
 * and stores have their address worked out from the current registers and tested against fixed
 * ranges, a few operations are refused outright, and the rest pass. Each step that cannot give a
 * definite answer leads to a refusal. The decode cache is the only state kept between calls.
 */
#include "debug/multiplayer_pause.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "armv4t/arm_decoder.h"
#include "armv4t/instr.h"
#include "armv4t/thumb_decoder.h"
#include "gba/bios.h"

namespace corvex {

namespace {

using armv4t::Instr;
using armv4t::IrOp;

// The size is tested before an insertion, so the map can reach 16,385 entries; the next miss then
// empties it.
constexpr size_t kCacheClearAbove = 16384;

struct CachedDecode {
    uint32_t word = 0;
    Instr instr;
};

// Building the word byte by byte gives the same result on any host byte order and needs no aligned
// pointer: bytes 01 02 become 0x0201. `size` must not exceed 4.
uint32_t little_endian(const uint8_t* bytes, uint32_t size) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < size; ++i) word |= uint32_t{bytes[i]} << (8 * i);
    return word;
}

// The instruction word at `pc`, or nothing where no plain fetch is possible.
std::optional<uint32_t> fetch(const gba::GbaBus& bus, uint32_t pc, bool thumb) {
    const uint32_t size = thumb ? 2 : 4;
    if (pc <= 0x3FFF) {
        // Refuses a fetch that straddles the end of the BIOS, such as a 4-byte one at 0x3FFE.
        if (pc + size > 0x4000 || bus.bios == nullptr || !bus.bios->loaded) return std::nullopt;
        return thumb ? bus.bios->read16(pc) : bus.bios->read32(pc);
    }
    // Alignment keeps the masked reads below from running past the end of a mirror: 0x0203FFFC
    // gives offset 0x3FFFC, and its four bytes end exactly at 256 KiB.
    if ((pc & (size - 1)) != 0) return std::nullopt;
    if (pc >= 0x02000000 && pc <= 0x02FFFFFF) return little_endian(bus.ewram.data() + (pc & 0x3FFFF), size);
    if (pc >= 0x03000000 && pc <= 0x03FFFFFF) return little_endian(bus.iwram.data() + (pc & 0x7FFF), size);
    if (pc >= 0x08000000 && pc <= 0x0DFFFFFF) {
        // The cartridge appears in three 32 MiB windows, and the mask folds them together:
        // 0x0A000100 and 0x08000100 both give offset 0x100.
        const uint64_t offset = pc & 0x1FFFFFF;
        if (bus.rom == nullptr || offset + size > bus.rom_size) return std::nullopt;
        return little_endian(bus.rom + offset, size);
    }
    return std::nullopt;
}

// The key joins address and state, as the same address can hold ARM or Thumb code: 0x08000100 in
// Thumb state gives 0x10000201. The returned reference holds only until the next call, which may
// overwrite the entry or clear the map.
const Instr& decode_cached(uint32_t pc, bool thumb, uint32_t word) {
    static std::unordered_map<uint64_t, CachedDecode> cache;
    const uint64_t key = (uint64_t{pc} << 1) | (thumb ? 1u : 0u);
    auto found = cache.find(key);
    if (found != cache.end() && found->second.word == word) return found->second.instr;
    if (cache.size() > kCacheClearAbove) {
        cache.clear();
        // Clearing invalidates the iterator, so it is reset to make the code below insert a new
        // entry rather than write through it.
        found = cache.end();
    }
    const Instr instr = thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(word), pc)
                              : armv4t::ArmDecoder::decode(word, pc);
    CachedDecode& slot = found != cache.end() ? found->second : cache[key];
    slot = CachedDecode{word, instr};
    return slot.instr;
}

bool in_range(uint32_t address, uint32_t low, uint32_t high) { return address >= low && address <= high; }
// One range covers both work RAM regions and their mirrors. It ends just below the I/O registers
// at 0x04000000, and video memory starts above them, so neither test admits a register.
bool in_work_ram(uint32_t address) { return in_range(address, 0x02000000, 0x03FFFFFF); }
bool in_video_memory(uint32_t address) { return in_range(address, 0x05000000, 0x07FFFFFF); }
// The game image past its first 256 bytes, which hold the GPIO port.
bool in_plain_game_image(uint32_t address) { return in_range(address, 0x08000100, 0x09FFFFFF); }

// R15 as an operand reads ahead of the instruction.
uint32_t read_register(const ArmCpuState& cpu, uint8_t index, uint32_t pc, bool thumb) {
    if (index == 15) return thumb ? pc + 4 : pc + 8;
    return cpu.R[index & 15];
}

bool single_transfer_safe(const Instr& instr, const ArmCpuState& cpu, uint32_t pc, bool thumb) {
    uint32_t base = cpu.R[instr.mem_rn & 15];
    // A Thumb PC-relative load rounds its base down to a word: at 0x08000102 it is 0x08000106 & ~3
    // = 0x08000104.
    if (instr.mem_rn == 15) base = thumb ? (pc + 4) & ~3u : pc + 8;
    uint32_t offset = instr.offset_imm;
    if (instr.offset_is_reg) {
        // Only a left shift by a constant of up to 4 is worked out here; other register offsets
        // are refused instead of being calculated.
        if (instr.offset_shift_by_reg || instr.offset_shift != armv4t::ShiftKind::Lsl ||
            instr.offset_shift_amount > 4)
            return false;
        offset = read_register(cpu, instr.offset_rm, pc, thumb) << instr.offset_shift_amount;
    }
    uint32_t address = base;
    // A post-indexed transfer accesses the unmodified base and applies the offset afterwards, so
    // only pre-indexing changes the address tested.
    if (instr.pre_index) address = instr.add_offset ? base + offset : base - offset;
    if (in_work_ram(address) || in_video_memory(address)) return true;
    const bool store = instr.op == IrOp::Str || instr.op == IrOp::Strb || instr.op == IrOp::Strh;
    return !store && in_plain_game_image(address);
}

// A block transfer is assumed to reach up to 64 bytes on either side of its base.
bool block_transfer_safe(const Instr& instr, const ArmCpuState& cpu, uint32_t pc, bool thumb) {
    const uint32_t base = read_register(cpu, instr.block_rn, pc, thumb);
    // Keeps both sums below from wrapping: a base of 63 would put `low` at 0xFFFFFFFF.
    if (base <= 63 || base > UINT32_MAX - 64) return false;
    const uint32_t low = base - 64;
    const uint32_t high = base + 64;
    // Both ends must lie in the same region. A base of 0x03FFFFF0 is refused because `high`
    // becomes 0x04000030, among the I/O registers.
    if ((in_work_ram(low) && in_work_ram(high)) || (in_video_memory(low) && in_video_memory(high))) return true;
    return instr.op == IrOp::Ldm && low >= 0x08000100 && high <= 0x09FFFFFF;
}

}  // namespace

bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu) {
    const uint32_t pc = cpu.R[15];
    const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
    const std::optional<uint32_t> word = fetch(bus, pc, thumb);
    if (!word) return false;
    const Instr& instr = decode_cached(pc, thumb, *word);
    // Operations beyond the last known one are refused here, so the accepting default below cannot
    // pick up an unknown value.
    if (instr.undefined || static_cast<uint16_t>(instr.op) > armv4t::kIrOpLast) return false;

    switch (instr.op) {
        case IrOp::Ldr:
        case IrOp::Str:
        case IrOp::Ldrb:
        case IrOp::Strb:
        case IrOp::Ldrh:
        case IrOp::Strh:
        case IrOp::Ldrsb:
        case IrOp::Ldrsh:
            return single_transfer_safe(instr, cpu, pc, thumb);
        case IrOp::Ldm:
        case IrOp::Stm:
            return block_transfer_safe(instr, cpu, pc, thumb);
        case IrOp::Und:
        case IrOp::Blx:
        case IrOp::Swp:
        case IrOp::Swpb:
        case IrOp::Swi:
            return false;
        default:
            // Data processing, branches, multiplies and status-register moves touch no memory.
            return true;
    }
}

}  // namespace corvex
