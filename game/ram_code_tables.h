#pragma once
// The supported game's code copied into RAM, as tables for the RAM-code recognition hook
// (runtime/ram_code_hook.h): the six parts of its code image with their verified scopes, the HBlank
// effect templates, the game's own HBlank routine, the two save-memory helpers near the stack and
// the payload that starts the image.
//
// This build does not hold the commercial game: the expected digests cannot be computed here, so
// they are texts that no SHA-256 rendering equals, and no translated cartridge routine is linked
// (those rows are skipped). The hook therefore declines every RAM entry of this game and dispatch
// falls back to its tables.

#include "runtime/ram_code_hook.h"

namespace kwy_qyv_emulator {

enum ImageKind : int { kPart1 = 0, kPart2, kPart3, kPart4, kPart5, kPart6 };

extern const ImageSpec kParts[kMaxParts];

}  // namespace kwy_qyv_emulator

namespace kwy_haze {

inline constexpr uint32_t kTemplateCount = 7;
extern const Template kTemplates[kTemplateCount];
extern void (*const kHazeNative[kTemplateCount])(void);

}  // namespace kwy_haze

extern const StackHelperSpec kStackHelpers[kMaxStackHelpers];

namespace kwy {

// Every table of this game, as the hook takes them.
extern const corvex::RamCodeSpec kGameRamCode;

}  // namespace kwy
