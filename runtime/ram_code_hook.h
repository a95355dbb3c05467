#pragma once
// The RAM-code recognition hook: a game copies code into RAM at run time (a code image in parts, a
// payload that starts it, HBlank routines copied from the cartridge, save-memory helpers near the
// stack). Dispatch asks this hook first for every work-RAM and VRAM address; it recognises which
// copied code is there, proves the bytes are the expected ones (SHA-256 of a scope's gate bytes, or a
// byte compare with the cartridge original), and runs a translation of it: a row of a private
// dispatch image, or the translated cartridge function that the copy duplicates. Otherwise it
// declines and dispatch goes on with its tables.
//
// The engine is generic: what to recognise comes as a `RamCodeSpec` (the supported game's tables live
// in game/ram_code_tables.h). `install_ram_code_hook` resets the state, reads the switches and
// installs the hook into g_runtime_ram_dispatch_hook; the kwy_ functions below report on it.
//
// Switches (read at install): KWY_TRACE_RAM_DISPATCH exactly "1" prints a line per recognition;
// KWY_DISABLE_HAZE_RAM_DISPATCH exactly "1" counts and logs HBlank effects but declines them;
// KWY_M4_CAPTURE_FIRST_HAZE set and non-empty logs the first HBlank effect. The summary line
// (kwy_report_ram_dispatch) is printed only while one of them is on.
// Guest thread only (dispatch is the only caller of the hook); nothing is locked.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kwy_qyv_emulator {

// Guest addresses, begin included, end excluded.
struct AddressRange {
    uint32_t begin;
    uint32_t end;
};

// One verified address scope of a part: the PCs it answers for, the bytes that must match (the gaps
// are bytes the running code changes), the SHA-256 texts of all gate bytes and of the first 32, and
// the other scopes of the part (bit i: scope i) that must verify with it.
struct ScopeSpec {
    const char* name;
    const AddressRange* entry;
    uint32_t entry_count;
    const AddressRange* gate;
    uint32_t gate_count;
    const char* full_digest;
    const char* prefix_digest;
    uint32_t dependency_mask;
};

// One part of the code image; its translation is the private image "qyv_<name>".
struct ImageSpec {
    int kind;  // the row index
    const char* name;
    uint32_t base;
    uint32_t size;
    const ScopeSpec* scopes;
    uint32_t scope_count;
    uint8_t has_corpus;
};

inline constexpr uint32_t kMaxParts = 6;
inline constexpr uint32_t kMaxScopes = 4;

struct kwy_qyv_emulator_transition_t {
    uint32_t pc;
    uint32_t thumb;
    const char* from;  // null for the first
    const char* to;
};

struct kwy_qyv_emulator_part_stats_t {
    const char* part;
    uint64_t attempts, verified, matches, verify_failures, invoke_failures, no_corpus;
};

struct kwy_qyv_emulator_scope_stats_t {
    const char* part;
    const char* scope;
    uint64_t attempts, verified, matches, own_failures, dependency_failures;
};

struct kwy_qyv_emulator_event_t {
    uint32_t pc;
    uint32_t thumb;
    const char* part;
    const char* miss_reason;
};

// Scope check with the snapshot cache: -1 when scope `scope` of part `part` and every scope in its
// mask verify, else the index of the first that failed (-2 when `scope` is below 0). Needs an
// installed set of tables.
int qyv_verify_entry(int part, int scope);

}  // namespace kwy_qyv_emulator

using kwy_qyv_emulator::kwy_qyv_emulator_event_t;
using kwy_qyv_emulator::kwy_qyv_emulator_part_stats_t;
using kwy_qyv_emulator::kwy_qyv_emulator_scope_stats_t;
using kwy_qyv_emulator::kwy_qyv_emulator_transition_t;

namespace kwy_haze {

// An HBlank effect routine that the game copies from the cartridge to one IWRAM address.
struct Template {
    const char* name;
    uint32_t source;
};

inline constexpr uint32_t kMaxTemplates = 8;

}  // namespace kwy_haze

namespace kwy_qyv_payload {

// SHA-256 of `length` bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const uint8_t* data, uint64_t length);

}  // namespace kwy_qyv_payload

