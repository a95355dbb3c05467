/*
 * Routes a guest PC through recognisers that compare what now lies in guest memory with known
 * code, then runs a translation or returns 0 to decline. ram_code_dispatch tries the frontier
 * stop, then the part whose range holds the PC, then the copied routines for Thumb entries or the
 * payload for ARM entries. A part's scopes are proved by SHA-256 and afterwards by comparison with
 * a snapshot of the proved bytes, so repeated entries avoid hashing. Tables, caches, counters and
 * switches share one global state, which install_ram_code_hook must fill before a recogniser
 * dereferences the tables.
 */
#include "runtime/ram_code_hook.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "armv4t/image/sha256.h"
#include "gba/bus.h"
#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/memory_bridge.h"
#include "runtime/translated_code_api.h"

namespace {

using kwy_qyv_emulator::AddressRange;
using kwy_qyv_emulator::ImageSpec;
using kwy_qyv_emulator::kMaxParts;
using kwy_qyv_emulator::kMaxScopes;
using kwy_qyv_emulator::ScopeSpec;

constexpr uint32_t kPrefixBytes = 32;
constexpr uint32_t kTransitionLogSize = 64;
// A failed check is reported as a scope index from 0 up, so the two other outcomes are negative
// and a result can be tested with >= 0 before it indexes the scopes.
constexpr int kVerified = -1;
constexpr int kNoScope = -2;

struct PartCounters {
    uint64_t attempts, verified, matches, verify_failures, invoke_failures, no_corpus;
};
struct ScopeCounters {
    uint64_t attempts, verified, matches, own_failures, dependency_failures;
};
struct HelperCounters {
    uint64_t probes, matches, mirror_matches;
};

struct Statistics {
    uint64_t hook_calls;
    uint64_t haze_attempts, haze_matches;
    uint64_t maldrune_attempts, maldrune_matches;
    uint64_t payload_attempts, payload_matches;
    uint64_t frontier_hits;
    PartCounters parts[kMaxParts];
    ScopeCounters scopes[kMaxParts][kMaxScopes];
    HelperCounters helpers[kMaxStackHelpers];
    uint64_t helper_mismatches;
    uint64_t stack_low;
    uint64_t haze_hits[kwy_haze::kMaxTemplates];
};

// Lives as long as the process. An installation resets only what install_ram_code_hook assigns:
// hashes and frontier_stop carry on, and the old transition records stay in place but are hidden
// by the zeroed count.
struct HookState {
    const corvex::RamCodeSpec* spec = nullptr;
    Statistics stats{};
    bool payload_verdict = false;
    std::vector<uint8_t> payload_seen;  // the payload bytes the verdict was computed over
    int last_part = -1;
    kwy_qyv_emulator_transition_t transitions[kTransitionLogSize]{};
    uint64_t transition_count = 0;
    bool handles_resolved = false;
    // Only values above 0 are used; for others run_part counts an invoke failure.
    int handles[kMaxParts] = {};
    // Gate bytes of the last successful check, ranges joined in table order. Empty means that the
    // scope must be hashed.
    std::vector<uint8_t> snapshots[kMaxParts][kMaxScopes];
    bool frontier_stop = false;
    std::function<void(const kwy_qyv_emulator_event_t&)> frontier_hook;
    std::function<void(const kwy_stack_helper_event_t&)> observer;
    bool verbose = false;
    bool disable_effects = false;
    bool capture_first = false;
    uint64_t hashes = 0;
};

HookState g_hook;

bool switch_is_exactly_one(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The pointer is null until the first installation, so callers need that check behind them;
// ram_code_dispatch makes it once for all the recognisers it calls.
const corvex::RamCodeSpec& spec() {
    return *g_hook.spec;
}

const char* mode_name(uint32_t thumb) {
    return thumb != 0 ? "thumb" : "arm";
}

bool in_ranges(const AddressRange* ranges, uint32_t count, uint32_t pc) {
    for (uint32_t i = 0; i < count; ++i) {
        if (ranges[i].begin <= pc && pc < ranges[i].end) return true;
    }
    return false;
}

// Bytes through the memory bridge, as the guest would read them.
void read_guest(uint32_t address, uint32_t length, std::vector<uint8_t>& out) {
    for (uint32_t i = 0; i < length; ++i) out.push_back(bus_read_u8(address + i));
}

// Both sides go through the bridge, so a RAM copy and its original are read by guest address
// alike. A length of 0 counts as equal.
bool guest_equals_guest(uint32_t a, uint32_t b, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (bus_read_u8(a + i) != bus_read_u8(b + i)) return false;
    }
    return true;
}

bool guest_equals_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bus_read_u8(address + static_cast<uint32_t>(i)) != bytes[i]) return false;
    }
    return true;
}

