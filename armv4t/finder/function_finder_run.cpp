// The run driver: turns the seeds into the final, ordered list of functions through a work list that
// every walk feeds, then removes exclusions, sorts, clips ends and folds interior entries.
#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <tuple>

#include "armv4t/finder/function_finder.h"

namespace corvex {
namespace {

// explicit_entry marks an entry that is walked even after the function limit is reached; run()
// counts such entries in explicit_remaining.
struct QueuedSeed {
    FunctionSeed seed;
    bool explicit_entry = false;
};

// Both overloads build keys in the same space, so a finished function can be looked up in tables
// that were filled from seeds, such as origin.
uint64_t key_of(const FunctionSeed& seed) {
    return finder_key(seed.image, seed.address, seed.mode);
}
uint64_t key_of(const Function& function) {
    return finder_key(function.image, function.start, function.mode);
}

// Functions that can clip or contain each other: same mode, same image, same distance to their bytes.
using Group = std::tuple<CpuMode, uint16_t, int64_t>;
// With start 0x03000100 and source 0x08020100 the distance is 0x05020000. Code copied to the same
// RAM address from another source gets another distance, so the two never clip or contain each
// other.
Group group_of(const Function& f) {
    return {f.mode, f.image, int64_t(f.source) - int64_t(f.start)};
}

}  // namespace

// The limit is soft: caller-given seeds, and everything reached from them, are walked past it.
// Only entries without that standing are cut off.
void FunctionFinder::run(uint64_t limit) {
    // [SECTION] Preparation
    non_returning_.clear();
    std::unordered_map<uint64_t, bool> stated_returns;
    // This set must be complete before the first walk, because a walk ends at a call to a function
    // found in it. Repeated seeds for one key may agree on the returns policy, but a disagreement
    // throws.
    for (const FunctionSeed& seed : seeds_) {
        if (!seed.returns_explicit) continue;
        uint64_t key = key_of(seed);
        auto [it, inserted] = stated_returns.emplace(key, seed.returns);
        if (!inserted && it->second != seed.returns)
            throw std::runtime_error("conflicting explicit returns policy");
        if (!seed.returns) non_returning_.insert(key);
    }

    // Taken before the copy seeds are appended, so it holds only the keys the caller gave. A copy
    // seed that shares such a key still counts as mandatory below.
    std::unordered_set<uint64_t> seed_keys;
    for (const FunctionSeed& seed : seeds_) seed_keys.insert(key_of(seed));
    // The seeds below this index are the caller's and those from it on come from code copies; the
    // origin bits and explicit_entry are derived from that boundary.
    const size_t added_seeds = seeds_.size();
    std::vector<FunctionSeed> copy_seeds = collect_code_copy_seeds();
    stats_.code_copy_seeds = copy_seeds.size();
    stats_.explicit_seeds = added_seeds;
    seeds_.insert(seeds_.end(), copy_seeds.begin(), copy_seeds.end());

    quiet_ = false;
    for (const FunctionSeed& seed : seeds_) {
        active_image_ = seed.image;
        // A seed inside a data range is only recorded here; it stays in the list and is queued
        // like the others.
        if (addr_in_data_range(seed.address)) record_collision(seed.address, 0, seed.name, "seed");
        active_image_ = 0;
    }

    std::unordered_map<uint64_t, FunctionSeed> seed_map;
    for (const FunctionSeed& seed : seeds_) {
        uint64_t key = key_of(seed);
        // A seed without an explicit dispatch policy never replaces an entry, so the first of
        // several such seeds supplies the name and source.
        if (!seed.dispatch_explicit) {
            seed_map.emplace(key, seed);
            continue;
        }
        auto it = seed_map.find(key);
        // Two explicit seeds clash when their dispatch flags differ, or when both state a source
        // and the sources differ. A source of 0 means unstated and clashes with nothing.
        if (it != seed_map.end() && it->second.dispatch_explicit &&
            (it->second.dispatch != seed.dispatch ||
             (it->second.source != 0 && seed.source != 0 && it->second.source != seed.source))) {
            std::fprintf(stderr, "[finder] conflicting explicit dispatch/source policy at 0x%08X (%s)\n",
                         seed.address, seed.mode == CpuMode::Thumb ? "Thumb" : "ARM");
            throw std::runtime_error("conflicting explicit dispatch policy");
        }
        // An explicit dispatch seed overwrites what an earlier seed left, while an explicit
        // non-dispatch seed only fills an empty place.
        if (seed.dispatch) {
            seed_map[key] = seed;
        } else {
            seed_map.emplace(key, seed);
        }
    }

    std::vector<QueuedSeed> initial;
    std::unordered_set<uint64_t> seen;
    std::unordered_map<uint64_t, uint8_t> origin;
    for (size_t i = 0; i < seeds_.size(); ++i) {
        initial.push_back(QueuedSeed{seeds_[i], i < added_seeds});
        seen.insert(key_of(seeds_[i]));
        // Bit 1 stands for a caller seed and bit 2 for a copy seed or a discovered address, so a
        // key that is both ends up with 3.
        origin[key_of(seeds_[i])] |= i < added_seeds ? 1 : 2;
    }
    // discover_one ignores a key it has already walked, so the first entry for a key settles its
    // source and dispatch flag. Dispatch seeds therefore go first, and the stable partition keeps
    // the given order within each half.
    std::stable_partition(initial.begin(), initial.end(),
                          [](const QueuedSeed& q) { return q.seed.dispatch; });
    std::unordered_set<uint64_t> all_seed_keys = seen;

    // [SECTION] The work list
    // The entries still to process are kept reversed, so "insert right after the current position"
    // is a push onto the back.
    std::vector<QueuedSeed> pending(initial.rbegin(), initial.rend());
    size_t position = 0;
    size_t explicit_remaining = added_seeds;

    while (!pending.empty() && (functions_.size() < limit || explicit_remaining != 0)) {
        // Processed plus pending entries make the total ever queued. This grows only with new
        // keys, so passing worklist_limit stops the loop and keeps the functions found so far.
        size_t length = position + pending.size();
        if (length > worklist_limit) {
            std::fprintf(
                stderr,
                "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \xE2\x80\x94 halting; discovery is "
                "not converging\n",
                length, position, functions_.size());
            std::fflush(stderr);
            ++stats_.worklist_brakes;
            break;
        }
        QueuedSeed entry = std::move(pending.back());
        pending.pop_back();
        ++position;
        if (entry.explicit_entry && explicit_remaining != 0) --explicit_remaining;
        FunctionSeed seed = entry.seed;
        const uint64_t key = key_of(seed);
        const bool must = entry.explicit_entry || seed_keys.count(key) != 0;
        if (!must && functions_.size() >= limit) continue;

        // The table is read when the entry is taken out, not when it was queued, so a dispatch
        // flag or source added to it by an earlier walk still takes effect.
        auto mapped = seed_map.find(key);
        if (mapped != seed_map.end()) {
            const FunctionSeed& stated = mapped->second;
            if (!stated.name.empty()) seed.name = stated.name;
            if (seed.source == 0 || stated.dispatch) seed.source = stated.source;
            seed.dispatch = seed.dispatch || stated.dispatch;
        }

        // discover_one may add nothing, for example for a known key or a suppressed walk;
        // comparing sizes is how the code below learns whether functions_.back() belongs to this
        // entry.
        const size_t before = functions_.size();
        discover_one(seed.address, seed.mode, seed.name, seed.source, seed.dispatch, seed.quiet, seed.image);

        std::vector<QueuedSeed> next;
        auto enqueue = [&](const FunctionSeed& found) {
            uint64_t found_key = key_of(found);
            // The origin bit is set before the duplicate test, so that a caller seed which is also
            // a branch target is counted as both.
            origin[found_key] |= 2;
            if (!seen.insert(found_key).second) return;
            next.push_back(QueuedSeed{found, must});
            // Mandatory standing passes to whatever a mandatory entry leads to, and raising the
            // counter keeps the loop alive past the limit until those are walked too.
            if (must) ++explicit_remaining;
        };

        if (functions_.size() > before) {
            const Function& f = functions_.back();
            for (uint32_t target : f.targets) {
                uint16_t image = f.image != 0 && registry_[f.image].contains(target) ? f.image : 0;
                // The target is moved by the function's own distance: start 0x03000100, source
                // 0x08020100 and target 0x03000180 give 0x08020180. The result is used only if it
                // fits 32 bits and lies in ROM; otherwise source stays 0 and discover_one maps the
                // address itself.
                int64_t shifted = int64_t(target) + int64_t(f.source) - int64_t(f.start);
                uint32_t source = 0;
                if (image == 0 && f.source != f.start && shifted >= 0 && shifted <= 0xFFFFFFFFll &&
                    addr_in_rom(uint32_t(shifted))) {
                    source = uint32_t(shifted);
                }
                FunctionSeed found;
                found.address = target;
                found.mode = f.mode;
                found.source = source;
                found.quiet = seed.quiet;
                found.image = image;
                bool in_ram = target >= 0x02000000 && target <= 0x03FFFFFF;
                const ExecutableImage* home = registry_.find_image_for(target);
                bool same_image =
                    image == 0 && home != nullptr && home->contains(f.start) && home->id != "primary_rom";
                // Dispatch passes from a function to a target when the target lies in RAM with a
                // known source, or in the same non-primary image as the function. A target in a
                // registered private image has it regardless.
                found.dispatch = image != 0 || (f.dispatch && ((in_ram && source != 0) || same_image));
                if (found.dispatch) {
                    auto stated = seed_map.find(key_of(found));
                    if (stated != seed_map.end()) {
                        // A seed that explicitly declined dispatch cannot be turned into a
                        // dispatch entry, so this throws. Otherwise the table is updated, and a
                        // still queued seed for the same key picks the change up.
                        if (stated->second.dispatch_explicit && !stated->second.dispatch) {
                            std::fprintf(stderr,
                                         "[finder] private CFG conflicts with public entry at 0x%08X\n",
                                         target);
                            throw std::runtime_error("ambiguous private CFG entry");
                        }
                        stated->second.dispatch = true;
                        if (source != 0) stated->second.source = source;
                    }
                }
                enqueue(found);
            }
        }
        for (std::vector<FunctionSeed>* found : {&branch_seeds_, &literal_seeds_, &pointer_table_seeds_}) {
            for (const FunctionSeed& s : *found) enqueue(s);
            // The lists are shared by all walks, so they are emptied here to keep one walk's finds
            // from being credited to the next.
            found->clear();
        }
        // Finds A, B, C are appended as C, B, A, so A is taken next and everything reached from A
        // comes before B.
        pending.insert(pending.end(), next.rbegin(), next.rend());
        if (functions_.size() > before && !all_seed_keys.count(key_of(functions_.back()))) {
            origin[key_of(functions_.back())] |= 2;
        }
    }

    // [SECTION] Post-processing
    if (!excluded_.empty()) {
        // Exclusion comes before clipping, so a removed function cannot shorten its neighbour.
        // Functions in a private image are kept even at an excluded address.
        size_t before = functions_.size();
        std::erase_if(functions_,
                      [&](const Function& f) { return f.image == 0 && excluded_.count(f.start) != 0; });
        stats_.excluded += before - functions_.size();
    }

    std::stable_sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
        return std::tie(a.start, a.mode, a.image) < std::tie(b.start, b.mode, b.image);
    });

    auto interior = [&](const Function& f) { return interior_keys_.count(key_of(f)) != 0; };
    std::map<Group, size_t> next_in_group;
    // Going backwards through the sorted list, next_in_group holds the nearest later function of
    // each group. A function ending at 0x08000180 with a successor at 0x08000140 is cut to
    // 0x08000140. Interior entries are passed over, or they would cut the function that should
    // contain them.
    for (size_t i = functions_.size(); i-- > 0;) {
        Function& f = functions_[i];
        if (interior(f)) continue;
        auto it = next_in_group.find(group_of(f));
        if (it != next_in_group.end() && functions_[it->second].start > f.start) {
            f.end = std::min(f.end, functions_[it->second].start);
        }
        next_in_group[group_of(f)] = i;
    }

    if (!interior_keys_.empty()) {
        uint64_t absorbed = 0;
        for (size_t i = 0; i < functions_.size(); ++i) {
            Function& f = functions_[i];
            if (!interior(f)) continue;
            Function* container = nullptr;
            // The search uses the clipped ends, so it must follow the pass above. Among several
            // containers the one with the highest start wins, and an interior entry without a
            // container remains a function of its own.
            for (size_t j = 0; j < functions_.size(); ++j) {
                Function& c = functions_[j];
                if (j == i || interior(c) || group_of(c) != group_of(f)) continue;
                if (!(c.start < f.start && f.start < c.end)) continue;
                if (container == nullptr || c.start > container->start) container = &c;
            }
            if (container == nullptr) continue;
            container->resume_points.push_back(f.start);
            // Entries are only marked here and erased after the loop, since erasing now would
            // shift the indexes and invalidate the container pointer.
            f.absorbed = true;
            ++absorbed;
        }
        stats_.resume_points = absorbed;
        stats_.functions_with_resume_points = 0;
        for (Function& f : functions_) {
            std::sort(f.resume_points.begin(), f.resume_points.end());
            if (!f.resume_points.empty()) ++stats_.functions_with_resume_points;
        }
    }
    std::erase_if(functions_, [](const Function& f) { return f.absorbed; });

    bool any_dispatch =
        std::any_of(functions_.begin(), functions_.end(), [](const Function& f) { return f.dispatch; });
    if (resume_all_targets || any_dispatch) {
        // The counters restart because the sum below covers the folded entries as well as the
        // targets added here.
        stats_.resume_points = 0;
        stats_.functions_with_resume_points = 0;
        for (Function& f : functions_) {
            if (resume_all_targets || f.dispatch) {
                for (uint32_t target : f.targets) {
                    // Both bounds are strict: the entry itself is no resume point, and a target at
                    // the clipped end belongs to what follows. Targets may repeat or equal a
                    // folded entry, hence the sort and unique.
                    if (f.start < target && target < f.end) f.resume_points.push_back(target);
                }
                std::sort(f.resume_points.begin(), f.resume_points.end());
                f.resume_points.erase(std::unique(f.resume_points.begin(), f.resume_points.end()),
                                      f.resume_points.end());
            }
            stats_.resume_points += f.resume_points.size();
            if (!f.resume_points.empty()) ++stats_.functions_with_resume_points;
        }
    }

    stats_.functions = functions_.size();
    stats_.arm_functions = stats_.thumb_functions = 0;
    stats_.target_only = stats_.seed_and_target = stats_.seed_only = 0;
    for (const Function& f : functions_) {
        ++(f.mode == CpuMode::Thumb ? stats_.thumb_functions : stats_.arm_functions);
        auto it = origin.find(key_of(f));
        // A function without a recorded origin gets 0 and is counted in none of the three classes.
        uint8_t bits = it == origin.end() ? 0 : it->second;
        if (bits == 2) ++stats_.target_only;
        if (bits == 3) ++stats_.seed_and_target;
        if (bits == 1) ++stats_.seed_only;
    }
}

}  // namespace corvex
