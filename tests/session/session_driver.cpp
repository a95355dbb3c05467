// A thin program around corvex::run_game for whole sessions of the build's translated game: the
// translated code's dispatch tables, the game's options, then the session with the process arguments.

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
    return corvex::run_game(argc, argv, options);
}
