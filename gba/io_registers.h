#pragma once
// I/O register offsets (from 0x04000000) and the control registers with behaviour of their own, as
// small views over the raw halfword the guest wrote.

#include <cstdint>

namespace gba::io_reg {

// [SECTION] Offsets
constexpr uint32_t kDispcnt = 0x000;
constexpr uint32_t kDispstat = 0x004;
constexpr uint32_t kVcount = 0x006;
constexpr uint32_t kSoundFirst = 0x060;  // the sound unit's window, forwarded to it
constexpr uint32_t kSoundLast = 0x0AF;
constexpr uint32_t kSoundcntL = 0x080;
constexpr uint32_t kSoundcntH = 0x082;
constexpr uint32_t kSoundbias = 0x088;
constexpr uint32_t kDmaBase = 0x0B0;   // channel c at kDmaBase + kDmaStride * c
constexpr uint32_t kDmaStride = 12;
constexpr uint32_t kDmaSad = 0;        // within a channel
constexpr uint32_t kDmaDad = 4;
constexpr uint32_t kDmaCntL = 8;
constexpr uint32_t kDmaCntH = 10;
constexpr uint32_t kTimerBase = 0x100;  // timer t at kTimerBase + 4 * t: CNT_L, then CNT_H
constexpr uint32_t kTimerLast = 0x10F;
constexpr uint32_t kSiodata32 = 0x120;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kKeyinput = 0x130;
constexpr uint32_t kIe = 0x200;
constexpr uint32_t kIf = 0x202;
constexpr uint32_t kWaitcnt = 0x204;
constexpr uint32_t kIme = 0x208;
constexpr uint32_t kPostflg = 0x300;
constexpr uint32_t kHaltcnt = 0x301;
constexpr uint32_t kLastRegister = 0x3FF;  // the register file is 1 KiB
constexpr uint32_t kCapturedOnly = 0x410;  // byte writes here are captured, never warned about

constexpr uint32_t kFifoAAddress = 0x040000A0;
constexpr uint32_t kFifoBAddress = 0x040000A4;

// [SECTION] Interrupt request bits (IE/IF)
constexpr uint16_t kIrqVBlank = 1 << 0;
constexpr uint16_t kIrqHBlank = 1 << 1;
constexpr uint16_t kIrqVCount = 1 << 2;
constexpr uint16_t kIrqTimer0 = 1 << 3;  // timer t: kIrqTimer0 << t
constexpr uint16_t kIrqSerial = 1 << 7;
constexpr uint16_t kIrqDma0 = 1 << 8;  // channel c: kIrqDma0 << c

// [SECTION] Control registers

// DMA CNT_H (kDmaBase + 12 * c + kDmaCntH)
//   15     14   13 12   11  10    9       8 7        6 5       4-0
//   enable irq  timing  --  word  repeat  src ctrl  dst ctrl   --
// timing: 0 immediate, 1 VBlank, 2 HBlank, 3 special (sound FIFO); address control: 0 increment,
// 1 decrement, 2 fixed, 3 increment (destination: reload at repeat for timed transfers).
struct DmaControl {
    uint16_t raw;
    uint32_t dest_control() const { return (raw >> 5) & 3; }
    uint32_t source_control() const { return (raw >> 7) & 3; }
    bool repeat() const { return raw & 0x0200; }
    bool word() const { return raw & 0x0400; }
    uint32_t timing() const { return (raw >> 12) & 3; }
    bool irq() const { return raw & 0x4000; }
    bool enabled() const { return raw & 0x8000; }
};
constexpr uint16_t kDmaEnable = 0x8000;
constexpr uint32_t kDmaImmediate = 0;
constexpr uint32_t kDmaVBlank = 1;
constexpr uint32_t kDmaHBlank = 2;
constexpr uint32_t kDmaSpecial = 3;

// Timer CNT_H (kTimerBase + 4 * t + 2)
//   15-8  7       6    5 4 3  2        1 0
//   --    enable  irq  --     cascade  prescaler select (1, 64, 256, 1024 cycles per tick)
struct TimerControl {
    uint16_t raw;
    uint32_t prescaler() const { return raw & 3; }
    bool cascade() const { return raw & 0x0004; }
    bool irq() const { return raw & 0x0040; }
    bool enabled() const { return raw & 0x0080; }
};

// SIOCNT (kSiocnt)
//   15  14   13  12          11-8  7           6-2  1                          0
//   --  irq  --  32-bit len  --    start/busy  --   shift clock 2 MHz (0: 256 KHz)  internal clock
struct SioControl {
    uint16_t raw;
    bool internal_clock() const { return raw & 0x0001; }
    bool fast_clock() const { return raw & 0x0002; }
    bool busy() const { return raw & 0x0080; }
    bool word_length() const { return raw & 0x1000; }
    bool irq() const { return raw & 0x4000; }
};
constexpr uint16_t kSioBusy = 0x0080;

// SOUNDCNT_H (kSoundcntH): the timer (0 or 1) that clocks each direct-sound FIFO.
//   15 14            13-11  10             9-0
//   -- FIFO B timer  --     FIFO A timer   --
struct DirectSoundControl {
    uint16_t raw;
    uint32_t fifo_timer(int fifo) const { return (raw >> (fifo == 0 ? 10 : 14)) & 1; }
};
constexpr uint16_t kSoundcntHMask = 0x77FF;  // the FIFO reset bits 11 and 15 never read back

}  // namespace gba::io_reg
