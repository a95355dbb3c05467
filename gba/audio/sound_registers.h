#pragma once
// The sound register bytes as the sound unit decodes them. Offsets are from 0x04000000; the I/O block
// stores the raw bytes for guest reads, the sound unit only reacts to writes.

#include <cstdint>

namespace gba::sound_reg {

// [SECTION] Offsets of the register bytes with an effect
constexpr uint32_t kSound1CntL = 0x60;     // sweep
constexpr uint32_t kSound1DutyLen = 0x62;  // SOUND1CNT_H low
constexpr uint32_t kSound1Env = 0x63;      // SOUND1CNT_H high
constexpr uint32_t kSound1FreqLo = 0x64;   // SOUND1CNT_X low
constexpr uint32_t kSound1FreqHi = 0x65;   // SOUND1CNT_X high
constexpr uint32_t kSound2DutyLen = 0x68;  // SOUND2CNT_L low
constexpr uint32_t kSound2Env = 0x69;      // SOUND2CNT_L high
constexpr uint32_t kSound2FreqLo = 0x6C;   // SOUND2CNT_H low
constexpr uint32_t kSound2FreqHi = 0x6D;   // SOUND2CNT_H high
constexpr uint32_t kSound3Select = 0x70;   // SOUND3CNT_L
constexpr uint32_t kSound3Length = 0x72;   // SOUND3CNT_H low
constexpr uint32_t kSound3Volume = 0x73;   // SOUND3CNT_H high
constexpr uint32_t kSound3FreqLo = 0x74;   // SOUND3CNT_X low
constexpr uint32_t kSound3FreqHi = 0x75;   // SOUND3CNT_X high
constexpr uint32_t kSound4Length = 0x78;   // SOUND4CNT_L low
constexpr uint32_t kSound4Env = 0x79;      // SOUND4CNT_L high
constexpr uint32_t kSound4Poly = 0x7C;     // SOUND4CNT_H low
constexpr uint32_t kSound4Ctrl = 0x7D;     // SOUND4CNT_H high
constexpr uint32_t kPsgVolume = 0x80;      // SOUNDCNT_L low
constexpr uint32_t kPsgRouting = 0x81;     // SOUNDCNT_L high
constexpr uint32_t kDirectLo = 0x82;       // SOUNDCNT_H low
constexpr uint32_t kDirectHi = 0x83;       // SOUNDCNT_H high
constexpr uint32_t kMasterCtrl = 0x84;     // SOUNDCNT_X
constexpr uint32_t kBiasLo = 0x88;         // SOUNDBIAS low
constexpr uint32_t kBiasHi = 0x89;         // SOUNDBIAS high
constexpr uint32_t kWaveRam = 0x90;        // WAVE_RAM, 16 bytes up to 0x9F
constexpr uint32_t kFifoA = 0xA0;          // FIFO_A, word writes only
constexpr uint32_t kFifoB = 0xA4;          // FIFO_B, word writes only

// [SECTION] Register byte views

// SOUND1CNT_L
//   7 | 6 5 4 | 3        | 2 1 0
//   - | time  | decrease | shift
struct Sweep {
    uint8_t raw;
    uint8_t shift() const { return raw & 7; }
    bool decrease() const { return raw & 0x08; }
    uint8_t time() const { return (raw >> 4) & 7; }
};

// SOUND1CNT_H, SOUND2CNT_L low byte; SOUND4CNT_L low byte uses only the length
//   7 6  | 5 4 3 2 1 0
//   duty | length
struct DutyLength {
    uint8_t raw;
    uint8_t length() const { return raw & 0x3F; }
    uint8_t duty() const { return raw >> 6; }
};

// SOUND1CNT_H, SOUND2CNT_L, SOUND4CNT_L high byte
//   7 6 5 4        | 3        | 2 1 0
//   initial volume | increase | step time
struct Envelope {
    uint8_t raw;
    uint8_t step_time() const { return raw & 7; }
    bool increase() const { return raw & 0x08; }
    uint8_t initial_volume() const { return raw >> 4; }
};

// SOUND1CNT_X, SOUND2CNT_H, SOUND3CNT_X high byte; SOUND4CNT_H high byte uses bits 6-7 only
//   7       | 6             | 5 4 3 | 2 1 0
//   trigger | length enable | -     | frequency bits 8-10
struct FreqControl {
    uint8_t raw;
    uint16_t frequency_high() const { return uint16_t((raw & 7) << 8); }
    bool length_enable() const { return raw & 0x40; }
    bool trigger() const { return raw & 0x80; }
};

// SOUND3CNT_L
//   7        | 6           | 5        | 4 3 2 1 0
//   playback | bank select | two-bank | -
struct WaveSelect {
    uint8_t raw;
    bool two_bank() const { return raw & 0x20; }
    uint8_t bank() const { return (raw >> 6) & 1; }
    bool playback() const { return raw & 0x80; }
};

// SOUND3CNT_H high byte
//   7         | 6 5         | 4 3 2 1 0
//   force 75% | volume code | -
struct WaveVolume {
    uint8_t raw;
    uint8_t volume_code() const { return (raw >> 5) & 3; }
    bool force75() const { return raw & 0x80; }
};

// SOUND4CNT_H low byte
//   7 6 5 4     | 3          | 2 1 0
//   shift clock | 7-bit mode | divisor code
struct NoisePoly {
    uint8_t raw;
    uint8_t divisor() const { return raw & 7; }
    bool seven_bit() const { return raw & 0x08; }
    uint8_t shift_clock() const { return raw >> 4; }
};

// SOUNDCNT_L low byte
//   7 | 6 5 4       | 3 | 2 1 0
//   - | left volume | - | right volume
struct PsgVolume {
    uint8_t raw;
    uint8_t right() const { return raw & 7; }
    uint8_t left() const { return (raw >> 4) & 7; }
};

// SOUNDCNT_L high byte
//   7 6 5 4              | 3 2 1 0
//   left enables ch4..1  | right enables ch4..1
struct PsgRouting {
    uint8_t raw;
    bool right(int channel) const { return raw & (1u << channel); }  // channel 0-3
    bool left(int channel) const { return raw & (0x10u << channel); }
};

// SOUNDCNT_H low byte
//   7 6 5 4 | 3           | 2           | 1 0
//   -       | B full vol. | A full vol. | PSG ratio code
struct DirectLow {
    uint8_t raw;
    uint8_t psg_ratio() const { return raw & 3; }
    bool full_volume(int fifo) const { return raw & (0x04u << fifo); }  // fifo 0 = A, 1 = B
};

// SOUNDCNT_H high byte, one nibble per FIFO (A in bits 0-3, B in bits 4-7)
//   3     | 2            | 1    | 0
//   reset | timer select | left | right
struct DirectHigh {
    uint8_t raw;
    uint8_t nibble(int fifo) const { return uint8_t(raw >> (fifo * 4)); }
    bool right(int fifo) const { return nibble(fifo) & 1; }
    bool left(int fifo) const { return nibble(fifo) & 2; }
    uint8_t timer(int fifo) const { return (nibble(fifo) >> 2) & 1; }
    bool reset(int fifo) const { return nibble(fifo) & 8; }
};

// SOUNDCNT_X
//   7             | 6 .. 0
//   master enable | - (the channel status bits are not modelled)
struct MasterControl {
    uint8_t raw;
    bool enable() const { return raw & 0x80; }
};

// SOUNDBIAS (16-bit)
//   15 14      | 13 .. 10 | 9 .. 0
//   resolution | -        | bias level (stored, not applied)
constexpr uint32_t bias_resolution(uint16_t bias) {
    return bias >> 14;
}

}  // namespace gba::sound_reg
