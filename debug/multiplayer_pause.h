#pragma once
// When several consoles run in slices one after the other, a slice may end only where suspending the
// guest cannot split an exchange with the hardware. `multiplayer_slice_safe` answers true when the
// instruction at R15 can only touch plain memory (work RAM, palette, VRAM, OAM, or a load from the
// game image past its GPIO port), and false whenever that cannot be shown. The condition code is not
// looked at: an instruction that would not execute is judged like one that would.
//
// The execution core's yield test asks it on its multiplayer slicing branch; nothing in this program
// turns that branch on. Decoded instructions are cached per (R15, T) with their raw word, so code
// rewritten in RAM is decoded again; the whole cache is dropped once it holds more than 16,384
// entries. The cache has no lock: only the thread that runs the guest may call this.

#include "gba/bus.h"
#include "runtime/translated_code_api.h"

namespace corvex {

bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu);

}  // namespace corvex
