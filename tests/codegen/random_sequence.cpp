#include "tests/codegen/random_sequence.h"

#include "armv4t/arm_decoder.h"
#include "armv4t/thumb_decoder.h"

namespace armv4t::diff {

namespace {

bool names_r15(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return a == 15 || b == 15 || c == 15 || d == 15;
}

// Branch offsets drawn near the branch, so that some branches stay inside the sequence.
uint32_t near_branch(uint32_t word, std::mt19937_64& rng, bool thumb) {
    const int32_t delta = static_cast<int32_t>(rng() % 24) - 12;
    if (thumb) {
        if ((word & 0xF000u) == 0xD000u && (word & 0x0F00u) < 0x0E00u) {  // conditional branch
            return (word & 0xFF00u) | (static_cast<uint32_t>(delta) & 0xFFu);
        }
        if ((word & 0xF800u) == 0xE000u) {  // unconditional branch
            return (word & 0xF800u) | (static_cast<uint32_t>(delta) & 0x7FFu);
        }
        return word;
    }
    if ((word & 0x0E000000u) == 0x0A000000u) {  // B, BL
        return (word & 0xFF000000u) | (static_cast<uint32_t>(delta) & 0x00FFFFFFu);
    }
    return word;
}

}  // namespace

bool usable_in_sequence(const Instr& in) {
    if (in.undefined || in.op == IrOp::Und || static_cast<uint16_t>(in.op) > kIrOpLast) {
        return false;
    }
    switch (in.op) {
        case IrOp::Swp:
        case IrOp::Swpb:
        case IrOp::Mul:
        case IrOp::Mla:
        case IrOp::Umull:
        case IrOp::Umlal:
        case IrOp::Smull:
        case IrOp::Smlal:
            return !names_r15(in.rd, in.rn, in.rs, in.rm);
        case IrOp::Mrs:
            return in.rd != 15;
        case IrOp::Msr:
            // A control byte from a register could switch the instruction set; an immediate one must
            // keep the T bit. Mode values that name no mode are kept: both sides bank them as User.
            return (in.psr_mask & 1u) == 0 ||
                   (!in.op2.is_reg && (in.use_spsr || (in.op2.imm & 0x20u) == (in.thumb ? 0x20u : 0u)));
        case IrOp::Ldm:
        case IrOp::Stm:
            return in.block_rn != 15;
        default:
            break;
    }
    if (in.op >= IrOp::Ldr && in.op <= IrOp::Ldrsh) {
        if (in.mem_rn == 15 && (in.writeback || !in.pre_index)) return false;
    }
    return true;
}

std::vector<uint32_t> random_sequence(std::mt19937_64& rng, bool thumb, uint32_t start, unsigned count) {
    std::vector<uint32_t> words;
    const uint32_t step = thumb ? 2u : 4u;
    while (words.size() < count) {
        const uint32_t addr = start + static_cast<uint32_t>(words.size()) * step;
        uint32_t word = static_cast<uint32_t>(rng());
        if (thumb) {
            word &= 0xFFFFu;
        } else if ((word >> 28) == 0xF) {
            word = (word & 0x0FFFFFFFu) | 0xE0000000u;  // NV is unpredictable on ARMv4
        }
        if (rng() % 4 == 0) {
            word = near_branch(word, rng, thumb);
        }
        const Instr in =
            thumb ? ThumbDecoder::decode(static_cast<uint16_t>(word), addr) : ArmDecoder::decode(word, addr);
        // A SWI ends the sequence (the stub has no handler); keep a quarter of them.
        const bool dropped_swi = in.op == IrOp::Swi && rng() % 4 != 0;
        if (usable_in_sequence(in) && !dropped_swi) {
            words.push_back(word);
        }
    }
    return words;
}

}  // namespace armv4t::diff
