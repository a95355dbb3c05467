// The walk of one function: a straight pass from the entry to the first point where control cannot
// fall through, recording targets and following register values closely enough to resolve computed
// jumps to constants, return addresses kept in stack slots, and jump tables (jump_tables.cpp).
#include "armv4t/finder/function_walk.h"

#include <bit>

#include "armv4t/arm_decoder.h"
#include "armv4t/thumb_decoder.h"

namespace corvex {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftKind;

namespace {

// True only for an unshifted register, LSL by 0, whose operand value equals the register's value.
bool is_plain_register(const armv4t::Op2& op2) {
    return op2.is_reg && !op2.shift_by_reg && op2.shift == ShiftKind::Lsl && op2.shift_amount == 0;
}

// The range test depends on the IrOp order: the data processing operations must stay contiguous
// from And to Mvn. The load and store test below needs the same from Ldr to Ldrsh.
bool is_data_processing(IrOp op) {
    return op >= IrOp::And && op <= IrOp::Mvn;
}

bool is_single_transfer(IrOp op) {
    return op >= IrOp::Ldr && op <= IrOp::Ldrsh;
}

}  // namespace

// Gives the place of one register's word in a block transfer, relative to the base before or after
// writeback. For push {r4, r5, lr}, lr has n = 3 and k = 2, so it lies at 8 - 12 = -4 from the old
// base and at 8 from the new one. Returns false, leaving *offset alone, when the register is not
// transferred.
bool block_slot_offset(const Instr& instr, uint8_t reg, bool after_writeback, int32_t* offset) {
    const bool up = instr.block_up;
    // On ARMv4T an empty list transfers only R15 yet moves the base by 64. A descending
    // pre-indexed store thus puts it at -64 from the old base, which is 0 from the written-back
    // one.
    if (instr.reg_list == 0) {
        if (reg != 15) return false;
        int32_t at = up ? (instr.block_pre ? 4 : 0) : (instr.block_pre ? -64 : -60);
        if (after_writeback) at += up ? -64 : 64;
        *offset = at;
        return true;
    }
    if ((instr.reg_list >> reg & 1) == 0) return false;
    int32_t n = std::popcount(instr.reg_list);
    // k counts the listed registers below reg; the lowest register always takes the lowest
    // address, whichever way the block grows.
    int32_t k = std::popcount(uint16_t(instr.reg_list & ((1u << reg) - 1)));
    int32_t at =
        up ? (instr.block_pre ? 4 * k + 4 : 4 * k) : (instr.block_pre ? 4 * k - 4 * n : 4 * k - 4 * n + 4);
    if (after_writeback) at -= up ? 4 * n : -4 * n;
    *offset = at;
    return true;
}

// Walks one entry and appends it to functions_. It returns without adding anything if the image or
// source cannot be resolved, if the key was walked before, or if the walk was suppressed by a
// collision.
void FunctionFinder::discover_one(uint32_t address, CpuMode mode, const std::string& name, uint32_t source,
                                  bool dispatch, bool quiet, uint16_t image) {
    // The destructor puts the former image back on each of the early returns as well as at the
    // end.
    struct RestoreActiveImage {
        FunctionFinder& finder;
        uint16_t saved;
        ~RestoreActiveImage() { finder.active_image_ = saved; }
    } restore{*this, active_image_};
    active_image_ = image;

    const ExecutableImage* walk_image = nullptr;
    if (image != 0) {
        // A private image is its own source, so its entries have distance 0 and are dispatch
        // entries whatever the caller passed.
        if (image >= registry_.size() || !registry_[image].contains(address)) return;
        source = address;
        dispatch = true;
        walk_image = &registry_[image];
    } else {
        // A source outside ROM is treated like a missing one and is derived from the address
        // instead.
        if (source == 0 || !addr_in_rom(source)) {
            if (!map_addr_to_source(address, &source)) return;
        }
        walk_image = registry_.find_image_for(source);
        if (walk_image == nullptr) return;
    }

    uint64_t key = finder_key(image, address, mode);
    if (discovered_.count(key)) return;
    quiet_ = quiet;
    collision_suppressed_ = false;

    Function function;
    function.start = address;
    function.source = source;
    function.mode = mode;
    function.dispatch = dispatch;
    function.returns = non_returning_.count(key) == 0;
    function.image = image;
    function.end = address;
    function.name = name.empty() ? default_name(address, mode, image) : name;
    // The key is entered before the walk with the index the function is to take in functions_; a
    // suppressed walk has to remove it again, or the index would point at another function.
    discovered_[key] = functions_.size();

    FunctionWalk(*this, function, *walk_image, dispatch).walk();

    // Seeds gathered by a suppressed walk are discarded with the function, so run() does not queue
    // addresses that came from misread data.
    if (collision_suppressed_) {
        discovered_.erase(key);
        branch_seeds_.clear();
        literal_seeds_.clear();
        pointer_table_seeds_.clear();
        collision_suppressed_ = false;
        return;
    }
    // Keeps the end as walked, because run() may later lower end to the start of the next
    // function.
    function.walk_end = function.end;
    functions_.push_back(std::move(function));
}

// distance_ turns a run address into the address of its bytes: start 0x03000100 with source
// 0x08020100 gives 0x05020000, and it is 0 for code that runs in place.
FunctionWalk::FunctionWalk(FunctionFinder& finder, Function& function, const ExecutableImage& image,
                           bool dispatch)
    : finder_(finder),
      function_(function),
      image_(image),
      distance_(int64_t(function.source) - int64_t(function.start)),
      dispatch_(dispatch) {
    auto bound = finder_.seed_bounds_.find(function.start);
    // A bound known for this entry is placed in the register facts before the first instruction.
    // The register number is tested because it indexes regs_.
    if (bound != finder_.seed_bounds_.end() && bound->second.reg < 16) {
        regs_[bound->second.reg].bounded = true;
        regs_[bound->second.reg].bound = bound->second.bound;
    }
}

// [SECTION] Reading the walk image

bool FunctionWalk::can_fetch(uint32_t address, uint32_t n) const {
    // The sum is formed in 64 bits so that a negative distance or a high address cannot wrap into
    // the image. All n bytes must lie inside, not just the first.
    int64_t at = int64_t(address) + distance_;
    return at >= int64_t(image_.base) && uint64_t(at) + n <= image_.end();
}

// Assembles n bytes in little-endian order, so the bytes 10 B5 become 0xB510. There is no range
// test here: callers must have asked can_fetch for the same address and size.
uint32_t FunctionWalk::fetch(uint32_t address, uint32_t n) const {
    uint64_t offset = uint64_t(int64_t(address) + distance_) - image_.base;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value |= uint32_t(image_.data[offset + i]) << (8 * i);
    return value;
}

Instr FunctionWalk::decode_at(uint32_t address) const {
    return thumb() ? armv4t::ThumbDecoder::decode(uint16_t(fetch(address, 2)), address)
                   : armv4t::ArmDecoder::decode(fetch(address, 4), address);
}

Instr FunctionWalk::decode_arm_at(uint32_t address) const {
    return armv4t::ArmDecoder::decode(fetch(address, 4), address);
}

// The value of R15 as an operand. Thumb rounds it down to a word: at 0x08000102 it is 0x08000106
// rounded to 0x08000104. ARM gives the address plus 8.
uint32_t FunctionWalk::pc_value(uint32_t address) const {
    return thumb() ? (address + 4) & ~3u : address + 8;
}

// Storing R15 in ARM state writes the address plus 12, not the plus 8 seen by other operands, so
// the stack slots need their own value.
uint32_t FunctionWalk::pc_store_value(uint32_t address) const {
    return thumb() ? (address + 4) & ~3u : address + 12;
}

uint16_t FunctionWalk::image_for(uint32_t address) const {
    return finder_.active_contains(address) ? finder_.active_image_ : 0;
}

// [SECTION] Targets

void FunctionWalk::register_target(uint32_t target, CpuMode mode) {
    // Bit 0 is cleared for storage and tests; the mode comes from the caller, not from the
    // address. Values 0 and 1 are refused, as are addresses where a whole instruction of that mode
    // cannot be read.
    uint32_t aligned = target & ~1u;
    if (target <= 1 || !finder_.can_read_at(aligned, mode == CpuMode::Thumb ? 2 : 4)) return;
    if (finder_.addr_in_data_range(aligned)) {
        finder_.record_collision(aligned, function_.start, function_.name, "branch");
        return;
    }
    // Function::targets carries no mode, and run() gives its entries the mode of the function. A
    // target in the other mode must therefore travel as a separate seed.
    if (mode == function_.mode) {
        function_.targets.push_back(aligned);
    } else {
        FunctionSeed seed;
        seed.address = aligned;
        seed.mode = mode;
        seed.quiet = finder_.quiet_;
        seed.image = image_for(aligned);
        finder_.branch_seeds_.push_back(seed);
    }
    ++finder_.stats_.targets;
}

// For branches encoded in the instruction, which keep the current mode. Unlike register_target it
// does not test whether the address is readable.
void FunctionWalk::add_direct_target(uint32_t target) {
    if (finder_.addr_in_data_range(target)) {
        finder_.record_collision(target, function_.start, function_.name, "branch");
        return;
    }
    function_.targets.push_back(target);
    ++finder_.stats_.targets;
}

// [SECTION] Register tracking

bool FunctionWalk::known(uint8_t reg, uint32_t* value) const {
    // On failure *value is left as it was, so callers must look at the result first.
    if (reg > 15 || !regs_[reg].known) return false;
    *value = regs_[reg].value;
    return true;
}

bool FunctionWalk::stored_value(uint8_t reg, uint32_t address, uint32_t* value) const {
    if (reg == 15) {
        *value = pc_store_value(address);
        return true;
    }
    return known(reg, value);
}

// One step suffices, since track_register_write stores the original register as the source even
// for a copy of a copy. Slots written through R7 after mov r7, sp are thus found under R13.
void FunctionWalk::follow_copy(uint8_t* reg, int32_t* offset) const {
    if (*reg <= 15 && regs_[*reg].copy) {
        *offset += regs_[*reg].copy_offset;
        *reg = regs_[*reg].copy_source;
    }
}

// A slot is an offset from the value its base had; once that register changes, the same offset
// names another word.
void FunctionWalk::drop_slots_based_on(uint8_t reg) {
    for (StackSlot& slot : slots_) {
        if (slot.valid && slot.base == reg) slot.valid = false;
    }
}

void FunctionWalk::drop_copies_of(uint8_t reg) {
    for (RegisterFacts& facts : regs_) {
        if (facts.copy && facts.copy_source == reg) facts.copy = false;
    }
}

// Must be used whenever a register gets an unknown value: besides its own facts, the slots
// addressed through it and the copies that name it become stale.
void FunctionWalk::forget_register(uint8_t reg) {
    regs_[reg] = RegisterFacts{};
    drop_slots_based_on(reg);
    drop_copies_of(reg);
}

void FunctionWalk::store_slot(uint8_t base, int32_t offset, uint32_t value) {
    for (StackSlot& slot : slots_) {
        if (slot.valid && slot.base == base && slot.offset == offset) {
            slot.value = value;
            return;
        }
    }
    // When no place is free, slot 0 is overwritten. Losing a slot can only leave a jump
    // unresolved.
    StackSlot* free = &slots_[0];
    for (StackSlot& slot : slots_) {
        if (!slot.valid) {
            free = &slot;
            break;
        }
    }
    *free = StackSlot{true, base, offset, value};
}

void FunctionWalk::drop_slot(uint8_t base, int32_t offset) {
    for (StackSlot& slot : slots_) {
        if (slot.valid && slot.base == base && slot.offset == offset) slot.valid = false;
    }
}

const StackSlot* FunctionWalk::find_slot(uint8_t base, int32_t offset) const {
    for (const StackSlot& slot : slots_) {
        if (slot.valid && slot.base == base && slot.offset == offset) return &slot;
    }
    return nullptr;
}

void FunctionWalk::clear_slots() {
    for (StackSlot& slot : slots_) slot.valid = false;
}

// [SECTION] Literal pools

bool FunctionWalk::literal_readable(uint32_t address) const {
    // Besides memory the finder can read, a dispatch function may use RAM addresses whose bytes
    // lie in its walk image.
    if (finder_.can_read_at(address, 4)) return true;
    return dispatch_ && address >= 0x02000000 && address <= 0x03FFFFFF && can_fetch(address, 4);
}

uint32_t FunctionWalk::read_literal(uint32_t address) const {
    uint32_t aligned = address & ~3u;
    uint32_t word = 0;
    // Code copied to RAM finds its literal pool in the bytes it was copied from.
    if (dispatch_ && aligned >= 0x02000000 && aligned <= 0x03FFFFFE && can_fetch(aligned, 4)) {
        word = fetch(aligned, 4);
    } else {
        word = finder_.read_u32(aligned);
    }
    // An unaligned word load rotates the aligned word: 0x11223344 read at an address ending in 1
    // gives 0x44112233.
    return std::rotr(word, int(8 * (address & 3)));
}

// Handles immediate offsets only, so the callers test offset_is_reg first. A post-indexed load
// uses the base unchanged, and the arithmetic wraps at 32 bits as on the processor.
bool FunctionWalk::single_load_address(const Instr& instr, uint32_t* address) const {
    uint32_t base = 0;
    if (instr.mem_rn == 15) {
        base = pc_value(instr.addr);
    } else if (!known(instr.mem_rn, &base)) {
        return false;
    }
    if (instr.pre_index) base = instr.add_offset ? base + instr.offset_imm : base - instr.offset_imm;
    *address = base;
    return true;
}

// [SECTION] The walk

void FunctionWalk::walk() {
    uint32_t address = function_.start;
    // The budget caps the number of instructions in one function, so a pass through data that
    // happens to decode still ends.
    int budget = kBudget;
    for (;;) {
        if (!can_fetch(address, unit())) break;
        if (finder_.addr_in_data_range(address)) {
            finder_.record_collision(address, function_.start, function_.name, "branch");
            break;
        }
        Instr instr = decode_at(address);
        // An undefined instruction is neither recorded nor included: end stays behind the last
        // accepted one.
        if (instr.undefined) {
            ++finder_.stats_.undefined;
            break;
        }
        function_.instructions.push_back(address);
        note_direct_target(instr);
        if (thumb() && instr.op == IrOp::BlHi) note_thumb_call(instr, address);
        if (instr.op == IrOp::Swi) note_swi(instr, address);
        // Computed jumps are resolved before any tracking, since they use the register and slot
        // values from before the instruction. Slots then go ahead of register writes because a
        // store must read its register before the facts of rd are reset, and writeback comes last.
        if (instr.is_indirect) resolve_computed(instr, address);
        check_jump_table(instr, address);
        track_compare(instr, address);
        track_stack_slots(instr, address);
        track_register_write(instr, address);
        track_writeback(instr);
        // end moves before the stop test, so the instruction that ends the function belongs to it.
        function_.end = address + unit();
        if (should_stop(instr, address)) break;
        if (--budget == 0) break;
        address += unit();
    }
}

void FunctionWalk::note_direct_target(const Instr& instr) {
    if (!instr.is_branch || instr.is_indirect || instr.target == 0) return;
    // One half of a Thumb BL does not hold the full address; note_thumb_call joins the pair.
    if (instr.op == IrOp::BlHi || instr.op == IrOp::BlLo) return;
    add_direct_target(instr.target);
}

// Reads the second halfword ahead and adds its offset to the partial target of the first. Without
// a matching low half nothing is recorded.
void FunctionWalk::note_thumb_call(const Instr& instr, uint32_t address) {
    if (!can_fetch(address + 2, 2)) return;
    Instr low = armv4t::ThumbDecoder::decode(uint16_t(fetch(address + 2, 2)), address + 2);
    if (low.op != IrOp::BlLo) return;
    uint32_t target = (instr.target + low.imm) & ~1u;
    if (target > 1 && finder_.can_read_at(target, 2)) add_direct_target(target);
    // For a callee that does not return, the stop is set on the second half so the whole pair is
    // included in the function. Otherwise the return address, 4 bytes past the first half, becomes
    // a target.
    if (finder_.non_returning_.count(finder_key(image_for(target), target, CpuMode::Thumb))) {
        stop_after_.insert(address + 2);
    } else if (can_fetch(address + 4, 2)) {
        register_target(address + 4, CpuMode::Thumb);
    }
}

void FunctionWalk::note_swi(const Instr& instr, uint32_t address) {
    // Thumb keeps the number in the low byte, while ARM has it in bits 16 to 23 of the comment
    // field: 0x060000 in ARM and 0x06 in Thumb both give 6.
    uint32_t number = thumb() ? instr.imm & 0xFF : (instr.imm >> 16) & 0xFF;
    if (number == 0) {
        // Number 0 is treated as not returning, and should_stop reads the flag after this same
        // instruction. After other numbers the next instruction is registered as a place where
        // execution resumes.
        terminal_ = true;
    } else {
        register_target(address + unit(), function_.mode);
    }
}

void FunctionWalk::resolve_computed(const Instr& instr, uint32_t address) {
    function_.has_indirect = true;
    ++finder_.stats_.indirect;
    // A known R14 at a computed jump is where the callee comes back to. With mov lr, pc followed
    // by bx r3 in ARM state, R14 is the address of the mov plus 8, the instruction after the bx.
    auto register_r14 = [&] {
        uint32_t lr = 0;
        if (known(14, &lr)) register_by_bit0(lr);
    };

    if (is_data_processing(instr.op) && instr.rd == 15) {
        const IrOp op = instr.op;
        bool combines = op == IrOp::And || op == IrOp::Eor || op == IrOp::Sub || op == IrOp::Rsb ||
                        op == IrOp::Add || op == IrOp::Orr || op == IrOp::Bic;
        // A computed jump reads R15 unrounded, also in Thumb.
        uint32_t rn = address + (thumb() ? 4 : 8);
        bool rn_known = instr.rn == 15 || known(instr.rn, &rn);
        auto combine = [&](uint32_t operand, uint32_t* out) {
            switch (op) {
                case IrOp::Mov:
                    *out = operand;
                    return true;
                case IrOp::Mvn:
                    *out = ~operand;
                    return true;
                default:
                    break;
            }
            // Operations that need the carry flag are not evaluated, and the two-operand ones also
            // need a known first operand. False means the jump stays unresolved, though it is
            // already counted as indirect.
            if (!combines || !rn_known) return false;
            switch (op) {
                case IrOp::And:
                    *out = rn & operand;
                    break;
                case IrOp::Eor:
                    *out = rn ^ operand;
                    break;
                case IrOp::Sub:
                    *out = rn - operand;
                    break;
                case IrOp::Rsb:
                    *out = operand - rn;
                    break;
                case IrOp::Add:
                    *out = rn + operand;
                    break;
                case IrOp::Orr:
                    *out = rn | operand;
                    break;
                default:
                    *out = rn & ~operand;
                    break;
            }
            return true;
        };
        uint32_t result = 0;
        if (!instr.op2.is_reg) {
            if (combine(instr.op2.imm, &result)) {
                bool to_thumb = (result & 1) && instr.rn != 15;
                register_target(result, to_thumb ? CpuMode::Thumb : function_.mode);
            }
        } else if (is_plain_register(instr.op2)) {
            uint32_t operand = 0;
            if (known(instr.op2.rm, &operand) && combine(operand, &result))
                register_target(result, function_.mode);
        }
        return;
    }

    if (instr.op == IrOp::Ldr && instr.rd == 15) {
        if (!instr.offset_is_reg) {
            uint32_t literal = 0;
            // A readable word at a known address is taken first. If there is none, the load may be
            // a return through the stack, so the slot written earlier through the same base, or
            // the register it copies, is tried.
            if (single_load_address(instr, &literal) && literal_readable(literal)) {
                uint32_t value = read_literal(literal);
                register_target(value, (value & 1) ? CpuMode::Thumb : function_.mode);
            } else if (instr.mem_rn <= 14) {
                uint8_t base = instr.mem_rn;
                int32_t offset = instr.pre_index ? (instr.add_offset ? int32_t(instr.offset_imm)
                                                                     : -int32_t(instr.offset_imm))
                                                 : 0;
                follow_copy(&base, &offset);
                if (const StackSlot* slot = find_slot(base, offset)) {
                    register_target(slot->value, (slot->value & 1) ? CpuMode::Thumb : function_.mode);
                }
            }
        }
        register_r14();
        return;
    }

    if (instr.op == IrOp::Ldm && instr.block_load && (instr.reg_list == 0 || (instr.reg_list & 0x8000)) &&
        instr.block_rn <= 14) {
        int32_t offset = 0;
        // The load reads relative to the base before writeback, hence false. An empty list also
        // loads R15, and on ARMv4T such a load does not switch modes, so the function's mode is
        // kept.
        block_slot_offset(instr, 15, false, &offset);
        uint8_t base = instr.block_rn;
        follow_copy(&base, &offset);
        if (const StackSlot* slot = find_slot(base, offset)) register_target(slot->value, function_.mode);
        return;
    }

    if (instr.op == IrOp::Bx) {
        uint32_t value = 0;
        if (instr.rm == 15) {
            // bx pc in Thumb goes to the rounded R15, for example from 0x08000100 to 0x08000104.
            // Bit 0 is clear there, which selects ARM.
            register_by_bit0(pc_value(address));
        } else if (known(instr.rm, &value)) {
            register_by_bit0(value);
        }
        // bx lr has just registered R14 itself, so a second registration would repeat the target.
        if (instr.rm != 14) register_r14();
    }
}

void FunctionWalk::track_stack_slots(const Instr& instr, uint32_t address) {
    switch (instr.op) {
        case IrOp::Str: {
            uint32_t value = 0;
            bool value_known = stored_value(instr.rd, address, &value);
            // When the stored value or the place of the store cannot be followed, all slots are
            // given up, since a stale slot would produce a false jump target.
            if (instr.writeback || instr.offset_is_reg || instr.mem_rn > 14 || !value_known) {
                clear_slots();
                return;
            }
            uint8_t base = instr.mem_rn;
            int32_t offset = instr.pre_index
                                 ? (instr.add_offset ? int32_t(instr.offset_imm) : -int32_t(instr.offset_imm))
                                 : 0;
            follow_copy(&base, &offset);
            store_slot(base, offset, value);
            return;
        }
        case IrOp::Strb:
        case IrOp::Strh:
            // A narrow store can change part of a tracked word, so no slot is kept.
            clear_slots();
            return;
        case IrOp::Stm: {
            if (instr.block_rn > 14 || instr.reg_list == 0) {
                clear_slots();
                return;
            }
            // With writeback the new slots are expressed from the new base, and offsets from the
            // old base no longer fit. If the base was a copy, the old slots are filed under the
            // other register, so all are cleared.
            if (instr.block_writeback) {
                if (regs_[instr.block_rn].copy) {
                    clear_slots();
                } else {
                    drop_slots_based_on(instr.block_rn);
                }
            }
            for (uint8_t reg = 0; reg < 16; ++reg) {
                int32_t offset = 0;
                if (!block_slot_offset(instr, reg, instr.block_writeback, &offset)) continue;
                uint8_t base = instr.block_rn;
                if (!instr.block_writeback) follow_copy(&base, &offset);
                uint32_t value = 0;
                bool value_known = stored_value(reg, address, &value);
                if (value_known) {
                    store_slot(base, offset, value);
                } else {
                    // The word was overwritten with an unknown value, so what the slot held before
                    // must go too.
                    drop_slot(base, offset);
                }
            }
            return;
        }
        case IrOp::Ldm: {
            // Loaded registers become unknown, even where the slot is known. R15 in the list has
            // already been handled by resolve_computed, while its slot was still valid.
            uint16_t loaded = instr.reg_list == 0 ? 0x8000 : instr.reg_list;
            for (uint8_t reg = 0; reg < 16; ++reg) {
                if (loaded >> reg & 1) forget_register(reg);
            }
            if (instr.block_writeback && instr.block_rn <= 15) forget_register(instr.block_rn);
            return;
        }
        default:
            return;
    }
}

void FunctionWalk::track_register_write(const Instr& instr, uint32_t address) {
    const uint8_t reg = instr.rd;
    if (reg > 15) return;
    // The source facts are read from this snapshot, as rd may also be an operand, as in add r0,
    // r0, #4. track_index needs the earlier state too.
    RegisterFacts before[16];
    for (int i = 0; i < 16; ++i) before[i] = regs_[i];

    bool now_known = false;
    uint32_t value = 0;
    bool now_copy = false;
    uint8_t copy_source = 0;
    int32_t copy_offset = 0;
    bool literal_from_pc = false;
    const armv4t::Op2& op2 = instr.op2;

    if (instr.op == IrOp::Mov && !op2.is_reg) {
        now_known = true;
        value = op2.imm;
    } else if (instr.op == IrOp::Mov && is_plain_register(op2) && op2.rm <= 15) {
        if (op2.rm == 15) {
            now_known = true;
            value = pc_value(address);
        } else {
            const RegisterFacts& source = before[op2.rm];
            now_known = source.known;
            value = source.value;
            now_copy = true;
            // Chains are shortened to their origin: after mov r7, sp and mov r1, r7, R1 is a copy
            // of R13 and survives a later change of R7.
            copy_source = source.copy ? source.copy_source : op2.rm;
            copy_offset = source.copy ? source.copy_offset : 0;
        }
    } else if (instr.op == IrOp::Add && !op2.is_reg) {
        if (instr.rn == 15) {
            now_known = true;
            // In Thumb at 0x08000102 an add of 8 to R15 gives 0x08000104 + 8 = 0x0800010C, using
            // the rounded value.
            value = pc_value(address) + op2.imm;
        } else if (instr.rn <= 15 && before[instr.rn].known) {
            now_known = true;
            value = before[instr.rn].value + op2.imm;
        }
    } else if (instr.op == IrOp::Sub && !op2.is_reg && instr.rn <= 15 && before[instr.rn].known) {
        now_known = true;
        value = before[instr.rn].value - op2.imm;
    } else if (instr.op == IrOp::Ldr && !instr.writeback && !instr.offset_is_reg) {
        uint32_t literal = 0;
        if (single_load_address(instr, &literal) && literal_readable(literal)) {
            now_known = true;
            value = read_literal(literal);
            literal_from_pc = instr.mem_rn == 15;
        }
    }

    RegisterFacts& target = regs_[reg];
    target.known = now_known;
    target.value = now_known ? value : 0;
    target.copy = now_copy;
    target.copy_source = copy_source;
    target.copy_offset = copy_offset;
    // Whatever was derived from the old value of rd is dropped, including copies held by other
    // registers. The loop leaves out rd, whose new copy fact has just been set.
    drop_slots_based_on(reg);
    for (int i = 0; i < 16; ++i) {
        if (i != reg && regs_[i].copy && regs_[i].copy_source == reg) regs_[i].copy = false;
    }
    // After mov r7, sp, a mov sp, r7 traces back to R13 itself; a register recorded as its own
    // copy would carry no information.
    if (target.copy && target.copy_source == reg) target.copy = false;
    track_index(instr, before);
    if (!instr.is_branch) target.bounded = false;
    // Only words loaded relative to R15 are offered as code pointers; a word reached through
    // another register is merely tracked.
    if (literal_from_pc) seed_code_pointer(value);
}

void FunctionWalk::track_writeback(const Instr& instr) {
    // Runs after the other trackers, because they need the base as it was during the transfer.
    if (is_single_transfer(instr.op) && instr.writeback && instr.mem_rn <= 15) forget_register(instr.mem_rn);
}

bool FunctionWalk::should_stop(const Instr& instr, uint32_t address) {
    const uint8_t cond = uint8_t(instr.cond);
    auto forget_conditional = [&] {
        // 14 is the always condition and here means that no conditional branch is remembered.
        last_cond_ = 14;
        last_cond_address_ = 0;
    };

    if (!thumb() && instr.op == IrOp::Bl && instr.cond == Cond::Al &&
        finder_.non_returning_.count(finder_key(image_for(instr.target), instr.target, CpuMode::Arm))) {
        return true;
    }
    if (terminal_) return true;
    if (stop_after_.count(address)) return true;

    bool conditional_exit = false;
    if (instr.is_return || instr.is_indirect) {
        // An unconditional return or computed jump has no path to the next instruction.
        if (instr.cond == Cond::Al) return true;
        // A conditional exit followed by the opposite conditional branch leaves no fall-through path.
        if (!thumb() && can_fetch(address + 4, 4)) {
            Instr next = decode_arm_at(address + 4);
            // Conditions come in opposite pairs that differ in bit 0, such as EQ 0 and NE 1. For
            // bxeq lr followed by bne, the exit is remembered below as if it were a branch, and
            // the bne then completes the pair and ends the walk.
            conditional_exit = next.is_branch && !next.is_call && !next.is_return && !next.is_indirect &&
                               uint8_t(next.cond) <= 13 && uint8_t(next.cond) == (cond ^ 1);
        }
        if (!conditional_exit) {
            // Without such a pair the function ends at the conditional exit, and the instruction
            // after it is registered as a target so the remaining path is still walked.
            register_target(address + unit(), function_.mode);
            return true;
        }
    }
    if (instr.is_branch || conditional_exit) {
        if (instr.cond == Cond::Al) {
            // An unconditional call comes back to the next instruction, so the walk goes on. The
            // remembered condition is dropped, as the callee may change the flags.
            if (!instr.is_call) return true;
            forget_conditional();
            return false;
        }
        if (cond <= 13 && !instr.is_call) {
            // Two adjacent branches with opposite conditions take every path: beq at 0x08000100
            // and bne at 0x08000102 in Thumb end the function at the second. They must be
            // neighbours, since an instruction between them could alter the flags.
            if (last_cond_ != 14 && last_cond_address_ == address - unit() && cond == (last_cond_ ^ 1))
                return true;
            last_cond_ = cond;
            last_cond_address_ = address;
            return false;
        }
    }
    // Other instructions, conditional calls among them, break the pair and let the walk continue.
    forget_conditional();
    return false;
}

}  // namespace corvex
