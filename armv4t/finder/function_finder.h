#pragma once
// Function finder: discovers guest functions in ARM and Thumb code held in executable images. From a
// list of seeds it works out where each function starts and ends, in which instruction set it runs,
// which of its addresses are branch targets and resume points, and where its walk ran into data.
// Jump tables, literal-pool code pointers and code copied to RAM are followed as well.
//
// Finder key (u64): image index << 33 | guest address << 1 | mode. Every set and map of the finder
// that speaks of functions or seeds uses it.
//
// Use: construct over the code bytes, configure (seeds, data ranges, code copies, exclusions, further
// images), call run() once, read functions() and stats(), destroy. One thread at a time.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/image/executable_image.h"

namespace corvex {

enum class CpuMode : uint8_t { Arm = 0, Thumb = 1 };

uint64_t finder_key(uint32_t image, uint32_t address, CpuMode mode);

// True when `name` is a C identifier ([A-Za-z_][A-Za-z0-9_]*). Names that reach translated C text
// must pass it.
bool is_c_identifier(const std::string& name);

// One discovery request.
struct FunctionSeed {
    uint32_t address = 0;
    CpuMode mode = CpuMode::Arm;
    std::string name;       // empty: the default name
    uint32_t source = 0;    // where the entry's bytes are read when the code runs from a copy; 0 = none
    bool quiet = false;     // speculative: a data-range collision discards the function
    bool interior = false;  // becomes a resume point of the function that contains it
    bool dispatch = false;  // enterable at its internal branch targets; spreads to its targets
    bool dispatch_explicit = false;  // dispatch and source were stated by the author
    bool returns = true;             // calls to it come back
    bool returns_explicit = false;   // returns was stated by the author
    uint16_t image = 0;              // private image index; 0 = reached by guest address
};

// One discovered function.
struct Function {
    uint32_t start = 0;
    uint32_t source = 0;  // where the bytes of `start` were read (== start unless copied)
    CpuMode mode = CpuMode::Arm;
    std::string name;
    uint32_t end = 0;                    // one past the last instruction; run() clips it to the next function
    uint32_t walk_end = 0;               // `end` as the walk left it
    std::vector<uint32_t> targets;       // same-mode branch/return targets, discovery order, duplicates kept
    std::vector<uint32_t> instructions;  // address of every decoded instruction, walk order
    bool has_indirect = false;
    std::vector<uint32_t> resume_points;  // interior entries; sorted, unique after run()
    bool absorbed = false;                // merged into another function; never in run()'s result
    bool dispatch = false;
    bool returns = true;
    uint16_t image = 0;
};

// Bytes that are never code. `end` is exclusive; `image` is the registry index it applies to, -1 for all.
struct DataRange {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string name;
    int32_t image = -1;
};

// Code that runs at `dest` from bytes held at `source` in an image.
struct CodeCopy {
    uint32_t dest = 0;
    uint32_t source = 0;
    uint32_t length = 0;
    std::string name;
};

struct DataRangeCollision {
    uint32_t address = 0;   // the address that fell into a data range
    uint32_t function = 0;  // start of the function being walked; 0 for a seed
    std::string function_name;
    std::string kind;          // "seed" or "branch"
    uint32_t range_start = 0;  // 0 and empty when no range is found again at recording time
    uint32_t range_end = 0;
    std::string range_name;
};

struct JumpTable {
    uint32_t base = 0;
    uint32_t entry_size = 4;
    uint32_t count = 0;
    uint32_t site = 0;    // address of the jumping instruction
    uint8_t mode = 0;     // CpuMode of the site
    uint8_t via_bx = 0;   // reached through BX rather than a move to PC
    uint8_t bounded = 0;  // a comparison bound was known
};

// Counters, zero at construction. functions, arm_functions, thumb_functions and the three origin
// counters are recomputed at the end of run(); the others accumulate.
struct FinderStats {
    uint64_t functions = 0;
    uint64_t arm_functions = 0;
    uint64_t thumb_functions = 0;
    uint64_t indirect = 0;   // run-time computed targets met
    uint64_t targets = 0;    // branch and call targets recorded
    uint64_t undefined = 0;  // walks stopped at an undefined instruction
    uint64_t jt_accepted = 0;
    uint64_t jt_entry_seeds = 0;
    uint64_t jt_sites = 0;
    uint64_t jt_rejected_unbounded = 0;
    uint64_t jt_rejected_bound = 0;
    uint64_t jt_rejected_overlap = 0;
    uint64_t explicit_seeds = 0;  // seeds added with add_seed
    uint64_t target_only = 0;
    uint64_t seed_and_target = 0;
    uint64_t seed_only = 0;
    uint64_t excluded = 0;
    uint64_t literal_loads = 0;
    uint64_t literal_seeds = 0;
    uint64_t ptr_seeds_prologue = 0;
    uint64_t ptr_tables = 0;
    uint64_t ptr_seeds_plain = 0;
    uint64_t code_copy_seeds = 0;
    uint64_t resume_points = 0;
    uint64_t functions_with_resume_points = 0;
    // Runs that stopped at the work-list brake: the discovery did not converge and the list is
    // incomplete, so an offline generator must refuse it.
    uint64_t worklist_brakes = 0;
};

// Process-wide switches, read once (thread-safe) on first use and cached for the life of the
// process. Jump-table detection is on unless CORVEX_NO_JT is set (any value, empty included); the
// "[jt]" report lines are written when CORVEX_JT_REPORT is set (any value).
bool jump_table_detection_enabled();
bool jt_report_enabled();

class FunctionFinder {
  public:
    struct SeedBound {
        uint8_t reg = 0;     // register 0-15
        uint32_t bound = 0;  // largest valid index
    };

