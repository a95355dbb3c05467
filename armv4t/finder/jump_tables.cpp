// Jump tables and code pointers: compiled switches jump through tables of code addresses, and code
// pointers sit in literal pools and in word tables. The walk tracks bounded indices, indices shifted
// or scaled into a table address and a loaded table entry; when the entry is jumped to, the table is
// read, every entry checked, and the entries become seeds.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "armv4t/arm_decoder.h"
#include "armv4t/finder/function_walk.h"
#include "armv4t/thumb_decoder.h"

namespace corvex {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftKind;

// The variable is read once, on the first call, and the result is kept, so changing the
// environment later has no effect. Its presence alone counts: an empty value switches detection
// off too.
bool jump_table_detection_enabled() {
    static const bool enabled = std::getenv("CORVEX_NO_JT") == nullptr;
    return enabled;
}

// Read once like the switch above, and here too any value turns it on, even an empty one.
bool jt_report_enabled() {
    static const bool enabled = std::getenv("CORVEX_JT_REPORT") != nullptr;
    return enabled;
}

// Decodes up to `units` instructions in a row and fails on the first undefined one. Running out of
// readable bytes fails at the first instruction but passes after at least one good one, so code at
// the very end of the readable range is still accepted.
bool FunctionWalk::decodes_as_code(uint32_t address, CpuMode mode, int units) const {
    uint32_t size = mode == CpuMode::Thumb ? 2 : 4;
    for (int i = 0; i < units; ++i) {
        uint32_t at = address + uint32_t(i) * size;
        if (!finder_.can_read_at(at, size)) return i > 0;
        Instr instr = mode == CpuMode::Thumb ? armv4t::ThumbDecoder::decode(finder_.read_u16(at), at)
                                             : armv4t::ArmDecoder::decode(finder_.read_u32(at), at);
        if (instr.undefined) return false;
    }
    return true;
}

// [SECTION] Bounds from a compare and the branch after it

void FunctionWalk::track_compare(const Instr& instr, uint32_t address) {
    // A compare is held for one following instruction. If that is a branch directly behind it, the
    // pair gives a bound; otherwise the compare is dropped. This runs before the recording below,
    // so a second compare replaces the first cleanly.
    if (compare_pending_ && address != compare_address_) {
        if (address == compare_address_ + unit() && instr.is_branch) {
            bool has_bound = false;
            uint32_t bound = 0;
            bool fall_through_in_range = false;
            switch (instr.cond) {
                // After CMP r, #7 the in-range side has r <= 7, so the bound is the immediate
                // itself. BHI leaves the range when taken, so the code after it is in range; BLS
                // is the reverse.
                case Cond::Hi:
                case Cond::Ls:
                    has_bound = true;
                    bound = compare_imm_;
                    fall_through_in_range = instr.cond == Cond::Hi;
                    break;
                case Cond::Cs:
                case Cond::Cc:
                    // CMP r, #8 with BCS or BCC splits at r < 8, so the bound is 7. An immediate
                    // of 0 has no unsigned value below it; the subtraction then wraps, and
                    // has_bound keeps that result from being used.
                    has_bound = compare_imm_ != 0;
                    bound = compare_imm_ - 1;
                    fall_through_in_range = instr.cond == Cond::Cs;
                    break;
                default:
                    break;
            }
            if (has_bound && fall_through_in_range) {
                regs_[compare_reg_].bounded = true;
                regs_[compare_reg_].bound = bound;
            } else if (has_bound && instr.target != 0) {
                // Here the taken side is in range, so the fact does not belong to the instructions
                // that follow. It is filed under the branch target instead, and a later branch to
                // the same target replaces it.
                finder_.seed_bounds_[instr.target] = FunctionFinder::SeedBound{compare_reg_, bound};
            }
        }
        compare_pending_ = false;
    }
    // Immediate compares alone are recorded, since a register operand gives no constant to use as
    // a bound.
    if (instr.op == IrOp::Cmp && !instr.op2.is_reg && instr.rn <= 15) {
        compare_pending_ = true;
        compare_reg_ = instr.rn;
        compare_imm_ = instr.op2.imm;
        compare_address_ = address;
    }
}

// [SECTION] Index facts

void FunctionWalk::track_index(const Instr& instr, const RegisterFacts before[16]) {
    // `reg` is the live destination, while sources are read from `before`. An instruction such as
    // ADD r1, r1, r2 overwrites one of its own sources, and the snapshot still holds the old
    // facts.
    RegisterFacts& reg = regs_[instr.rd];
    const armv4t::Op2& op2 = instr.op2;
    auto clear = [&] {
        reg.shifted = false;
        reg.scaled = false;
    };
    // A register can serve as a table address when it holds a known constant inside the ROM range.
    // `value` is left untouched on failure.
    auto image_address = [&](uint8_t r, uint32_t* value) {
        if (!before[r].known || !finder_.addr_in_rom(before[r].value)) return false;
        *value = before[r].value;
        return true;
    };
    auto set_scaled = [&](uint32_t base, uint32_t scale, bool bounded, uint32_t bound) {
        reg.scaled = true;
        reg.scale_base = base;
        reg.scale = scale;
        reg.scale_bounded = bounded;
        reg.scale_bound = bound;
        reg.shifted = false;
    };

    const bool register_form = op2.is_reg && !op2.shift_by_reg && op2.rm <= 15;
    const bool unshifted = register_form && op2.shift == ShiftKind::Lsl && op2.shift_amount == 0;
    const bool shifted_left = register_form && op2.shift == ShiftKind::Lsl && op2.shift_amount != 0;

    // LSL r1, r0, #2 makes r1 a shifted index. The bound of r0 is copied now, and r0 is remembered
    // as the source in case its bound is learned only after the shift.
    if (instr.op == IrOp::Mov && shifted_left) {
        const RegisterFacts& source = before[op2.rm];
        reg.shifted = true;
        reg.shift = op2.shift_amount;
        reg.shift_bounded = source.bounded;
        reg.shift_bound = source.bound;
        reg.shift_source = op2.rm;
        reg.scaled = false;
        return;
    }
    if (instr.op == IrOp::Mov && unshifted && op2.rm != instr.rd) {
        const RegisterFacts& source = before[op2.rm];
        reg.shifted = source.shifted;
        reg.shift = source.shift;
        reg.shift_bounded = source.shift_bounded;
        reg.shift_bound = source.shift_bound;
        reg.shift_source = source.shift_source;
        reg.scaled = source.scaled;
        reg.scale_base = source.scale_base;
        reg.scale = source.scale;
        reg.scale_bounded = source.scale_bounded;
        reg.scale_bound = source.scale_bound;
        return;
    }
    if (instr.op == IrOp::Add && register_form && instr.rn <= 15) {
        uint32_t base = 0;
        // One-step form, ADD rd, base, index, LSL #2, which gives scale 4. The shifted operand can
        // only be the index here, so rn alone is tried as the table address.
        if (shifted_left) {
            if (image_address(instr.rn, &base)) {
                set_scaled(base, 1u << op2.shift_amount, before[op2.rm].bounded, before[op2.rm].bound);
            } else {
                clear();
            }
            return;
        }
        if (unshifted) {
            // Two-step form: an earlier shift made the index, and this unshifted ADD supplies the
            // table address. A bound captured at the shift wins; failing that, the bound now held
            // by the shift's source register is used, which covers a compare placed between the
            // shift and the ADD.
            auto scale_from = [&](uint8_t address_reg, uint8_t index_reg) {
                const RegisterFacts& index = before[index_reg];
                if (!index.shifted || !image_address(address_reg, &base)) return false;
                bool bounded = index.shift_bounded || before[index.shift_source].bounded;
                uint32_t bound = index.shift_bounded ? index.shift_bound : before[index.shift_source].bound;
                set_scaled(base, 1u << index.shift, bounded, bound);
                return true;
            };
            // Addition is symmetric, so either operand may be the table address. Both orders are
            // tried before the facts are dropped.
            if (!scale_from(instr.rn, op2.rm) && !scale_from(op2.rm, instr.rn)) clear();
            return;
        }
    }
    // Any other operation leaves a value that is no longer a plain shifted or scaled index, so old
    // facts must not survive it.
    clear();
}

// [SECTION] Arming and sites

void FunctionWalk::check_jump_table(const Instr& instr, uint32_t address) {
    // The jump test comes before the arming code below, so a load is checked against the entry
    // register of an earlier load and can then arm a new one.
    if (armed_) {
        bool site = false;
        bool via_bx = false;
        if (instr.op == IrOp::Bx && instr.rm == entry_reg_) {
            site = via_bx = true;
        } else if (instr.op >= IrOp::And && instr.op <= IrOp::Mvn && instr.writes_pc && instr.op2.is_reg &&
                   instr.op2.rm == entry_reg_ && !instr.op2.shift_by_reg &&
                   instr.op2.shift == ShiftKind::Lsl && instr.op2.shift_amount == 0) {
            site = true;
        } else if (instr.is_call && (instr.op == IrOp::Bl || instr.op == IrOp::BlHi)) {
            // A call through a register stub (BX of the entry register) jumps to the entry too.
            bool have_target = instr.op == IrOp::Bl;
            uint32_t target = instr.target;
            // A Thumb BL is split over two halfwords. The first carries the upper part of the
            // target, so the second is fetched and its offset added; without a matching low half
            // there is no target to inspect.
            if (instr.op == IrOp::BlHi && can_fetch(address + 2, 2)) {
                Instr low = armv4t::ThumbDecoder::decode(uint16_t(fetch(address + 2, 2)), address + 2);
                have_target = low.op == IrOp::BlLo;
                target = (instr.target + low.imm) & ~1u;
            }
            if (have_target && finder_.can_read_at(target, 2)) {
                Instr stub = armv4t::ThumbDecoder::decode(finder_.read_u16(target), target);
                site = via_bx = stub.op == IrOp::Bx && stub.rm == entry_reg_;
            }
        }
        if (site) {
            read_jump_table(address, via_bx);
        } else if (instr.rd == entry_reg_) {
            // The entry register is being overwritten, so a later jump through it would no longer
            // use the loaded table entry.
            armed_ = false;
        }
    }

    // Arming happens only below this line, so with detection switched off no site is ever
    // recognised.
    if (!jump_table_detection_enabled() || instr.op != IrOp::Ldr) return;
    // LDR rd, [base, index, LSL #2]: the shift must be 2 because table entries are four-byte
    // words, and the base must be a known ROM address.
    if (instr.offset_is_reg) {
        uint32_t base = 0;
        if (instr.offset_shift == ShiftKind::Lsl && !instr.offset_shift_by_reg &&
            instr.offset_shift_amount == 2 && instr.mem_rn <= 15 && instr.offset_rm <= 15 &&
            known(instr.mem_rn, &base) && finder_.addr_in_rom(base)) {
            armed_ = true;
            entry_reg_ = instr.rd;
            table_base_ = base;
            count_known_ = regs_[instr.offset_rm].bounded;
            // The bound is the largest valid index, so the count is one more: bound 7 means 8
            // entries. When the index is unbounded the value means nothing and count_known_ guards
            // it.
            entry_count_ = regs_[instr.offset_rm].bound + 1;
        }
    } else if (instr.mem_rn <= 15 && regs_[instr.mem_rn].scaled && regs_[instr.mem_rn].scale == 4) {
        const RegisterFacts& index = regs_[instr.mem_rn];
        // An immediate offset moves the start of the table: scale base 0x08001000 with offset 0x10
        // reads from 0x08001010. Post-indexed loads access the unmodified base, hence 0.
        int32_t offset =
            instr.pre_index ? (instr.add_offset ? int32_t(instr.offset_imm) : -int32_t(instr.offset_imm)) : 0;
        armed_ = true;
        entry_reg_ = instr.rd;
        table_base_ = index.scale_base + uint32_t(offset);
        count_known_ = index.scale_bounded;
        entry_count_ = index.scale_bound + 1;
    }
}

// Collects entries from table_base_ until the count is reached or a word fails a check, then
// accepts or rejects the table as a whole. Nothing is published to the finder's seeds or data
// ranges before that decision.
void FunctionWalk::read_jump_table(uint32_t site, bool via_bx) {
    armed_ = false;
    FinderStats& stats = finder_.stats_;
    ++stats.jt_sites;
    // Each base is read once, even if that reading ends in rejection. The site counter above still
    // counts repeated sites.
    if (!finder_.jump_table_bases_.insert(table_base_).second) return;

    // Without a bound, 1024 entries is the cap. The loop uses a 64-bit address so that stepping
    // past 0xFFFFFFFC ends it instead of wrapping to 0.
    const uint64_t limit = count_known_ ? entry_count_ : 1024;
    std::vector<FunctionSeed> entries;
    bool overlap = false;
    for (uint64_t entry = table_base_; entries.size() < limit && entry <= 0xFFFFFFFCu; entry += 4) {
        uint32_t at = uint32_t(entry);
        if (!finder_.can_read_at(at, 4)) break;
        if (finder_.addr_in_data_range(at)) {
            // Overlap is reported only when the very first word already lies in a data range.
            // Meeting one later simply ends the table.
            overlap = entries.empty();
            break;
        }
        uint32_t word = finder_.read_u32(at);
        CpuMode mode = function_.mode;
        uint32_t target = 0;
        // BX takes the mode from bit 0, so each entry picks its own; low bits of 2 fit neither a
        // Thumb pointer nor an aligned ARM address. A move to PC stays in the function's mode, and
        // the low bits are masked off.
        if (via_bx) {
            mode = (word & 1) ? CpuMode::Thumb : CpuMode::Arm;
            target = word & ~1u;
            if (target == 0 || (word & 3) == 2) break;
        } else {
            target = thumb() ? word & ~1u : word & ~3u;
            if (target == 0) break;
        }
        uint32_t mapped = 0;
        if (!finder_.addr_in_rom(target) || finder_.addr_in_data_range(target) ||
            !finder_.map_addr_to_source(target, &mapped)) {
            break;
        }
        // A bounded table has the compare as evidence, so one decodable instruction is enough. An
        // unbounded one must find its own end, so six are asked for.
        if (!decodes_as_code(target, mode, count_known_ ? 1 : 6)) break;
        FunctionSeed seed;
        seed.address = target;
        seed.mode = mode;
        seed.image = image_for(target);
        entries.push_back(seed);
    }

    // With a known count every entry must pass: 6 good entries out of 8 reject the table. Without
    // one, two entries are the minimum.
    bool accepted = count_known_ ? entries.size() == entry_count_ : entries.size() >= 2;
    if (jt_report_enabled()) {
        std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n",
                     table_base_, site, via_bx ? "BX" : "MOVpc", count_known_ ? "yes" : "no",
                     count_known_ ? entry_count_ : 0, entries.size(),
                     accepted ? "EMIT" : (overlap ? "overlap" : "reject"));
    }
    if (!accepted) {
        if (overlap) {
            ++stats.jt_rejected_overlap;
        } else if (count_known_) {
            ++stats.jt_rejected_bound;
        } else {
            ++stats.jt_rejected_unbounded;
        }
        return;
    }
    uint32_t count = uint32_t(entries.size());
    // Marking the table as data makes later checks refuse its words as code or as another table's
    // entries. Eight entries at 0x08001000 give an end of 0x08001020, one past the last byte.
    finder_.add_data_range(table_base_, table_base_ + 4 * count, "auto jump_table", -1);
    for (uint32_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table_base_, i);
        entries[i].name = name;
        finder_.branch_seeds_.push_back(entries[i]);
        ++stats.jt_entry_seeds;
    }
    finder_.jump_tables_.push_back(JumpTable{table_base_, 4, count, site, uint8_t(function_.mode),
                                             uint8_t(via_bx), uint8_t(count_known_)});
    ++stats.jt_accepted;
}