// The counter sits outside Statistics, so a new installation does not restart it.
std::string hash_text(const std::vector<uint8_t>& bytes) {
    ++g_hook.hashes;
    return kwy_qyv_payload::sha256_hex(bytes.data(), bytes.size());
}

// The bus array behind a work-RAM or VRAM address, for the snapshot compare; null elsewhere or past
// the end of VRAM.
const uint8_t* direct_bytes(gba::GbaBus& bus, uint32_t address, uint32_t length) {
    switch (address >> 24) {
    case 0x02: {
        // Masking folds mirror addresses onto the array, which needs a power-of-two size: with 256
        // KiB, 0x02040010 gives offset 0x10. A range that runs past the end yields null instead of
        // wrapping, and the scope is then hashed through the bridge.
        const uint32_t offset = address & (gba::GbaBus::kEwramSize - 1);
        return offset + length <= gba::GbaBus::kEwramSize ? bus.ewram.data() + offset : nullptr;
    }
    case 0x03: {
        const uint32_t offset = address & (gba::GbaBus::kIwramSize - 1);
        return offset + length <= gba::GbaBus::kIwramSize ? bus.iwram.data() + offset : nullptr;
    }
    case 0x06: {
        // No folding here: a mirror address gives an offset beyond the array and therefore null,
        // which leaves VRAM's mirroring to the bridge.
        const uint32_t offset = address - 0x06000000;
        return offset + length <= gba::GbaBus::kVramSize ? bus.vram.data() + offset : nullptr;
    }
    default:
        return nullptr;
    }
}

// Adds up the range lengths without the gaps: 0x100 to 0x120 and 0x130 to 0x140 give 0x20 + 0x10 =
// 0x30. snapshot_matches relies on it to refuse a snapshot of another length before memcmp reads
// from it.
uint32_t gate_size(const ScopeSpec& scope) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < scope.gate_count; ++i) total += scope.gate[i].end - scope.gate[i].begin;
    return total;
}

// The snapshot fast path: the gate bytes unchanged since the last successful verification.
bool snapshot_matches(const ScopeSpec& scope, const std::vector<uint8_t>& snapshot) {
    gba::GbaBus* bus = corvex::active_bus();
    // False here does not mean that the code differs; it only sends check_scope on to the digests.
    if (bus == nullptr || snapshot.empty() || snapshot.size() != gate_size(scope)) return false;
    size_t at = 0;
    for (uint32_t i = 0; i < scope.gate_count; ++i) {
        const uint32_t length = scope.gate[i].end - scope.gate[i].begin;
        const uint8_t* now = direct_bytes(*bus, scope.gate[i].begin, length);
        if (now == nullptr || std::memcmp(now, snapshot.data() + at, length) != 0) return false;
        at += length;
    }
    return true;
}

