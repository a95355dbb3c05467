#pragma once
// The fuzz targets: one entry function per reader of outside input. Each takes any bytes, must never
// crash, leak or trip a sanitizer, and aborts when a result breaks what its reader promises. With
// KWY_FUZZ each entry becomes a libFuzzer program "fuzz_<name>" (fuzz_main.cpp); every build replays
// the seeds and the saved crash inputs of each entry (replay_test.cpp).

#include <cstddef>
#include <cstdint>

namespace kwy::fuzz {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

int fuzz_cli(const uint8_t* data, size_t size);
int fuzz_game_config(const uint8_t* data, size_t size);
int fuzz_save_config(const uint8_t* data, size_t size);
int fuzz_rom_header(const uint8_t* data, size_t size);
int fuzz_bios(const uint8_t* data, size_t size);
int fuzz_battery_save(const uint8_t* data, size_t size);
int fuzz_remembered_path(const uint8_t* data, size_t size);
int fuzz_input_trace(const uint8_t* data, size_t size);
int fuzz_assist_script(const uint8_t* data, size_t size);
int fuzz_sav0(const uint8_t* data, size_t size);
int fuzz_ppu0(const uint8_t* data, size_t size);
int fuzz_aud0(const uint8_t* data, size_t size);
int fuzz_io0(const uint8_t* data, size_t size);
int fuzz_bus0(const uint8_t* data, size_t size);
int fuzz_state_reader(const uint8_t* data, size_t size);
int fuzz_corvexgen_config(const uint8_t* data, size_t size);
int fuzz_elf_symbols(const uint8_t* data, size_t size);
int fuzz_launcher_state(const uint8_t* data, size_t size);
int fuzz_settings_ini(const uint8_t* data, size_t size);
int fuzz_session_log(const uint8_t* data, size_t size);
int fuzz_support_texts(const uint8_t* data, size_t size);
int fuzz_mod_sidecar(const uint8_t* data, size_t size);
int fuzz_touch_command(const uint8_t* data, size_t size);
int fuzz_tcp_line(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;  // also the folder of its seeds and crash inputs
    FuzzEntry entry;
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"cli", fuzz_cli},
    {"game_config", fuzz_game_config},
    {"save_config", fuzz_save_config},
    {"rom_header", fuzz_rom_header},
    {"bios", fuzz_bios},
    {"battery_save", fuzz_battery_save},
    {"remembered_path", fuzz_remembered_path},
    {"input_trace", fuzz_input_trace},
    {"assist_script", fuzz_assist_script},
    {"sav0", fuzz_sav0},
    {"ppu0", fuzz_ppu0},
    {"aud0", fuzz_aud0},
    {"io0", fuzz_io0},
    {"bus0", fuzz_bus0},
    {"state_reader", fuzz_state_reader},
    {"corvexgen_config", fuzz_corvexgen_config},
    {"elf_symbols", fuzz_elf_symbols},
    {"launcher_state", fuzz_launcher_state},
    {"settings_ini", fuzz_settings_ini},
    {"session_log", fuzz_session_log},
    {"support_texts", fuzz_support_texts},
    {"mod_sidecar", fuzz_mod_sidecar},
    {"touch_command", fuzz_touch_command},
    {"tcp_line", fuzz_tcp_line},
};

}  // namespace kwy::fuzz