    // Registers the image "primary" (`base`, `size`, `data`, no owner, no digest, not private) when
    // `data` is not null and `size` is not 0. The bytes must outlive the finder.
    FunctionFinder(const uint8_t* data, uint64_t size, uint32_t base);

    // Forwards to ExecutableImageRegistry::add_image.
    bool add_executable_image(const ExecutableImage& image, std::string* error = nullptr);

    // Appends a seed (its key joins the interior keys when `interior` is set). A non-empty name must
    // be a C identifier, since it names a translated function: otherwise nothing is added, false is
    // returned and `error` (when not null) receives "finder: seed name '<name>' is not a C identifier".
    bool add_seed(const FunctionSeed& seed, std::string* error = nullptr);
    void add_data_range(uint32_t start, uint32_t end, const std::string& name, int image);
    void add_code_copy(uint32_t dest, uint32_t source, uint32_t length, const std::string& name);
    // Functions (of the public images) starting at `address` are removed from the result.
    void add_exclude(uint32_t address, const std::string& reason);

    // Walks the seeds and everything reachable from them until the work list is exhausted, or until
    // `limit` functions exist and no explicit entry is left; then removes exclusions, sorts by start,
    // mode and image, clips every end to the next function, folds interior seeds into resume points
    // and fills the statistics. Throws std::runtime_error on conflicting explicit seed policies:
    // "conflicting explicit returns policy", "conflicting explicit dispatch policy" (after the line
    // "[finder] conflicting explicit dispatch/source policy at 0x%08X (%s)" on stderr) and
    // "ambiguous private CFG entry" (after "[finder] private CFG conflicts with public entry at
    // 0x%08X"). A work list above `worklist_limit` entries writes the "[finder] WORKLIST BRAKE" line,
    // counts in stats().worklist_brakes and keeps what was found. Meant to be called once.
    void run(uint64_t limit);

    const std::vector<Function>& functions() const { return functions_; }
    std::vector<Function>& functions() { return functions_; }
    const FinderStats& stats() const { return stats_; }
    const ExecutableImageRegistry& images() const { return registry_; }
    const std::vector<DataRange>& data_ranges() const { return data_ranges_; }
    const std::vector<CodeCopy>& code_copies() const { return code_copies_; }
    const std::vector<DataRangeCollision>& collisions() const { return collisions_; }
    const std::vector<JumpTable>& jump_tables() const { return jump_tables_; }
    const std::map<uint32_t, SeedBound>& seed_bounds() const { return seed_bounds_; }

