/*
 * Reads images as raw bytes, turns a finder's functions into text that tests compare with string
 * literals, and builds minimal seeds. The functions share no state, so they can be called in any
 * order.
 */
#include "tests/finder/finder_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace corvex::test {

std::vector<uint8_t> load_image(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Puts a comma before every item but the first, judged by whether the text is still empty: 0x10
// and 0x20 give "00000010,00000020".
std::string hex_list(const std::vector<uint32_t>& values) {
    std::string text;
    char item[16];
    for (uint32_t v : values) {
        std::snprintf(item, sizeof item, "%s%08X", text.empty() ? "" : ",", v);
        text += item;
    }
    return text;
}

}  // namespace

// Empty lists leave out their label altogether, and each line ends in a newline, the last one too.
std::string describe(const std::vector<Function>& functions) {
    std::string text;
    char head[128];
    for (const Function& f : functions) {
        std::snprintf(head, sizeof head, "%s %c %08X-%08X walk=%08X", f.name.c_str(),
                      f.mode == CpuMode::Thumb ? 'T' : 'A', f.start, f.end, f.walk_end);
        text += head;
        if (!f.targets.empty()) text += " targets=" + hex_list(f.targets);
        if (!f.resume_points.empty()) text += " resume=" + hex_list(f.resume_points);
        text += "\n";
    }
    return text;
}

// Everything but address and mode keeps its FunctionSeed default; callers set further fields on
// the returned copy.
FunctionSeed seed_at(uint32_t address, CpuMode mode) {
    FunctionSeed seed;
    seed.address = address;
    seed.mode = mode;
    return seed;
}

}  // namespace corvex::test