// A save-memory routine copied near the stack: its cartridge original, how many bytes are compared,
// and the translated cartridge function (null when this build has none: the row is skipped).
struct StackHelperSpec {
    uint32_t source;
    uint32_t length;
    void (*native)(void);
    const char* name;
};

inline constexpr uint32_t kMaxStackHelpers = 2;

struct kwy_stack_helper_stats_t {
    const char* name;
    uint64_t probes, matches, mirror_matches;
};

struct kwy_stack_helper_event_t {
    const char* name;
    uint32_t pc;
    bool after;  // false before the call, true after
    uint32_t r0, r1, r2, r3, sp, lr;
};

namespace corvex {

// Everything the hook recognises. Tables are borrowed and must outlive the installation.
struct RamCodeSpec {
    const kwy_qyv_emulator::ImageSpec* parts;  // tested in this order
    uint32_t part_count;                        // at most kMaxParts; scopes at most kMaxScopes each

    // HBlank effects: a Thumb entry at `haze_entry` whose `haze_window` bytes equal a template's
    // cartridge bytes runs that template's translated function (`haze_native`, same order; a null
    // entry skips the template).
    const kwy_haze::Template* haze_templates;
    void (*const* haze_native)(void);
    uint32_t haze_count;  // at most kwy_haze::kMaxTemplates
    uint32_t haze_entry;
    uint32_t haze_window;

    // The game's own HBlank routine: Thumb entries from `maldrune_entry` to `maldrune_last` whose
    // `maldrune_length` bytes equal the cartridge's at `maldrune_source`, run through the private
    // image "primary".
    uint32_t maldrune_entry;
    uint32_t maldrune_last;
    uint32_t maldrune_source;
    uint32_t maldrune_length;

    // Save-memory helpers: Thumb entries in IWRAM whose offset (pc & 0x7FFF) lies in
    // [`helper_window_first`, `helper_window_last`].
    const StackHelperSpec* stack_helpers;
    uint32_t stack_helper_count;  // at most kMaxStackHelpers
    uint32_t helper_window_first;
    uint32_t helper_window_last;

    // The payload: ARM entries from `payload_base` to `payload_base + payload_size - 1`, identified by
    // the SHA-256 text of its bytes, run through the private image "primary".
    uint32_t payload_base;
    uint32_t payload_size;
    const char* payload_digest;

    // With the frontier stop armed, an ARM entry here is counted and answered without running.
    uint32_t frontier_pc;

    // Called before every stack helper runs (may be null).
    void (*before_stack_helper)(void);
};

// Resets the statistics, the payload verdict, the observer, the frontier hook and the transition
// log, reads the switches and installs the hook. The snapshots, the image handles and the frontier
// stop are kept (they belong to the process), unless `spec` differs from the installed one.
void install_ram_code_hook(const RamCodeSpec& spec);

// The hook itself (what g_runtime_ram_dispatch_hook points to): 1 when it ran the code at `pc`.
int ram_code_dispatch(uint32_t pc, uint32_t thumb);

// SHA-256 computations of gate bytes and payloads since the process started (for tests of the
// snapshot cache).
uint64_t ram_code_hash_count();

}  // namespace corvex

// Summary line on standard error while a switch is on.
void kwy_report_ram_dispatch();
void kwy_maldrune_dispatch_counts(uint64_t& attempts, uint64_t& matches);
void kwy_qyv_payload_dispatch_counts(uint64_t& attempts, uint64_t& matches);
uint64_t kwy_qyv_payload_frontier_hits();
void kwy_set_qyv_payload_frontier_stop(bool armed);
void kwy_set_qyv_emulator_frontier_hook(std::function<void(const kwy_qyv_emulator_event_t&)> hook);
// The copy functions return how many records they wrote.
uint64_t kwy_qyv_emulator_transitions(kwy_qyv_emulator_transition_t* out, uint64_t max);
uint64_t kwy_qyv_emulator_part_stats(kwy_qyv_emulator_part_stats_t* out, uint64_t max);
uint64_t kwy_qyv_emulator_scope_stats(kwy_qyv_emulator_scope_stats_t* out, uint64_t max);
uint64_t kwy_stack_helper_stats(kwy_stack_helper_stats_t* out, uint64_t max, uint64_t* mismatches);
uint64_t kwy_ram_dispatch_stack_low();
void kwy_set_stack_helper_observer(std::function<void(const kwy_stack_helper_event_t&)> observer);
