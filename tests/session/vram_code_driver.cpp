// A thin program around corvex::run_game for sessions of the translated vram_code program
// (testroms/vram_code) with the RAM-code recognition hook installed: one part, "part1" at
// 0x06006000, whose single scope is the routine the program copies there, with the digests the build
// computed from the routine's cartridge bytes. The process arguments must give the image's digest
// with --rom-sha1.

#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/ram_code_hook.h"
#include "runtime/session/run_game.h"
#include "vram_code_blob.h"

namespace {

using kwy_qyv_emulator::AddressRange;

constexpr uint32_t kVramRoutine = 0x06006000;
constexpr AddressRange kRoutine[] = {{kVramRoutine, kVramRoutine + kVramRoutineSize}};
constexpr kwy_qyv_emulator::ScopeSpec kScopes[] = {
    {"routine", kRoutine, 1, kRoutine, 1, kVramRoutineDigest, kVramRoutinePrefixDigest, 0x1}};
constexpr kwy_qyv_emulator::ImageSpec kParts[] = {{0, "part1", kVramRoutine, kVramRoutineSize, kScopes, 1, 1}};

// Only the code image: no effect templates, HBlank routine, helpers or payload to find.
constexpr corvex::RamCodeSpec kSpec = {kParts, 1, nullptr, nullptr, 0, 0, 0, 1, 0, 0, 0,
                                       nullptr, 0, 1, 0, 0, 0, "", 0, nullptr};

}  // namespace

int main(int argc, char** argv) {
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    corvex::install_ram_code_hook(kSpec);
    corvex::RunOptions options{};
    options.title = "KWY VRAMCODE";
    options.max_view_width = 240;
    options.max_resize_view_width = 240;
    options.max_view_height = 160;
    return corvex::run_game(argc, argv, options);
}