    // Address mapping. All reads are little-endian and need no alignment.
    // The address at which the bytes of `address` are read: itself inside the active private image,
    // else translated by the first code copy that holds it (kept when the active image holds the
    // translation), else itself or its translation when a public image holds it. False (and `out`
    // untouched) when nothing holds it.
    bool map_addr_to_source(uint32_t address, uint32_t* out) const;
    // `n` bytes from the mapped address fit in the image holding it.
    bool can_read_at(uint32_t address, uint32_t n) const;
    // The unit at the mapped address (the address itself when mapping fails); 0 when unreadable.
    uint16_t read_u16(uint32_t address) const;
    uint32_t read_u32(uint32_t address) const;
    // The active image or a public image holds `address` (no code-copy translation).
    bool addr_in_rom(uint32_t address) const;
    // The first data range holding `address` that applies to the active private image (when it holds
    // the address) or to the public images; null when none.
    const DataRange* find_data_range(uint32_t address) const;
    bool addr_in_data_range(uint32_t address) const { return find_data_range(address) != nullptr; }

    // "tfunc_%08X"/"afunc_%08X", with the private image's id (non-alphanumerics as '_') inserted
    // after the prefix for image indices other than 0.
    std::string default_name(uint32_t address, CpuMode mode, uint16_t image) const;

    // Appends a collision with the first data range holding `address`; while the walk is quiet it
    // only marks the walk for discarding.
    void record_collision(uint32_t address, uint32_t function, const std::string& function_name,
                          const std::string& kind);

    // Code heuristics. looks_like_code: aligned, readable, outside data, and up to 6 units (1 when
    // `full` is false) decode without an undefined record (running out of bytes after one is fine).
    bool looks_like_code(uint32_t address, CpuMode mode, bool full) const;
    // One of the ARM words at address and address + 4 is STMDB SP!, {..., LR}.
    bool is_arm_func_prologue(uint32_t address) const;
    // The halfword at `address` is PUSH {..., LR} (high byte 0xB5).
    bool is_thumb_func_prologue(uint32_t address) const;

    // Speculative seeds at the push prologues inside each code copy that holds a seed of that mode.
    std::vector<FunctionSeed> collect_code_copy_seeds() const;

    // Options, set directly by an offline generator.
    bool literal_pointer_seeds = true;  // seed code pointers found in literal pools
    bool resume_all_targets = false;    // every internal branch target becomes a resume point
    uint32_t pointer_table_lo = 0;      // harvest word tables of code pointers in [lo, hi); off when lo >= hi
    uint32_t pointer_table_hi = 0;
    size_t worklist_limit = 2000000;  // the work-list brake

  private:
    friend class FunctionWalk;

    void discover_one(uint32_t address, CpuMode mode, const std::string& name, uint32_t source, bool dispatch,
                      bool quiet, uint16_t image);
    const ExecutableImage* active_image_record() const;
    bool active_contains(uint32_t address) const;
    void harvest_aot_pointer_table(uint32_t address);

    const uint8_t* data_;
    uint64_t size_;
    uint32_t base_;
    ExecutableImageRegistry registry_;
    std::vector<FunctionSeed> seeds_;
    std::unordered_set<uint64_t> non_returning_;
    std::vector<Function> functions_;
    std::unordered_map<uint64_t, size_t> discovered_;
    std::unordered_set<uint64_t> interior_keys_;
    std::vector<JumpTable> jump_tables_;
    std::set<uint32_t> jump_table_bases_;
    std::map<uint32_t, SeedBound> seed_bounds_;
    FinderStats stats_;
    std::vector<DataRange> data_ranges_;
    std::vector<CodeCopy> code_copies_;
    std::vector<DataRangeCollision> collisions_;
    std::set<uint32_t> excluded_;
    std::map<uint32_t, std::string> exclude_reasons_;
    std::vector<FunctionSeed> branch_seeds_;
    std::vector<FunctionSeed> literal_seeds_;
    std::vector<FunctionSeed> pointer_table_seeds_;
    std::set<uint32_t> visited_pointer_tables_;
    std::set<uint64_t> harvested_keys_;
    uint16_t active_image_ = 0;
    bool quiet_ = false;
    bool collision_suppressed_ = false;
};

}  // namespace corvex
