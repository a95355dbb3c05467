#pragma once
// The walk of one function (internal to the finder): a straight pass from the entry that tracks
// register constants, copies, stack slots and jump-table index facts. function_walk.cpp holds the
// walk itself, jump_tables.cpp the index facts, jump tables and code-pointer rules.

#include <cstdint>
#include <set>
#include <string>

#include "armv4t/finder/function_finder.h"
#include "armv4t/instr.h"

namespace corvex {

// What the walk knows about one register.
struct RegisterFacts {
    bool known = false;  // constant
    uint32_t value = 0;
    bool copy = false;  // holds the same value as `copy_source`
    uint8_t copy_source = 0;
    int32_t copy_offset = 0;
    bool bounded = false;  // an index whose largest valid value is `bound`
    uint32_t bound = 0;
    bool shifted = false;  // holds shift_source << shift
    uint8_t shift = 0;
    bool shift_bounded = false;
    uint32_t shift_bound = 0;
    uint8_t shift_source = 0;
    bool scaled = false;  // holds scale_base + index * scale
    uint32_t scale_base = 0;
    uint32_t scale = 0;
    bool scale_bounded = false;
    uint32_t scale_bound = 0;
};

// A word of known value stored at base register + offset.
struct StackSlot {
    bool valid = false;
    uint8_t base = 0;
    int32_t offset = 0;
    uint32_t value = 0;
};

class FunctionWalk {
  public:
    FunctionWalk(FunctionFinder& finder, Function& function, const ExecutableImage& image, bool dispatch);

    // Walks from function.start until a stop rule, filling the function and the finder.
    void walk();

  private:
    static constexpr int kBudget = 4096;
    static constexpr int kSlots = 8;

    // Instruction bytes come from the walk image only, at the same distance as the entry.
    bool can_fetch(uint32_t address, uint32_t n) const;
    uint32_t fetch(uint32_t address, uint32_t n) const;
    armv4t::Instr decode_at(uint32_t address) const;
    armv4t::Instr decode_arm_at(uint32_t address) const;

    bool thumb() const { return function_.mode == CpuMode::Thumb; }
    uint32_t unit() const { return thumb() ? 2 : 4; }
    uint32_t pc_value(uint32_t address) const;
    uint32_t pc_store_value(uint32_t address) const;
    uint16_t image_for(uint32_t address) const;

    // Targets.
    void register_target(uint32_t target, CpuMode mode);
    void register_by_bit0(uint32_t target) {
        register_target(target, (target & 1) ? CpuMode::Thumb : CpuMode::Arm);
    }
    void add_direct_target(uint32_t target);

    // Register tracking.
    bool known(uint8_t reg, uint32_t* value) const;
    // The value a store of `reg` at `address` writes, when known (R15 always is).
    bool stored_value(uint8_t reg, uint32_t address, uint32_t* value) const;
    void follow_copy(uint8_t* reg, int32_t* offset) const;
    void forget_register(uint8_t reg);  // every fact, its stack slots and the copies of it
    void drop_slots_based_on(uint8_t reg);
    void drop_copies_of(uint8_t reg);
    void store_slot(uint8_t base, int32_t offset, uint32_t value);
    void drop_slot(uint8_t base, int32_t offset);
    const StackSlot* find_slot(uint8_t base, int32_t offset) const;
    void clear_slots();

    // Literal pools.
    bool literal_readable(uint32_t address) const;
    uint32_t read_literal(uint32_t address) const;
    bool single_load_address(const armv4t::Instr& instr, uint32_t* address) const;

    // The steps of one instruction, in walk order.
    void note_direct_target(const armv4t::Instr& instr);
    void note_thumb_call(const armv4t::Instr& instr, uint32_t address);
    void note_swi(const armv4t::Instr& instr, uint32_t address);
    void resolve_computed(const armv4t::Instr& instr, uint32_t address);
    void track_stack_slots(const armv4t::Instr& instr, uint32_t address);
    void track_register_write(const armv4t::Instr& instr, uint32_t address);
    void track_writeback(const armv4t::Instr& instr);
    bool should_stop(const armv4t::Instr& instr, uint32_t address);

    // Jump tables and code pointers (jump_tables.cpp).
    void check_jump_table(const armv4t::Instr& instr, uint32_t address);
    void read_jump_table(uint32_t site, bool via_bx);
    void track_compare(const armv4t::Instr& instr, uint32_t address);
    void track_index(const armv4t::Instr& instr, const RegisterFacts before[16]);
    void seed_code_pointer(uint32_t value);
    bool decodes_as_code(uint32_t address, CpuMode mode, int units) const;

    FunctionFinder& finder_;
    Function& function_;
    const ExecutableImage& image_;
    int64_t distance_;  // source - start
    bool dispatch_;

    std::set<uint32_t> stop_after_;
    uint8_t last_cond_ = 14;
    uint32_t last_cond_address_ = 0;
    bool terminal_ = false;
    RegisterFacts regs_[16];
    StackSlot slots_[kSlots];

    bool compare_pending_ = false;
    uint8_t compare_reg_ = 0;
    uint32_t compare_imm_ = 0;
    uint32_t compare_address_ = 0;

    bool armed_ = false;
    uint8_t entry_reg_ = 0;
    uint32_t table_base_ = 0;
    bool count_known_ = false;
    uint32_t entry_count_ = 0;
};

// Slot offset of register `reg` in a load or store multiple (R15 alone for an empty list), relative
// to the base before write-back, or after it when `after_writeback`. False when `reg` has no slot.
bool block_slot_offset(const armv4t::Instr& instr, uint8_t reg, bool after_writeback, int32_t* offset);

}  // namespace corvex
