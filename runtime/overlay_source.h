#pragma once
// The C source text of one run-time library: the guest function starting at `pc`, found again with
// the function finder over the code image of the request and emitted with the same per-instruction
// template as the static translation, inside a prologue that defines the library's three exports
// (overlay_abi, overlay_init and func_%08X). Every name of the generated-code interface in the text
// reaches the executable through the callback table (runtime/overlay_runtime_arm.h); calls out of the
// function all leave through runtime_dispatch, and the function starts with the mod entry check.

#include <cstdint>
#include <string>

namespace corvex {

// The source text, or an empty text when the finder finds no function starting at `pc` in that mode.
// `image` holds `image_size` bytes whose first byte is at guest address `base`. When a function is
// found and `end` is not null, the guest address one past its last byte is written there. Keeps no
// state; any thread.
std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size, uint32_t base,
                           uint32_t* end);

}  // namespace corvex