// [SECTION] Code pointers in literal pools and word tables

void FunctionWalk::seed_code_pointer(uint32_t value) {
    if (finder_.literal_pointer_seeds) {
        ++finder_.stats_.literal_loads;
        // Bit 0 marks a Thumb pointer, so 0x08000101 gives candidate 0x08000100. ARM needs word
        // alignment, and a value ending in binary 10 is neither.
        bool is_thumb = value & 1;
        bool is_arm = value % 4 == 0;
        uint32_t candidate = value & ~1u;
        uint32_t mapped = 0;
        if ((is_thumb || is_arm) && finder_.addr_in_rom(candidate) &&
            !finder_.addr_in_data_range(candidate) && finder_.map_addr_to_source(candidate, &mapped)) {
            CpuMode mode = is_thumb ? CpuMode::Thumb : CpuMode::Arm;
            // A word-aligned value may just as well be a plain data address, so ARM candidates
            // must also begin with a function prologue.
            bool code =
                decodes_as_code(candidate, mode, 6) && (is_thumb || finder_.is_arm_func_prologue(candidate));
            if (code) {
                FunctionSeed seed;
                seed.address = candidate;
                seed.mode = mode;
                seed.quiet = true;
                seed.image = image_for(candidate);
                finder_.literal_seeds_.push_back(seed);
                ++finder_.stats_.literal_seeds;
            }
        }
    }
    finder_.harvest_aot_pointer_table(value);
}

