// corvexgen: translates a game image and a BIOS image into the C units and tables the executable
// links. Build-time tool; see tools/corvexgen/generator.h for what it writes and config.h for the
// configuration it reads.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/corvexgen/generator.h"

namespace {

const char* const kUsage =
    "usage: corvexgen --rom <game image> [--rom-elf <elf>] [--config <game.toml>]\n"
    "                 [--bios <bios image>] [--bios-elf <elf>] [--bios-config <bios.toml>]\n"
    "                 [--check] --out <folder>\n"
    "  --check  translate and check the tables, write nothing\n";

// Fills one side in a fixed order: image bytes, then configuration, then ELF symbols. An empty
// config or elf path means the option was not given and leaves that part at its default, while an
// unreadable or empty image is an error. On failure the message is already printed and the side
// may be partly filled, so the caller should just exit.
bool load_side(const char* what, const std::string& image, const std::string& elf, const std::string& config,
               corvex::gen::ImageInput* side) {
    using namespace corvex::gen;
    if (!read_file(image, &side->bytes) || side->bytes.empty()) {
        std::fprintf(stderr, "corvexgen: cannot read the %s image %s\n", what, image.c_str());
        return false;
    }
    std::string error;
    if (!config.empty() && !load_config(config, &side->config, &error)) {
        std::fprintf(stderr, "corvexgen: %s\n", error.c_str());
        return false;
    }
    if (!elf.empty()) {
        if (!read_elf_symbols(elf, &side->elf, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        // Set only after the symbols were read, so the flag tells a side with an ELF from one
        // whose elf member is still its default.
        side->has_elf = true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rom, rom_elf, config, bios, bios_elf, bios_config, out;
    bool check_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it: with --rom at i
        // = 1 the path comes from argv[2] and the loop resumes at 3. Fails when the option is the
        // last argument. The next argument is taken whatever it looks like, even another option.
        auto value = [&](std::string* target) {
            if (i + 1 >= argc) return false;
            *target = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--rom")
            ok = value(&rom);
        else if (arg == "--rom-elf")
            ok = value(&rom_elf);
        else if (arg == "--config")
            ok = value(&config);
        else if (arg == "--bios")
            ok = value(&bios);
        else if (arg == "--bios-elf")
            ok = value(&bios_elf);
        else if (arg == "--bios-config")
            ok = value(&bios_config);
        else if (arg == "--out")
            ok = value(&out);
        else if (arg == "--check")
            check_only = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else
            ok = false;
        // Usage mistakes exit with 2, and failures while loading, generating or writing exit with
        // 1, so a calling build can tell them apart.
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Only --check makes the output folder optional, since that run returns before anything is
    // written.
    if (rom.empty() || (out.empty() && !check_only)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    corvex::gen::GeneratorInput input;
    if (!load_side("game", rom, rom_elf, config, &input.game)) return 1;
    // Without --bios the BIOS side keeps its default state, and --bios-elf and --bios-config have
    // no effect.
    if (!bios.empty() && !load_side("BIOS", bios, bios_elf, bios_config, &input.bios)) return 1;

    corvex::gen::Generation generation;
    std::string error;
    if (!corvex::gen::generate(input, &generation, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const corvex::gen::Tables& t = generation.tables;
    const corvex::gen::GenerationSummary& s = generation.summary;
    std::printf(
        "corvexgen game_functions=%llu private_functions=%llu bios_functions=%llu main_rows=%zu "
        "private_rows=%zu bios_rows=%zu symbols=%zu data_symbols=%zu dropped_interior_rows=%llu\n",
        static_cast<unsigned long long>(s.game_functions),
        static_cast<unsigned long long>(s.private_functions),
        static_cast<unsigned long long>(s.bios_functions), t.main.size(), t.private_rows.size(),
        t.bios.size(), t.symbols.size(), t.data_symbols.size(),
        static_cast<unsigned long long>(s.dropped_interior_rows));
    if (check_only) return 0;
    if (!corvex::gen::write_generation(out, generation, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The stamp always moves, so the build knows this run happened even when no unit changed.
    std::ofstream stamp(out + "/corvexgen.stamp", std::ios::trunc);
    stamp << "ok\n";
    // A stamp file that could not be opened leaves the stream failed, which becomes exit code 1
    // here.
    return stamp ? 0 : 1;
}
