#include "game/ram_code_tables.h"

#include "game/milestone_probe.h"

namespace {

// Stands for the digests of the game's RAM code, which this build cannot know: not 64 hexadecimal
// digits, so no computed digest ever equals it.
constexpr const char* kUnknownDigest = "unknown: the supported game's code is not part of this build";

}  // namespace

namespace kwy_qyv_emulator {
namespace {

// Part 1 in VRAM: start-up code, the resident code and the menu; the two bytes at 0x06006700 are
// written by the running code.
constexpr AddressRange k_part1_init_pc[] = {{0x06006000, 0x06006E00}};
constexpr AddressRange k_part1_init_gate[] = {{0x06006000, 0x06006700}, {0x06006702, 0x06006E00}};
constexpr AddressRange k_part1_resident_pc[] = {{0x06006E00, 0x0600713C}, {0x06007210, 0x06007240}};
constexpr AddressRange k_part1_resident_gate[] = {{0x06006E00, 0x0600713C}, {0x06007210, 0x06007240}};
constexpr AddressRange k_part1_menu_pc[] = {{0x0600713C, 0x06007210}};
constexpr AddressRange k_part1_menu_gate[] = {{0x0600713C, 0x06007210}};
// Part 2 in IWRAM; two windows are data the code changes.
constexpr AddressRange k_part2_image_pc[] = {{0x03000000, 0x03005A4C}};
constexpr AddressRange k_part2_image_gate[] = {
    {0x03000000, 0x03002330}, {0x03002DF0, 0x03005808}, {0x0300580C, 0x03005A4C}};
constexpr AddressRange k_part3_image_pc[] = {{0x0600B000, 0x0600B150}};
constexpr AddressRange k_part4_image_pc[] = {{0x0600C000, 0x0600C060}};
constexpr AddressRange k_part5_image_pc[] = {{0x0600E000, 0x0600ED88}};
// Part 6 in EWRAM, with a window of changing bytes.
constexpr AddressRange k_part6_image_pc[] = {{0x0203E000, 0x0203E8E0}};
constexpr AddressRange k_part6_image_gate[] = {{0x0203E000, 0x0203E43C}, {0x0203E44E, 0x0203E8E0}};

constexpr ScopeSpec scope(const char* name, const AddressRange* pc, uint32_t pc_count, const AddressRange* gate,
                          uint32_t gate_count, uint32_t mask) {
    return {name, pc, pc_count, gate, gate_count, kUnknownDigest, kUnknownDigest, mask};
}

constexpr ScopeSpec k_part1_scopes[] = {
    scope("init", k_part1_init_pc, 1, k_part1_init_gate, 2, 0x3),
    scope("resident", k_part1_resident_pc, 2, k_part1_resident_gate, 2, 0x2),
    scope("menu", k_part1_menu_pc, 1, k_part1_menu_gate, 1, 0x7),
};
constexpr ScopeSpec k_part2_scopes[] = {scope("image", k_part2_image_pc, 1, k_part2_image_gate, 3, 0x1)};
constexpr ScopeSpec k_part3_scopes[] = {scope("image", k_part3_image_pc, 1, k_part3_image_pc, 1, 0x1)};
constexpr ScopeSpec k_part4_scopes[] = {scope("image", k_part4_image_pc, 1, k_part4_image_pc, 1, 0x1)};
constexpr ScopeSpec k_part5_scopes[] = {scope("image", k_part5_image_pc, 1, k_part5_image_pc, 1, 0x1)};
constexpr ScopeSpec k_part6_scopes[] = {scope("image", k_part6_image_pc, 1, k_part6_image_gate, 2, 0x1)};

}  // namespace

// kind, name, base, size, scopes, scope count, has corpus
const ImageSpec kParts[kMaxParts] = {
    {kPart1, "part1", 0x06006000, 0x1240, k_part1_scopes, 3, 1},
    {kPart2, "part2", 0x03000000, 0x5A4C, k_part2_scopes, 1, 1},
    {kPart3, "part3", 0x0600B000, 0x150, k_part3_scopes, 1, 1},
    {kPart4, "part4", 0x0600C000, 0x60, k_part4_scopes, 1, 1},
    {kPart5, "part5", 0x0600E000, 0xD88, k_part5_scopes, 1, 1},
    {kPart6, "part6", 0x0203E000, 0x8E0, k_part6_scopes, 1, 1},
};

}  // namespace kwy_qyv_emulator

namespace kwy_haze {

// The cartridge routines the game copies to 0x03001944, named by their source address (the game's
// own names are in its symbol list, which this build does not have).
const Template kTemplates[kTemplateCount] = {
    {"haze_0805D768", 0x0805D768}, {"haze_0805D828", 0x0805D828}, {"haze_0805D940", 0x0805D940},
    {"haze_0805D9B0", 0x0805D9B0}, {"haze_0805DA40", 0x0805DA40}, {"haze_0805DB2C", 0x0805DB2C},
    {"haze_0805DC44", 0x0805DC44},
};

// Their translated cartridge functions: none in this build.
void (*const kHazeNative[kTemplateCount])(void) = {};

}  // namespace kwy_haze

// source, bytes compared, translated cartridge function (none in this build), name
const StackHelperSpec kStackHelpers[kMaxStackHelpers] = {
    {0x080051D4, 36, nullptr, "save_write_unchecked_080051D4"},
    {0x0800529C, 48, nullptr, "save_check_0800529C"},
};

namespace kwy {

const corvex::RamCodeSpec kGameRamCode = {
    kwy_qyv_emulator::kParts,
    kwy_qyv_emulator::kMaxParts,
    kwy_haze::kTemplates,
    kwy_haze::kHazeNative,
    kwy_haze::kTemplateCount,
    0x03001944,  // where the HBlank effects are copied
    512,         // bytes compared with a template
    0x03001730,  // the game's own HBlank routine, Thumb entries up to 0x0300176B
    0x0300176B,
    0x08087938,  // its cartridge original
    64,
    kStackHelpers,
    kMaxStackHelpers,
    0x7000,  // helpers sit between IWRAM offsets 0x7000 and 0x7E5F
    0x7E5F,
    0x03007400,  // the payload: 532 bytes of ARM code
    532,
    kUnknownDigest,
    0x06006558,  // the frontier stop's address
    kwy_arm_milestone_entry_hook,
};

}  // namespace kwy
