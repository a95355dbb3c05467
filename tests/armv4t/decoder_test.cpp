/*
 * Pins down what ArmDecoder and ThumbDecoder write into an Instr record. Two tables pair encodings
 * with the text format_ir gives and a mask of control-flow flags, and smaller tests read fields
 * that the text leaves out, such as shift amounts and block direction. Two sweeps, one over random
 * ARM words and one over all Thumb halfwords, check rules that hold for whole classes of
 * encodings. Both sweeps hand undefined records to the same helper, which requires them to be
 * empty apart from their identity.
 */
#include <gtest/gtest.h>

#include <random>

#include "armv4t/arm_decoder.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"

namespace armv4t {
namespace {

// Control-flow flags of a record, as one mask for table rows.
constexpr unsigned kBr = 1, kCall = 2, kRet = 4, kInd = 8, kPc = 16;

// Packs the five flags so that one comparison covers them all, including those that must be clear.
// A load of r15 from the stack by ldm gives 1 + 4 + 8 + 16 = 29, while bx r14 gives 13: the BX
// rows expect no kPc although BX changes the PC.
unsigned flow_flags(const Instr& in) {
    return (in.is_branch ? kBr : 0) | (in.is_call ? kCall : 0) | (in.is_return ? kRet : 0) |
           (in.is_indirect ? kInd : 0) | (in.writes_pc ? kPc : 0);
}

// One expected decode. encoding holds an ARM word or a zero-extended Thumb halfword, and addr
// matters for branches, whose listing shows the resolved target. The listing starts with the
// address and A or T for the state.
struct DecodeCase {
    uint32_t encoding;
    uint32_t addr;
    const char* listing;
    unsigned flags;
};

// One row per instruction class and its edge forms; words assembled by arm-none-eabi-as.
const DecodeCase kArmCases[] = {
    {0xe0810002, 0x08000000, "08000000 A add r0,r1,r2", 0},
    {0xe2943fff, 0x08000000, "08000000 A adds r3,r4,#0x3fc", 0},
    {0x10454756, 0x08000000, "08000000 A subne r4,r5,r6,asr r7", 0},
    {0xe1811061, 0x08000000, "08000000 A orr r1,r1,r1,rrx", 0},
    {0xe1a00061, 0x08000000, "08000000 A mov r0,r1,rrx", 0},
    {0xe1a00021, 0x08000000, "08000000 A mov r0,r1,lsr #0", 0},
    {0xe1b0f00e, 0x08000000, "08000000 A movs r15,r14", kBr | kInd | kPc},
    {0xe1a0f00e, 0x08000000, "08000000 A mov r15,r14", kBr | kInd | kPc},
    {0xe3310001, 0x08000000, "08000000 A teqs r1,#0x1", 0},
    {0xe15f000e, 0x08000000, "08000000 A cmps r15,r14", 0},
    {0xe1520203, 0x08000000, "08000000 A cmps r2,r3,lsl #4", 0},
    {0xe3ca94ff, 0x08000000, "08000000 A bic r9,r10,#0xff000000", 0},
    {0xe1f0b1ec, 0x08000000, "08000000 A mvns r11,r12,ror #3", 0},
    {0xe0f21413, 0x08000000, "08000000 A rscs r1,r2,r3,lsl r4", 0},
    {0xe4910004, 0x08000000, "08000000 A ldr r0,[r1],#0x4", 0},
    {0xe5310004, 0x08000000, "08000000 A ldr r0,[r1,#-0x4]!", 0},
    {0xe5910000, 0x08000000, "08000000 A ldr r0,[r1]", 0},
    {0xe7532104, 0x08000000, "08000000 A ldrb r2,[r3,-r4]", 0},
    {0xe7865007, 0x08000000, "08000000 A str r5,[r6,+r7]", 0},
    {0xe49df004, 0x08000000, "08000000 A ldr r15,[r13],#0x4", kBr | kInd | kPc},
    {0xe1d101b2, 0x08000000, "08000000 A ldrh r0,[r1,#0x12]", 0},
    {0xe00100b2, 0x08000000, "08000000 A strh r0,[r1],-r2", 0},
    {0xe17430d1, 0x08000000, "08000000 A ldrsb r3,[r4,#-0x1]!", 0},
    {0xe1d650f0, 0x08000000, "08000000 A ldrsh r5,[r6]", 0},
    {0xe1d6f0b0, 0x08000000, "08000000 A ldrh r15,[r6]", 0},
    {0xe8bd8000, 0x08000000, "08000000 A ldm r13!,{r15}", kBr | kRet | kInd | kPc},
    {0xe8bd0000, 0x08000000, "08000000 A ldm r13!,{}", kBr | kRet | kInd | kPc},
    {0xe92d4000, 0x08000000, "08000000 A stm r13!,{r14}", 0},
    {0xe92d4070, 0x08000000, "08000000 A stm r13!,{r4,r5,r6,r14}", 0},
    {0xe9d00006, 0x08000000, "08000000 A ldm r0^,{r1,r2}", 0},
    {0xe8010001, 0x08000000, "08000000 A stm r1,{r0}", 0},
    {0xe8000000, 0x08000000, "08000000 A stm r0,{}", 0},
    {0xe1020091, 0x08000000, "08000000 A swp raw=0xe1020091", 0},
    {0xe1453094, 0x08000000, "08000000 A swpb raw=0xe1453094", 0},
    {0xe0010392, 0x08000000, "08000000 A mul r1,r2,r3", 0},
    {0xe0410392, 0x08000000, "08000000 A mul r1,r2,r3", 0},  // bit 22 is not looked at
    {0xe0314392, 0x08000000, "08000000 A mlas r1,r2,r3,r4", 0},
    {0xe0821493, 0x08000000, "08000000 A umull raw=0xe0821493", 0},
    {0xe0a21493, 0x08000000, "08000000 A umlal raw=0xe0a21493", 0},
    {0xe0c21493, 0x08000000, "08000000 A smull raw=0xe0c21493", 0},
    {0xe0f21493, 0x08000000, "08000000 A smlals raw=0xe0f21493", 0},
    {0xef060000, 0x08000000, "08000000 A swi #0x60000", 0},
    {0xe14f3000, 0x08000000, "08000000 A mrs r3,spsr", 0},
    {0xe10f4000, 0x08000000, "08000000 A mrs r4,cpsr", 0},
    {0xe1000000, 0x08000000, "08000000 A mrs r0,cpsr", 0},  // TST without S
    {0xe121f000, 0x08000000, "08000000 A msr cpsr_c,r0", 0},
    {0xe16ff001, 0x08000000, "08000000 A msr spsr_cxsf,r1", 0},
    {0xe328f20f, 0x08000000, "08000000 A msr cpsr_f,#0xf0000000", 0},
    {0xe12fff30, 0x08000000, "08000000 A msr cpsr_cxsf,r0", 0},  // ARMv5 BLX register
    {0xe12fff1e, 0x08000000, "08000000 A bx r14", kBr | kInd | kRet},
    {0x012fff1e, 0x08000000, "08000000 A bxeq r14", kBr | kInd | kRet},
    {0x012fff10, 0x08000000, "08000000 A bxeq r0", kBr | kInd},
    {0xebfffffe, 0x08000000, "08000000 A bl 0x08000000", kBr | kCall},
    {0xeafffffe, 0x08000000, "08000000 A b 0x08000000", kBr},
    {0xea000010, 0x08000100, "08000100 A b 0x08000148", kBr},
    {0xfa000000, 0x08000000, "08000000 A bnv 0x08000008", kBr},  // ARMv5 BLX immediate
    {0xe7f000f0, 0x08000000, "08000000 A UND raw=0xe7f000f0", 0},
    {0xe7910010, 0x08000000, "08000000 A UND raw=0xe7910010", 0},
    {0xee000000, 0x08000000, "08000000 A UND raw=0xee000000", 0},
    {0x0e000000, 0x08000000, "08000000 A UNDeq raw=0x0e000000", 0},
    {0xe1c100d0, 0x08000000, "08000000 A UND raw=0xe1c100d0", 0},  // ARMv5 LDRD
    {0xe1100090, 0x08000000, "08000000 A UND raw=0xe1100090", 0},  // halfword load with SH 00
};

// Branch rows count from the instruction's address plus 4. For 0xd180 at 0x08000100 the offset is
// -128 halfwords, or -256 bytes, so the target is 0x08000004. Rows with a shift of #0 keep the
// encoded number, even where the architecture reads it as 32.
const DecodeCase kThumbCases[] = {
    {0x00d1, 0x08000000, "08000000 T movs r1,r2,lsl #3", 0},
    {0x0000, 0x08000000, "08000000 T movs r0,r0", 0},
    {0x0800, 0x08000000, "08000000 T movs r0,r0,lsr #0", 0},
    {0x1063, 0x08000000, "08000000 T movs r3,r4,asr #1", 0},
    {0x1888, 0x08000000, "08000000 T adds r0,r1,r2", 0},
    {0x1fe3, 0x08000000, "08000000 T subs r3,r4,#0x7", 0},
    {0x25ff, 0x08000000, "08000000 T movs r5,#0xff", 0},
    {0x2e01, 0x08000000, "08000000 T cmps r6,#0x1", 0},
    {0x3708, 0x08000000, "08000000 T adds r7,r7,#0x8", 0},
    {0x3803, 0x08000000, "08000000 T subs r0,r0,#0x3", 0},
    {0x4008, 0x08000000, "08000000 T ands r0,r0,r1", 0},
    {0x409a, 0x08000000, "08000000 T movs r2,r2,lsl r3", 0},
    {0x41ec, 0x08000000, "08000000 T movs r4,r4,ror r5", 0},
    {0x4248, 0x08000000, "08000000 T rsbs r0,r1,#0x0", 0},
    {0x435a, 0x08000000, "08000000 T muls r2,r2,r3", 0},
    {0x43fe, 0x08000000, "08000000 T mvns r6,r7", 0},
    {0x4208, 0x08000000, "08000000 T tsts r0,r1", 0},
    {0x44c8, 0x08000000, "08000000 T add r8,r8,r9", 0},
    {0x45f0, 0x08000000, "08000000 T cmps r8,r14", 0},
    {0x46f7, 0x08000000, "08000000 T mov r15,r14", kBr | kInd | kPc},
    {0x44f7, 0x08000000, "08000000 T add r15,r15,r14", kBr | kInd | kPc},
    {0x46c0, 0x08000000, "08000000 T mov r8,r8", 0},
    {0x4770, 0x08000000, "08000000 T bx r14", kBr | kInd | kRet},
    {0x47f0, 0x08000000, "08000000 T bx r14", kBr | kInd | kRet},  // ARMv5 BLX LR
    {0x4700, 0x08000000, "08000000 T bx r0", kBr | kInd},
    {0x49ff, 0x08000000, "08000000 T ldr r1,[r15,#0x3fc]", 0},
    {0x5088, 0x08000000, "08000000 T str r0,[r1,+r2]", 0},
    {0x5d63, 0x08000000, "08000000 T ldrb r3,[r4,+r5]", 0},
    {0x5288, 0x08000000, "08000000 T strh r0,[r1,+r2]", 0},
    {0x5688, 0x08000000, "08000000 T ldrsb r0,[r1,+r2]", 0},
    {0x5a88, 0x08000000, "08000000 T ldrh r0,[r1,+r2]", 0},
    {0x5e88, 0x08000000, "08000000 T ldrsh r0,[r1,+r2]", 0},
    {0x6fc8, 0x08000000, "08000000 T ldr r0,[r1,#0x7c]", 0},
    {0x77c8, 0x08000000, "08000000 T strb r0,[r1,#0x1f]", 0},
    {0x8fc8, 0x08000000, "08000000 T ldrh r0,[r1,#0x3e]", 0},
    {0x92ff, 0x08000000, "08000000 T str r2,[r13,#0x3fc]", 0},
    {0xa0ff, 0x08000000, "08000000 T add r0,r15,#0x3fc", 0},
    {0xa901, 0x08000000, "08000000 T add r1,r13,#0x4", 0},
    {0xb07f, 0x08000000, "08000000 T add r13,r13,#0x1fc", 0},
    {0xb081, 0x08000000, "08000000 T sub r13,r13,#0x4", 0},
    {0xb581, 0x08000000, "08000000 T stm r13!,{r0,r7,r14}", 0},
    {0xb500, 0x08000000, "08000000 T stm r13!,{r14}", 0},
    {0xbd02, 0x08000000, "08000000 T ldm r13!,{r1,r15}", kBr | kRet | kInd | kPc},
    {0xbd00, 0x08000000, "08000000 T ldm r13!,{r15}", kBr | kRet | kInd | kPc},
    {0xc203, 0x08000000, "08000000 T stm r2!,{r0,r1}", 0},
    {0xcb30, 0x08000000, "08000000 T ldm r3!,{r4,r5}", 0},
    {0xc800, 0x08000000, "08000000 T ldm r0!,{}", 0},
    {0xd0fe, 0x08000052, "08000052 T beq 0x08000052", kBr},
    {0xdc7e, 0x08000054, "08000054 T bgt 0x08000154", kBr},
    {0xd180, 0x08000100, "08000100 T bne 0x08000004", kBr},
    {0xdefe, 0x08000100, "08000100 T b 0x08000100", kBr},
    {0xdf05, 0x08000000, "08000000 T swi #0x5", 0},
    {0xe7fe, 0x08000058, "08000058 T b 0x08000058", kBr},
    {0xe400, 0x08000000, "08000000 T b 0x07fff804", kBr},
    {0xf7ff, 0x08000000, "08000000 T bl.hi 0x07fff004", kBr | kCall},
    {0xfffe, 0x08000002, "08000002 T bl.lo 0x00000000", kBr | kCall},
    {0xe800, 0x08000000, "08000000 T UND raw=0x0000e800", 0},
    {0xb100, 0x08000100, "08000100 T UND raw=0x0000b100", 0},
    {0xbe00, 0x08000000, "08000000 T UND raw=0x0000be00", 0},
};

TEST(ArmDecoder, table_of_decodes_and_listings) {
    for (const DecodeCase& c : kArmCases) {
        const Instr in = ArmDecoder::decode(c.encoding, c.addr);
        // Names the row in any failure message below, since the EXPECT lines are shared by the
        // whole table.
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(format_ir(in), c.listing);
        EXPECT_EQ(flow_flags(in), c.flags);
        EXPECT_FALSE(in.thumb);
        EXPECT_EQ(in.raw, c.encoding);
        EXPECT_EQ(in.addr, c.addr);
        // The numeric values of Cond must follow the architecture's encoding, because the top four
        // bits are compared directly. This includes 15, which the bnv row uses.
        EXPECT_EQ(static_cast<uint32_t>(in.cond), c.encoding >> 28);
    }
}

TEST(ThumbDecoder, table_of_decodes_and_listings) {
    for (const DecodeCase& c : kThumbCases) {
        // The row's encoding is narrowed for the decoder, yet raw is compared with the 32-bit
        // value, so raw must be the halfword with zeros above it. The condition is left to the
        // sweep over all halfwords.
        const Instr in = ThumbDecoder::decode(static_cast<uint16_t>(c.encoding), c.addr);
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(format_ir(in), c.listing);
        EXPECT_EQ(flow_flags(in), c.flags);
        EXPECT_TRUE(in.thumb);
        EXPECT_EQ(in.raw, c.encoding);
        EXPECT_EQ(in.addr, c.addr);
    }
}

TEST(ArmDecoder, immediate_operand_rotation_and_carry) {
    // The 4-bit rotation field counts in steps of two: 15 means 30 places, and 0xFF rotated right
    // by 30 is 0x3FC. The carry is bit 31 of the rotated value, here 0.
    const Op2 rotated = ArmDecoder::decode_op2(0x02000FFF);  // I bit, 0xFF ror 30
    EXPECT_FALSE(rotated.is_reg);
    EXPECT_EQ(rotated.imm, 0x3FCu);
    EXPECT_EQ(rotated.imm_carry, 0);
    const Op2 top = ArmDecoder::decode_op2(0x020004FF);  // 0xFF ror 8
    EXPECT_EQ(top.imm, 0xFF000000u);
    EXPECT_EQ(top.imm_carry, 1);
    // Without a rotation the shifter produces no carry of its own and the C flag must survive. The
    // record marks that with 2, which is neither of the real carry values 0 and 1.
    const Instr mov = ArmDecoder::decode(0xE3A00001, 0);
    EXPECT_EQ(mov.op2.imm, 1u);
    EXPECT_EQ(mov.op2.imm_carry, 2);
}

TEST(ArmDecoder, register_operand_shift_forms) {
    // A rotate right by 0 is how the encoding spells RRX, so the decoder must turn it into a shift
    // kind of its own rather than leave Ror with amount 0.
    const Op2 rrx = ArmDecoder::decode_op2(0x00000061);  // r1, ror #0
    EXPECT_TRUE(rrx.is_reg);
    EXPECT_EQ(rrx.rm, 1);
    EXPECT_EQ(rrx.shift, ShiftKind::Rrx);
    // LSR #0 stands for a shift by 32 in the architecture. The record keeps the encoded 0, so
    // whoever uses it has to apply that meaning.
    const Op2 lsr32 = ArmDecoder::decode_op2(0x00000021);  // r1, lsr #0
    EXPECT_EQ(lsr32.shift, ShiftKind::Lsr);
    EXPECT_EQ(lsr32.shift_amount, 0);
    // With shift_by_reg set, shift_amount holds the number of the register, here 7, and not a
    // count of places.
    const Op2 by_reg = ArmDecoder::decode_op2(0x00000771);  // r1, ror r7
    EXPECT_EQ(by_reg.shift, ShiftKind::Ror);
    EXPECT_TRUE(by_reg.shift_by_reg);
    EXPECT_EQ(by_reg.shift_amount, 7);
    // Load and store offsets have their own shift fields, apart from op2, and the RRX rule has to
    // hold for them too.
    const Instr ldr_rrx = ArmDecoder::decode(0xE7910061, 0);  // ldr r0, [r1, r1, rrx]
    EXPECT_EQ(ldr_rrx.offset_shift, ShiftKind::Rrx);
    EXPECT_FALSE(ldr_rrx.offset_shift_by_reg);
}

TEST(ArmDecoder, transfer_fields) {
    const Instr post = ArmDecoder::decode(0xE4910004, 0);  // ldr r0, [r1], #4
    EXPECT_EQ(post.op, IrOp::Ldr);
    EXPECT_FALSE(post.pre_index);
    // Post-indexing always updates the base register, so writeback is set here although the W bit
    // of 0xE4910004 is clear.
    EXPECT_TRUE(post.writeback);
    EXPECT_TRUE(post.add_offset);
    EXPECT_EQ(post.offset_imm, 4u);
    // The table's listing for this word shows -r4 without its shift, so the amount of 2 is checked
    // here.
    const Instr ldrb = ArmDecoder::decode(0xE7532104, 0);  // ldrb r2, [r3, -r4, lsl #2]
    EXPECT_TRUE(ldrb.byte_access);
    EXPECT_TRUE(ldrb.offset_is_reg);
    EXPECT_EQ(ldrb.offset_rm, 4);
    EXPECT_EQ(ldrb.offset_shift_amount, 2);
    EXPECT_FALSE(ldrb.writeback);
    // Halfword transfers split the immediate offset into two nibbles: 1 in bits 11-8 and 2 in bits
    // 3-0 join to 0x12.
    const Instr ldrh = ArmDecoder::decode(0xE1D101B2, 0);  // ldrh r0, [r1, #0x12]
    EXPECT_FALSE(ldrh.offset_is_reg);
    EXPECT_EQ(ldrh.offset_imm, 0x12u);
    EXPECT_FALSE(ldrh.byte_access);
    // The listing prints plain ldm, so the before and upward direction of ldmib can be seen just
    // in these fields. Bits 1 and 2 of the list select r1 and r2, giving 0x6.
    const Instr ldm = ArmDecoder::decode(0xE9D00006, 0);  // ldmib r0, {r1, r2}^
    EXPECT_TRUE(ldm.block_pre);
    EXPECT_TRUE(ldm.block_up);
    EXPECT_TRUE(ldm.user_bank);
    EXPECT_TRUE(ldm.block_load);
    EXPECT_FALSE(ldm.block_writeback);
    EXPECT_EQ(ldm.reg_list, 0x6);
}

TEST(ArmDecoder, multiply_and_swap_fields) {
    // Long multiplies and swaps list only their raw word, so their register fields are checked
    // here. The record reuses rn for the low half of the result and rd for the high half.
    const Instr smlal = ArmDecoder::decode(0xE0F21493, 0);  // smlals r1, r2, r3, r4
    EXPECT_EQ(smlal.op, IrOp::Smlal);
    EXPECT_TRUE(smlal.set_flags);
    EXPECT_EQ(smlal.rn, 1);  // RdLo
    EXPECT_EQ(smlal.rd, 2);  // RdHi
    EXPECT_EQ(smlal.rm, 3);
    EXPECT_EQ(smlal.rs, 4);
    // Multiplies encode the destination in bits 19-16 and the addend in bits 15-12, the reverse of
    // data processing, so the decoder must swap them to keep rd as the destination.
    const Instr mla = ArmDecoder::decode(0xE0314392, 0);  // mlas r1, r2, r3, r4
    EXPECT_EQ(mla.rd, 1);
    EXPECT_EQ(mla.rm, 2);
    EXPECT_EQ(mla.rs, 3);
    EXPECT_EQ(mla.rn, 4);
    const Instr swpb = ArmDecoder::decode(0xE1453094, 0);  // swpb r3, r4, [r5]
    EXPECT_EQ(swpb.op, IrOp::Swpb);
    EXPECT_EQ(swpb.rd, 3);
    EXPECT_EQ(swpb.rm, 4);
    EXPECT_EQ(swpb.rn, 5);
}

TEST(ArmDecoder, psr_transfer_fields) {
    const Instr msr = ArmDecoder::decode(0xE16FF001, 0);
    EXPECT_EQ(msr.op, IrOp::Msr);
    EXPECT_TRUE(msr.use_spsr);
    // One mask bit per PSR byte: 0xF writes all four, and the 0x8 below writes just the flags
    // byte.
    EXPECT_EQ(msr.psr_mask, 0xF);
    EXPECT_TRUE(msr.op2.is_reg);
    EXPECT_EQ(msr.op2.rm, 1);
    const Instr msr_imm = ArmDecoder::decode(0xE328F20F, 0);
    EXPECT_FALSE(msr_imm.op2.is_reg);
    EXPECT_EQ(msr_imm.psr_mask, 0x8);
    // The rotation field is 2, so 0x0F is rotated right by 4 into the top four bits.
    EXPECT_EQ(msr_imm.op2.imm, 0xF0000000u);
}

// An undefined record keeps only addr, thumb, raw, cond and the flag; everything else is clear.
void expect_bare_undefined(const Instr& in) {
    // Builds the emptiest record that has the same identity and compares listings. The UND
    // listings show little beyond the raw word, so leftover registers and numbers are then checked
    // directly.
    Instr bare;
    bare.addr = in.addr;
    bare.thumb = in.thumb;
    bare.raw = in.raw;
    bare.cond = in.cond;
    bare.undefined = true;
    EXPECT_EQ(format_ir(in), format_ir(bare));
    EXPECT_EQ(in.op, IrOp::Und);
    EXPECT_EQ(flow_flags(in), 0u);
    // OR-ing the fields gives 0 only if each of them is 0, so one stale register number is enough
    // to fail.
    EXPECT_EQ(in.rd | in.rn | in.rm | in.rs | in.mem_rn | in.block_rn, 0);
    EXPECT_EQ(in.reg_list | in.target | in.imm | in.offset_imm, 0u);
}

TEST(ArmDecoder, every_class_selector_decodes_consistently) {
    // Each combination of the twelve class-selecting bits, with random other fields.
    std::mt19937 rng(1234);
    // Four random fillings of each of the 4096 selectors make 16384 words. The fixed seed gives
    // the same words in each run, so a failure can be repeated.
    for (uint32_t index = 0; index < 4096; ++index) {
        for (int n = 0; n < 4; ++n) {
            // Clears bits 27-20 and 7-4 of the random word and puts the index there: its upper
            // eight bits go to 27-20 and its lower four to 7-4. Index 0x121, for example, sets
            // 0x01200010, the selector of BX. The condition stays random, so 15 occurs too.
            const uint32_t word = (rng() & ~0x0FF000F0u) | ((index & 0xFF0) << 16) | ((index & 0xF) << 4);
            const Instr in = ArmDecoder::decode(word, 0x08000000);
            ASSERT_EQ(in.raw, word);
            ASSERT_EQ(static_cast<uint32_t>(in.cond), word >> 28);
            if (in.undefined) {
                expect_bare_undefined(in);
            } else {
                ASSERT_NE(in.op, IrOp::Und) << std::hex << word;
                // BLX belongs to ARMv5. On this CPU its encodings must come out as something else,
                // as the table's msr and bnv rows show.
                ASSERT_NE(in.op, IrOp::Blx);
            }
        }
    }
}

TEST(ThumbDecoder, every_halfword_decodes_consistently) {
    // The counter is wider than a halfword on purpose: a uint16_t would wrap to 0 after 0xFFFF and
    // the loop would never end.
    for (uint32_t half = 0; half < 0x10000; ++half) {
        const Instr in = ThumbDecoder::decode(static_cast<uint16_t>(half), 0x08000100);
        ASSERT_TRUE(in.thumb);
        ASSERT_EQ(in.raw, half);
        // Restates the undefined space independently of the decoder: 0xE800-0xEFFF, and the 0xB000
        // block except SP adjust (0xB0xx) and push and pop. The mask 0xF600 ignores the load bit
        // and the LR/PC bit, so 0xB4, 0xB5, 0xBC and 0xBD all match 0xB400. 0xB100 matches neither
        // exception and is undefined.
        const bool undefined_form =
            (half & 0xF800) == 0xE800 ||
            ((half & 0xF000) == 0xB000 && (half & 0xF600) != 0xB400 && (half & 0xFF00) != 0xB000);
        ASSERT_EQ(in.undefined, undefined_form) << std::hex << half;
        if (in.undefined) {
            expect_bare_undefined(in);
        } else {
            ASSERT_NE(in.op, IrOp::Und);
        }
        // Top byte 0xDF is SWI and not a branch. All halfwords outside 0xD000-0xDEFF must carry
        // the condition Al, so code that tests cond can treat both states alike.
        const bool cond_branch = (half & 0xF000) == 0xD000 && (half & 0xFF00) != 0xDF00;
        if (!cond_branch) {
            ASSERT_EQ(in.cond, Cond::Al) << std::hex << half;
        }
    }
}

TEST(ThumbDecoder, bl_pair_fields) {
    const Instr hi = ThumbDecoder::decode(0xF7FF, 0x08000000);
    EXPECT_EQ(hi.op, IrOp::BlHi);
    // The offset field 0x7FF is -1 in units of 0x1000, so the target is 0x08000000 + 4 - 0x1000.
    // This is an intermediate value for LR, not yet the place the call goes to.
    EXPECT_EQ(hi.target, 0x07FFF004u);
    EXPECT_TRUE(hi.link);
    const Instr lo = ThumbDecoder::decode(0xFFFE, 0x08000002);
    EXPECT_EQ(lo.op, IrOp::BlLo);
    // 0x7FE halfwords are 0xFFC bytes. The target stays 0 because it depends on the LR left by the
    // first half. Together the pair gives 0x07FFF004 + 0xFFC = 0x08000000, a call to itself.
    EXPECT_EQ(lo.imm, 0xFFCu);
    EXPECT_EQ(lo.target, 0u);
    EXPECT_TRUE(lo.link);
}

TEST(ThumbDecoder, alu_records_in_arm_terms) {
    const Instr neg = ThumbDecoder::decode(0x4240, 0);  // neg r0, r0
    // Thumb NEG has no ARM opcode of its own and becomes a reverse subtract from immediate 0. That
    // immediate is not rotated, hence the carry mark 2.
    EXPECT_EQ(neg.op, IrOp::Rsb);
    EXPECT_EQ(neg.rn, 0);
    EXPECT_FALSE(neg.op2.is_reg);
    EXPECT_EQ(neg.op2.imm, 0u);
    EXPECT_EQ(neg.op2.imm_carry, 2);
    const Instr mul = ThumbDecoder::decode(0x435A, 0);  // muls r2, r3
    EXPECT_EQ(mul.op, IrOp::Mul);
    // The two-operand form names r2 as both destination and factor, so the number must appear in
    // rd and in rm.
    EXPECT_EQ(mul.rd, 2);
    EXPECT_EQ(mul.rm, 2);
    EXPECT_EQ(mul.rs, 3);
    const Instr lsl = ThumbDecoder::decode(0x409A, 0);  // lsls r2, r3
    // As in ARM records, rm is the value being shifted and shift_amount is the number of the
    // register holding the count, here r3.
    EXPECT_TRUE(lsl.op2.shift_by_reg);
    EXPECT_EQ(lsl.op2.rm, 2);
    EXPECT_EQ(lsl.op2.shift_amount, 3);
    const Instr adr = ThumbDecoder::decode(0xA0FF, 0);  // add r0, pc, #1020
    EXPECT_EQ(adr.rn, 15);
    // The 8-bit field counts words: 0xFF * 4 = 1020. Unlike most Thumb arithmetic, this form
    // leaves the flags alone.
    EXPECT_EQ(adr.op2.imm, 1020u);
    EXPECT_FALSE(adr.set_flags);
    const Instr pop = ThumbDecoder::decode(0xBD00, 0);
    // One extra bit in the halfword adds PC to a pop, as bit 15 of the list, and LR to a push, as
    // bit 14. Pop counts upward after each access and push downward before it, which keeps a full
    // descending stack.
    EXPECT_EQ(pop.reg_list, 0x8000);
    EXPECT_TRUE(pop.block_up);
    EXPECT_FALSE(pop.block_pre);
    const Instr push = ThumbDecoder::decode(0xB500, 0);
    EXPECT_EQ(push.reg_list, 0x4000);
    EXPECT_TRUE(push.block_pre);
    EXPECT_FALSE(push.block_up);
    const Instr strb = ThumbDecoder::decode(0x77C8, 0);  // strb r0, [r1, #31]: byte offsets unscaled
    EXPECT_EQ(strb.offset_imm, 31u);
    // byte_access is expected clear for this store but set for the register-offset LDRB below, so
    // the flag alone does not tell whether an access is one byte wide.
    EXPECT_FALSE(strb.byte_access);
    EXPECT_TRUE(ThumbDecoder::decode(0x5D63, 0).byte_access);
}

TEST(ThumbDecoder, shift_format_rejects_add_sub_halfword) {
    // 0x1888 shares the top three bits of the shift format, but its shift kind bits are 11, which
    // mark add and subtract. The format function must refuse it when called directly, while
    // decode() routes it to the add format.
    EXPECT_TRUE(ThumbDecoder::fmt1_shift_imm(0x1888, 0).undefined);
    EXPECT_EQ(ThumbDecoder::decode(0x1888, 0).op, IrOp::Add);
}

}  // namespace
}  // namespace armv4t
