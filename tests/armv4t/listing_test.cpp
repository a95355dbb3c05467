/*
 * Checks the text that format_ir produces for decoded instruction records, and the cycle counts
 * that the timing helpers return. Listing cases are built by hand as Instr values, each paired
 * with its full expected line, and one loop compares them all. Fields a case leaves alone keep
 * their Instr defaults, so several expected strings also depend on those defaults. The name and
 * cycle tests call their helpers directly and share no state with the table.
 */
#include "armv4t/listing.h"

#include <gtest/gtest.h>

#include "armv4t/cycles.h"

namespace armv4t {
namespace {

Instr record(uint32_t addr, IrOp op, Cond cond = Cond::Al, bool thumb = false) {
    Instr in;
    in.addr = addr;
    in.op = op;
    in.cond = cond;
    in.thumb = thumb;
    return in;
}

// When by_reg is true, amount holds a register number instead of a bit count: Asr with 7 is listed
// as "asr r7", not "asr #7".
Op2 reg_op2(uint8_t rm, ShiftKind shift = ShiftKind::Lsl, uint8_t amount = 0, bool by_reg = false) {
    Op2 op2;
    op2.is_reg = true;
    op2.rm = rm;
    op2.shift = shift;
    op2.shift_amount = amount;
    op2.shift_by_reg = by_reg;
    return op2;
}

Op2 imm_op2(uint32_t value) {
    Op2 op2;
    op2.imm = value;
    op2.imm_carry = 2;
    return op2;
}

// Both pointers refer to string literals, which live for the whole program, so cases can be copied
// and returned by value. The name appears only in failure messages.
struct ListingCase {
    const char* name;
    Instr in;
    const char* text;
};

std::vector<ListingCase> listing_cases() {
    std::vector<ListingCase> cases;
    // Takes the record by value, so a case can later be copied and altered without changing the
    // entry already stored.
    auto add = [&](const char* name, Instr in, const char* text) { cases.push_back({name, in, text}); };

    Instr mov = record(0x08000124, IrOp::Mov);
    mov.rd = 0;
    mov.op2 = reg_op2(1, ShiftKind::Lsl, 2);
    add("mov_lsl_imm", mov, "08000124 A mov r0,r1,lsl #2");

    // Cond::Al contributes no text, so the mnemonic is "adds" with nothing between the operation
    // and the flag suffix.
    Instr add_s = record(0x08000000, IrOp::Add);
    add_s.set_flags = true;
    add_s.rd = 2;
    add_s.rn = 3;
    add_s.op2 = imm_op2(0x3fc);
    add("add_imm_unconditional_never_al", add_s, "08000000 A adds r2,r3,#0x3fc");

    Instr sub_reg = record(0x08000004, IrOp::Sub, Cond::Ne);
    sub_reg.rd = 4;
    sub_reg.rn = 5;
    sub_reg.op2 = reg_op2(6, ShiftKind::Asr, 7, true);
    add("sub_shift_by_register", sub_reg, "08000004 A subne r4,r5,r6,asr r7");

    // Rrx is listed without any amount, unlike the other shifts.
    Instr orr_rrx = record(0x08000008, IrOp::Orr);
    orr_rrx.rd = 1;
    orr_rrx.rn = 1;
    orr_rrx.op2 = reg_op2(1, ShiftKind::Rrx);
    add("orr_rrx", orr_rrx, "08000008 A orr r1,r1,r1,rrx");

    // A zero amount is dropped only for Lsl: the msr case below lists its Lsl #0 operand as plain
    // "r0", while Lsr #0 must stay visible.
    Instr lsr0 = record(0x0800000c, IrOp::Mov);
    lsr0.op2 = reg_op2(1, ShiftKind::Lsr, 0);
    add("lsr_zero_is_listed", lsr0, "0800000c A mov r0,r1,lsr #0");

    Instr bad_shift = record(0x08000010, IrOp::Mvn);
    bad_shift.op2 = reg_op2(1, static_cast<ShiftKind>(9), 3);
    add("unknown_shift_name", bad_shift, "08000010 A mvn r0,r1,? #3");

    // The condition comes before the s suffix, giving "cmp" + "gt" + "s". The destination is left
    // out because a compare writes none.
    Instr cmp = record(0x08000014, IrOp::Cmp, Cond::Gt);
    cmp.set_flags = true;
    cmp.rn = 9;
    cmp.op2 = imm_op2(0);
    add("cmp_lists_rn_only", cmp, "08000014 A cmpgts r9,#0x0");

    Instr thumb_b = record(0x08000100, IrOp::B, Cond::Eq, true);
    thumb_b.target = 0x080000f0;
    add("thumb_conditional_branch", thumb_b, "08000100 T beq 0x080000f0");

    // The immediate 0xffc does not reach the text; the line shows the target field, still zero
    // here.
    Instr bl_lo = record(0x08000102, IrOp::BlLo, Cond::Al, true);
    bl_lo.imm = 0xffc;
    add("bl_lo_has_no_target", bl_lo, "08000102 T bl.lo 0x00000000");

    Instr bx = record(0x08000018, IrOp::Bx);
    bx.rm = 14;
    add("bx_lr", bx, "08000018 A bx r14");

    Instr ldr_post = record(0x0800001c, IrOp::Ldr);
    ldr_post.rd = 0;
    ldr_post.mem_rn = 1;
    ldr_post.add_offset = true;
    ldr_post.writeback = true;
    ldr_post.offset_imm = 4;
    add("ldr_post_indexed", ldr_post, "0800001c A ldr r0,[r1],#0x4");

    // Starts from the post-indexed record, so address, registers and writeback carry over. With
    // pre_index set, the offset moves inside the brackets and writeback shows as "!"; the
    // post-indexed form shows no "!" although its writeback flag is also set.
    Instr ldr_pre = ldr_post;
    ldr_pre.pre_index = true;
    ldr_pre.add_offset = false;
    add("ldr_pre_indexed_writeback_minus", ldr_pre, "0800001c A ldr r0,[r1,#-0x4]!");

    Instr ldr_zero = record(0x08000020, IrOp::Ldr);
    ldr_zero.mem_rn = 1;
    ldr_zero.pre_index = true;
    ldr_zero.add_offset = true;
    add("ldr_zero_offset_lists_none", ldr_zero, "08000020 A ldr r0,[r1]");

    // add_offset keeps its default of false, which yields the minus sign. Register offsets carry
    // an explicit sign either way, as "+r4" in the next case shows, whereas a positive immediate
    // has none.
    Instr strh_reg = record(0x08000024, IrOp::Strh);
    strh_reg.rd = 2;
    strh_reg.mem_rn = 3;
    strh_reg.pre_index = true;
    strh_reg.offset_is_reg = true;
    strh_reg.offset_rm = 4;
    add("strh_minus_register", strh_reg, "08000024 A strh r2,[r3,-r4]");

    Instr ldrb_shift = record(0x08000028, IrOp::Ldrb);
    ldrb_shift.rd = 2;
    ldrb_shift.mem_rn = 3;
    ldrb_shift.pre_index = true;
    ldrb_shift.add_offset = true;
    ldrb_shift.offset_is_reg = true;
    ldrb_shift.offset_rm = 4;
    ldrb_shift.offset_shift_amount = 2;
    add("register_offset_shift_not_listed", ldrb_shift, "08000028 A ldrb r2,[r3,+r4]");

    // Bit n of reg_list selects register n: 0x4013 has bits 0, 1, 4 and 14 set, giving r0, r1, r4
    // and r14 in ascending order.
    Instr stm = record(0x0800002c, IrOp::Stm);
    stm.block_rn = 13;
    stm.block_writeback = true;
    stm.user_bank = true;
    stm.reg_list = 0x4013;
    add("stm_writeback_user_bank", stm, "0800002c A stm r13!^,{r0,r1,r4,r14}");

    Instr ldm_empty = record(0x08000030, IrOp::Ldm);
    ldm_empty.block_rn = 0;
    add("ldm_empty_list", ldm_empty, "08000030 A ldm r0,{}");

    Instr mul = record(0x08000034, IrOp::Mul, Cond::Ne);
    mul.set_flags = true;
    mul.rd = 1;
    mul.rm = 2;
    mul.rs = 3;
    add("mul_condition_before_s", mul, "08000034 A mulnes r1,r2,r3");

    Instr mla = record(0x08000038, IrOp::Mla);
    mla.rd = 1;
    mla.rm = 2;
    mla.rs = 3;
    mla.rn = 4;
    add("mla", mla, "08000038 A mla r1,r2,r3,r4");

    // The register fields are filled in to show that they are ignored: only the raw word is
    // listed.
    Instr swp = record(0x0800003c, IrOp::Swp);
    swp.raw = 0xe1020091;
    swp.rd = 0;
    swp.rn = 2;
    swp.rm = 1;
    add("swp_lists_raw", swp, "0800003c A swp raw=0xe1020091");

    Instr umull = record(0x08000040, IrOp::Umull);
    umull.raw = 0xe0810392;
    add("umull_lists_raw", umull, "08000040 A umull raw=0xe0810392");

    Instr swi = record(0x08000044, IrOp::Swi);
    swi.imm = 0x60000;
    add("swi", swi, "08000044 A swi #0x60000");

    Instr mrs = record(0x08000048, IrOp::Mrs);
    mrs.rd = 3;
    mrs.use_spsr = true;
    add("mrs_spsr", mrs, "08000048 A mrs r3,spsr");

    // Mask bits 0 to 3 map to c, x, s and f, and are written lowest first, so 0x9 (bits 0 and 3)
    // becomes "cf".
    Instr msr = record(0x0800004c, IrOp::Msr);
    msr.psr_mask = 0x9;
    msr.op2 = reg_op2(0);
    add("msr_fields_in_cxsf_order", msr, "0800004c A msr cpsr_cf,r0");

    // With an empty mask the underscore still follows the register name.
    Instr msr_imm = record(0x08000050, IrOp::Msr);
    msr_imm.use_spsr = true;
    msr_imm.op2 = imm_op2(0xf0000000);
    add("msr_no_fields_immediate", msr_imm, "08000050 A msr spsr_,#0xf0000000");

    // The raw value is padded to eight digits even for a 16-bit Thumb encoding.
    Instr und_thumb = record(0x08000100, IrOp::Und, Cond::Al, true);
    und_thumb.undefined = true;
    und_thumb.raw = 0xb100;
    add("thumb_undefined", und_thumb, "08000100 T UND raw=0x0000b100");

    Instr und_arm = record(0x08000054, IrOp::Und, Cond::Eq);
    und_arm.undefined = true;
    und_arm.raw = 0x0e000000;
    add("arm_undefined_keeps_condition", und_arm, "08000054 A UNDeq raw=0x0e000000");

    Instr und_plain = record(0x08000058, IrOp::Und);
    und_plain.raw = 0x12345678;
    add("und_without_flag_lists_raw", und_plain, "08000058 A UND raw=0x12345678");

    Instr unknown = record(0x0800005c, static_cast<IrOp>(44), static_cast<Cond>(16));
    unknown.raw = 1;
    add("unknown_op_and_cond", unknown, "0800005c A ??? raw=0x00000001");
    return cases;
}

TEST(Listing, table_of_records) {
    for (const ListingCase& c : listing_cases()) {
        // A mismatch does not stop the loop, so one run reports every failing case by name.
        EXPECT_EQ(format_ir(c.in), c.text) << c.name;
    }
}

TEST(Listing, names_and_conditions) {
    // EXPECT_STREQ compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(ir_op_name(IrOp::Und), "UND");
    EXPECT_STREQ(ir_op_name(IrOp::Mvn), "mvn");
    EXPECT_STREQ(ir_op_name(IrOp::BlHi), "bl.hi");
    EXPECT_STREQ(ir_op_name(IrOp::Msr), "msr");
    EXPECT_STREQ(ir_op_name(static_cast<IrOp>(44)), "?");
    EXPECT_STREQ(cond_text(Cond::Eq), "eq");
    EXPECT_STREQ(cond_text(Cond::Le), "le");
    EXPECT_STREQ(cond_text(Cond::Al), "");
    EXPECT_STREQ(cond_text(Cond::Nv), "nv");
    EXPECT_STREQ(cond_text(static_cast<Cond>(16)), "??");
}

TEST(Cycles, base_cycles_per_operation) {
    // The two halves of a split Thumb branch-and-link differ: BlLo costs 3 here, while BlHi is in
    // the group that costs 1.
    for (IrOp op : {IrOp::B, IrOp::Bl, IrOp::Bx, IrOp::Blx, IrOp::BlLo, IrOp::Swp, IrOp::Swpb, IrOp::Swi}) {
        EXPECT_EQ(instr_cycle_base(op), 3u) << ir_op_name(op);
    }
    for (IrOp op : {IrOp::Ldr, IrOp::Ldrb, IrOp::Ldrh, IrOp::Ldrsb, IrOp::Ldrsh, IrOp::Ldm}) {
        EXPECT_EQ(instr_cycle_base(op), 2u) << ir_op_name(op);
    }
    for (IrOp op : {IrOp::Und, IrOp::Add, IrOp::BlHi, IrOp::Str, IrOp::Strb, IrOp::Strh, IrOp::Stm, IrOp::Mul,
                    IrOp::Smlal, IrOp::Mrs, IrOp::Msr, static_cast<IrOp>(44), static_cast<IrOp>(0xffff)}) {
        // Prints the number because an operation without a name, such as 44, would show only as
        // "?".
        EXPECT_EQ(instr_cycle_base(op), 1u) << static_cast<unsigned>(op);
    }
}

TEST(Cycles, multiplier_early_termination) {
    // The count is the number of low bytes left once the uniform upper bytes are skipped, at least
    // 1, plus the third argument. Signed mode skips upper bytes of all zeros or all ones; unsigned
    // mode skips zeros only. Thus 0xFFFFFF80 gives 1 signed but 4 unsigned.
    EXPECT_EQ(mul_wait_cycles(0xFFFFFF80, true, 0), 1u);
    EXPECT_EQ(mul_wait_cycles(0xFFFFFF80, false, 0), 4u);
    // Only the top byte is zero, so three bytes remain, and 3 + 2 = 5.
    EXPECT_EQ(mul_wait_cycles(0x00FFFFFF, false, 2), 5u);
    EXPECT_EQ(mul_wait_cycles(0xFF000000, true, 0), 3u);
    // Bit 7 is not treated as a sign here: the upper 24 bits are all zero, which is enough for 1.
    EXPECT_EQ(mul_wait_cycles(0x000000FF, true, 0), 1u);
    EXPECT_EQ(mul_wait_cycles(0x00000100, true, 0), 2u);
    // The upper 16 bits are all ones, leaving two bytes, and 2 + 1 = 3.
    EXPECT_EQ(mul_wait_cycles(0xFFFF8000, true, 1), 3u);
    EXPECT_EQ(mul_wait_cycles(0x00010000, true, 0), 3u);
    EXPECT_EQ(mul_wait_cycles(0x01000000, true, 0), 4u);
    EXPECT_EQ(mul_wait_cycles(0x000000FF, false, 0), 1u);
    EXPECT_EQ(mul_wait_cycles(0x0000FFFF, false, 0), 2u);
    EXPECT_EQ(mul_wait_cycles(0x01000000, false, 1), 5u);
}

}  // namespace
}  // namespace armv4t
