#pragma once
// What the host processor offers the renderer's hand-vectorised loops, asked once.

namespace gba {

// True on x86-64 hosts with AVX-512 F, BW and VL (the byte and word forms on 128- to 512-bit
// registers); false everywhere else.
bool host_has_avx512bw();

// True when host_has_avx512bw() is and the host also has the AVX-512 byte permutes (VBMI).
bool host_has_avx512vbmi();

}  // namespace gba
