// KWYRecomp's entry with a fake session, for the entry tests. Each other step prints its name; the
// fake session prints what it received (arguments, and each image the validation handed on) and
// then does what its arguments ask:
//   --fake-exit=N       return N
//   --fake-crash=KIND   die: "segv" (write to an unmapped page), "overflow" (endless recursion), "abort"
//   --fake-launcher=N   the launcher step returns N (else it only consumes the launcher switches)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/entry.h"

namespace {

volatile bool g_stop_recursion = false;

int recurse_forever(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_stop_recursion) return frame[0];
    return recurse_forever(depth + 1) + frame[0];
}

const char* value_of(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return argv[i] + std::strlen(prefix);
    }
    return nullptr;
}

void print_image(const char* name, const gba::HashedImage& image) {
    if (image.empty()) return;
    std::printf("handed %s=%s size=%zu sha1=%s\n", name, image.path().c_str(), image.bytes().size(),
                image.sha1_hex().c_str());
}

int fake_session(int argc, char** argv, const gba::ImagesRead& images) {
    std::printf("session argv0=%s args=", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf("%s%s", i > 1 ? "|" : "", argv[i]);
    const char* strict = std::getenv("CORVEX_STRICT_STATIC");
    std::printf(" strict=%s\n", strict != nullptr ? strict : "(unset)");
    print_image("game", images.game);
    print_image("bios", images.bios);
    std::printf("frames=1 steps=42\n");
    std::fprintf(stderr, "[fake] a line on standard error\n");
    if (const char* crash = value_of(argc, argv, "--fake-crash=")) {
        if (std::strcmp(crash, "segv") == 0) {
            volatile uintptr_t unmapped = 0x10;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        }
        if (std::strcmp(crash, "overflow") == 0) recurse_forever(0);
        if (std::strcmp(crash, "abort") == 0) std::abort();
    }
    const char* code = value_of(argc, argv, "--fake-exit=");
    return code != nullptr ? std::atoi(code) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kwy::run_entry(
        argc, argv,
        {.install_runtime_hooks = [] { std::printf("step: runtime hooks\n"); },
         .prepare_options = [] { std::printf("step: options\n"); },
         .launcher =
             [](std::vector<std::string>& args) {
                 for (const std::string& arg : args) {
                     if (arg.starts_with("--fake-launcher=")) return std::atoi(arg.c_str() + 16);
                 }
                 return kwy::consume_launcher_switches(args);
             },
         .run_session = [](int count, char** args,
                           gba::ImagesRead images) { return fake_session(count, args, images); },
         .report_after_session = [] { std::printf("step: reports\n"); }});
}
