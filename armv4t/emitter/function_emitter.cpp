#include "armv4t/emitter/function_emitter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <vector>

#include "armv4t/arm_decoder.h"
#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"

namespace corvex {
namespace {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

// Appends printf-style text; long results are formatted again at their exact size.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    if (size_t(n) < sizeof buffer) {
        out.append(buffer, size_t(n));
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), size_t(n));
}

uint64_t function_key(uint32_t address, bool thumb) {
    return uint64_t(address) * 2 + (thumb ? 1 : 0);
}

// The bytes a function is read from, with the distance between its guest addresses and them.
struct CodeView {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint32_t base = 0;
    uint32_t lookup = 0;  // where the function's start lies in the bytes
    uint32_t start = 0;
    bool thumb = false;

    uint32_t step() const { return thumb ? 2 : 4; }

    // Guest address `a` of the function is read at lookup + (a - start).
    bool has(uint32_t a) const {
        int64_t at = int64_t(lookup) + (int64_t(a) - int64_t(start)) - int64_t(base);
        return bytes != nullptr && at >= 0 && uint64_t(at) + step() <= size;
    }

    Instr decode(uint32_t a) const {
        const uint8_t* p = bytes + (int64_t(lookup) + (int64_t(a) - int64_t(start)) - int64_t(base));
        if (thumb) return armv4t::ThumbDecoder::decode(uint16_t(p[0] | p[1] << 8), a);
        return armv4t::ArmDecoder::decode(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24), a);
    }
};

CodeView choose_bytes(const Function& function, const uint8_t* bytes, uint64_t size, uint32_t base,
                      const ExecutableImageRegistry* registry) {
    CodeView view{bytes,          size,
                  base,           function.source != 0 ? function.source : function.start,
                  function.start, function.mode == CpuMode::Thumb};
    if (registry == nullptr) return view;
    const ExecutableImage* image = nullptr;
    if (function.image != 0 && function.image < registry->size()) {
        image = &(*registry)[function.image];
    } else {
        image = registry->find_image_for(view.lookup);
    }
    if (image != nullptr) {
        view.bytes = image->data;
        view.size = image->size;
        view.base = image->base;
    }
    return view;
}

bool is_load(IrOp op) {
    return op == IrOp::Ldr || op == IrOp::Ldrb || op == IrOp::Ldrh || op == IrOp::Ldrsb || op == IrOp::Ldrsh;
}

bool is_long_multiply(IrOp op) {
    return op >= IrOp::Umull && op <= IrOp::Smlal;
}

bool has_side_effects(const Instr& in) {
    if (in.undefined) return true;
    if (in.op >= IrOp::Tst && in.op <= IrOp::Cmn) return false;
    if ((in.op >= IrOp::And && in.op <= IrOp::Mvn) || is_load(in.op) || in.op == IrOp::Mul ||
        in.op == IrOp::Mla || in.op == IrOp::Mrs) {
        return in.rd == 15;
    }
    if (is_long_multiply(in.op)) return in.rd == 15 || in.rn == 15;
    return true;
}

// What the code generator cannot see from one instruction.
struct PreScan {
    std::unordered_set<uint32_t> labels;
    std::unordered_set<uint32_t> idle_backedges;
    std::unordered_map<uint32_t, uint32_t> bl_redirects;
    std::unordered_set<uint32_t> bx_returns;
};