// Gate bytes through the bridge: the first `limit` (all when 0).
std::vector<uint8_t> gate_bytes(const ScopeSpec& scope, uint32_t limit) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < scope.gate_count; ++i) {
        uint32_t length = scope.gate[i].end - scope.gate[i].begin;
        // The limit counts across ranges: with limit 32 and ranges of 20 and 40 bytes, the first
        // gives 20 and the second min(40, 32 - 20) = 12. The total never exceeds the limit, so the
        // subtraction cannot wrap.
        if (limit != 0) length = std::min<uint32_t>(length, limit - static_cast<uint32_t>(bytes.size()));
        read_guest(scope.gate[i].begin, length, bytes);
        if (limit != 0 && bytes.size() >= limit) break;
    }
    return bytes;
}

// The digest of the first 32 gate bytes turns away other code cheaply: a mismatch there costs one
// short hash, while a full verification costs two. Only the second digest covers every gate byte.
bool verify_scope(const ScopeSpec& scope) {
    if (hash_text(gate_bytes(scope, kPrefixBytes)) != scope.prefix_digest) return false;
    return hash_text(gate_bytes(scope, 0)) == scope.full_digest;
}

// The old snapshot is dropped before hashing and a new one is stored only after both digests
// matched, so a failed check leaves none behind. Code that is overwritten, checked and later
// restored is therefore hashed again.
bool check_scope(int part, int index) {
    const ScopeSpec& scope = spec().parts[part].scopes[index];
    std::vector<uint8_t>& snapshot = g_hook.snapshots[part][index];
    if (snapshot_matches(scope, snapshot)) return true;
    snapshot.clear();
    if (!verify_scope(scope)) return false;
    snapshot = gate_bytes(scope, 0);
    return true;
}

