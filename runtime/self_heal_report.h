#pragma once
// The self-heal reports at the end of a run: the coverage summary on standard output, the miss
// proposal (a TOML fragment of [[extra_func]] tables that corvexgen reads once a person has merged
// it into the game's configuration) and the coverage JSON (also the debug server's "misses" reply).
//
// Texts from the game image's header may hold any bytes: JSON strings escape quotes, backslashes,
// control bytes and bytes that are not valid UTF-8 (as \u00XX), and the proposal's comment lines
// carry '?' for control bytes and invalid UTF-8. Nothing is cut.
// The readers take the self-heal mutex, so any thread may build the JSON while the guest runs.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/self_heal.h"

namespace corvex {

// One run of misses: [first, end) indices into the miss vector.
struct SelfHealCluster {
    uint64_t first = 0;
    uint64_t end = 0;
    bool jump_table_candidate = false;  // at least min_run misses
};

// Groups misses (ascending by address) into runs: a run goes on while the next miss has the run's
// first mode, an address not below the previous one and at most max_gap above it. Every miss belongs
// to exactly one run; an empty vector gives none.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses,
                                                      uint32_t max_gap, uint64_t min_run);

// Prints the coverage line ("self_heal_coverage=FULLY_STATIC ..." when no library is installed,
// nothing was missed and no guest instruction was interpreted; else the NOT_STATIC line, the bridged-PC summary and one line per address) and,
// when something was missed and a path is given, writes the proposal there ("self_heal: could not
// open %s for the miss proposal" on standard error when it cannot).
void self_heal_write_report(const char* proposal_path);

// The coverage JSON: one line, no spaces.
std::string self_heal_misses_json();

// Writes the JSON and a line break to `path`; false for a null path or a file that cannot be opened
// (with "self_heal: could not open %s for the coverage summary" on standard error).
bool self_heal_write_coverage_json(const char* path);

// The default report names: "recomp_master_misses_<code>.toml.frag" and "recomp_coverage_<code>.json",
// where <code> keeps the letters and digits of `game_code` ("unknown" when none remain).
std::string self_heal_default_proposal_path(const std::string& game_code);
std::string self_heal_default_coverage_path(const std::string& game_code);

// JSON string body of `text` (without the quotes), escaped as described above.
std::string json_escape(const std::string& text);

}  // namespace corvex
