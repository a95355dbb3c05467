#pragma once
// The console's I/O register block: the 1 KiB of registers at 0x04000000, with the interrupt
// controller, keypad, HALT, DMA controller, timers and serial port. Every register reads back as the
// guest wrote it except where a rule below says otherwise. Accesses beyond the register file are
// counted in `io_unhandled` and optionally reported; writes inside it can be captured
// (gba/mmio_capture.h).
//
// The bus owns one block by value and gives it the sound unit; the session driver sets `bus` and
// `ppu`. The execution core steps the timers and the serial port, reads `irq_pending`, and reads and
// clears `halted` and `dma_stall_cycles`. Guest thread only; no locks.
//
// Registers with behaviour of their own (offsets from 0x04000000):
//   0x004 DISPSTAT   bits 0-2 read live from the picture unit; halfword writes keep the stored 0-2
//   0x006 VCOUNT     reads the picture unit's line; halfword writes are ignored
//   0x028-0x02F, 0x038-0x03F  BG2/BG3 reference points: the picture unit is told of each write
//   0x060-0x0AF      sound registers: also forwarded to the sound unit; SOUNDCNT_H stored AND 0x77FF
//                    by halfword and word writes
//   0x0B0-0x0DF      DMA: a halfword write raising CNT_H bit 15 latches the channel and may start it
//   0x100-0x10F      timers: counters read live; reload and control by halfword writes
//   0x120-0x12B, 0x134-0x135  serial registers: owned by an attached serial device
//   0x128 SIOCNT     a halfword write raising bit 7 with the internal clock starts a transfer
//   0x130 KEYINPUT   read-only: keys_physical AND keys_synthesized (active low)
//   0x202 IF         writes acknowledge: IF = IF AND NOT value (byte and halfword alike)
//   0x300 POSTFLG    byte writes store bit 0, byte reads return bit 0
//   0x301 HALTCNT    any byte write halts
//   0x410            byte writes are captured and otherwise ignored, without a warning
//
// Deliberate differences from the console, kept on purpose:
// - byte writes never start DMA, timers or serial transfers (only halfword/word writes do);
// - every register reads back as written (write-only registers included);
// - timer start and reload take effect at once;
// - any HALTCNT byte write halts (Stop included);
// - with no link partner an internal-clock transfer ends with 0xFFFFFFFF at 0x120;
// - DMA runs to completion when triggered and its cost is charged afterwards;
// - CNT_L is a full 16-bit count on every channel.

#include "gba/io_registers.h"
#include "gba/wait_states.h"

#include <array>
#include <cstdint>

namespace armv4t {
class Bus;
}
namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaAudio;
class GbaPpu;
class GbaSerialDevice;

class GbaIo {
public:
    static constexpr uint32_t kRegisterFileSize = 0x400;

    GbaSerialDevice* serial_device = nullptr;  // attached serial device (none in this system)
    GbaPpu* ppu = nullptr;                     // live DISPSTAT/VCOUNT, affine reference notes
    armv4t::Bus* bus = nullptr;                // what DMA reads and writes through
    GbaAudio* audio = nullptr;                 // sound registers, FIFOs
    std::array<uint8_t, kRegisterFileSize> regs{};  // byte X = I/O offset X, little-endian registers
    bool halted = false;  // set by a HALTCNT byte write; cleared by the execution core
    uint16_t keys_physical = 0x03FF;     // host keys, 10 bits, active low
    uint16_t keys_synthesized = 0x03FF;  // touch controls and automation, 10 bits, active low
    uint64_t io_unhandled = 0;           // accesses beyond the register file
    std::array<uint64_t, 4> dma_runs{};   // transfers run per channel
    std::array<uint64_t, 4> dma_words{};  // units moved per channel (4 per sound transfer)
    std::array<uint16_t, 4> timer_reload{};
    std::array<uint16_t, 4> timer_counter{};
    std::array<uint16_t, 4> timer_control{};
    std::array<uint32_t, 4> timer_prescale_acc{};  // cycles not yet turned into ticks
    std::array<uint32_t, 4> dma_next_source{};     // where timed and sound transfers continue
    std::array<uint32_t, 4> dma_next_dest{};
    bool sio_active = false;  // a built-in serial transfer is running
    uint32_t sio_cycles_left = 0;
    uint32_t dma_stall_cycles = 0;  // DMA bus cycles the execution core has not yet charged