void print_flushed(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Where entry ranges overlap, the first scope in table order wins. With -1, run_part counts a
// failure for the part but for no scope.
int find_scope(const ImageSpec& part, uint32_t pc) {
    for (uint32_t s = 0; s < part.scope_count; ++s) {
        if (in_ranges(part.scopes[s].entry, part.scopes[s].entry_count, pc)) return static_cast<int>(s);
    }
    return -1;
}

// Logs changes only: verified entries in parts 0, 0, 1 give two records, null to part 0 and part 0
// to part 1. When the log is full the earliest records stay, and last_part still moves on.
void note_transition(int part, uint32_t pc, uint32_t thumb) {
    if (part == g_hook.last_part) return;
    if (g_hook.transition_count < kTransitionLogSize) {
        g_hook.transitions[g_hook.transition_count++] = {
            pc, thumb, g_hook.last_part >= 0 ? spec().parts[g_hook.last_part].name : nullptr, spec().parts[part].name};
    }
    g_hook.last_part = part;
}

// Runs once per set of tables, at the first verified entry of a part with a corpus. A lookup
// without a usable result is not repeated until different tables are installed.
void resolve_handles() {
    if (g_hook.handles_resolved) return;
    g_hook.handles_resolved = true;
    for (uint32_t k = 0; k < spec().part_count; ++k) {
        const std::string id = std::string("qyv_") + spec().parts[k].name;
        g_hook.handles[k] = runtime_private_image_handle(id.c_str());
    }
}

// Returns 1 when the part ran, 0 to decline, -1 when verification failed in Thumb state (the other
// recognisers may still take the entry).
int run_part(int k, uint32_t pc, uint32_t thumb) {
    const ImageSpec& part = spec().parts[k];
    PartCounters& counters = g_hook.stats.parts[k];
    ++counters.attempts;
    const int scope = find_scope(part, pc);
    int result = kNoScope;
    if (scope >= 0) {
        ++g_hook.stats.scopes[k][scope].attempts;
        result = kwy_qyv_emulator::qyv_verify_entry(k, scope);
    }
    char line[256];
    if (result != kVerified) {
        if (scope >= 0) {
            ScopeCounters& sc = g_hook.stats.scopes[k][scope];
            // The failure is charged to the scope that was entered: if scope 0 is entered and
            // scope 2 of its mask fails, result is 2 and scope 0 gets the dependency failure.
            ++(result == scope ? sc.own_failures : sc.dependency_failures);
        }
        ++counters.verify_failures;
        if (g_hook.verbose) {
            std::snprintf(line, sizeof line,
                          "kwy_ram_dispatch kind=qyv_emulator part=%s runtime_pc=0x%08x mode=%s scope=%s verify=FAIL "
                          "failed_scope=%s\n",
                          part.name, pc, mode_name(thumb), scope >= 0 ? part.scopes[scope].name : "none",
                          result >= 0 ? part.scopes[result].name : "none");
            std::fputs(line, stderr);
        }
        return thumb != 0 ? -1 : 0;
    }
    ++g_hook.stats.scopes[k][scope].verified;
    ++counters.verified;
    note_transition(k, pc, thumb);
    const char* miss = "part_has_no_corpus";
    if (part.has_corpus == 0) {
        ++counters.no_corpus;
    } else {
        // Counted before the call so that the log line can show this hit's number; both counts are
        // taken back below when the call does not return 1.
        ++counters.matches;
        ++g_hook.stats.scopes[k][scope].matches;
        if (g_hook.verbose) {
            std::snprintf(line, sizeof line,
                          "kwy_ram_dispatch kind=qyv_emulator part=%s runtime_pc=0x%08x mode=%s match=1 native=1 "
                          "hits=%llu\n",
                          part.name, pc, mode_name(thumb), static_cast<unsigned long long>(counters.matches));
            print_flushed(line);
        }
        resolve_handles();
        if (g_hook.handles[k] > 0 &&
            runtime_invoke_private_entry_in_image(static_cast<uint32_t>(g_hook.handles[k]), pc,
                                                  static_cast<int>(thumb)) == 1) {
            return 1;
        }
        --counters.matches;
        --g_hook.stats.scopes[k][scope].matches;
        ++counters.invoke_failures;
        miss = "no_private_entry";
    }
    if (g_hook.verbose) {
        std::snprintf(line, sizeof line,
                      "kwy_ram_dispatch kind=qyv_emulator part=%s runtime_pc=0x%08x mode=%s verified=1 miss=%s\n",
                      part.name, pc, mode_name(thumb), miss);
        std::fputs(line, stderr);
    }
    // Reached when the bytes verified but nothing ran: the part has no corpus, its handle is not
    // usable, or the call did not return 1. The 0 also keeps ram_code_dispatch from trying the
    // copied routines.
    if (g_hook.frontier_hook) g_hook.frontier_hook({pc, thumb, part.name, miss});
    return 0;
}

// The templates share one entry address, so only the bytes tell them apart. They are compared in
// table order and the first equal one wins.
int run_haze(uint32_t pc) {
    const corvex::RamCodeSpec& s = spec();
    ++g_hook.stats.haze_attempts;
    for (uint32_t t = 0; t < s.haze_count; ++t) {
        if (s.haze_native[t] == nullptr || !guest_equals_guest(pc, s.haze_templates[t].source, s.haze_window)) {
            continue;
        }
        // Taken before the increment, so it marks the first match of any template since
        // installation, while hits belongs to this template. capture_first alone thus logs one
        // line, verbose one for each template seen.
        const bool first_any = g_hook.stats.haze_matches == 0;
        ++g_hook.stats.haze_matches;
        const uint64_t hits = ++g_hook.stats.haze_hits[t];
        if ((g_hook.verbose && hits == 1) || (g_hook.capture_first && first_any)) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "kwy_ram_dispatch kind=haze variant=%s runtime_pc=0x%08x source_pc=0x%08x match=1 native=%d "
                          "hits=%llu\n",
                          s.haze_templates[t].name, pc, s.haze_templates[t].source, g_hook.disable_effects ? 0 : 1,
                          static_cast<unsigned long long>(hits));
            print_flushed(line);
        }
        if (g_hook.disable_effects) return 0;
        s.haze_native[t]();
        return 1;
    }
    return 0;
}

