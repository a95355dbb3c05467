// Shared by the BIOS call routines.
//
// The SWI dispatcher (vectors.s) saves the caller's R0-R3 in a frame on the System-mode stack and
// passes its address. A routine reads its arguments from the frame and writes its results back
// into it; the dispatcher reloads R0-R3 from the frame before it returns to the caller, so a
// routine changes exactly the registers its call documents.
#pragma once

#include <stdint.h>

typedef struct SwiFrame {
    uint32_t r[4];  // R0, R1, R2, R3 of the caller
} SwiFrame;

#define IO8(addr) (*(volatile uint8_t*)(addr))
#define IO16(addr) (*(volatile uint16_t*)(addr))
#define IO32(addr) (*(volatile uint32_t*)(addr))

// Memory is touched only through these, so every access reaches the bus at its exact width.
static inline uint8_t rd8(uint32_t a) { return IO8(a); }
static inline uint16_t rd16(uint32_t a) { return IO16(a & ~1u); }
static inline uint32_t rd32(uint32_t a) { return IO32(a & ~3u); }
static inline void wr8(uint32_t a, uint8_t v) { IO8(a) = v; }
static inline void wr16(uint32_t a, uint16_t v) { IO16(a & ~1u) = v; }
static inline void wr32(uint32_t a, uint32_t v) { IO32(a & ~3u) = v; }

// Wrapping 32-bit multiply on signed values (the routines rely on two's complement products).
static inline int32_t mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// Truncating division without the compiler's run-time library; the remainder goes to *rem.
uint32_t bios_udiv(uint32_t n, uint32_t d, uint32_t* rem);
int32_t bios_sdiv(int32_t n, int32_t d, int32_t* rem);

// Console registers and the words the BIOS shares with the game at the top of IWRAM.
#define REG_IME 0x04000208u
#define REG_HALTCNT 0x04000301u
#define REG_SOUNDBIAS 0x04000088u
#define BIOS_INTR_CHECK 0x03007FF8u  // the game's IRQ handler ORs acknowledged IF bits here
