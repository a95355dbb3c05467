// Console registers and memory used by the game, with the bits we set spelled out.
#pragma once

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;

#define REG16(addr) (*(volatile u16*)(addr))
#define REG32(addr) (*(volatile u32*)(addr))

// Memory
#define EWRAM ((u8*)0x02000000)
// Palette and background VRAM have no true byte writes: an 8-bit store puts the byte in both
// halves of the halfword, and OAM ignores it. Hence the 16-bit pointers.
#define PALETTE_BG ((volatile u16*)0x05000000)
#define PALETTE_OBJ ((volatile u16*)0x05000200)
#define VRAM ((volatile u16*)0x06000000)
#define VRAM_OBJ_TILES ((volatile u16*)0x06010000)
#define OAM ((volatile u16*)0x07000000)
#define SRAM ((volatile u8*)0x0E000000)

#define CHARBLOCK(n) (0x06000000u + 0x4000u * (n))
// Screenblocks overlay the same VRAM as charblocks, eight to one: SCREENBLOCK(24) and CHARBLOCK(3)
// are both 0x0600C000, so maps and tiles must be given blocks that do not overlap.
#define SCREENBLOCK(n) (0x06000000u + 0x800u * (n))

// Display
#define REG_DISPCNT REG16(0x04000000)
#define DISPCNT_MODE(m) (m)
#define DISPCNT_OBJ_1D (1 << 6)
#define DISPCNT_BG(n) (1 << (8 + (n)))
#define DISPCNT_OBJ (1 << 12)
#define DISPCNT_WIN0 (1 << 13)
#define REG_DISPSTAT REG16(0x04000004)
#define DISPSTAT_VBLANK_IRQ (1 << 3)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BGCNT(n) REG16(0x04000008 + 2 * (n))
#define BGCNT_PRIO(p) (p)
#define BGCNT_CHAR(c) ((c) << 2)
#define BGCNT_8BPP (1 << 7)
#define BGCNT_SCREEN(s) ((s) << 8)
#define BGCNT_WRAP (1 << 13)
#define BGCNT_SIZE(z) ((z) << 14)
#define REG_BGHOFS(n) REG16(0x04000010 + 4 * (n))
#define REG_BGVOFS(n) REG16(0x04000012 + 4 * (n))
#define REG_BG2PA REG16(0x04000020)
#define REG_BG2PB REG16(0x04000022)
#define REG_BG2PC REG16(0x04000024)
#define REG_BG2PD REG16(0x04000026)
#define REG_BG2X REG32(0x04000028)
#define REG_BG2Y REG32(0x0400002C)
#define REG_WIN0H REG16(0x04000040)
#define REG_WIN0V REG16(0x04000044)
#define REG_WININ REG16(0x04000048)
#define REG_WINOUT REG16(0x0400004A)
#define REG_BLDCNT REG16(0x04000050)
#define BLD_TOP(layers) (layers)
#define BLD_ALPHA (1 << 6)
#define BLD_DARKEN (3 << 6)
#define BLD_BOTTOM(layers) ((layers) << 8)
#define LAYER_BG0 0x01
#define LAYER_BG1 0x02
#define LAYER_BG2 0x04
#define LAYER_BG3 0x08
#define LAYER_OBJ 0x10
#define LAYER_BACKDROP 0x20
// Shares bit 5 with LAYER_BACKDROP; the register being written decides which meaning applies.
#define LAYER_EFFECTS 0x20  // in WININ/WINOUT: colour effects allowed
#define REG_BLDALPHA REG16(0x04000052)
#define REG_BLDY REG16(0x04000054)

// Sound
#define REG_SOUND2CNT_L REG16(0x04000068)  // duty, length, envelope
#define REG_SOUND2CNT_H REG16(0x0400006C)  // frequency, restart
#define REG_SOUNDCNT_L REG16(0x04000080)   // tone channel volumes and routing
#define REG_SOUNDCNT_H REG16(0x04000082)   // direct sound mixing
#define REG_SOUNDCNT_X REG16(0x04000084)   // master enable
#define REG_SOUNDBIAS REG16(0x04000088)
#define REG_FIFO_A 0x040000A0u

// DMA
#define REG_DMA1SAD REG32(0x040000BC)
#define REG_DMA1DAD REG32(0x040000C0)
#define REG_DMA1CNT REG32(0x040000C4)
#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)
// The control word holds the transfer count in its low half and these flags in its high half, so
// source and destination must be set before the write that enables the channel.
#define DMA_ENABLE (1u << 31)
#define DMA_32BIT (1u << 26)
#define DMA_REPEAT (1u << 25)
#define DMA_START_SPECIAL (3u << 28)
#define DMA_DEST_FIXED (2u << 21)

// Timers
#define REG_TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define REG_TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define TIMER_PRESCALE_1024 3
#define TIMER_IRQ (1 << 6)
#define TIMER_ENABLE (1 << 7)

// Keypad (bits are 0 while pressed)
#define REG_KEYINPUT REG16(0x04000130)
#define KEY_A 0x001
#define KEY_B 0x002
#define KEY_SELECT 0x004
#define KEY_START 0x008
#define KEY_RIGHT 0x010
#define KEY_LEFT 0x020
#define KEY_UP 0x040
#define KEY_DOWN 0x080
#define KEY_R 0x100
#define KEY_L 0x200
#define KEY_ALL 0x3FF

// Interrupts
#define REG_IE REG16(0x04000200)
// Writing a 1 bit here acknowledges that interrupt; a 0 bit leaves it pending.
#define REG_IF REG16(0x04000202)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)
#define IRQ_VBLANK 0x0001
#define IRQ_TIMER2 0x0020
// The BIOS interrupt code jumps through this address, so it must hold a valid handler before
// REG_IME is set.
#define IRQ_HANDLER_POINTER (*(void (*volatile*)(void))0x03007FFC)

// Channels run from 0 to 31 and are not masked: a red of 32 spills into green and equals rgb15(0,
// 1, 0).
static inline u16 rgb15(u32 r, u32 g, u32 b) { return (u16)(r | (g << 5) | (b << 10)); }