// The comparison starts at maldrune_entry, not at pc, because pc may be a later entry up to
// maldrune_last and the whole routine must match. A match is counted only after the private entry
// returned nonzero.
int run_maldrune(uint32_t pc, uint32_t thumb) {
    const corvex::RamCodeSpec& s = spec();
    ++g_hook.stats.maldrune_attempts;
    if (!guest_equals_guest(s.maldrune_entry, s.maldrune_source, s.maldrune_length)) return 0;
    if (runtime_invoke_private_entry(pc, static_cast<int>(thumb)) == 0) return 0;
    if (++g_hook.stats.maldrune_matches == 1 && g_hook.verbose) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "kwy_ram_dispatch kind=maldrune_hblank runtime_pc=0x%08x source_pc=0x%08x match=1 native=1 "
                      "hits=1\n",
                      pc, s.maldrune_source);
        print_flushed(line);
    }
    return 1;
}

// The helper row whose cartridge bytes the code at `pc` equals, or -1.
int match_stack_helper(uint32_t pc) {
    const corvex::RamCodeSpec& s = spec();
    // IWRAM repeats every 32 KiB, so the window is tested on the offset: 0x03007F00 and 0x03FFFF00
    // both give 0x7F00. The second has bits set under 0xFF8000 and is counted as a mirror match
    // below.
    const uint32_t offset = pc & 0x7FFF;
    if ((pc >> 24) != 0x03 || offset < s.helper_window_first || offset > s.helper_window_last) return -1;
    bool probed = false;
    for (uint32_t h = 0; h < s.stack_helper_count; ++h) {
        const StackHelperSpec& helper = s.stack_helpers[h];
        if (helper.native == nullptr) continue;  // this build has no translation of it
        probed = true;
        ++g_hook.stats.helpers[h].probes;
        if (guest_equals_guest(pc, helper.source, helper.length)) {
            ++g_hook.stats.helpers[h].matches;
            if ((pc & 0xFF8000) != 0) ++g_hook.stats.helpers[h].mirror_matches;
            return static_cast<int>(h);
        }
    }
    // One mismatch per entry, however many rows were compared, and none when every row was
    // skipped.
    if (probed) ++g_hook.stats.helper_mismatches;
    return -1;
}

kwy_stack_helper_event_t helper_event(const StackHelperSpec& helper, uint32_t pc, bool after) {
    return {helper.name, pc, after, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[13], g_cpu.R[14]};
}

int run_stack_helper(int h, uint32_t pc) {
    const StackHelperSpec& helper = spec().stack_helpers[h];
    // Comes first on both paths, so the observer's first event already shows whatever this call
    // did to the registers.
    if (spec().before_stack_helper != nullptr) spec().before_stack_helper();
    if (!g_hook.observer) {
        helper.native();
        return 1;
    }
    g_hook.observer(helper_event(helper, pc, false));
    helper.native();
    // Done on the observed path only, and before g_cpu is read again, so the second event reports
    // the registers as the drain leaves them.
    runtime_tail_drain();
    g_hook.observer(helper_event(helper, pc, true));
    return 1;
}

int try_stack_helpers(uint32_t pc) {
    const int helper = match_stack_helper(pc);
    return helper < 0 ? 0 : run_stack_helper(helper, pc);
}

bool identify_payload() {
    std::vector<uint8_t> bytes;
    read_guest(spec().payload_base, spec().payload_size, bytes);
    g_hook.payload_verdict = hash_text(bytes) == spec().payload_digest;
    // Kept for a failed verdict too, so unknown bytes are not hashed again at each entry past the
    // base.
    g_hook.payload_seen = std::move(bytes);
    return g_hook.payload_verdict;
}