    // KEYINPUT 0x03FF (no key pressed), SOUNDBIAS 0x0200, everything else zero or null.
    GbaIo();
    // Detaches the serial device.
    ~GbaIo();
    GbaIo(const GbaIo&) = delete;
    GbaIo& operator=(const GbaIo&) = delete;

    // [SECTION] Register access (offset from 0x04000000, any value up to 0x00FFFFFF)
    // An access whose bytes pass 0x3FF reads 0 / writes nothing and goes to warn_unhandled. Halfword
    // and word offsets are taken as given (the bus aligns them).
    uint8_t read8(uint32_t offset);
    uint16_t read16(uint32_t offset);
    // read16(offset) | read16(offset + 2) << 16.
    uint32_t read32(uint32_t offset);
    void write8(uint32_t offset, uint8_t value);
    void write16(uint32_t offset, uint16_t value);
    // Inside the sound window the word goes whole to the sound unit; elsewhere it is two halfword
    // writes, low first (so a DMA count lands before its control, a timer reload before its control),
    // captured once as size 4.
    void write32(uint32_t offset, uint32_t value);

    // [SECTION] Interrupts and state
    void request_irq(uint16_t mask);  // IF |= mask
    bool irq_pending() const { return (ie() & if_reg()) != 0 && ime(); }  // asked on every guest tick
    uint16_t ie() const { return reg16(io_reg::kIe); }
    uint16_t if_reg() const { return reg16(io_reg::kIf); }
    bool ime() const { return regs[io_reg::kIme] & 1; }
    uint16_t dispstat() const { return reg16(io_reg::kDispstat); }  // stored bits 0-2, not live
    uint16_t waitcnt() const { return reg16(io_reg::kWaitcnt); }
    // Access cycles for the current WAITCNT, rebuilt by every write that reaches WAITCNT and by state
    // loads; whoever stores into `regs` directly calls refresh_wait_states afterwards.
    const WaitStates& wait_states() const { return wait_states_; }
    void refresh_wait_states() { wait_states_ = WaitStates::for_waitcnt(waitcnt()); }

    // [SECTION] Keys (active low, 10 bits): a key reads pressed when either source presses it.
    void set_keyinput(uint16_t keys);
    void set_synthesized_keyinput(uint16_t keys);

    // [SECTION] DMA controller
    // One transfer of the channel from its registers (SAD/DAD/CNT_L); nothing without a bus.
    void run_immediate_dma(int channel);
    // Runs, in channel order, every enabled channel whose start timing equals `mode` (1 VBlank,
    // 2 HBlank), continuing from its internal addresses.
    void run_timed_dma(int mode);
    // Services the channel (1, else 2) set up to feed FIFO `fifo` (0 = A, 1 = B), if any.
    void run_sound_fifo_dma(int fifo);
    // That channel, or -1 when none (or no bus).
    int sound_fifo_dma_channel(int fifo) const;
    // Four words to the FIFO the channel points at; the destination stays fixed.
    void service_sound_fifo_dma(int channel, uint16_t control);
    // Cycles of a transfer: N(src) + N(dst) + 2 + (S(src) + S(dst)) * (count - 1), from the bus's
    // access_cycles at the start addresses; 0 when count is 0 or there is no bus.
    uint32_t dma_transfer_cost(uint32_t source, uint32_t destination, bool word, uint32_t count) const;

    // [SECTION] Timers
    // Advances the four timers by `cycles` CPU cycles: prescaled or cascading counts, reload and
    // IF bits 3-6 at overflow, and the sound FIFO clock and refill for timers 0 and 1. Until an
    // overflow that someone sees (an interrupt, a cascade, a sound FIFO refill; the sound unit plays
    // the other FIFO steps from its own clock) the cycles are only counted: `timer_counter`,
    // `timer_prescale_acc` and the counter registers lag behind until settle_timers (register reads
    // and writes, saves, the digest and the dump see settled values).
    void tick_timers(uint32_t cycles);
    // Applies the counted cycles to `timer_counter`, `timer_prescale_acc` and the counter registers.
    void settle_timers();
    // Whoever stores into the timer fields directly calls this afterwards: it settles and finds the
    // next overflow someone sees again, and tells the sound unit how timers 0 and 1 overflow (see
    // `GbaAudio::follow_timer`): so do the writes that change which FIFO a timer clocks or a DMA
    // channel refills, and a state load once the sound unit is loaded too.
    void refresh_timer_schedule();
    // Cycles until the first overflow of an enabled, non-cascading timer that raises an interrupt,
    // clocks a cascading timer or is delivered to the sound unit (at least 1); 0xFFFFFFFF when there
    // is none.
    uint32_t cycles_until_next_timer_event() const;

