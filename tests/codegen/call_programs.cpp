#include "tests/codegen/call_programs.h"

namespace armv4t::diff {

const std::vector<CallProgram>& call_programs() {
    static const std::vector<CallProgram> programs = {
        // Direct ARM calls, a nested call through a stack frame, a counted native loop, returns by
        // BX LR and by LDMIA SP!, {.., PC}.
        {"nested_calls",
         {{"call_nested_main", 0x08100000, false,
           {0xE3A00005,    // mov r0, #5
            0xEB00003D,    // bl f
            0xE2801001,    // add r1, r0, #1
            0xEB00007B,    // bl g
            0xEA0003F6}},  // b halt
          {"call_nested_f", 0x08100100, false,
           {0xE3A02000,    // mov r2, #0
            0xE0822000,    // loop: add r2, r2, r0
            0xE2500001,    // subs r0, r0, #1
            0x1AFFFFFC,    // bne loop
            0xE12FFF1E}},  // bx lr
          {"call_nested_g", 0x08100200, false,
           {0xE92D4010,    // stmdb sp!, {r4, lr}
            0xE1A04001,    // mov r4, r1
            0xE2840002,    // add r0, r4, #2
            0xEBFFFFBB,    // bl f
            0xE0800004,    // add r0, r0, r4
            0xE8BD8010}}}, // ldmia sp!, {r4, pc}
         {0x0810010C},
         0x08100FF0,
         6},
        // Interworking: ARM jumps to Thumb with BX, the Thumb BL pair goes through dispatch, the
        // Thumb code returns to ARM with POP and BX.
        {"interworking",
         {{"call_inter_main", 0x08200000, false,
           {0xE3A03682,    // mov r3, #0x08200000
            0xE2833C01,    // add r3, r3, #0x100
            0xE3833001,    // orr r3, r3, #1
            0xE1A0E00F,    // mov lr, pc
            0xE12FFF13,    // bx r3
            0xE2800001,    // add r0, r0, #1
            0xEA0003F4}},  // b halt
          {"call_inter_t", 0x08200100, true,
           {0xB500,        // push {lr}
            0x2007,        // movs r0, #7
            0xF000,        // bl t2 (high half)
            0xF83C,        // bl t2 (low half)
            0xBC02,        // pop {r1}
            0x4708}},      // bx r1
          {"call_inter_t2", 0x08200180, true,
           {0x3003,        // adds r0, #3
            0x4770}}},     // bx lr
         {},
         0x08200FF0,
         0},
        // A call returned by MOV PC, LR, then a tail jump to a named function.
        {"tail_jump",
         {{"call_tail_main", 0x08300000, false,
           {0xEB00003E,    // bl h
            0xEA00007D}},  // b k
          {"call_tail_h", 0x08300100, false,
           {0xE3A05009,    // mov r5, #9
            0xE1A0F00E}},  // mov pc, lr
          {"call_tail_k", 0x08300200, false,
           {0xE2855001,    // add r5, r5, #1
            0xEA000379}}}, // b halt
         {},
         0x08300FF0,
         0},
    };
    return programs;
}

std::unordered_map<uint64_t, std::string> name_map(const CallProgram& program) {
    std::unordered_map<uint64_t, std::string> names;
    for (const ProgramFunction& f : program.functions) {
        names[uint64_t{f.start} * 2 + (f.thumb ? 1 : 0)] = f.name;
    }
    return names;
}

std::string function_name_at(const CallProgram& program, uint32_t start, bool thumb) {
    for (const ProgramFunction& f : program.functions) {
        if (f.start == start && f.thumb == thumb) return f.name;
    }
    return {};
}

}  // namespace armv4t::diff
