/* Tests r0 and leaves in one of two ways: through r14 when it is nonzero, or by a jump to
   0x080001A0 when it is zero. Both conditional instructions read the flags set by the first
   comparison, so their order matters. */
void afunc_08000180(void) {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000180u);
    /* 08000180  08000180 A cmps r0,#0x0 */
    g_cpu.R[15] = 0x08000180u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000180 = 1u;
    _cyc_08000180 = 1u;
    uint32_t _rn_08000180 = g_cpu.R[0];
    uint32_t _r_08000180;
    _r_08000180 = _rn_08000180 - 0x00000000u;
    /* Subtracting zero never borrows, so Z alone decides here: r0 = 5 leaves it clear and the
       return is taken. */
    arm_set_nzcv_sub(_rn_08000180, 0x00000000u, _r_08000180);
    g_cpu.R[15] = 0x08000184u;
    runtime_tick(_cyc_08000180);
    /* 08000184  08000184 A bxne r14 */
    g_cpu.R[15] = 0x08000184u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000184 = 1u;
    if (arm_cond_passes(0x1u)) {
        _cyc_08000184 = 3u;
        /* Bit 0 of the target selects the state: 0x08000101 continues at 0x08000100 in Thumb. The
           unmasked value is kept because the exchange dispatch is given that bit too. */
        uint32_t _bxt_08000184 = g_cpu.R[14];
        g_cpu.R[15] = _bxt_08000184 & ~1u;
        if (_bxt_08000184 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
        runtime_tick(_cyc_08000184);
        if (runtime_call_should_return(g_cpu.R[15])) return;
        runtime_dispatch_with_exchange_tail(_bxt_08000184);
        return;
    }
    g_cpu.R[15] = 0x08000188u;
    runtime_tick(_cyc_08000184);
    /* 08000188  08000188 A beq 0x080001a0 */
    g_cpu.R[15] = 0x08000188u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000188 = 1u;
    if (arm_cond_passes(0x0u)) {
        _cyc_08000188 = 3u;
        g_cpu.R[15] = 0x080001A0u;
        runtime_tick(_cyc_08000188);
        /* A jump, not a call: r14 is kept and no return address is registered, so the target
           returns to this function's caller. */
        afunc_080001A0();
        return;
    }
    g_cpu.R[15] = 0x0800018Cu;
    runtime_tick(_cyc_08000188);
    /* fall-through to 0x0800018C */
    g_cpu.R[15] = 0x0800018Cu;
    runtime_dispatch_tail(0x0800018Cu);
    return;
}
