// Build-time translator for the finder's differential test: finds every function of the finder_diff
// image from its entry, emits each one and writes a C unit with the bodies and their dispatch rows.
// Usage: finder_diff_gen <image> <output.c>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "armv4t/emitter/function_emitter.h"
#include "armv4t/finder/function_finder.h"
#include "tests/finder/finder_fixture.h"

// Translates in one pass over the discovered functions per output section: a name map first, then
// prototypes, bodies and finally the row table. The text is built whole in memory before the
// output is opened, so a bad image leaves an existing output file untouched. Every failure prints
// to stderr and returns 1.
int main(int argc, char** argv) {
    using namespace corvex;
    if (argc != 3) {
        std::fprintf(stderr, "usage: finder_diff_gen <image> <output.c>\n");
        return 1;
    }
    std::vector<uint8_t> rom = test::load_image(argv[1]);
    if (rom.empty()) {
        std::fprintf(stderr, "finder_diff_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    FunctionFinder finder(rom.data(), rom.size(), 0x08000000);
    finder.add_seed(test::seed_at(0x08000000, CpuMode::Arm));
    finder.run(256);

    // Keyed by start times two plus one for Thumb, so ARM and Thumb functions at the same address
    // stay distinct: Thumb at 0x08000200 gives 0x10000401. The 64-bit key keeps the top address
    // bit through the doubling.
    std::unordered_map<uint64_t, std::string> names;
    for (const Function& f : finder.functions()) {
        names[uint64_t(f.start) * 2 + (f.mode == CpuMode::Thumb ? 1 : 0)] = f.name;
    }
    std::string text = "/* Written by finder_diff_gen from the finder_diff image. */\n";
    text += "#include \"runtime/translated_code_api.h\"\n#include \"tests/finder/finder_diff_rows.h\"\n\n";
    // Prototypes come before every body because a body may refer to a function defined further
    // down.
    for (const Function& f : finder.functions()) text += "void " + f.name + "(void);\n";
    for (const Function& f : finder.functions()) {
        text += "\nvoid " + f.name + "(void) {\n";
        text += emit_function_body_str(f, rom.data(), rom.size(), 0x08000000, names, nullptr, nullptr,
                                       nullptr, &finder.images());
        text += "}\n";
    }
    text += "\nconst FinderDiffRow kFinderDiffRows[] = {\n";
    unsigned rows = 0;
    char line[160];
    for (const Function& f : finder.functions()) {
        int thumb = f.mode == CpuMode::Thumb ? 1 : 0;
        std::snprintf(line, sizeof line, "    {0x%08Xu, %d, 0, %s},\n", f.start, thumb, f.name.c_str());
        text += line;
        ++rows;
        // A resume point shares its function's mode and C function and differs by address and the
        // interior flag, so a function with two resume points yields three rows.
        for (uint32_t point : f.resume_points) {
            std::snprintf(line, sizeof line, "    {0x%08Xu, %d, 1, %s},\n", point, thumb, f.name.c_str());
            text += line;
            ++rows;
        }
    }
    std::snprintf(line, sizeof line, "};\nconst unsigned kFinderDiffRowCount = %uu;\n", rows);
    text += line;

    std::FILE* out = std::fopen(argv[2], "wb");
    // The close is checked too, since buffered bytes may reach the disk only then.
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "finder_diff_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
