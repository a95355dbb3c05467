// The debug server's request lines: the bytes framed as the server frames them, each complete line
// served over a console with callbacks that fail with texts that echo the request. Every reply must
// be one line of valid JSON.
#include <memory>
#include <string>

#include "debug/tcp_debug_server.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "tests/debug/json_check.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

struct Console {
    Console() {
        bus.io.bus = &bus;
        bus.io.ppu = &ppu;
        context.cpu = &g_cpu;
        context.bus = &bus;
        context.ppu = &ppu;
        auto refuse = [](const std::string& path, std::string& error) {
            error = "snapshot: cannot open for read: " + path;
            return false;
        };
        context.savestate_save = refuse;
        context.savestate_load = refuse;
        context.fp_save = [](const std::string& path, std::string& error) -> uint32_t {
            error = "refusing to overwrite a file that is not a fingerprint file: " + path;
            return 0;
        };
        context.step_inst = [](std::string& error) {
            error = "core not parked";
            return false;
        };
        context.run_status = [] { return std::string("{\"ok\":true,\"run\":\"paused\"}"); };
        context.misses_query = [] { return std::string("{\"ok\":true,\"misses\":[]}"); };
    }
    gba::GbaBus bus;
    gba::GbaPpu ppu;
    corvex::debug::TcpDebugServer::Context context;
};

}  // namespace

int fuzz_tcp_line(const uint8_t* data, size_t size) {
    static Console* console = new Console();  // one console for the process: building one is slow
    corvex::debug::TcpLineFramer framer;
    framer.append(reinterpret_cast<const char*>(data), size);
    std::string line;
    std::string reply;
    while (framer.next_line(line)) {
        bool quit = false;
        corvex::debug::serve_line(console->context, line, reply, quit);
        require(reply.find('\n') == std::string::npos, "a reply is one line");
        require(kwy_test::JsonCheck::valid(reply), "a reply is valid JSON");
    }
    g_runtime_break_pc = 0;
    return 0;
}

}  // namespace kwy::fuzz