int run_payload(uint32_t pc) {
    ++g_hook.stats.payload_attempts;
    // The verdict holds only for the bytes it was computed over: the payload's range overlaps the area
    // the stack helpers are copied to, so other bytes there are identified again.
    bool verdict = g_hook.payload_verdict;
    // An entry at the base hashes afresh each time; a later address reuses the stored verdict,
    // good or bad, while the bytes are unchanged. The empty test is needed because an empty vector
    // compares equal to anything.
    if (pc == spec().payload_base || g_hook.payload_seen.empty() ||
        !guest_equals_bytes(spec().payload_base, g_hook.payload_seen)) {
        verdict = identify_payload();
    }
    if (!verdict || runtime_invoke_private_entry(pc, 0) == 0) return 0;
    if (++g_hook.stats.payload_matches == 1 && g_hook.verbose) {
        char line[128];
        std::snprintf(line, sizeof line, "kwy_ram_dispatch kind=qyv_payload runtime_pc=0x%08x match=1 native=1 hits=1\n",
                      pc);
        print_flushed(line);
    }
    return 1;
}

}  // namespace

namespace kwy_qyv_payload {

std::string sha256_hex(const uint8_t* data, uint64_t length) {
    return corvex::sha256(data, length).hex();
}

}  // namespace kwy_qyv_payload

namespace kwy_qyv_emulator {

// Checks the entered scope, then those in its mask by rising index, and stops at the first
// failure. With scope 0 and mask 0b101, bit 0 is skipped as the scope itself and scope 2 is
// checked. Masks of dependencies are not followed, so each mask must list every scope it needs.
int qyv_verify_entry(int part, int scope) {
    if (scope < 0) return kNoScope;
    if (!check_scope(part, scope)) return scope;
    const ImageSpec& spec_row = spec().parts[part];
    const uint32_t mask = spec_row.scopes[scope].dependency_mask;
    for (uint32_t i = 0; i < spec_row.scope_count; ++i) {
        if (static_cast<int>(i) == scope || (mask & (1u << i)) == 0) continue;
        if (!check_scope(part, static_cast<int>(i))) return static_cast<int>(i);
    }
    return kVerified;
}

}  // namespace kwy_qyv_emulator

namespace corvex {

void install_ram_code_hook(const RamCodeSpec& new_spec) {
    // Tables are told apart by address, not content. Snapshots and handles are stored by index, so
    // under another table object they would be taken for those of different scopes and parts.
    if (g_hook.spec != &new_spec) {
        for (auto& part : g_hook.snapshots) {
            for (auto& snapshot : part) snapshot.clear();
        }
        g_hook.handles_resolved = false;
    }
    g_hook.spec = &new_spec;
    g_hook.stats = Statistics{};
    // Starts at the highest value so that the first hook call replaces it with a real stack
    // address.
    g_hook.stats.stack_low = ~uint64_t{0};
    g_hook.payload_verdict = false;
    g_hook.payload_seen.clear();
    g_hook.observer = nullptr;
    g_hook.frontier_hook = nullptr;
    g_hook.transition_count = 0;
    g_hook.last_part = -1;
    g_hook.verbose = switch_is_exactly_one("KWY_TRACE_RAM_DISPATCH");
    g_hook.disable_effects = switch_is_exactly_one("KWY_DISABLE_HAZE_RAM_DISPATCH");
    const char* capture = std::getenv("KWY_M4_CAPTURE_FIRST_HAZE");
    g_hook.capture_first = capture != nullptr && capture[0] != '\0';
    // Set last, when the state is ready for a dispatch.
    g_runtime_ram_dispatch_hook = ram_code_dispatch;
}

int ram_code_dispatch(uint32_t pc, uint32_t thumb) {
    if (g_hook.spec == nullptr) return 0;
    const RamCodeSpec& s = spec();
    ++g_hook.stats.hook_calls;
    // The address of a local marks the current depth of the host stack. On a stack that grows
    // downwards, the lowest one seen shows how deep nested dispatch has gone.
    const uint8_t marker = 0;
    const auto stack = reinterpret_cast<uintptr_t>(&marker);
    if (stack < g_hook.stats.stack_low) g_hook.stats.stack_low = stack;

    // Tested ahead of the parts, so an armed stop also holds for an address inside a part's range.
    // The 1 reports the entry as handled although nothing ran.
    if (thumb == 0 && g_hook.frontier_stop && pc == s.frontier_pc) {
        ++g_hook.stats.frontier_hits;
        if (g_hook.verbose) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "kwy_ram_dispatch kind=qyv_frontier runtime_pc=0x%08x match=1 native=0 hits=%llu\n", pc,
                          static_cast<unsigned long long>(g_hook.stats.frontier_hits));
            print_flushed(line);
        }
        return 1;
    }
    for (uint32_t k = 0; k < s.part_count; ++k) {
        // The lower bound comes first so that the unsigned subtraction cannot wrap, and comparing
        // the distance avoids an overflow of base + size. With base 0x100 and size 0x20, 0x11F
        // (distance 0x1F) is inside and 0x120 is not.
        if (pc < s.parts[k].base || pc - s.parts[k].base >= s.parts[k].size) continue;
        // The first part whose range holds pc settles the entry: every path from here returns, so
        // later parts and the payload test are not reached. A miss in run_haze or run_maldrune
        // likewise does not fall back to the stack helpers.
        const int result = run_part(static_cast<int>(k), pc, thumb);
        if (result >= 0) return result;
        // Thumb entry that failed verification: the routines copied into this range.
        if (pc == s.haze_entry) return run_haze(pc);
        if (pc >= s.maldrune_entry && pc <= s.maldrune_last) return run_maldrune(pc, thumb);
        return try_stack_helpers(pc);
    }
    // Outside the parts a Thumb entry can only be a stack helper and an ARM entry only the
    // payload. The HBlank routines are recognised only inside a part's range.
    if (thumb != 0) return try_stack_helpers(pc);
    if (pc >= s.payload_base && pc - s.payload_base < s.payload_size) return run_payload(pc);
    return 0;
}