PreScan pre_scan(const Function& function, const CodeView& view,
                 const std::unordered_set<uint64_t>* bl_jump_targets,
                 const ExecutableImageRegistry* registry) {
    PreScan scan;
    const uint32_t start = function.start, end = function.end, step = view.step();
    bool holds_return[16] = {};
    holds_return[14] = true;
    int64_t last_side_effect = -1;
    Instr previous;
    bool have_previous = view.has(start - step);
    if (have_previous) previous = view.decode(start - step);
    const bool runs_in_place = view.lookup == start;

    for (uint32_t a = start; a < end && view.has(a); a += step) {
        Instr in = view.decode(a);

        if (in.op == IrOp::B && start <= in.target && in.target < end && in.target < a) {
            scan.labels.insert(in.target);
            if (last_side_effect < int64_t(in.target)) scan.idle_backedges.insert(a);
        }

        bool call = in.op == IrOp::Bl;
        uint32_t target = in.target;
        if (in.op == IrOp::BlLo && view.has(a - 2)) {
            Instr high = view.decode(a - 2);
            call = high.op == IrOp::BlHi;
            target = (high.target + in.imm) & ~1u;
        }
        if (call && (runs_in_place || bl_jump_targets != nullptr) && target != a + step) {
            bool redirect =
                bl_jump_targets != nullptr && bl_jump_targets->count(function_key(target, view.thumb));
            if (!redirect && runs_in_place) {
                const ExecutableImage* home =
                    registry != nullptr ? registry->find_image_for(target) : nullptr;
                redirect = home != nullptr
                               ? link_register_dead_at(home->data, home->size, home->base, target, view.thumb)
                               : link_register_dead_at(view.bytes, view.size, view.base, target, view.thumb);
            }
            if (redirect) {
                scan.bl_redirects[a] = target;
                if (start <= target && target < std::min(end, a)) scan.labels.insert(target);
            }
        }

        if (in.op == IrOp::Bx) {
            bool after_pop = have_previous && previous.op == IrOp::Ldm && previous.block_load &&
                             previous.block_writeback && previous.block_rn == 13 &&
                             (previous.reg_list >> in.rm & 1);
            if (after_pop || (in.rm < 16 && holds_return[in.rm])) scan.bx_returns.insert(a);
        }

        if (in.op == IrOp::Mov) {
            const armv4t::Op2& op2 = in.op2;
            bool plain = op2.is_reg && op2.shift == armv4t::ShiftKind::Lsl && op2.shift_amount == 0 &&
                         !op2.shift_by_reg;
            holds_return[in.rd & 15] = plain && in.cond == Cond::Al && holds_return[op2.rm & 15];
        } else if ((in.op >= IrOp::And && in.op <= IrOp::Rsc) || in.op == IrOp::Orr || in.op == IrOp::Bic ||
                   in.op == IrOp::Mvn || is_load(in.op) || in.op == IrOp::Swp || in.op == IrOp::Swpb ||
                   in.op == IrOp::Mul || in.op == IrOp::Mla || in.op == IrOp::Mrs) {
            holds_return[in.rd & 15] = false;
        } else if (is_long_multiply(in.op)) {
            holds_return[in.rd & 15] = false;
            holds_return[in.rn & 15] = false;
        } else if (in.op == IrOp::Bl || in.op == IrOp::BlHi || in.op == IrOp::BlLo) {
            holds_return[14] = false;
        } else if (in.op == IrOp::Ldm && in.block_load) {
            for (int r = 0; r < 16; ++r) {
                if (in.reg_list >> r & 1) holds_return[r] = false;
            }
        }

        if (has_side_effects(in)) last_side_effect = a;
        previous = in;
        have_previous = true;
    }
    return scan;
}

using SwitchCases = std::unordered_map<uint32_t, std::vector<uint32_t>>;

// The names the code generator may use for this function's branches: only direct targets, the
// redirect targets, the cases of its switch sites and the two tail addresses are ever looked up, and
// only C identifiers pass.
std::unordered_map<uint64_t, std::string> usable_names(const std::unordered_map<uint64_t, std::string>& names,
                                                       const Function& function, const CodeView& view,
                                                       const PreScan& scan, uint32_t stop,
                                                       const SwitchCases* switch_cases) {
    std::unordered_map<uint64_t, std::string> usable;
    if (names.empty()) return usable;
    auto offer = [&](uint32_t address) {
        auto it = names.find(function_key(address, view.thumb));
        if (it != names.end() && is_c_identifier(it->second)) usable.insert(*it);
    };
    for (uint32_t a = function.start; a < stop; a += view.step()) {
        Instr in = view.decode(a);
        if (in.op == IrOp::B || in.op == IrOp::Bl) offer(in.target);
        if (switch_cases == nullptr) continue;
        auto cases = switch_cases->find(a);
        if (cases == switch_cases->end()) continue;
        for (uint32_t target : cases->second) offer(target);
    }
    for (const auto& [site, target] : scan.bl_redirects) offer(target);
    offer(function.end);
    return usable;
}

