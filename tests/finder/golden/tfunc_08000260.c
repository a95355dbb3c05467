/* Jumps through a table of four word-sized entries, indexed by r0. An index above 3 leaves for
   0x08000292; otherwise r0 is scaled by 4, added to a table address read from a literal, and
   replaced by the entry found there, which becomes the new program counter. The instructions are
   Thumb, so R[15] advances by 2, and it is set before each yield check so that a stopped run can
   resume at that instruction. */
void tfunc_08000260(void) {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000260u);
    /* 08000260  08000260 T cmps r0,#0x3 */
    g_cpu.R[15] = 0x08000260u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000260 = 1u;
    _cyc_08000260 = 1u;
    uint32_t _rn_08000260 = g_cpu.R[0];
    uint32_t _r_08000260;
    _r_08000260 = _rn_08000260 - 0x00000003u;
    /* The flags describe an unsigned comparison: r0 = 2 borrows and clears C, r0 = 3 sets both C
       and Z, and r0 = 4 sets C alone. */
    arm_set_nzcv_sub(_rn_08000260, 0x00000003u, _r_08000260);
    g_cpu.R[15] = 0x08000262u;
    runtime_tick(_cyc_08000260);
    /* 08000262  08000262 T bhi 0x08000292 */
    g_cpu.R[15] = 0x08000262u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000262 = 1u;
    /* Condition 8 needs C set and Z clear, so 4 and above branch away. A negative index such as
       0xFFFFFFFF counts as large and is turned away as well, which keeps the table read within
       four entries. */
    if (arm_cond_passes(0x8u)) {
        _cyc_08000262 = 3u;
        g_cpu.R[15] = 0x08000292u;
        runtime_tick(_cyc_08000262);
        tfunc_08000292();
        return;
    }
    g_cpu.R[15] = 0x08000264u;
    runtime_tick(_cyc_08000262);
    /* 08000264  08000264 T movs r0,r0,lsl #2 */
    g_cpu.R[15] = 0x08000264u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000264 = 1u;
    _cyc_08000264 = 1u;
    uint32_t _rm_08000264 = g_cpu.R[0];
    uint32_t _op2_08000264;
    uint32_t _co_08000264;
    _op2_08000264 = _rm_08000264 << 2;
    /* The carry is the last bit shifted out, bit 30 for a shift by 2. It is 0 here, as r0 is at
       most 3 after the check above. */
    _co_08000264 = (_rm_08000264 >> 30) & 1u;
    uint32_t _r_08000264;
    _r_08000264 = _op2_08000264;
    arm_set_nzc_logic(_r_08000264, _co_08000264);
    g_cpu.R[0] = _r_08000264;
    g_cpu.R[15] = 0x08000266u;
    runtime_tick(_cyc_08000264);
    /* 08000266  08000266 T ldr r1,[r15,#0x8] */
    g_cpu.R[15] = 0x08000266u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000266 = 1u;
    _cyc_08000266 = 2u;
    /* In Thumb state the program counter reads as the instruction address plus 4, rounded down to
       a word for this load: 0x0800026A becomes 0x08000268, so the literal is at 0x08000270.
       Without the rounding the address would be 2 too high. */
    uint32_t _base_08000266 = 0x0800026Au & ~3u;
    uint32_t _off_08000266;
    _off_08000266 = 0x00000008u;
    uint32_t _ea_08000266 = _base_08000266 + _off_08000266;
    uint32_t _post_08000266 = _base_08000266 + _off_08000266;
    _cyc_08000266 += runtime_mem_cycles(_ea_08000266, 4u, 0u);
    uint32_t _v_08000266;
    { uint32_t _w = bus_read_u32(_ea_08000266 & ~3u); uint32_t _rot = (_ea_08000266 & 3u) * 8u; _v_08000266 = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    g_cpu.R[1] = _v_08000266;
    g_cpu.R[15] = 0x08000268u;
    runtime_tick(_cyc_08000266);
    /* 08000268  08000268 T adds r0,r0,r1 */
    g_cpu.R[15] = 0x08000268u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000268 = 1u;
    _cyc_08000268 = 1u;
    uint32_t _rm_08000268 = g_cpu.R[1];
    uint32_t _op2_08000268;
    uint32_t _co_08000268;
    _op2_08000268 = _rm_08000268;
    _co_08000268 = cpsr_c();
    uint32_t _rn_08000268 = g_cpu.R[0];
    uint32_t _r_08000268;
    /* Index 2 has become 8 by now, so the sum is the address of the third entry. */
    _r_08000268 = _rn_08000268 + _op2_08000268;
    arm_set_nzcv_add(_rn_08000268, _op2_08000268, _r_08000268);
    g_cpu.R[0] = _r_08000268;
    g_cpu.R[15] = 0x0800026Au;
    runtime_tick(_cyc_08000268);
    /* 0800026A  0800026a T ldr r0,[r0] */
    g_cpu.R[15] = 0x0800026Au;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800026A = 1u;
    _cyc_0800026A = 2u;
    uint32_t _base_0800026A = g_cpu.R[0];
    uint32_t _off_0800026A;
    _off_0800026A = 0x00000000u;
    uint32_t _ea_0800026A = _base_0800026A + _off_0800026A;
    uint32_t _post_0800026A = _base_0800026A + _off_0800026A;
    _cyc_0800026A += runtime_mem_cycles(_ea_0800026A, 4u, 0u);
    /* The bus reads an aligned word, and a misaligned address rotates it: with an offset of 1,
       0x11223344 becomes 0x44112233. Rotation 0 is handled apart because shifting a 32-bit value
       by 32 is undefined. */
    uint32_t _v_0800026A;
    { uint32_t _w = bus_read_u32(_ea_0800026A & ~3u); uint32_t _rot = (_ea_0800026A & 3u) * 8u; _v_0800026A = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    g_cpu.R[0] = _v_0800026A;
    g_cpu.R[15] = 0x0800026Cu;
    runtime_tick(_cyc_0800026A);
    /* 0800026C  0800026c T mov r15,r0 */
    g_cpu.R[15] = 0x0800026Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800026C = 1u;
    _cyc_0800026C = 3u;
    uint32_t _rm_0800026C = g_cpu.R[0];
    uint32_t _op2_0800026C;
    uint32_t _co_0800026C;
    _op2_0800026C = _rm_0800026C;
    _co_0800026C = cpsr_c();
    uint32_t _r_0800026C;
    _r_0800026C = _op2_0800026C;
    /* Bit 0 is cleared without touching the T flag, so an entry of 0x08000281 continues at
       0x08000280, still in Thumb. */
    uint32_t _pc_0800026C = _r_0800026C & ~1u;
    g_cpu.R[15] = _pc_0800026C;
    runtime_tick(_cyc_0800026C);
    /* The target is known only at run time, so it is dispatched by address instead of by a direct
       call like the branch above. */
    runtime_dispatch_tail(_pc_0800026C);
    return;
    g_cpu.R[15] = 0x0800026Eu;
    runtime_tick(_cyc_0800026C);
    /* fall-through to 0x0800026E */
    g_cpu.R[15] = 0x0800026Eu;
    runtime_dispatch_tail(0x0800026Eu);
    return;
}
