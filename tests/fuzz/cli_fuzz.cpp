// The command line: NUL-separated arguments after the program name, through the configuration
// pre-scan and the full parse.
#include <string>
#include <vector>

#include "runtime/session/cli.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_cli(const uint8_t* data, size_t size) {
    const std::vector<std::string> words = split_at_nul(data, size, 64);
    std::vector<const char*> argv = {"KWYRecomp"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    const int argc = static_cast<int>(argv.size());

    corvex::Args args;
    args.config_path = corvex::prescan_config_path(argc, argv.data(), "game.toml");
    std::string error;
    const bool accepted = corvex::parse_cli(argc, argv.data(), &args, &error);
    require(accepted == error.empty(), "a refusal names its reason, an acceptance none");
    return 0;
}

}  // namespace kwy::fuzz
