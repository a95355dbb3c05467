// A thin program around corvex::run_game for whole sessions of the build's translated game: the
// translated code's dispatch tables, the game's options, then the session with the process arguments.
// KWY_DRIVER_REWIND set and not starting with '0' gives the sessions the game's rewind history
// (15 seconds, a point every 15 frames), for the rewind measurement script.

#include <cstdlib>

#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    corvex::RunOptions options{};
    options.title = "KWY STANDIN";
    options.expected_rom_sha1 = KWY_SUPPORTED_GAME_SHA1;
    options.max_view_width = 240;
    options.max_resize_view_width = 240;
    options.max_view_height = 160;
    const char* rewind = std::getenv("KWY_DRIVER_REWIND");
    if (rewind != nullptr && rewind[0] != '\0' && rewind[0] != '0') {
        options.rewind_seconds = 15;
        options.rewind_interval_frames = 15;
    }
    return corvex::run_game(argc, argv, options);
}
