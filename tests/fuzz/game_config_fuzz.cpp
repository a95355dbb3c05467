// The game configuration file, read from disk as the session reads it (region overrides included).
#include <string>

#include "runtime/session/game_config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_game_config(const uint8_t* data, size_t size) {
    corvex::Args args;
    args.config_path = write_scratch_file("game.toml", data, size).string();
    std::string error;
    const bool loaded = corvex::load_config(&args, &error);
    require(loaded || !error.empty(), "a refused configuration names its reason");
    return 0;
}

}  // namespace kwy::fuzz
