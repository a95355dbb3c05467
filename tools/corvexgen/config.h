#pragma once
// The generator's configuration: a small TOML subset and the records corvexgen reads from it.
//
// Accepted TOML: comments (#), blank lines, `[[name]]` array-of-tables headers, `key = value` lines
// with bare keys, values that are integers (decimal or 0x hexadecimal, '_' separators allowed),
// double-quoted strings (escapes \" \\ \n \t) or the booleans true and false. Plain `[name]` tables,
// arrays, inline tables and dotted keys are refused. Every table and key is checked against the
// schema below, so a misspelt key is an error rather than silently ignored.
//
// Top-level keys (before the first header):
//   resume_all_targets         bool  every internal branch target is a resume point
//   literal_pointer_seeds      bool  follow code pointers found in literal pools (default true)
//   pointer_table_lo/_hi       int   harvest word tables of code pointers in [lo, hi)
//   function_limit             int   the finder's function limit (default 1,000,000)
//   worklist_limit             int   the finder's work-list brake (default 2,000,000)
//   elf_data_ranges            bool  ELF "$d" regions become data ranges (default true)
//   scan_switches              bool  find gcc's switch tables (switch_scan.h) (default true)
// Tables (each may appear any number of times, in any order):
//   [[extra_func]]   addr, mode ("thumb"/"arm"), name, note, interior, dispatch, returns, source,
//                    image (a private image id)           -- the self-heal proposal's form
//   [[jump_table]]   addr, count, stride (4), format ("abs32"), entries_mode ("auto"/"thumb"/"arm"),
//                    note                                  -- the self-heal proposal's form
//   [[code_copy]]    dest, source, length, name, private (bool: its functions go to the private
//                    table as image 0)
//   [[private_image]] id, base, source (guest address of its bytes in the image), size, sha256
//   [[data_range]]   start, end, name, image (private image id; absent: every image)
//   [[exclude]]      addr, reason
//   [[allow_collision]] addr, note  -- a walk into data at addr is expected
//   [[data_symbol]]  addr, size, name
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvex::gen {

// ---- TOML subset ---------------------------------------------------------------------------------

using TomlValue = std::variant<int64_t, std::string, bool>;

struct TomlTable {
    int line = 0;  // line of the header (0 for the top level)
    std::map<std::string, TomlValue> values;
    std::map<std::string, int> value_lines;
};

struct TomlDocument {
    TomlTable root;
    std::vector<std::pair<std::string, TomlTable>> arrays;  // [[name]] tables in file order
};

// Parses `text`. On failure returns false and sets `error` to "<origin>:<line>: <reason>".
bool parse_toml(const std::string& text, const std::string& origin, TomlDocument* out, std::string* error);

// ---- Generator configuration ----------------------------------------------------------------------

struct ExtraFunc {
    uint32_t addr = 0;
    bool thumb = false;
    std::string name;
    std::optional<bool> interior, dispatch, returns;
    uint32_t source = 0;
    std::string image;  // private image id; empty = reached by address
};

struct JumpTableConfig {
    uint32_t addr = 0;
    uint32_t count = 0;
    enum class Entries { Auto, Thumb, Arm } entries = Entries::Auto;
    // The instruction that jumps through the table, when known (the switch scan finds it; a
    // configured table leaves it 0). Its translation calls the entries by name.
    uint32_t site = 0;
};

struct CodeCopyConfig {
    uint32_t dest = 0, source = 0, length = 0;
    std::string name;
    bool private_table = false;
};

struct PrivateImageConfig {
    std::string id;
    uint32_t base = 0, source = 0, size = 0;
    std::string sha256;
};

struct DataRangeConfig {
    uint32_t start = 0, end = 0;
    std::string name;
    std::string image;  // empty: every image
};

struct DataSymbolConfig {
    uint32_t addr = 0, size = 0;
    std::string name;
};

struct GeneratorConfig {
    bool resume_all_targets = false;
    bool literal_pointer_seeds = true;
    uint32_t pointer_table_lo = 0, pointer_table_hi = 0;
    uint64_t function_limit = 1000000;
    uint32_t worklist_limit = 2000000;
    bool elf_data_ranges = true;
    bool scan_switches = true;
    std::vector<ExtraFunc> extra_funcs;
    std::vector<JumpTableConfig> jump_tables;
    std::vector<CodeCopyConfig> code_copies;
    std::vector<PrivateImageConfig> private_images;
    std::vector<DataRangeConfig> data_ranges;
    std::vector<std::pair<uint32_t, std::string>> excludes;
    std::vector<uint32_t> allowed_collisions;
    std::vector<DataSymbolConfig> data_symbols;
};

// Reads a configuration from TOML text. On failure returns false with "<origin>:<line>: <reason>".
bool parse_config(const std::string& text, const std::string& origin, GeneratorConfig* out,
                  std::string* error);

// Reads the file at `path` and parses it; an unreadable file is an error too.
bool load_config(const std::string& path, GeneratorConfig* out, std::string* error);

}  // namespace corvex::gen