// The cases of the switch site at `address` that have a usable name, each once, in address order.
std::vector<armv4t::CodegenCtx::SwitchCase> named_cases(
    const SwitchCases* switch_cases, uint32_t address, bool thumb,
    const std::unordered_map<uint64_t, std::string>& usable) {
    std::vector<armv4t::CodegenCtx::SwitchCase> out;
    if (switch_cases == nullptr) return out;
    auto cases = switch_cases->find(address);
    if (cases == switch_cases->end()) return out;
    std::set<uint32_t> targets(cases->second.begin(), cases->second.end());
    for (uint32_t target : targets) {
        auto it = usable.find(function_key(target, thumb));
        if (it != usable.end()) out.push_back({target, it->second});
    }
    return out;
}

// The tests of per-block time accounting, by instruction index from the function's start.
struct BlockPlan {
    std::vector<armv4t::CodegenCtx::BlockTest> test;
    std::vector<uint32_t> worst;
    std::vector<bool> flags_unread;
};

// Worst-case cycles one test covers at most; a longer block gets checks of the budget in between, so
// that its first part can still take the fast form when the next device event is near.
constexpr uint32_t kBlockPartCycles = 64;

// A block begins at the function's start, at every branch target and after every instruction that
// ends one. A resume point is no block entry: the resume switch enters it with `_fast` clear, so the
// rest of its block runs in the per-instruction form. Each test covers the instructions summed
// until the next test or the end of the block.
BlockPlan plan_blocks(const std::vector<Instr>& code, const std::unordered_set<uint32_t>& labels) {
    using Test = armv4t::CodegenCtx::BlockTest;
    const size_t n = code.size();
    BlockPlan plan{std::vector<Test>(n, Test::None), std::vector<uint32_t>(n, 0), std::vector<bool>(n, false)};
    std::vector<armv4t::BlockStep> steps(n);
    for (size_t i = 0; i < n; ++i) steps[i] = armv4t::ArmCodegen::block_step(code[i]);
    size_t tested = 0;  // index of the last test
    bool after_leaves = true;
    for (size_t i = 0; i < n; ++i) {
        const armv4t::BlockStep& step = steps[i];
        if (after_leaves || labels.count(code[i].addr) != 0) {
            plan.test[i] = Test::Entry;
            tested = i;
        } else if (step.role != armv4t::BlockRole::Leaves && plan.worst[tested] != 0 &&
                   plan.worst[tested] + step.worst_cycles > kBlockPartCycles) {
            plan.test[i] = Test::Check;
            tested = i;
        }
        if (step.role != armv4t::BlockRole::Leaves) plan.worst[tested] += step.worst_cycles;
        after_leaves = step.role == armv4t::BlockRole::Leaves;
    }
    // The flags a Plain instruction sets are unread in the fast form when later Plain instructions of
    // the same part replace them all before any reads them; a test in between may turn to the
    // per-instruction form, where an interrupt would see them.
    for (size_t i = 0; i < n; ++i) {
        if (steps[i].role != armv4t::BlockRole::Plain || steps[i].flags_written == 0) continue;
        uint8_t live = steps[i].flags_written;
        for (size_t k = i + 1; k < n && live != 0; ++k) {
            if (plan.test[k] != Test::None || steps[k].role != armv4t::BlockRole::Plain ||
                (steps[k].flags_read & live) != 0) {
                break;
            }
            live &= static_cast<uint8_t>(~steps[k].flags_replaced);
        }
        plan.flags_unread[i] = live == 0;
    }
    return plan;
}

}  // namespace

