#include "runtime/overlay_source.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "armv4t/emitter/function_emitter.h"
#include "armv4t/finder/function_finder.h"
#include "runtime/overlay_abi.h"

namespace corvex {

namespace {

// One seed finds the function and what it reaches; the limit only bounds that walk.
constexpr uint64_t kFinderLimit = 256;

constexpr char kExportMacros[] =
    "#ifdef _WIN32\n#define OVL_DLLEXPORT __declspec(dllexport)\n#else\n"
    "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n#endif\n"
    "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n#else\n"
    "#define OVL_EXPORT OVL_DLLEXPORT\n#endif\n\n";

}  // namespace

std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size, uint32_t base,
                           uint32_t* end) {
    const CpuMode mode = thumb ? CpuMode::Thumb : CpuMode::Arm;
    FunctionFinder finder(image, image_size, base);
    FunctionSeed seed;
    seed.address = pc;
    seed.mode = mode;
    finder.add_seed(seed);
    finder.run(kFinderLimit);

    const Function* found = nullptr;
    for (const Function& f : finder.functions()) {
        if (f.start == pc && f.mode == mode) {
            found = &f;
            break;
        }
    }
    if (found == nullptr) return {};
    if (end != nullptr) *end = found->end;

    // Without names every call and every fall-through leaves through dispatch; only this function
    // gets the mod entry check.
    const std::unordered_map<uint64_t, std::string> no_names;
    const std::unordered_set<uint64_t> mod_entry{(uint64_t{pc} << 1) + (thumb ? 1 : 0)};
    const std::string body =
        emit_function_body_str(*found, image, image_size, base, no_names, nullptr, &mod_entry, nullptr, nullptr);

    std::string text = "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
    char line[96];
    std::snprintf(line, sizeof line, "// function 0x%08X mode=%s end=0x%08X\n", pc, thumb ? "thumb" : "arm",
                  found->end);
    text += line;
    text += "#include \"overlay_runtime_arm.h\"\n\n";
    text += kExportMacros;
    text += "const GbaOverlayCallbacks* g_ovl = 0;\n";
    std::snprintf(line, sizeof line, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n",
                  GBA_OVERLAY_ABI_VERSION);
    text += line;
    text += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
    std::snprintf(line, sizeof line, "OVL_EXPORT void func_%08X(void) {\n", pc);
    text += line;
    text += body;
    text += "}\n";
    return text;
}

}  // namespace corvex