    // [SECTION] Serial port
    void tick_sio(uint32_t cycles);
    // The device's next event, else the built-in transfer's remaining cycles (at least 1), else
    // 0xFFFFFFFF.
    uint32_t cycles_until_next_sio_event() const;
    // Attaches `device` (null detaches). Throws std::logic_error("serial device already belongs to a
    // GBA") when it is attached to another block. Any built-in transfer is dropped.
    void set_serial_device(GbaSerialDevice* device);

    // [SECTION] Diagnostics
    // Counts one access beyond the register file; with CORVEX_VERBOSE_IO_WARNINGS on, reports each
    // distinct (offset, size, direction) once, at most 64 per process.
    void warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t size);

    // [SECTION] Save state "IO_0" (1,169 bytes) and state digest
    void serialize(corvex::debug::SnapshotWriter& w) const;
    // Reads the fields in order; missing bytes read as 0 (a short register file is zero-filled).
    // Members that are not saved keep their values.
    void deserialize(corvex::debug::SnapshotReader& r);
    // FNV-1a-style hash of the register file, `halted`, the timers and the internal DMA addresses.
    uint64_t cosim_hash() const;
    // One line of the same state, snprintf-style: returns the full length, writes at most `size`
    // bytes including the terminating NUL.
    int cosim_dump(char* buffer, int size) const;

private:
    uint16_t reg16(uint32_t offset) const {
        return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8);
    }
    void store16(uint32_t offset, uint16_t value) {
        regs[offset] = static_cast<uint8_t>(value);
        regs[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint32_t reg32(uint32_t offset) const { return reg16(offset) | static_cast<uint32_t>(reg16(offset + 2)) << 16; }
    bool serial_device_range(uint32_t offset) const;
    uint8_t live_dispstat_bits(uint8_t compare) const;
    void note_affine_write(uint32_t offset);
    void note_plain_store(uint32_t offset);
    void write_dma_control(int channel, uint16_t value);
    void write_timer(uint32_t offset, uint16_t value);
    void write_siocnt(uint16_t value);
    void timer_overflow_feeds_fifos(int timer);
    bool timer_overflow_is_seen(int timer) const;
    // Tells the sound unit how timer 0 or 1 overflows from now, `first` cycles ahead; returns how many
    // of its overflows the unit plays on itself.
    uint64_t follow_fifo_timer(int timer, uint64_t first);
    void step_timers(uint64_t cycles);
    struct SettledTimers {
        std::array<uint16_t, 4> counter;
        std::array<uint32_t, 4> prescale_acc;
        std::array<bool, 4> moved;  // the count changed, so its register is rewritten
        std::array<uint64_t, 4> overflows;  // overflows passed (none that anyone but the sound unit sees)
    };
    SettledTimers settled_timers() const;
    std::array<uint8_t, kRegisterFileSize> settled_regs() const;
    void refresh_keyinput();
    uint32_t dma_count(int channel) const;

    int dma_nesting_ = 0;  // immediate transfers started from inside a transfer
    WaitStates wait_states_ = WaitStates::for_waitcnt(0);
    // Cycles counted since the timers were last settled, and how many cycles from that point reach
    // the next overflow someone sees (UINT64_MAX: none).
    uint64_t timer_unsettled_cycles_ = 0;
    uint64_t timer_quiet_cycles_ = UINT64_MAX;
    // Coming overflows of timers 0 and 1 whose FIFO steps the sound unit plays on itself
    // (GbaAudio::kEveryOverflow: all); the one after them is delivered.
    std::array<uint64_t, 2> timer_fifo_taken_{};
};

}  // namespace gba
