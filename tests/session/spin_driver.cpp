// A thin program around corvex::run_game for sessions of one translated spin program
// (testroms/spin; which one is fixed when the program is linked): its dispatch tables, then the
// session with the process arguments, which must give the image's digest with --rom-sha1.

#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    corvex::RunOptions options{};
    options.title = KWY_SPIN_TITLE;
    options.max_view_width = 240;
    options.max_resize_view_width = 240;
    options.max_view_height = 160;
    return corvex::run_game(argc, argv, options);
}
