/*
 * Routes guest accesses to I/O registers to the unit that owns the offset, and uses the byte array
 * `regs` for the rest. An attached serial device is asked first, then the end of the register file
 * is checked, then the registers with rules of their own. Timer cycles are counted lazily, so
 * counter reads settle them first, and stores that alter a FIFO's timer or its refill channels end
 * by rebuilding the timer schedule. A word read, and a word write the sound unit does not take
 * whole, becomes two halfword accesses, low half first.
 */
#include "gba/io.h"

#include "gba/audio/audio.h"
#include "gba/mmio_capture.h"
#include "gba/ppu/ppu.h"
#include "gba/serial_device.h"

namespace gba {

using namespace io_reg;

namespace {

bool in_sound_window(uint32_t offset) { return offset >= kSoundFirst && offset <= kSoundLast; }

// SOUNDCNT_H picks the timer that clocks each FIFO and empties FIFOs; DMA channels 1 and 2 are the ones
// that refill them. A write to either changes which timer overflows the sound unit can take on itself.
bool changes_fifo_feed(uint32_t offset) {
    // Clearing bit 0 matches either byte of SOUNDCNT_H. The DMA range is 0x0BC-0x0D3, all
    // registers of channels 1 and 2.
    return (offset & ~1u) == kSoundcntH || (offset >= kDmaBase + kDmaStride && offset < kDmaBase + 3 * kDmaStride);
}

// The four DMA CNT_H halfwords; -1 for any other offset.
int dma_channel_of_control(uint32_t offset) {
    for (int c = 0; c < 4; ++c) {
        // Matches 0x0BA, 0x0C6, 0x0D2 and 0x0DE.
        if (offset == kDmaBase + kDmaStride * c + kDmaCntH) return c;
    }
    return -1;
}

}  // namespace

GbaIo::GbaIo() {
    // Stored directly because `write16` ignores KEYINPUT.
    store16(kKeyinput, 0x03FF);
    store16(kSoundbias, 0x0200);
}

GbaIo::~GbaIo() { set_serial_device(nullptr); }

bool GbaIo::serial_device_range(uint32_t offset) const {
    // 0x12C-0x133 stays with this block, so KEYINPUT at 0x130 never goes to the device.
    return serial_device && ((offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135);
}

// DISPSTAT bits 0-2 from the picture unit: VBlank (lines 160-227, line 227 included on purpose),
// HBlank (dots 252-307) and the VCOUNT match against `compare`.
uint8_t GbaIo::live_dispstat_bits(uint8_t compare) const {
    const bool vblank = ppu->line > 159;
    const bool hblank = ppu->dot > 251;
    const bool match = compare == ppu->vcount;
    return static_cast<uint8_t>(vblank | hblank << 1 | match << 2);
}

void GbaIo::note_affine_write(uint32_t offset) {
    if (!ppu) return;
    // The flag is true for the second word of the pair: 0x28-0x2B gives false, 0x2C-0x2F true.
    if (offset >= 0x28 && offset <= 0x2F) ppu->note_affine_reference_write(2, offset > 0x2B);
    if (offset >= 0x38 && offset <= 0x3F) ppu->note_affine_reference_write(3, offset > 0x3B);
}

// What a plain register store may change besides the register itself.
void GbaIo::note_plain_store(uint32_t offset) {
    note_affine_write(offset);
    // Either byte of WAITCNT counts, as the cached access cycles would otherwise go stale.
    if ((offset & ~1u) == kWaitcnt) refresh_wait_states();
}

// [SECTION] Reads

uint8_t GbaIo::read8(uint32_t offset) {
    if (serial_device_range(offset)) {
        // The device is read by halfwords, so a byte read fetches the even offset and picks its
        // half.
        const uint16_t half = serial_device->read16(offset & ~1u);
        return static_cast<uint8_t>(offset & 1 ? half >> 8 : half);
    }
    if (offset > kLastRegister) {
        warn_unhandled(offset, 0, false, 1);
        return 0;
    }
    if (offset == kPostflg) return regs[kPostflg] & 1;
    if (offset == kVcount && ppu) return static_cast<uint8_t>(ppu->vcount);
    if (offset >= kTimerBase && offset < kTimerBase + 16) settle_timers();
    // The VCOUNT compare value is the high byte of DISPSTAT, hence the byte after this one.
    if (offset == kDispstat && ppu) return (regs[kDispstat] & 0xF8) | live_dispstat_bits(regs[kDispstat + 1]);
    return regs[offset];
}

uint16_t GbaIo::read16(uint32_t offset) {
    if (serial_device_range(offset)) return serial_device->read16(offset);
    // A halfword at 0x3FF would need byte 0x400, so the last offset is refused here although
    // `read8` accepts it.
    if (offset >= kLastRegister) {
        warn_unhandled(offset, 0, false, 2);
        return 0;
    }
    if (offset == kVcount) return ppu ? ppu->vcount : 0;
    if (offset == kDispstat && ppu) {
        const uint16_t stored = dispstat();
        return static_cast<uint16_t>((stored & ~7u) | live_dispstat_bits(static_cast<uint8_t>(stored >> 8)));
    }
    // Only the first halfword of each timer's four bytes is the counter: 0x104 gives timer 1,
    // while 0x106 is control and reads from `regs`.
    if (offset >= kTimerBase && offset < kTimerBase + 16 && (offset & 3) == 0) {
        settle_timers();
        return timer_counter[(offset - kTimerBase) / 4];
    }
    return reg16(offset);
}

uint32_t GbaIo::read32(uint32_t offset) {
    if (offset > kLastRegister - 3) {
        warn_unhandled(offset, 0, false, 4);
        return 0;
    }
    return read16(offset) | static_cast<uint32_t>(read16(offset + 2)) << 16;
}

// [SECTION] Writes

void GbaIo::write8(uint32_t offset, uint8_t value) {
    if (serial_device_range(offset)) {
        const int shift = offset & 1 ? 8 : 0;
        // The mask tells the device which byte is written: 0x5A at an odd offset becomes value
        // 0x5A00 with mask 0xFF00.
        serial_device->write16(offset & ~1u, static_cast<uint16_t>(value << shift),
                               static_cast<uint16_t>(0xFF << shift));
        return;
    }
    // Tested before the range check, since 0x410 lies beyond the register file and would be
    // reported as unhandled.
    if (offset == kCapturedOnly) {
        mmio_capture_write(offset, value, 1);
        return;
    }
    if (offset > kLastRegister) {
        warn_unhandled(offset, value, true, 1);
        return;
    }
    mmio_capture_write(offset, value, 1);
    if (offset >= kTimerBase && offset < kTimerBase + 16) settle_timers();  // the counted cycles came first
    // Byte writes only store: they never start DMA, timers or serial transfers (on purpose).
    if (in_sound_window(offset) && audio) {
        audio->write_io8(offset, value);
        regs[offset] = value;
    } else if (offset == kPostflg) {
        regs[offset] = value & 1;
    } else if (offset == kHaltcnt) {
        halted = true;  // any value halts, Stop included (on purpose)
        regs[offset] = value;
    } else if (offset == kIf || offset == kIf + 1) {
        // Set bits acknowledge: with 0x09 stored, writing 0x01 leaves 0x08.
        regs[offset] &= static_cast<uint8_t>(~value);
    } else if (offset == kKeyinput || offset == kKeyinput + 1) {
        // read-only to the guest
    } else {
        regs[offset] = value;
        note_plain_store(offset);
    }
    // Must follow the store, so that the schedule is built from the new register values.
    if (changes_fifo_feed(offset)) refresh_timer_schedule();
}

void GbaIo::write16(uint32_t offset, uint16_t value) {
    if (serial_device_range(offset)) {
        serial_device->write16(offset, value, 0xFFFF);
        return;
    }
    if (offset >= kLastRegister) {
        warn_unhandled(offset, value, true, 2);
        return;
    }
    // Halves of a split word are skipped, because `write32` has already captured the whole word.
    if (!g_mmio_split) mmio_capture_write(offset, value, 2);

    if (in_sound_window(offset)) {
        if (audio) audio->write_io16(offset, value);
        // The sound unit gets the unmasked value, including FIFO reset bits 11 and 15; only the
        // stored copy drops them.
        store16(offset, offset == kSoundcntH ? value & kSoundcntHMask : value);
        if (changes_fifo_feed(offset)) refresh_timer_schedule();
        return;
    }
    if (offset == kSiocnt) {
        write_siocnt(value);
    } else if (offset == kKeyinput || offset == kVcount) {
        // read-only
    } else if (offset == kIf) {
        store16(kIf, if_reg() & ~value);
    } else if (offset == kDispstat) {
        // Keeps stored bits 0-2: writing 0x002F over a stored 0x0001 gives 0x0029.
        store16(kDispstat, static_cast<uint16_t>((value & 0xFFF8) | (dispstat() & 7)));
    } else if (offset >= kTimerBase && offset <= kTimerLast - 1) {
        write_timer(offset, value);
    } else if (const int channel = dma_channel_of_control(offset); channel >= 0) {
        // Only the control halfword comes here; DMA addresses and counts are plain stores below.
        write_dma_control(channel, value);
    } else {
        store16(offset, value);
        note_plain_store(offset);
    }
    if (changes_fifo_feed(offset)) refresh_timer_schedule();
}

void GbaIo::write32(uint32_t offset, uint32_t value) {
    // The last word that fits starts at 0x3FC.
    if (offset > kLastRegister - 3) {
        warn_unhandled(offset, value, true, 4);
        return;
    }
    mmio_capture_write(offset, value, 4);
    if (in_sound_window(offset) && audio) {
        audio->write_io32(offset, value);
        // A word at 0x080 carries SOUNDCNT_H in its upper half, so that half needs the same mask
        // as in `write16`.
        if (offset == kSoundcntL) {
            store16(offset, static_cast<uint16_t>(value));
            store16(offset + 2, static_cast<uint16_t>((value >> 16) & kSoundcntHMask));
        } else {
            store16(offset, static_cast<uint16_t>(value));
            store16(offset + 2, static_cast<uint16_t>(value >> 16));
        }
        // Both halves are tested: a word at 0x080 changes the FIFO feed only through 0x082.
        if (changes_fifo_feed(offset) || changes_fifo_feed(offset + 2)) refresh_timer_schedule();
        return;
    }
    g_mmio_split = true;
    write16(offset, static_cast<uint16_t>(value));
    write16(offset + 2, static_cast<uint16_t>(value >> 16));
    g_mmio_split = false;
}

// [SECTION] Interrupts and keys

void GbaIo::request_irq(uint16_t mask) { store16(kIf, if_reg() | mask); }

// Keys are active low, so AND lets either source press one: 0x03FE with 0x03FD gives 0x03FC, two
// keys down.
void GbaIo::refresh_keyinput() { store16(kKeyinput, keys_physical & keys_synthesized); }

void GbaIo::set_keyinput(uint16_t keys) {
    keys_physical = keys & 0x03FF;
    refresh_keyinput();
}

void GbaIo::set_synthesized_keyinput(uint16_t keys) {
    // Masking to 10 bits keeps the upper KEYINPUT bits zero.
    keys_synthesized = keys & 0x03FF;
    refresh_keyinput();
}

}  // namespace gba
