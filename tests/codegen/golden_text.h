#pragma once
// Helpers for the golden-text tests: decode a word, emit it, and build the expected fragment from its
// body lines. In expected lines "$" stands for the instruction's temporary suffix ("_08000100").

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "armv4t/arm_decoder.h"
#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/instr.h"
#include "armv4t/thumb_decoder.h"

namespace armv4t::golden {

inline Instr decode(bool thumb, uint32_t addr, uint32_t word) {
    return thumb ? ThumbDecoder::decode(static_cast<uint16_t>(word), addr)
                 : ArmDecoder::decode(word, addr);
}

inline std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08Xu", v);
    return buf;
}

inline std::string suffix(uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "_%08X", addr);
    return buf;
}

// Replaces every "$" by the suffix of `addr`.
inline std::string with_suffix(std::string_view text, uint32_t addr) {
    std::string out;
    for (char c : text) {
        if (c == '$') {
            out += suffix(addr);
        } else {
            out += c;
        }
    }
    return out;
}

// Body lines at the given indent, each ending in a newline.
inline std::string lines(std::string_view indent, const std::vector<std::string>& body) {
    std::string out;
    for (const std::string& line : body) {
        out += indent;
        out += line;
        out += '\n';
    }
    return out;
}

// The whole fragment of an unconditional instruction with cycle base `base` and `body` (lines
// without indent; "$" for the suffix).
inline std::string al_fragment(const Instr& in, unsigned base,
                               const std::vector<std::string>& body) {
    const uint32_t next = in.addr + (in.thumb ? 2u : 4u);
    std::string out = "    g_cpu.R[15] = " + hex32(in.addr) + ";\n";
    out += "    if (runtime_should_yield()) return;\n";
    out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    out += "    uint32_t _cyc$ = 1u;\n";
    out += "    _cyc$ = " + std::to_string(base) + "u;\n";
    out += lines("    ", body);
    out += "    g_cpu.R[15] = " + hex32(next) + ";\n";
    out += "    runtime_tick(_cyc$);\n";
    return with_suffix(out, in.addr);
}

}  // namespace armv4t::golden
