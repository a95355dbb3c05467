#include "runtime/overlay_compile.h"

namespace corvex {

namespace {

OverlayCompiler g_compiler = overlay_compile_one;

}  // namespace

// Emitting, compiling and loading a library are not part of this build yet: every request fails and
// its function stays on the interpreter bridge.
bool overlay_compile_one(const OverlayWorkItem&, const std::string&, const GbaOverlayCallbacks&, bool,
                         HealBackend, std::chrono::milliseconds, OverlayCompiled*, std::string* error) {
    if (error != nullptr) *error = "run-time compiling is not available in this build";
    return false;
}

void set_overlay_compiler(OverlayCompiler compiler) {
    g_compiler = compiler != nullptr ? compiler : overlay_compile_one;
}

OverlayCompiler overlay_compiler() {
    return g_compiler;
}

}  // namespace corvex