std::string emit_function_body_str(const Function& function, const uint8_t* bytes, uint64_t size,
                                   uint32_t base, const std::unordered_map<uint64_t, std::string>& names,
                                   const std::unordered_set<uint32_t>* alu_imm_sites,
                                   const std::unordered_set<uint64_t>* mod_entry_keys,
                                   const std::unordered_set<uint64_t>* bl_jump_targets,
                                   const ExecutableImageRegistry* registry, bool block_accounting,
                                   const SwitchCases* switch_cases) {
    const CodeView view = choose_bytes(function, bytes, size, base, registry);
    const uint32_t start = function.start, end = function.end, step = view.step();
    const bool thumb = view.thumb;

    PreScan scan;
    if (start < end) scan = pre_scan(function, view, bl_jump_targets, registry);

    // Where the body stops: the end, or the first instruction whose bytes are missing.
    uint32_t stop = start;
    while (stop < end && view.has(stop)) stop += step;
    const bool bytes_missing = stop < end;

    const std::unordered_map<uint64_t, std::string> usable =
        usable_names(names, function, view, scan, stop, switch_cases);
    armv4t::CodegenCtx ctx;
    ctx.names = &usable;
    ctx.func_start = start;
    ctx.func_end = end;
    ctx.thumb = thumb;
    ctx.alu_imm_sites = alu_imm_sites;
    ctx.idle_backedges = &scan.idle_backedges;
    ctx.bl_redirects = &scan.bl_redirects;

    const bool resumable = !function.resume_points.empty();
    const std::unordered_set<uint32_t> resume_points(function.resume_points.begin(),
                                                     function.resume_points.end());
    std::vector<Instr> code;
    for (uint32_t a = start; a < stop; a += step) code.push_back(view.decode(a));
    std::unordered_set<uint32_t> labels = scan.labels;
    labels.insert(resume_points.begin(), resume_points.end());
    ctx.block_accounting = block_accounting;
    const BlockPlan plan = block_accounting ? plan_blocks(code, scan.labels) : BlockPlan{};

    std::unordered_set<uint32_t> written_labels;
    std::string body;
    for (size_t i = 0; i < code.size(); ++i) {
        const Instr& in = code[i];
        const uint32_t a = in.addr;
        if (labels.count(a)) {
            appendf(body, "L_%08X:\n", a);
            written_labels.insert(a);
        }
        appendf(body, "    /* %08X  %s */\n", a, armv4t::format_ir(in).c_str());
        ctx.bx_is_return = scan.bx_returns.count(a) != 0;
        const std::vector<armv4t::CodegenCtx::SwitchCase> cases = named_cases(switch_cases, a, thumb, usable);
        ctx.switch_cases = cases.empty() ? nullptr : &cases;
        if (block_accounting) {
            ctx.block_test = plan.test[i];
            ctx.block_test_worst = plan.worst[i];
            ctx.flags_unread = plan.flags_unread[i];
        }
        if (resumable) body += "    {\n";
        body += armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
        if (resumable) body += "    }\n";
    }
    if (block_accounting) body += "    _blk = runtime_block_settle(_blk);\n";

    std::string out;
    if (block_accounting) out += "    int _fast = 0;\n    uint32_t _blk = 0u;\n";
    if (resumable) {
        out += "    if (g_runtime_resume_pc) {\n";
        out += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
        out += "        switch (_resume) {\n";
        for (uint32_t point : function.resume_points) {
            if (written_labels.count(point))
                appendf(out, "        case 0x%08Xu: goto L_%08X;\n", point, point);
        }
        out += "        default: break;\n";
        out += "        }\n    }\n";
    }
    if (mod_entry_keys != nullptr && mod_entry_keys->count(function_key(start, thumb))) {
        appendf(out, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", start, thumb ? 1 : 0);
    }
    appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", start);
    out += body;

    // In the statically translated units a named neighbour is entered directly, as a direct branch to
    // it would be: a loop split over two functions then runs without passing through the dispatcher
    // on every turn.
    auto tail_name = usable.find(function_key(end, thumb));
    if (!bytes_missing && (function.image != 0 || block_accounting) && tail_name != usable.end()) {
        appendf(out,
                "    /* fall-through to 0x%08X (same image) */\n    g_cpu.R[15] = 0x%08Xu;\n    %s();\n    "
                "return;\n",
                end, end, tail_name->second.c_str());
    } else {
        // With bytes missing, the first missing instruction is dispatched so the miss is reported.
        uint32_t next = bytes_missing ? stop : end;
        appendf(out,
                "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n    "
                "runtime_dispatch_tail(0x%08Xu);\n    return;\n",
                next, next, next);
    }
    return out;
}

}  // namespace corvex
