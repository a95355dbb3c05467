// A thin program around corvex::run_game for sessions of the translated busy benchmark program
// (testroms/busy): its dispatch tables, then the session with the process arguments, which must give
// the image's digest with --rom-sha1. After a session on the forced interpreter it prints how many
// guest instructions ran, for the benchmark script's per-instruction figures.

#include <cstdio>

#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    corvex::RunOptions options{};
    options.title = "KWY BUSY";
    options.max_view_width = 240;
    options.max_resize_view_width = 240;
    options.max_view_height = 160;
    const int status = corvex::run_game(argc, argv, options);
    if (const uint64_t executed = corvex::force_interp_instructions(); executed != 0) {
        std::printf("guest_instructions=%llu\n", static_cast<unsigned long long>(executed));
    }
    return status;
}
