/*
 * Turns code bytes into the C source of a translated function: encodings_of assembles the bytes
 * into encodings, decode_sequence pairs each with its address, and function_text wraps the
 * generator's fragments in labels and a resume switch. The thumb flag and start must match across
 * the steps, because widths, labels and the end address derive from them.
 */
#include "tests/codegen/diff_function_text.h"

#include <cstdio>

#include "armv4t/arm_decoder.h"
#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"

namespace armv4t::diff {

namespace {

std::string printf_text(const char* format, uint32_t a, uint32_t b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace

std::vector<uint32_t> encodings_of(const std::vector<uint8_t>& code, bool thumb) {
    const size_t width = thumb ? 2 : 4;
    std::vector<uint32_t> words;
    // An incomplete encoding at the end is dropped: 7 bytes of ARM code give one word.
    for (size_t at = 0; at + width <= code.size(); at += width) {
        uint32_t w = 0;
        for (size_t k = 0; k < width; ++k) w |= static_cast<uint32_t>(code[at + k]) << (8 * k);
        words.push_back(w);
    }
    return words;
}

std::vector<Instr> decode_sequence(const std::vector<uint32_t>& words, bool thumb, uint32_t start) {
    std::vector<Instr> instrs;
    const uint32_t step = thumb ? 2u : 4u;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t addr = start + static_cast<uint32_t>(i) * step;
        instrs.push_back(thumb ? ThumbDecoder::decode(static_cast<uint16_t>(words[i]), addr)
                               : ArmDecoder::decode(words[i], addr));
    }
    return instrs;
}

std::string function_text(const std::string& name, const std::vector<Instr>& instrs, bool thumb,
                          uint32_t start, const std::unordered_map<uint64_t, std::string>* names,
                          const std::unordered_set<uint32_t>* idle_backedges) {
    const uint32_t end = start + static_cast<uint32_t>(instrs.size()) * (thumb ? 2u : 4u);
    CodegenCtx ctx;
    ctx.names = names;
    ctx.func_start = start;
    ctx.func_end = end;
    ctx.thumb = thumb;
    ctx.idle_backedges = idle_backedges;

    std::string text = "void " + name + "(void) {\n";
    text += "    if (g_runtime_resume_pc) {\n";
    // Cleared before the jump, so that the next ordinary call starts at the top instead of
    // resuming again.
    text += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    text += "        switch (_resume) {\n";
    // The first instruction needs no case: a resume there takes default and reaches its label
    // through the entry hook, which a resume further in skips.
    for (size_t i = 1; i < instrs.size(); ++i) {
        text += printf_text("        case 0x%08Xu: goto L_%08X;\n", instrs[i].addr, instrs[i].addr);
    }
    text += "        default: break;\n        }\n    }\n";
    text += printf_text("    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", start, 0);
    for (const Instr& in : instrs) {
        text += printf_text("L_%08X:\n", in.addr, 0);
        text += "    /* " + format_ir(in) + " */\n";
        // The braces give the label a statement to stand on even if the fragment opens with a
        // declaration, and keep the fragment's variables local.
        text += "    {\n" + ArmCodegen::emit_instr(in, ctx, nullptr) + "    }\n";
    }
    text += printf_text("    g_cpu.R[15] = 0x%08Xu;\n    runtime_dispatch_tail(0x%08Xu);\n", end, end);
    text += "    return;\n}\n";
    return text;
}

}  // namespace armv4t::diff