uint64_t ram_code_hash_count() {
    return g_hook.hashes;
}

}  // namespace corvex

// In this line qyv_attempts and qyv_matches are the payload's counters, while the items with a
// part name after qyv_ belong to the parts. Scope, stack helper and no-corpus counts are left out;
// the statistics functions below give them.
void kwy_report_ram_dispatch() {
    if (g_hook.spec == nullptr || !(g_hook.verbose || g_hook.capture_first || g_hook.disable_effects)) return;
    const Statistics& st = g_hook.stats;
    std::string line;
    char item[256];
    std::snprintf(item, sizeof item,
                  "kwy_ram_dispatch_summary hook_calls=%llu haze_attempts=%llu haze_matches=%llu "
                  "maldrune_attempts=%llu maldrune_matches=%llu qyv_attempts=%llu qyv_matches=%llu",
                  static_cast<unsigned long long>(st.hook_calls), static_cast<unsigned long long>(st.haze_attempts),
                  static_cast<unsigned long long>(st.haze_matches),
                  static_cast<unsigned long long>(st.maldrune_attempts),
                  static_cast<unsigned long long>(st.maldrune_matches),
                  static_cast<unsigned long long>(st.payload_attempts),
                  static_cast<unsigned long long>(st.payload_matches));
    line += item;
    for (uint32_t k = 0; k < spec().part_count; ++k) {
        const PartCounters& p = st.parts[k];
        std::snprintf(item, sizeof item,
                      " qyv_%s=attempts:%llu,verified:%llu,matches:%llu,verify_failures:%llu,invoke_failures:%llu",
                      spec().parts[k].name, static_cast<unsigned long long>(p.attempts),
                      static_cast<unsigned long long>(p.verified), static_cast<unsigned long long>(p.matches),
                      static_cast<unsigned long long>(p.verify_failures),
                      static_cast<unsigned long long>(p.invoke_failures));
        line += item;
    }
    for (uint32_t t = 0; t < spec().haze_count; ++t) {
        std::snprintf(item, sizeof item, " %s=%llu", spec().haze_templates[t].name,
                      static_cast<unsigned long long>(st.haze_hits[t]));
        line += item;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// Attempts exceed matches when the copied bytes differed or the private entry returned 0. Both
// restart at installation.
void kwy_maldrune_dispatch_counts(uint64_t& attempts, uint64_t& matches) {
    attempts = g_hook.stats.maldrune_attempts;
    matches = g_hook.stats.maldrune_matches;
}

void kwy_qyv_payload_dispatch_counts(uint64_t& attempts, uint64_t& matches) {
    attempts = g_hook.stats.payload_attempts;
    matches = g_hook.stats.payload_matches;
}

uint64_t kwy_qyv_payload_frontier_hits() {
    return g_hook.stats.frontier_hits;
}

// Installation leaves this setting alone, so it can be armed before or after and stays armed until
// it is cleared here.
void kwy_set_qyv_payload_frontier_stop(bool armed) {
    g_hook.frontier_stop = armed;
}

// Installation clears the hook, so set it afterwards; an empty function turns the reports off.
void kwy_set_qyv_emulator_frontier_hook(std::function<void(const kwy_qyv_emulator_event_t&)> hook) {
    g_hook.frontier_hook = std::move(hook);
}

// Oldest records first. The names are pointers into the installed tables and last only as long as
// those do.
uint64_t kwy_qyv_emulator_transitions(kwy_qyv_emulator_transition_t* out, uint64_t max) {
    const uint64_t count = std::min(max, g_hook.transition_count);
    for (uint64_t i = 0; i < count; ++i) out[i] = g_hook.transitions[i];
    return count;
}

uint64_t kwy_qyv_emulator_part_stats(kwy_qyv_emulator_part_stats_t* out, uint64_t max) {
    if (g_hook.spec == nullptr) return 0;
    const uint64_t count = std::min<uint64_t>(max, spec().part_count);
    for (uint64_t k = 0; k < count; ++k) {
        const PartCounters& p = g_hook.stats.parts[k];
        out[k] = {spec().parts[k].name, p.attempts,        p.verified, p.matches, p.verify_failures,
                  p.invoke_failures,    p.no_corpus};
    }
    return count;
}

// Rows go part by part in scope order. Once max is reached, the inner condition fails at once for
// the remaining parts, so nothing is written past the caller's array.
uint64_t kwy_qyv_emulator_scope_stats(kwy_qyv_emulator_scope_stats_t* out, uint64_t max) {
    if (g_hook.spec == nullptr) return 0;
    uint64_t written = 0;
    for (uint32_t k = 0; k < spec().part_count; ++k) {
        for (uint32_t s = 0; s < spec().parts[k].scope_count && written < max; ++s) {
            const ScopeCounters& c = g_hook.stats.scopes[k][s];
            out[written++] = {spec().parts[k].name, spec().parts[k].scopes[s].name, c.attempts, c.verified,
                              c.matches,            c.own_failures,                  c.dependency_failures};
        }
    }
    return written;
}

// The mismatch count is delivered even when no tables are installed; pass null to leave it out.
uint64_t kwy_stack_helper_stats(kwy_stack_helper_stats_t* out, uint64_t max, uint64_t* mismatches) {
    if (mismatches != nullptr) *mismatches = g_hook.stats.helper_mismatches;
    if (g_hook.spec == nullptr) return 0;
    const uint64_t count = std::min<uint64_t>(max, spec().stack_helper_count);
    for (uint64_t h = 0; h < count; ++h) {
        const HelperCounters& c = g_hook.stats.helpers[h];
        out[h] = {spec().stack_helpers[h].name, c.probes, c.matches, c.mirror_matches};
    }
    return count;
}

// Reads as all ones between an installation and the first hook call, and as 0 before any
// installation.
uint64_t kwy_ram_dispatch_stack_low() {
    return g_hook.stats.stack_low;
}

// A set observer switches run_stack_helper to its observed path. Installation removes it, so
// register it afterwards.
void kwy_set_stack_helper_observer(std::function<void(const kwy_stack_helper_event_t&)> observer) {
    g_hook.observer = std::move(observer);
}
