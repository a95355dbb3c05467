/* Runs six ARM instructions in order on the shared g_cpu: three calls, a literal load into r14, a
   push of r4 and r14, and a pop of r4 and the program counter. R[15] holds an instruction's own
   address before runtime_should_yield is asked, so an early return leaves the machine resumable at
   an instruction that has not run yet. After its work an instruction moves R[15] on and then
   reports its cycles through runtime_tick. */
void afunc_08000010(void) {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000010u);
    /* 08000010  08000010 A bl 0x08000100 */
    g_cpu.R[15] = 0x08000010u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000010 = 1u;
    _cyc_08000010 = 3u;
    g_cpu.R[14] = 0x08000014u;
    g_cpu.R[15] = 0x08000100u;
    /* The expected return address is registered before the callee runs, and has to be withdrawn
       again if the callee comes back anywhere else. */
    runtime_call_push_return(0x08000014u);
    runtime_tick(_cyc_08000010);
    /* The 3 cycles of the call were charged before entering the callee, so the count is cleared
       and the tick after the return adds nothing. */
    _cyc_08000010 = 0u;
    afunc_08000100();
    runtime_tail_drain();
    /* A callee that stopped early leaves R[15] elsewhere, so the code after the call must not run.
       If the third callee yields at its first instruction, for example, R[15] is 0x08000180
       instead of 0x0800001C and this function returns too. */
    if (g_cpu.R[15] != 0x08000014u) { runtime_call_cancel_return(0x08000014u); return; }
    g_cpu.R[15] = 0x08000014u;
    runtime_tick(_cyc_08000010);
    /* 08000014  08000014 A bl 0x08000140 */
    g_cpu.R[15] = 0x08000014u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000014 = 1u;
    _cyc_08000014 = 3u;
    g_cpu.R[14] = 0x08000018u;
    g_cpu.R[15] = 0x08000140u;
    runtime_call_push_return(0x08000018u);
    runtime_tick(_cyc_08000014);
    _cyc_08000014 = 0u;
    afunc_08000140();
    runtime_tail_drain();
    if (g_cpu.R[15] != 0x08000018u) { runtime_call_cancel_return(0x08000018u); return; }
    g_cpu.R[15] = 0x08000018u;
    runtime_tick(_cyc_08000014);
    /* 08000018  08000018 A bl 0x08000180 */
    g_cpu.R[15] = 0x08000018u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000018 = 1u;
    _cyc_08000018 = 3u;
    g_cpu.R[14] = 0x0800001Cu;
    g_cpu.R[15] = 0x08000180u;
    runtime_call_push_return(0x0800001Cu);
    runtime_tick(_cyc_08000018);
    _cyc_08000018 = 0u;
    afunc_08000180();
    runtime_tail_drain();
    if (g_cpu.R[15] != 0x0800001Cu) { runtime_call_cancel_return(0x0800001Cu); return; }
    g_cpu.R[15] = 0x0800001Cu;
    runtime_tick(_cyc_08000018);
    /* 0800001C  0800001c A ldr r14,[r15,#0x8] */
    g_cpu.R[15] = 0x0800001Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800001C = 1u;
    _cyc_0800001C = 2u;
    /* In ARM state the program counter reads as the instruction address plus 8, so 0x0800001C
       gives 0x08000024 and the literal lies at 0x0800002C. */
    uint32_t _base_0800001C = 0x08000024u;
    uint32_t _off_0800001C;
    _off_0800001C = 0x00000008u;
    uint32_t _ea_0800001C = _base_0800001C + _off_0800001C;
    uint32_t _post_0800001C = _base_0800001C + _off_0800001C;
    _cyc_0800001C += runtime_mem_cycles(_ea_0800001C, 4u, 0u);
    uint32_t _v_0800001C;
    { uint32_t _w = bus_read_u32(_ea_0800001C & ~3u); uint32_t _rot = (_ea_0800001C & 3u) * 8u; _v_0800001C = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    /* This value is pushed next and then popped into the program counter, so the last three
       instructions together jump to the address in the literal, with r4 and r13 ending as they
       began. */
    g_cpu.R[14] = _v_0800001C;
    g_cpu.R[15] = 0x08000020u;
    runtime_tick(_cyc_0800001C);
    /* 08000020  08000020 A stm r13!,{r4,r14} */
    g_cpu.R[15] = 0x08000020u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000020 = 1u;
    _cyc_08000020 = 1u;
    uint32_t _b_08000020 = g_cpu.R[13];
    /* The stack grows down and the lower register takes the lower address: with r13 at 0x03007F00,
       r4 goes to 0x03007EF8 and r14 to 0x03007EFC. */
    uint32_t _a_08000020 = _b_08000020 - 8u;
    uint32_t _fb_08000020 = _b_08000020 - 8u;
    uint8_t* _p_08000020 = runtime_direct_span(_a_08000020 & ~3u, 8u);
    /* With a direct pointer both words are moved at once; a null one sends them over the bus
       singly, each with its own cycle cost. */
    if (_p_08000020 != 0) {
        _cyc_08000020 += runtime_transfer_cycles(_a_08000020 & ~3u, 2u);
        runtime_span_store_u32(_p_08000020 + 0u, g_cpu.R[4]);
        runtime_span_store_u32(_p_08000020 + 4u, g_cpu.R[14]);
    } else {
        _cyc_08000020 += runtime_mem_cycles(_a_08000020 & ~3u, 4u, 0u);
        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000020u, _a_08000020 & ~3u, g_cpu.R[4], 4u);
        bus_write_u32(_a_08000020 & ~3u, g_cpu.R[4]);
        _a_08000020 += 4u;
        _cyc_08000020 += runtime_mem_cycles(_a_08000020 & ~3u, 4u, 1u);
        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000020u, _a_08000020 & ~3u, g_cpu.R[14], 4u);
        bus_write_u32(_a_08000020 & ~3u, g_cpu.R[14]);
        _a_08000020 += 4u;
    }
    g_cpu.R[13] = _fb_08000020;
    g_cpu.R[15] = 0x08000024u;
    runtime_tick(_cyc_08000020);
    /* 08000024  08000024 A ldm r13!,{r4,r15} */
    g_cpu.R[15] = 0x08000024u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000024 = 1u;
    _cyc_08000024 = 4u;
    uint32_t _b_08000024 = g_cpu.R[13];
    uint32_t _a_08000024 = _b_08000024;
    uint32_t _fb_08000024 = _b_08000024 + 8u;
    /* The popped target waits here until r13 has been written back. */
    uint32_t _pc_08000024;
    uint8_t* _p_08000024 = runtime_direct_span(_a_08000024 & ~3u, 8u);
    if (_p_08000024 != 0) {
        _cyc_08000024 += runtime_transfer_cycles(_a_08000024 & ~3u, 2u);
        g_cpu.R[4] = runtime_span_load_u32(_p_08000024 + 0u);
        _pc_08000024 = runtime_span_load_u32(_p_08000024 + 4u);
    } else {
        _cyc_08000024 += runtime_mem_cycles(_a_08000024 & ~3u, 4u, 0u);
        g_cpu.R[4] = bus_read_u32(_a_08000024 & ~3u);
        _a_08000024 += 4u;
        _cyc_08000024 += runtime_mem_cycles(_a_08000024 & ~3u, 4u, 1u);
        _pc_08000024 = bus_read_u32(_a_08000024 & ~3u);
        _a_08000024 += 4u;
    }
    g_cpu.R[13] = _fb_08000024;
    /* The low two bits are dropped to keep ARM alignment, and the CPSR is untouched, so this pop
       cannot switch to Thumb. */
    g_cpu.R[15] = _pc_08000024 & ~3u;
    runtime_tick(_cyc_08000024);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    runtime_dispatch_tail(g_cpu.R[15]);
    return;
    g_cpu.R[15] = 0x08000028u;
    runtime_tick(_cyc_08000024);
    /* fall-through to 0x08000028 */
    g_cpu.R[15] = 0x08000028u;
    runtime_dispatch_tail(0x08000028u);
    return;
}