// Reads words from `address` while they point into the pointer-table window, lets the distinct
// targets vote on how the table encodes its modes, then seeds the entries that pass on their own.
void FunctionFinder::harvest_aot_pointer_table(uint32_t address) {
    // An empty window turns harvesting off.
    if (pointer_table_lo >= pointer_table_hi || address % 4 != 0 || !addr_in_rom(address)) return;
    if (!visited_pointer_tables_.insert(address).second) return;

    struct Entry {
        uint32_t raw;
        uint32_t target;
    };
    std::vector<Entry> entries;
    for (uint64_t at = address; at < uint64_t(address) + 4096; at += 4) {
        if (!can_read_at(uint32_t(at), 4)) break;
        uint32_t word = read_u32(uint32_t(at));
        uint32_t target = word & ~1u;
        if ((word & 3) == 2 || target < pointer_table_lo || target >= pointer_table_hi) break;
        entries.push_back(Entry{word, target});
    }
    if (entries.size() < 2) return;

    // Votes are counted per distinct target, so a handler repeated in many slots weighs no more
    // than one used once.
    std::map<uint32_t, uint32_t> distinct;  // target -> raw word of its first entry
    for (const Entry& entry : entries) distinct.emplace(entry.target, entry.raw);
    size_t all = distinct.size(), thumb_code = 0, thumb_push = 0, arm_prologue = 0;
    for (const auto& [target, raw] : distinct) {
        if ((raw & 1) && looks_like_code(target, CpuMode::Thumb, true)) ++thumb_code;
        // This test ignores bit 0 of the entry, so it can recognise Thumb functions in tables that
        // store their addresses without the mode bit.
        bool push = can_read_at(target, 2) && (read_u16(target) >> 8) == 0xB5 &&
                    looks_like_code(target, CpuMode::Thumb, true);
        if (push) {
            ++thumb_push;
        } else if (is_arm_func_prologue(target) && looks_like_code(target, CpuMode::Arm, true)) {
            ++arm_prologue;
        }
    }

    enum class Choice { PerEntry, Thumb, Arm } choice;
    // At least two targets and at least half of them must agree: of 5 distinct targets, 3 are
    // enough and 2 are not. Odd pointers to Thumb code are tried first because bit 0 then tells
    // the mode entry by entry. The other choices impose one mode on the whole table, so they
    // demand that no target votes for the opposite one.
    if (thumb_code > 1 && 2 * thumb_code >= all) {
        choice = Choice::PerEntry;
    } else if (thumb_push > 1 && 2 * thumb_push >= all && arm_prologue == 0) {
        choice = Choice::Thumb;
    } else if (thumb_push == 0 && arm_prologue > 1 && 2 * arm_prologue >= all) {
        choice = Choice::Arm;
    } else {
        return;
    }

    bool seeded = false;
    for (const Entry& entry : entries) {
        CpuMode mode = choice == Choice::Thumb ? CpuMode::Thumb
                       : choice == Choice::Arm ? CpuMode::Arm
                       : (entry.raw & 1)       ? CpuMode::Thumb
                                               : CpuMode::Arm;
        // The vote can pass with half the targets unconvincing, so every entry is checked again in
        // its chosen mode.
        if (!looks_like_code(entry.target, mode, true)) continue;
        if (mode == CpuMode::Arm && !is_arm_func_prologue(entry.target)) continue;
        // The key holds the target above a low part for the mode, widened to 64 bits so the shift
        // loses no address bit. It drops repeats within this table and across tables.
        if (!harvested_keys_.insert(uint64_t(entry.target) << 1 | uint64_t(mode)).second) continue;
        FunctionSeed seed;
        seed.address = entry.target;
        seed.mode = mode;
        seed.quiet = true;
        pointer_table_seeds_.push_back(seed);
        bool prologue = is_thumb_func_prologue(entry.target) || is_arm_func_prologue(entry.target);
        ++(prologue ? stats_.ptr_seeds_prologue : stats_.ptr_seeds_plain);
        seeded = true;
    }
    // A table that adds no new seed, for instance because its targets were all harvested earlier,
    // is not counted.
    if (seeded) ++stats_.ptr_tables;
}

}  // namespace corvex
