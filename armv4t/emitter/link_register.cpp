// Whether a call target overwrites R14 before reading it: a BL to such code is really a jump.
#include <unordered_set>

#include "armv4t/arm_decoder.h"
#include "armv4t/emitter/function_emitter.h"
#include "armv4t/thumb_decoder.h"

namespace corvex {
namespace {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

// Walks code depth first from a call target, through fall-through and branch targets, until each
// path overwrites R14, reads it or meets a form the walk does not model. link_register_dead_at
// checks the input and starts one LinkRegisterWalk, whose visited set and instruction budget are
// shared by all paths. A single false travels up through every caller and settles the answer.
// Doubtful cases give false, so the BL is not taken for a jump on a guess.
constexpr uint8_t kLr = 14;

bool in_code_window(uint32_t address) {
    return (address >= 0x08000000 && address <= 0x0DFFFFFF) || address <= 0x3FFF;
}

// shift_amount is a register number only when shift_by_reg is set, so a constant shift by 14 does
// not count as a read of R14.
bool op2_reads_lr(const armv4t::Op2& op2) {
    return op2.is_reg && (op2.rm == kLr || (op2.shift_by_reg && op2.shift_amount == kLr));
}

// Good for one query: the visited marks and the spent budget stay in the object, so a second
// dead_at would be answered from the first one's leftovers.
class LinkRegisterWalk {
  public:
    LinkRegisterWalk(const uint8_t* bytes, uint64_t size, uint32_t base, bool thumb)
        : bytes_(bytes), size_(size), base_(base), thumb_(thumb) {}

    bool dead_at(uint32_t x) {
        // True is sound for a marked address: going round a loop adds no new read, and a failure
        // found there already makes the whole answer false.
        if (!visited_.insert(x).second) return true;  // that path was or is being examined
        if (budget_ == 0) return false;
        const uint32_t step = thumb_ ? 2 : 4;
        // x < base_ must be tested before the subtraction, which would wrap. The 64-bit sum keeps
        // an instruction cut off by the end of the bytes from being decoded.
        if (!in_code_window(x) || x < base_ || uint64_t(x - base_) + step > size_) return false;
        --budget_;
        const uint8_t* p = bytes_ + (x - base_);
        Instr in = thumb_ ? armv4t::ThumbDecoder::decode(uint16_t(p[0] | p[1] << 8), x)
                          : armv4t::ArmDecoder::decode(
                                uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24), x);
        const bool always = in.cond == Cond::Al;
        const uint32_t next = x + step;

        if (in.undefined || in.op == IrOp::Und) return false;
        switch (in.op) {
            case IrOp::Bl:
                return always;
            case IrOp::BlHi:
                // The first half of a Thumb BL pair writes R14 itself, so the old value is gone.
                return true;
            case IrOp::B:
                if (always) return dead_at(in.target);
                // Either way may be taken at run time, so both must lose R14 unread.
                return dead_at(in.target) && dead_at(next);
            default:
                break;
        }
        if (in.writes_pc || in.is_branch || in.op == IrOp::BlLo || in.op == IrOp::Swi || in.op == IrOp::Msr ||
            uint16_t(in.op) > armv4t::kIrOpLast) {
            return false;
        }
        switch (in.op) {
            case IrOp::And:
            case IrOp::Eor:
            case IrOp::Sub:
            case IrOp::Rsb:
            case IrOp::Add:
            case IrOp::Adc:
            case IrOp::Sbc:
            case IrOp::Rsc:
            case IrOp::Orr:
            case IrOp::Bic:
                // The read test comes before the write test: ADD LR, LR, #4 overwrites R14 but
                // needs its old value first.
                if (in.rn == kLr || op2_reads_lr(in.op2)) return false;
                // Only an unconditional write ends the path. MOVEQ LR, R0 may leave R14 as it was,
                // so the walk goes on.
                return (always && in.rd == kLr) || dead_at(next);
            case IrOp::Mov:
            case IrOp::Mvn:
                if (op2_reads_lr(in.op2)) return false;
                return (always && in.rd == kLr) || dead_at(next);
            case IrOp::Tst:
            case IrOp::Teq:
            case IrOp::Cmp:
            case IrOp::Cmn:
                if (in.rn == kLr || op2_reads_lr(in.op2)) return false;
                return dead_at(next);
            case IrOp::Str:
            case IrOp::Strb:
            case IrOp::Strh:
                // For a store, rd is the value written to memory, so R14 there is a read; for the
                // loads below it is the destination.
                if (in.rd == kLr || in.mem_rn == kLr || (in.offset_is_reg && in.offset_rm == kLr))
                    return false;
                return dead_at(next);
            case IrOp::Ldr:
            case IrOp::Ldrb:
            case IrOp::Ldrh:
            case IrOp::Ldrsb:
            case IrOp::Ldrsh:
                if (in.mem_rn == kLr || (in.offset_is_reg && in.offset_rm == kLr)) return false;
                return (always && in.rd == kLr) || dead_at(next);
            case IrOp::Ldm:
                if (in.user_bank || in.block_rn == kLr) return false;
                return (always && (in.reg_list >> kLr & 1)) || dead_at(next);
            case IrOp::Stm:
                // Saving R14 on the stack, as in PUSH {R4, LR}, is a read: such a target expects a
                // real return address.
                if (in.user_bank || in.block_rn == kLr || (in.reg_list >> kLr & 1)) return false;
                return dead_at(next);
            case IrOp::Swp:
            case IrOp::Swpb:
                if (in.rn == kLr || in.rm == kLr) return false;
                return (always && in.rd == kLr) || dead_at(next);
            case IrOp::Mul:
            case IrOp::Mla:
            case IrOp::Umull:
            case IrOp::Umlal:
            case IrOp::Smull:
            case IrOp::Smlal:
                if (in.rd == kLr || in.rn == kLr || in.rs == kLr || in.rm == kLr) return false;
                return dead_at(next);
            case IrOp::Mrs:
                return (always && in.rd == kLr) || dead_at(next);
            default:
                return false;
        }
    }

  private:
    const uint8_t* bytes_;
    uint64_t size_;
    uint32_t base_;
    bool thumb_;
    std::unordered_set<uint32_t> visited_;
    int budget_ = 256;
};

}  // namespace

bool link_register_dead_at(const uint8_t* bytes, uint64_t size, uint32_t base, uint32_t address, bool thumb) {
    if (bytes == nullptr || !in_code_window(address)) return false;
    // Bit 0 is cleared so that an address carrying the Thumb bit still names the instruction; the
    // mode comes from `thumb`.
    return LinkRegisterWalk(bytes, size, base, thumb).dead_at(address & ~1u);
}

}  // namespace corvex
